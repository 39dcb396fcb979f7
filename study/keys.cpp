/*
 * Gives an aircraft's settable numbers dotted names, and finds, checks and explains those names.
 * The entries live in two arrays, the plain keys of keys() and the table knots' keys of
 * knotKeys(); both are built once and stay at their addresses, so a Key pointer can be kept and
 * compared. A name goes through findKey, then keyProblem tells whether the key applies to a given
 * aircraft, and problemWith whether a value may be set. The setters check nothing themselves, so
 * those two questions come before a set.
 */
#include "study/keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "study/numbers.h"

namespace vtol::study {

namespace {

// Accepts whatever it is given: problemWith has turned away NaN and infinity before it calls a
// key's check.
std::optional<std::string> anyFinite(double) { return std::nullopt; }

std::optional<std::string> positive(double v) {
  if (v > 0.0) return std::nullopt;
  return std::string("must be greater than 0");
}

// The upper bound is the largest int, which a double holds exactly, so a value that passes can be
// cast by asInt.
std::optional<std::string> countOfRotors(double v) {
  if (v >= 1.0 && v <= static_cast<double>(std::numeric_limits<int>::max())) return std::nullopt;
  return std::string("must be an integer from 1 to 2147483647");
}

// The message in stepLimit spells this number out, so the two change together.
constexpr int kMostSteps = 10'000'000;

std::optional<std::string> stepLimit(double v) {
  if (v >= 1.0 && v <= kMostSteps) return std::nullopt;
  return std::string("must be an integer from 1 to 10000000");
}

// The cast drops a fraction, and outside int's range its behaviour is undefined. It relies on
// problemWith having passed the value as whole and within the key's range.
int asInt(double v) { return static_cast<int>(v); }

// A figure of merit above 1 would beat momentum theory's ideal.
std::optional<std::string> figureOfMerit(double v) {
  if (v > 0.0 && v <= 1.0) return std::nullopt;
  return std::string("must be greater than 0 and at most 1");
}

// A compile-time count, because each knot index becomes a template argument below.
constexpr int kKnots = Aircraft::Table::kMaxKnots;

// "alpha.0" ... "alpha.63", then "thrust.0" ... "thrust.63", the names of the
// knot keys within their TOML tables; never destroyed, as keys() is not.
const std::vector<std::string>& knotNames() {
  static const std::vector<std::string>& names = *[] {
    auto* made = new std::vector<std::string>;
    for (const char* array : {"alpha.", "thrust."}) {
      // Angle names take the places 0 to kKnots - 1 and thrust names the next kKnots, the order
      // that knotKeys() has too.
      for (int i = 0; i < kKnots; ++i) made->push_back(array + std::to_string(i));
    }
    return made;
  }();
  return names;
}

// The knot keys' getters and setters, one function per index, so that a knot
// key is a Key like any other: a batch sets it through its pointer.
template <int I>
Key angleKnot() {
  // The index is a template argument and not a capture, so the lambdas convert to plain function
  // pointers. They reach the slot whatever the table's count is; keyProblem is what refuses an
  // index past the last knot.
  return {"schedule", knotNames()[static_cast<std::size_t>(I)], "rad", "angle of attack at that knot's speed", false,
          [](const Aircraft& a) { return a.schedule.table.values[I]; },
          [](Aircraft& a, double v) { a.schedule.table.values[I] = v; }, anyFinite};
}

// The name is read kKnots places further on, past the angle names: thrust.5 stands at 64 + 5 = 69.
template <int I>
Key thrustKnot() {
  return {"forward_thrust", knotNames()[static_cast<std::size_t>(kKnots + I)], "N", "forward thrust at that knot's speed", false,
          [](const Aircraft& a) { return a.forwardThrust.table.values[I]; },
          [](Aircraft& a, double v) { a.forwardThrust.table.values[I] = v; }, anyFinite};
}

// Expands to angleKnot<0>, angleKnot<1> and so on, then the thrust knots. knotKey and knotOf
// compute with this order, so it cannot change without them.
template <int... I>
std::array<Key, 2 * kKnots> makeKnotKeys(std::integer_sequence<int, I...>) {
  return {{angleKnot<I>()..., thrustKnot<I>()...}};
}

// Angle knots first, then thrust knots; never destroyed.
const std::array<Key, 2 * kKnots>& knotKeys() {
  static const std::array<Key, 2 * kKnots>& all =
      *new const std::array<Key, 2 * kKnots>(makeKnotKeys(std::make_integer_sequence<int, kKnots>{}));
  return all;
}

// The knot index that the text after "schedule.alpha." spells, in digits
// without a leading zero, when it is below the largest table's count.
std::optional<int> knotIndex(std::string_view digits) {
  // From 101 knots on, an index of three digits would be needed and the length test below would
  // refuse it. The short length also keeps the sum far from overflow.
  static_assert(kKnots <= 100, "two digits name every knot");
  const bool allDigits = !digits.empty() && digits.size() <= 2 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  // One spelling per knot: "7" is read and "07" is not, so two different texts cannot name the
  // same key.
  if (!allDigits || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int index = 0;
  for (const char c : digits) index = index * 10 + (c - '0');
  if (index >= kKnots) return std::nullopt;
  return index;
}

// The kind whose knot keys the name's prefix is, and the text after it.
std::optional<std::pair<TableKind, std::string_view>> knotPrefix(std::string_view name) {
  // Only the prefix is tested, and that some text follows it. "schedule.alpha.x" therefore passes
  // here and fails in knotIndex, which lets unknownKeyMessage explain knot keys to someone who got
  // the index wrong.
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    const std::string prefix = valuesName(kind) + ".";
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
      // The rest is a view into the caller's text and must not outlive it.
      return std::make_pair(kind, name.substr(prefix.size()));
    }
  }
  return std::nullopt;
}

std::string_view tableWord(TableKind kind) { return kind == TableKind::angle ? "angle" : "thrust"; }

// The Levenshtein distance, keeping one row of the usual table: after turn i, row[j] is the number
// of edits from the first i letters of a to the first j of b. Two swapped neighbours count as two
// edits, having no step of their own.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, as it is the diagonal neighbour of the
      // next column.
      const std::size_t above = row[j];
      // The three choices are to drop a letter of a, to add one of b, or to go on from the
      // diagonal, free when the letters match and one edit when they differ.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string_view lastPart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

// A knot key's own name holds a dot already, so "schedule" and "alpha.3" give "schedule.alpha.3".
std::string Key::fullName() const {
  std::string s(table);
  s += '.';
  s += name;
  return s;
}

// The rows of one table must stand together: keysOf finds a table's end where the next row's table
// differs, and puts the knot keys there. The row order is also the order in which keys are listed
// and suggested. A row marked as an integer needs a check that keeps its value within int, because
// its setter casts.
const std::vector<Key>& keys() {
  // Never destroyed, so that a batch's worker still running when the process
  // exits (as one a daemon thread of Python started is) cannot read a key
  // from freed memory while exit() runs the destructors of statics.
  static const std::vector<Key>& table = *new const std::vector<Key>{
      {"air", "density", "kg/m^3", "air density", false,
       [](const Aircraft& a) { return a.air.density; },
       [](Aircraft& a, double v) { a.air.density = v; }, positive},
      {"air", "gravity", "m/s^2", "gravitational acceleration", false,
       [](const Aircraft& a) { return a.air.gravity; },
       [](Aircraft& a, double v) { a.air.gravity = v; }, positive},
      {"airframe", "mass", "kg", "mass of the aircraft", false,
       [](const Aircraft& a) { return a.airframe.mass; },
       [](Aircraft& a, double v) { a.airframe.mass = v; }, positive},
      {"airframe", "wing_area", "m^2", "wing reference area", false,
       [](const Aircraft& a) { return a.airframe.wingArea; },
       [](Aircraft& a, double v) { a.airframe.wingArea = v; }, positive},
      {"rotors", "count", "", "number of lifting rotors", true,
       [](const Aircraft& a) { return static_cast<double>(a.rotors.count); },
       [](Aircraft& a, double v) { a.rotors.count = asInt(v); }, countOfRotors},
      {"rotors", "diameter", "m", "diameter of each lifting rotor", false,
       [](const Aircraft& a) { return a.rotors.diameter; },
       [](Aircraft& a, double v) { a.rotors.diameter = v; }, positive},
      {"rotors", "power_factor", "", "factor of the induced power", false,
       [](const Aircraft& a) { return a.rotors.powerFactor; },
       [](Aircraft& a, double v) { a.rotors.powerFactor = v; }, positive},
      {"forward_thrust", "horizontal", "N", "forward thrust in the horizontal balance", false,
       [](const Aircraft& a) { return a.forwardThrust.horizontal; },
       [](Aircraft& a, double v) { a.forwardThrust.horizontal = v; }, anyFinite},
      {"forward_thrust", "c0", "N", "forward thrust of the vertical balance at rest", false,
       [](const Aircraft& a) { return a.forwardThrust.c0; },
       [](Aircraft& a, double v) { a.forwardThrust.c0 = v; }, anyFinite},
      {"forward_thrust", "c1", "N s/m", "its linear coefficient in speed", false,
       [](const Aircraft& a) { return a.forwardThrust.c1; },
       [](Aircraft& a, double v) { a.forwardThrust.c1 = v; }, anyFinite},
      {"forward_thrust", "c2", "N s^2/m^2", "its quadratic coefficient in speed", false,
       [](const Aircraft& a) { return a.forwardThrust.c2; },
       [](Aircraft& a, double v) { a.forwardThrust.c2 = v; }, anyFinite},
      {"forward_thrust", "diameter", "m", "disc diameter of the forward propulsor", false,
       [](const Aircraft& a) { return a.forwardThrust.diameter; },
       [](Aircraft& a, double v) { a.forwardThrust.diameter = v; }, positive},
      {"forward_thrust", "figure_of_merit", "",
       "ideal over actual power, at most 1 (momentum theory's ideal)",
       false, [](const Aircraft& a) { return a.forwardThrust.figureOfMerit; },
       [](Aircraft& a, double v) { a.forwardThrust.figureOfMerit = v; }, figureOfMerit},
      {"schedule", "a0", "rad", "angle of attack at rest", false,
       [](const Aircraft& a) { return a.schedule.a0; },
       [](Aircraft& a, double v) { a.schedule.a0 = v; }, anyFinite},
      {"schedule", "a1", "rad s/m", "linear coefficient of the angle in speed", false,
       [](const Aircraft& a) { return a.schedule.a1; },
       [](Aircraft& a, double v) { a.schedule.a1 = v; }, anyFinite},
      {"schedule", "a2", "rad s^2/m^2", "quadratic coefficient of the angle", false,
       [](const Aircraft& a) { return a.schedule.a2; },
       [](Aircraft& a, double v) { a.schedule.a2 = v; }, anyFinite},
      {"schedule", "a3", "rad s^3/m^3", "cubic coefficient of the angle", false,
       [](const Aircraft& a) { return a.schedule.a3; },
       [](Aircraft& a, double v) { a.schedule.a3 = v; }, anyFinite},
      {"drag", "c0", "", "drag coefficient at zero angle", false,
       [](const Aircraft& a) { return a.drag.c0; },
       [](Aircraft& a, double v) { a.drag.c0 = v; }, anyFinite},
      {"drag", "c1", "1/rad", "linear coefficient of the drag polar", false,
       [](const Aircraft& a) { return a.drag.c1; },
       [](Aircraft& a, double v) { a.drag.c1 = v; }, anyFinite},
      {"drag", "c2", "1/rad^2", "quadratic coefficient of the drag polar", false,
       [](const Aircraft& a) { return a.drag.c2; },
       [](Aircraft& a, double v) { a.drag.c2 = v; }, anyFinite},
      {"lift", "c0", "", "lift coefficient at zero angle", false,
       [](const Aircraft& a) { return a.lift.c0; },
       [](Aircraft& a, double v) { a.lift.c0 = v; }, anyFinite},
      {"lift", "c1", "1/rad", "lift curve slope", false,
       [](const Aircraft& a) { return a.lift.c1; },
       [](Aircraft& a, double v) { a.lift.c1 = v; }, anyFinite},
      {"run", "step", "s", "integration step", false,
       [](const Aircraft& a) { return a.run.step; },
       [](Aircraft& a, double v) { a.run.step = v; }, positive},
      {"run", "max_steps", "", "step limit", true,
       [](const Aircraft& a) { return static_cast<double>(a.run.maxSteps); },
       [](Aircraft& a, double v) { a.run.maxSteps = asInt(v); }, stepLimit},
      {"run", "max_speed", "m/s", "speed limit: a step that ends faster ends the run", false,
       [](const Aircraft& a) { return a.run.maxSpeed; },
       [](Aircraft& a, double v) { a.run.maxSpeed = v; }, positive},
  };
  return table;
}

// The name of the values array is also the stem of its knots' keys, so it comes from valuesName
// and the two cannot drift apart.
std::string TableArray::fullName() const {
  if (part == TablePart::values) return valuesName(kind);
  return std::string(tableOf(kind)) + ".speeds";
}

// Builds each of the four names and compares it whole, so that names are spelled in one place
// only.
std::optional<TableArray> findTableArray(std::string_view fullName) {
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    for (const TablePart part : {TablePart::speeds, TablePart::values}) {
      const TableArray array{kind, part};
      if (array.fullName() == fullName) return array;
    }
  }
  return std::nullopt;
}

