#include "study/keys.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "study/numbers.h"

namespace vtol::study {

namespace {

std::optional<std::string> anyFinite(double) { return std::nullopt; }

std::optional<std::string> positive(double v) {
  if (v > 0.0) return std::nullopt;
  return std::string("must be greater than 0");
}

std::optional<std::string> countOfRotors(double v) {
  if (v >= 1.0 && v <= static_cast<double>(std::numeric_limits<int>::max())) return std::nullopt;
  return std::string("must be an integer from 1 to 2147483647");
}

constexpr int kMostSteps = 10'000'000;

std::optional<std::string> stepLimit(double v) {
  if (v >= 1.0 && v <= kMostSteps) return std::nullopt;
  return std::string("must be an integer from 1 to 10000000");
}

int asInt(double v) { return static_cast<int>(v); }

std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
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

std::string Key::fullName() const {
  std::string s(table);
  s += '.';
  s += name;
  return s;
}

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

const Key* findKey(std::string_view fullName) {
  for (const Key& k : keys()) {
    if (fullName.size() == k.table.size() + 1 + k.name.size() &&
        fullName.substr(0, k.table.size()) == k.table && fullName[k.table.size()] == '.' &&
        fullName.substr(k.table.size() + 1) == k.name) {
      return &k;
    }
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
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Key* best = nullptr;
  std::size_t bestDistance = kFarthest + 1;
  for (const Key& k : keys()) {
    const std::size_t whole = editDistance(lower, k.fullName());
    const std::size_t part = editDistance(lastPart(lower), k.name) + 1;
    const std::size_t distance = std::min(whole, part);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &k;
    }
  }
  return best;
}

std::string unknownKeyMessage(std::string_view name) {
  std::string message = "unknown key '" + printable(name) + "'";
  std::vector<std::string> ofTable;
  for (const Key& k : keys()) {
    if (k.table == name) ofTable.push_back("'" + k.fullName() + "'");
  }
  if (!ofTable.empty()) {
    message += ": " + std::string(name) + " is a table; did you mean ";
    for (std::size_t i = 0; i < ofTable.size(); ++i) {
      if (i > 0) message += i + 1 == ofTable.size() ? " or " : ", ";
      message += ofTable[i];
    }
    return message + "?";
  }
  if (const Key* key = closestKey(name)) message += "; did you mean '" + key->fullName() + "'?";
  return message;
}

std::optional<std::string> problemWith(const Key& key, double value) {
  if (!std::isfinite(value)) return std::string("is not a finite number");
  if (key.integer && value != std::floor(value)) return std::string("must be an integer");
  return key.check(value);
}

}  // namespace vtol::study
