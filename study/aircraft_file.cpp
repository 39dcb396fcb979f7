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

// The number of a node, and its text for a message; where names it in a
// refusal.
std::pair<double, std::string> numberOf(const toml::node& node, const std::string& where,
                                        std::string_view document) {
  if (const auto* i = node.as_integer()) {
    // A large integer's own digits, not the double it rounds to.
    return {static_cast<double>(i->get()), std::to_string(i->get())};
  }
  if (const auto* f = node.as_floating_point()) {
    // An integer key takes a whole value however it is written, 4.0 as 4,
    // as it does from --set, a design file and Python: problemWith refuses
    // a fraction.
    const double value = f->get();
    // toml++ reads a literal too small for a double as 0 without a word.
    if (value == 0.0) {
      const std::string_view literal = sourceText(document, node.source());
      if (const auto problem = rangeProblem(literal)) {
        throw InputError(where + " = " + printable(literal) + ": " + *problem);
      }
    }
    return {value, shown(value)};
  }
  throw InputError(where + ": expected a number, found " + typeName(node.type()));
}

void applyValue(const Key& key, const toml::node& node, std::string_view document,
                const std::string& source, Aircraft& aircraft) {
  const std::string where = at(source, node.source()) + key.fullName();
  const auto [value, written] = numberOf(node, where, document);
  if (const auto problem = problemWith(key, value)) {
    throw InputError(where + " = " + written + ": " + *problem);
  }
  key.set(aircraft, value);
}

// A table's array of the file, its numbers, and where it and each of them
// stand.
struct FileArray {
  const toml::node* node = nullptr;
  std::vector<double> values;
  std::vector<toml::source_region> elements;
};

FileArray readArray(const TableArray& name, const toml::node& node, std::string_view document,
                    const std::string& source) {
  const auto* array = node.as_array();
  if (array == nullptr) {
    throw InputError(at(source, node.source()) + name.fullName() +
                     ": expected an array of numbers, found " + typeName(node.type()));
  }
  FileArray out;
  out.node = &node;
  // More elements than the largest table can hold are refused by their
  // count alone, before any is read.
  if (array->size() > static_cast<std::size_t>(Aircraft::Table::kMaxKnots)) {
    throw InputError(at(source, node.source()) + tableCountMessage(name, array->size()));
  }
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    const std::string where =
        at(source, element.source()) + name.fullName() + "[" + std::to_string(i) + "]";
    out.values.push_back(numberOf(element, where, document).first);
    out.elements.push_back(element.source());
  }
  return out;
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

std::string tomlList(const double* values, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += tomlNumber(values[i], false);
  }
  return out + "]";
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
  // Per TableKind and TablePart, the arrays of the file's tables.
  std::optional<FileArray> arrays[2][2];
  // The first key of the file that each table replaces, and where it is.
  std::optional<std::pair<const Key*, toml::source_position>> replaced[2];
  for (const Entry& e : entries) {
    const std::optional<TableArray> array = e.node == nullptr ? std::nullopt : findTableArray(e.name);
    if (array) {
      arrays[static_cast<int>(array->kind)][static_cast<int>(array->part)] =
          readArray(*array, *e.node, text, source);
      continue;
    }
    const Key* key = e.node == nullptr ? nullptr : findKey(e.name);
    if (key != nullptr) {
      if (const auto knot = knotOf(*key)) {
        throw InputError(at(source, toml::source_region{e.where, e.where, {}}) + key->fullName() +
                         ": a file gives a table's knots as its two arrays, " +
                         TableArray{knot->kind, TablePart::speeds}.fullName() + " and " +
                         valuesName(knot->kind));
      }
    }
    if (key == nullptr) {
      throw InputError(at(source, toml::source_region{e.where, e.where, {}}) +
                       unknownKeyMessage(e.name));
    }
    applyValue(*key, *e.node, text, source, aircraft);
    if (const auto kind = replacedBy(*key)) {
      if (!replaced[static_cast<int>(*kind)]) replaced[static_cast<int>(*kind)] = {{key, e.where}};
    }
  }
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    const std::optional<FileArray>& speeds = arrays[static_cast<int>(kind)][0];
    const std::optional<FileArray>& values = arrays[static_cast<int>(kind)][1];
    if (!speeds && !values) continue;
    const TableArray speedsName{kind, TablePart::speeds};
    const TableArray valuesName_{kind, TablePart::values};
    // The one of the two given is named, and the one it needs.
    if (!speeds || !values) {
      const TableArray given = speeds ? speedsName : valuesName_;
      const TableArray missing = speeds ? valuesName_ : speedsName;
      const FileArray& present = speeds ? *speeds : *values;
      throw InputError(at(source, present.node->source()) + given.fullName() + " needs " +
                       missing.fullName() + ": a table is its two arrays together");
    }
    if (const auto fault = tableFault(kind, speeds->values, values->values)) {
      const FileArray& guilty = fault->part == TablePart::speeds ? *speeds : *values;
      const toml::source_region where =
          fault->element ? guilty.elements[*fault->element] : guilty.node->source();
      throw InputError(at(source, where) + fault->message);
    }
    if (const auto& key = replaced[static_cast<int>(kind)]) {
      throw InputError(at(source, values->node->source()) + valuesName_.fullName() + " and " +
                       key->first->fullName() + " (at line " + std::to_string(key->second.line) +
                       ", column " + std::to_string(key->second.column) + ") are both given: the table replaces " +
                       std::string(replacedKeys(kind)) +
                       "; give one or the other");
    }
    tableOf(aircraft, kind) = makeTable(speeds->values, values->values);
  }
  // A key of the file that the base aircraft's table replaces would do
  // nothing.
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    if (const auto& key = replaced[static_cast<int>(kind)]) {
      if (const auto problem = keyProblem(*key->first, aircraft)) {
        throw InputError(at(source, toml::source_region{key->second, key->second, {}}) + *problem);
      }
    }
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