std::string_view tableOf(TableKind kind) {
  return kind == TableKind::angle ? "schedule" : "forward_thrust";
}

std::string valuesName(TableKind kind) {
  return kind == TableKind::angle ? "schedule.alpha" : "forward_thrust.thrust";
}

// The reference points into the aircraft given, so a write through it changes that aircraft.
Aircraft::Table& tableOf(Aircraft& aircraft, TableKind kind) {
  return kind == TableKind::angle ? aircraft.schedule.table : aircraft.forwardThrust.table;
}

const Aircraft::Table& tableOf(const Aircraft& aircraft, TableKind kind) {
  return kind == TableKind::angle ? aircraft.schedule.table : aircraft.forwardThrust.table;
}

// The index must be from 0 to kKnots - 1 and is not checked here. Thrust knot 3 is at 64 + 3 = 67.
const Key& knotKey(TableKind kind, int index) {
  return knotKeys()[static_cast<std::size_t>((kind == TableKind::angle ? 0 : kKnots) + index)];
}

// A knot key is known by its address alone, so a copy of one is not recognised: pass the Key that
// findKey or knotKey returned.
std::optional<Knot> knotOf(const Key& key) {
  const auto& all = knotKeys();
  // Every knot key is an element of the one array; std::less orders any two
  // pointers, where < leaves those into different objects unspecified.
  const std::less<const Key*> before;
  if (before(&key, all.data()) || !before(&key, all.data() + all.size())) return std::nullopt;
  // Undoes knotKey's sum: place 70 is past the 64 angle knots, hence thrust, and 70 % 64 = 6 is
  // its index.
  const int at = static_cast<int>(&key - all.data());
  return Knot{at < kKnots ? TableKind::angle : TableKind::thrust, at % kKnots};
}

