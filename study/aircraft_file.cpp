#include "study/aircraft_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <sys/stat.h>

#include <toml++/toml.h>

#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

std::string at(const std::string& source, const toml::source_region& where) {
  std::ostringstream s;
  s << source << ':' << where.begin.line << ':' << where.begin.column << ": ";
  return s.str();
}


// The text of a value as the file gives it: the part of the document the
// region covers, when it lies on one line. toml++ counts columns in code
// points, so they are walked off in UTF-8.
std::string_view sourceText(std::string_view document, const toml::source_region& where) {
  if (where.begin.line != where.end.line || where.end.column <= where.begin.column) return {};
  std::size_t at = 0;
  for (toml::source_index line = 1; line < where.begin.line; ++line) {
    at = document.find('\n', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  const auto advance = [&](std::size_t from, toml::source_index codePoints) {
    for (; codePoints > 0 && from < document.size(); --codePoints) {
      ++from;
      while (from < document.size() && (static_cast<unsigned char>(document[from]) & 0xc0) == 0x80) {
        ++from;
      }
    }
    return from;
  };
  const std::size_t begin = advance(at, where.begin.column - 1);
  const std::size_t end = advance(begin, where.end.column - where.begin.column);
  return document.substr(begin, end - begin);
}

// Where a number that toml++ refused begins: toml++ points just past its
// end, and a message points at the value, as it does for any other. The
// number is the run of its characters (digits, signs, '_', '.', letters)
// that ends there; the quoted literal would not do, as toml++ quotes it
// without its sign and underscores.
toml::source_position literalStart(std::string_view document, const toml::source_position& after) {
  std::size_t lineStart = 0;
  for (toml::source_index line = 1; line < after.line; ++line) {
    lineStart = document.find('\n', lineStart);
    if (lineStart == std::string_view::npos) return after;
    ++lineStart;
  }
  const std::string_view line = document.substr(lineStart, document.find('\n', lineStart) - lineStart);
  const auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(line[i]) & 0xc0) == 0x80;
  };
  std::size_t end = 0;
  for (toml::source_index column = 1; column < after.column && end < line.size(); ++column) {
    ++end;
    while (end < line.size() && continuation(end)) ++end;
  }
  const auto ofANumber = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '.' || c == '+' || c == '-';
  };
  std::size_t begin = end;
  while (begin > 0 && ofANumber(line[begin - 1])) --begin;
  if (begin == end) return after;
  toml::source_position start{after.line, 1};
  for (std::size_t i = 0; i < begin; ++i) {
    if (!continuation(i)) ++start.column;
  }
  return start;
}

const char* typeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

void applyValue(const Key& key, const toml::node& node, std::string_view document,
                const std::string& source, Aircraft& aircraft) {
  const std::string where = at(source, node.source()) + key.fullName();
  double value = 0.0;
  std::string written;  // the value as the message shows it
  if (const auto* i = node.as_integer()) {
    value = static_cast<double>(i->get());
    // A large integer's own digits, not the double it rounds to.
    written = std::to_string(i->get());
  } else if (const auto* f = node.as_floating_point()) {
    // An integer key takes a whole value however it is written, 4.0 as 4,
    // as it does from --set, a design file and Python: problemWith refuses
    // a fraction.
    value = f->get();
    written = shown(value);
    // toml++ reads a literal too small for a double as 0 without a word.
    if (value == 0.0) {
      const std::string_view literal = sourceText(document, node.source());
      if (const auto problem = rangeProblem(literal)) {
        throw InputError(where + " = " + printable(literal) + ": " + *problem);
      }
    }
  } else {
    throw InputError(where + ": expected a number, found " + typeName(node.type()));
  }
  if (const auto problem = problemWith(key, value)) {
    throw InputError(where + " = " + written + ": " + *problem);
  }
  key.set(aircraft, value);
}