namespace {

// A line of a key and its comment, the comment from column 25.
std::string commented(std::string entry, std::string_view comment) {
  entry.resize(std::max<std::size_t>(entry.size() + 1, 24), ' ');
  return entry + "# " + std::string(comment) + "\n";
}

// The aircraft's table of this kind as its two arrays, or, where it has
// none, the form of one in a comment.
void writeTable(std::ostringstream& out, const Aircraft& aircraft, TableKind kind) {
  const Aircraft::Table& t = tableOf(aircraft, kind);
  const bool angle = kind == TableKind::angle;
  const std::string values = valuesName(kind);
  if (t.count == 0) {
    out << (angle ? "# Or a table in place of a0 to a3: the angle at each speed.\n"
                  : "# Or a table in place of horizontal and c0 to c2: the one thrust T(v) of\n"
                    "# both balances at each speed.\n")
        << "# Linear between knots, the end values beyond the ends; 2 to 64 knots, the\n"
           "# speeds finite and strictly increasing. Each knot's value is a key: "
        << values << ".0, ...\n";
    out << (angle ? "# speeds = [0, 5, 10, 15, 20, 25]              # m/s\n"
                    "# alpha = [-0.07, -0.06, -0.03, 0, 0.05, 0.1]  # rad\n"
                  : "# speeds = [0, 10, 20, 30]                     # m/s\n"
                    "# thrust = [40, 32, 26, 22]                    # N\n");
    return;
  }
  out << commented("speeds = " + tomlList(t.speeds, t.count), "m/s, strictly increasing");
  out << commented(std::string(angle ? "alpha" : "thrust") + " = " + tomlList(t.values, t.count),
                   std::string(angle ? "rad, the angle of attack" : "N, the forward thrust") +
                       " at each speed: the keys " + values + ".0 to " + values + "." +
                       std::to_string(t.count - 1));
}

}  // namespace

std::string aircraftToml(const Aircraft& aircraft) {
  std::ostringstream out;
  out << "# An aircraft for vtol-study. Any key may be left out: it then takes the\n"
         "# built-in aircraft's value. SI units; angles in radians.\n";
  const std::vector<Key>& all = keys();
  const bool angleTable = aircraft.schedule.table.count > 0;
  const bool thrustTable = aircraft.forwardThrust.table.count > 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Key& k = all[i];
    if (i == 0 || all[i - 1].table != k.table) {
      out << '\n' << '[' << k.table << "]\n";
      if (k.table == "schedule") {
        out << (angleTable ? "# Angle of attack: the table's angle at each speed, linear between knots\n"
                             "# and the end values beyond the ends.\n"
                           : "# Angle of attack: alpha = a0 + a1 v + a2 v^2 + a3 v^3.\n");
      } else if (k.table == "drag") {
        out << "# Drag coefficient: Cx = c0 + c1 alpha + c2 alpha^2.\n";
      } else if (k.table == "lift") {
        out << "# Lift coefficient: Cz = c0 + c1 alpha.\n";
      } else if (k.table == "forward_thrust") {
        out << (thrustTable ? "# The table's thrust T(v) is the forward thrust of both balances, linear\n"
                              "# between knots and the end values beyond the ends.\n"
                            : "# The horizontal balance uses a constant forward thrust, the vertical one\n"
                              "# a quadratic in speed: c0 + c1 v + c2 v^2.\n");
      }
    }
    if (k.name == "power_factor") {
      out << "# Rotor power = factor x rho x A x wi^3, with wi = sqrt(T / A / rho) and A the\n"
             "# total disc area. 0.5 gives 1/sqrt(2) of momentum theory's ideal induced\n"
             "# power T^1.5 / sqrt(2 rho A); 0.7071 (1/sqrt(2)) gives the ideal itself, and a\n"
             "# real rotor of figure of merit FM about 0.7071 / FM.\n";
    }
    if (k.name == "diameter" && k.table == "forward_thrust") {
      out << "# The propulsor's power by momentum theory: T (v + vi) / figure_of_merit, with\n"
             "# vi = -v/2 + sqrt((v/2)^2 + T / (2 rho Ap)) and Ap its disc area.\n";
    }
    if (!keyProblem(k, aircraft)) {
      std::string comment;
      if (!k.unit.empty()) comment = std::string(k.unit) + ", ";
      comment += k.meaning;
      if (k.integer) comment += " (an integer)";
      out << commented(std::string(k.name) + " = " + tomlNumber(k.get(aircraft), k.integer), comment);
    }
    if (i + 1 == all.size() || all[i + 1].table != k.table) {
      if (k.table == "schedule") writeTable(out, aircraft, TableKind::angle);
      if (k.table == "forward_thrust") writeTable(out, aircraft, TableKind::thrust);
    }
  }
  return out.str();
}

}  // namespace vtol::study