// Must name the keys that replacedBy picks, as keyProblem joins this text to its answer.
std::string_view replacedKeys(TableKind kind) {
  return kind == TableKind::angle ? "schedule.a0 to a3" : "forward_thrust.horizontal and c0 to c2";
}

// Knot keys share these table names, so they are excluded first. Under "schedule" every plain key
// counts as replaced, including one added later. Under "forward_thrust" the replaced ones are
// listed, because the propulsor's diameter and figure of merit apply with or without a table.
std::optional<TableKind> replacedBy(const Key& key) {
  if (key.table == "schedule" && !knotOf(key)) return TableKind::angle;
  if (key.table == "forward_thrust" && !knotOf(key) &&
      (key.name == "horizontal" || key.name == "c0" || key.name == "c1" || key.name == "c2")) {
    return TableKind::thrust;
  }
  return std::nullopt;
}

// Judges the key against the aircraft, not a value, and returns a whole message with the key's
// name in it, or nothing when the key applies. Knot keys need a table that reaches their index;
// the plain keys a table replaces need it to be absent.
std::optional<std::string> keyProblem(const Key& key, const Aircraft& aircraft) {
  if (const auto knot = knotOf(key)) {
    const int count = tableOf(aircraft, knot->kind).count;
    const std::string values = valuesName(knot->kind);
    // A count of zero is how an aircraft without this table looks.
    if (count == 0) {
      return key.fullName() + ": the aircraft has no " + std::string(tableWord(knot->kind)) +
             " table (" + std::string(tableOf(knot->kind)) + ".speeds and " + values + ")";
    }
    // The array has room for kKnots values but only the first count are knots: with 5 knots, .0 to
    // .4 pass and .5 is refused.
    if (knot->index >= count) {
      return key.fullName() + ": the " + std::string(tableWord(knot->kind)) + " table has " +
             std::to_string(count) + " knots, " + values + ".0 to " + values + "." +
             std::to_string(count - 1);
    }
    return std::nullopt;
  }
  if (const auto kind = replacedBy(key)) {
    if (tableOf(aircraft, *kind).count > 0) {
      return key.fullName() + ": the aircraft's " + std::string(tableWord(*kind)) + " is the table " +
             valuesName(*kind) + " (" + std::to_string(tableOf(aircraft, *kind).count) +
             " knots), which replaces " + std::string(replacedKeys(*kind)) + ": give one or the other";
    }
  }
  return std::nullopt;
}