// A number as TOML reads it back to the same double: the shortest fixed
// notation when it is short, else the shortest of all; a float keeps a point.
// An integer key is written in digits alone: the shortest form of 10000000 is
// "1e+07", which TOML reads as a float and the integer keys refuse.
std::string tomlNumber(double value, bool integer) {
  if (integer) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value));
    return std::string(digits, r.ptr);
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text = r.ec == std::errc() && r.ptr - buf <= 12 ? std::string(buf, r.ptr) : shortest(value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

Aircraft parseAircraft(std::string_view text, const std::string& source, const Aircraft& base) {
  toml::table document;
  try {
    document = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    // toml++ refuses a float too large for a double as a syntax error that
    // quotes it; the same refusal as --set's says why.
    const std::string_view description = e.description();
    constexpr std::string_view kFloat = "Error while parsing floating-point: '";
    if (description.rfind(kFloat, 0) == 0) {
      const std::string_view rest = description.substr(kFloat.size());
      const std::string_view literal = rest.substr(0, rest.find('\''));
      if (const auto problem = rangeProblem(literal)) {
        const toml::source_position start = literalStart(text, e.source().begin);
        throw InputError(at(source, toml::source_region{start, start, {}}) + "'" +
                         printable(literal) + "' " + *problem);
      }
    }
    throw InputError(at(source, e.source()) + "TOML syntax error: " + printable(description));
  }
  // toml++ would hand back a default for a misspelt key without a word, so
  // every key of the file is looked up in the table of keys, in the order of
  // the file so that the first fault is the one reported.
  struct Entry {
    toml::source_position where;
    std::string name;
    const toml::node* node;  // nullptr: not a key of a table
  };
  std::vector<Entry> entries;
  for (const auto& [tableName, tableNode] : document) {
    const auto* table = tableNode.as_table();
    if (table == nullptr) {
      // A lambda may not capture a structured binding before C++20.
      const std::string_view topName = tableName.str();
      const bool knownTable = std::any_of(keys().begin(), keys().end(), [&](const Key& k) {
        return k.table == topName;
      });
      if (knownTable) {
        throw InputError(at(source, tableNode.source()) + std::string(tableName.str()) +
                         ": expected a table, found " + typeName(tableNode.type()));
      }
      // A quoted "table.key" is one name, not a key in a table.
      if (const Key* key = findKey(topName)) {
        throw InputError(at(source, tableName.source()) + "key '" + printable(topName) +
                         "' must be written as '" + std::string(key->name) + "' in table [" +
                         std::string(key->table) + "]");
      }
      entries.push_back({tableName.source().begin, std::string(tableName.str()), nullptr});
      continue;
    }
    for (const auto& [keyName, node] : *table) {
      entries.push_back({keyName.source().begin,
                         std::string(tableName.str()) + "." + std::string(keyName.str()), &node});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.where.line != b.where.line ? a.where.line < b.where.line
                                        : a.where.column < b.where.column;
  });
  Aircraft aircraft = base;
  for (const Entry& e : entries) {
    const Key* key = e.node == nullptr ? nullptr : findKey(e.name);
    if (key == nullptr) {
      throw InputError(at(source, toml::source_region{e.where, e.where, {}}) +
                       unknownKeyMessage(e.name));
    }
    applyValue(*key, *e.node, text, source, aircraft);
  }
  return aircraft;
}

std::string tooLargeMessage(const std::string& shownPath) {
  return "cannot read " + shownPath + ": larger than 1 MiB";
}

Aircraft loadAircraft(const std::string& path, const Aircraft& base) {
  const std::string shownPath = printable(path);
  const std::string tooLarge = tooLargeMessage(shownPath);
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw InputError("cannot read " + shownPath + ": Is a directory");
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > kLargestAircraftFile) {
      throw InputError(tooLarge);
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read " + shownPath + ": " + std::strerror(errno));
  // A pipe or a device has no size to check first: one byte past the limit
  // tells that it goes beyond.
  std::string text(kLargestAircraftFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw InputError("cannot read " + shownPath + ": " + std::strerror(errno));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kLargestAircraftFile) throw InputError(tooLarge);
  return parseAircraft(text, shownPath, base);
}

void applySetting(const Setting& setting, Aircraft& aircraft) {
  if (const auto problem = problemWith(*setting.key, setting.value)) {
    throw InputError(setting.key->fullName() + " " + *problem, InputError::About::argument);
  }
  setting.key->set(aircraft, setting.value);
}

std::string aircraftToml(const Aircraft& aircraft) {
  std::ostringstream out;
  out << "# An aircraft for vtol-study. Any key may be left out: it then takes the\n"
         "# built-in aircraft's value. SI units; angles in radians.\n";
  std::string_view table;
  for (const Key& k : keys()) {
    if (k.table != table) {
      table = k.table;
      out << '\n' << '[' << table << "]\n";
      if (table == "schedule") {
        out << "# Angle of attack: alpha = a0 + a1 v + a2 v^2 + a3 v^3.\n";
      } else if (table == "drag") {
        out << "# Drag coefficient: Cx = c0 + c1 alpha + c2 alpha^2.\n";
      } else if (table == "lift") {
        out << "# Lift coefficient: Cz = c0 + c1 alpha.\n";
      } else if (table == "forward_thrust") {
        out << "# The horizontal balance uses a constant forward thrust, the vertical one\n"
               "# a quadratic in speed: c0 + c1 v + c2 v^2.\n";
      }
    }
    if (k.name == "power_factor") {
      out << "# Rotor power = factor x rho x A x wi^3, with wi = sqrt(T / A / rho) and A the\n"
             "# total disc area. 0.5 gives 1/sqrt(2) of momentum theory's ideal induced\n"
             "# power T^1.5 / sqrt(2 rho A); 0.7071 (1/sqrt(2)) gives the ideal itself, and a\n"
             "# real rotor of figure of merit FM about 0.7071 / FM.\n";
    }
    std::string entry = std::string(k.name) + " = " + tomlNumber(k.get(aircraft), k.integer);
    entry.resize(std::max<std::size_t>(entry.size() + 1, 24), ' ');
    out << entry << "# ";
    if (!k.unit.empty()) out << k.unit << ", ";
    out << k.meaning;
    if (k.integer) out << " (an integer)";
    out << '\n';
  }
  return out.str();
}

}  // namespace vtol::study
