#include "cli/arguments.h"

#include <optional>

#include "methods/sensitivity.h"

#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

// ---- optimize and sensitivity: constraints, boxes, columns ------------------

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

Constraint parseConstraint(std::string_view text) {
  const std::string where = "constraint '" + printable(text) + "': ";
  const std::size_t at = text.find_first_of("<>=");
  if (at == std::string_view::npos || at + 1 >= text.size() ||
      (text[at] != '<' && text[at] != '>') || text[at + 1] != '=') {
    throw InputError(where + "expected COLUMN<=VALUE or COLUMN>=VALUE");
  }
  const std::string_view column = trim(text.substr(0, at));
  if (column.empty()) throw InputError(where + "no column before " + std::string(text.substr(at, 2)));
  // The column is named before the limit, whichever of the two is wrong.
  const ResultColumn& bounded = constraintColumn(column, text);
  const std::string_view limit = trim(text.substr(at + 2));
  const std::optional<double> v = parseNumber(limit);
  if (!v) throw InputError(where + "the limit " + notANumber(limit));
  return makeConstraint(bounded, text[at] == '<', *v, std::string(text));
}

Range parseBox(std::string_view argument, std::string_view option) {
  // parseRange's own refusal of an integer key speaks of a sample.
  const std::size_t eq = argument.find('=');
  if (eq != std::string_view::npos) {
    const Key* key = findKey(argument.substr(0, eq));
    if (key != nullptr) {
      if (const auto refusal = searchRefusal(*key)) {
        throw InputError(std::string(option) + " " + printable(argument) + ": " + *refusal);
      }
    }
  }
  return parseRange(argument, option);
}

std::vector<const ResultColumn*> parseColumns(const std::string& text) {
  std::vector<std::string> names;
  for (std::string_view rest = text;;) {
    const std::size_t comma = rest.find(',');
    names.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  try {
    return sensitivityColumns(names);
  } catch (const FieldError& e) {
    throw InputError("--columns " + printable(text) + ": " + e.reason);
  }
}

std::string withOption(const FieldError& error) {
  return "--" + error.field + (error.value ? " " + *error.value : std::string()) + ": " +
         error.reason;
}

}  // namespace vtol::study