// With an angle table of 3 knots, schedule.a0 to a3 drop out and schedule.alpha.0 to .2 take their
// place in the list.
std::vector<const Key*> keysOf(const Aircraft& aircraft) {
  std::vector<const Key*> out;
  const std::vector<Key>& plain = keys();
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const Key& k = plain[i];
    if (!keyProblem(k, aircraft)) out.push_back(&k);
    // Worked out for refused keys as well. The last row of "schedule" is a3, which a table
    // replaces; skipping on at the refusal would lose the knots just when there are some.
    const bool lastOfTable = i + 1 == plain.size() || plain[i + 1].table != k.table;
    if (!lastOfTable) continue;
    for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
      if (tableOf(kind) != k.table) continue;
      for (int j = 0; j < tableOf(aircraft, kind).count; ++j) out.push_back(&knotKey(kind, j));
    }
  }
  return out;
}

// Matches the exact spelling, case included, and looks at no aircraft: a knot key is found even
// where the table is shorter or absent, which keyProblem then reports.
const Key* findKey(std::string_view fullName) {
  for (const Key& k : keys()) {
    // The lengths are compared first, so that reading the character at the dot's place stays
    // inside the name.
    if (fullName.size() == k.table.size() + 1 + k.name.size() &&
        fullName.substr(0, k.table.size()) == k.table && fullName[k.table.size()] == '.' &&
        fullName.substr(k.table.size() + 1) == k.name) {
      return &k;
    }
  }
  if (const auto prefix = knotPrefix(fullName)) {
    if (const auto index = knotIndex(prefix->second)) return &knotKey(prefix->first, *index);
  }
  return nullptr;
}

// Nearest by edit distance, either of the whole name or of the key within its
// table, so that "mass" and "airframe.mas" both lead to "airframe.mass". Two
// edits cover a typo, a doubled or a dropped letter and two letters swapped;
// a name further from every key ("n_rotors") is another word, and whichever
// key happened to be nearest would mislead.
const Key* closestKey(std::string_view fullName) {
  constexpr std::size_t kFarthest = 2;
  // Every key is lower case, so a name in another case is compared as it
  // spells: "Schedule.A0" is schedule.a0, not a key two edits off.
  std::string lower(fullName);
  // tolower is undefined for negative values other than EOF, which a plain char beyond ASCII can
  // be, hence the cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Key* best = nullptr;
  // Starting one past the limit makes the comparison below enforce it: only a distance of 0, 1 or
  // 2 can replace 3.
  std::size_t bestDistance = kFarthest + 1;
  for (const Key& k : keys()) {
    const std::size_t whole = editDistance(lower, k.fullName());
    // A missing or wrong table costs one edit, which leaves one for the key itself: "mass" scores
    // 0 + 1 = 1. For "airframe.mas" the whole name is nearer, 1 against 1 + 1 = 2.
    const std::size_t part = editDistance(lastPart(lower), k.name) + 1;
    const std::size_t distance = std::min(whole, part);
    // Strictly less, so of several keys equally near the first in keys() wins. With none near
    // enough the result stays null.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &k;
    }
  }
  return best;
}

// For a name that findKey did not find. The cases go from the most specific to the loosest: a knot
// prefix such as "schedule.alpha.99", an array such as "schedule.alpha", a bare table such as
// "schedule", and last a likely typo. An earlier guess at a typo could hide the better
// explanation.
std::string unknownKeyMessage(std::string_view name) {
  std::string message = "unknown key '" + printable(name) + "'";
  if (const auto prefix = knotPrefix(name)) {
    const std::string values = valuesName(prefix->first);
    return message + ": the knot keys of a table are " + values + ".0 to " + values + "." +
           std::to_string(kKnots - 1) + " at most, one per knot";
  }
  if (const auto array = findTableArray(name)) {
    const std::string values = valuesName(array->kind);
    return message + ": " + array->fullName() + " is an array of a table; its knots' values are the keys " +
           values + ".0, " + values + ".1, ...";
  }
  std::vector<std::string> ofTable;
  for (const Key& k : keys()) {
    // Gathers the plain keys only, so a table's knot keys are not among the suggestions.
    if (k.table == name) ofTable.push_back("'" + k.fullName() + "'");
  }
  if (!ofTable.empty()) {
    // At this point the name equals one of the known table names, so it goes into the text as it
    // is.
    message += ": " + std::string(name) + " is a table; did you mean ";
    for (std::size_t i = 0; i < ofTable.size(); ++i) {
      // Commas, with "or" before the last: for "air" the list reads 'air.density' or
      // 'air.gravity'.
      if (i > 0) message += i + 1 == ofTable.size() ? " or " : ", ";
      message += ofTable[i];
    }
    return message + "?";
  }
  if (const Key* key = closestKey(name)) message += "; did you mean '" + key->fullName() + "'?";
  return message;
}

// Returns the end of a sentence without the key's name, unlike keyProblem, so the caller supplies
// the subject.
std::optional<std::string> problemWith(const Key& key, double value) {
  // This has to come first: infinity equals its own floor and would pass as an integer, and
  // anyFinite would let NaN through.
  if (!std::isfinite(value)) return std::string("is not a finite number");
  // Tested before the range, so a rotor count of 2.5 is refused here, while 0 is whole and is
  // refused by the key's own check.
  if (key.integer && value != std::floor(value)) return std::string("must be an integer");
  return key.check(value);
}

}  // namespace vtol::study
