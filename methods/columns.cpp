/*
 * Gives access by name to the numbers a run yields, through one table that the lookup and the
 * error text both walk, so a new row reaches both. A row's function takes a RunResult and returns
 * NaN where the result is missing or infinite, so callers have one case to test for.
 */
#include "methods/columns.h"

#include <cmath>
#include <limits>
#include <optional>

#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double finite(double v) { return std::isfinite(v) ? v : kNaN; }

// The member pointer picks the field, and an empty transition gives NaN instead of being
// dereferenced.
double atTransition(const RunResult& r, double Moment::*field) {
  return r.transition ? finite((*r.transition).*field) : kNaN;
}

}  // namespace

std::string ResultColumn::heading() const {
  std::string h(name);
  if (!unit.empty()) {
    h += '(';
    h += unit;
    h += ')';
  }
  return h;
}

// Built on the first call and not changed after, so pointers to rows stay valid; the local search
// subtracts data() from one to get its row's index.
const std::vector<ResultColumn>& resultColumns() {
  static const std::vector<ResultColumn> table = {
      {"steps", "", [](const RunResult& r) { return static_cast<double>(r.steps); }},
      {"time", "s", [](const RunResult& r) { return finite(r.end.time); }},
      {"speed", "m/s", [](const RunResult& r) { return finite(r.end.speed); }},
      {"distance", "m", [](const RunResult& r) { return finite(r.end.distance); }},
      {"energy", "J", [](const RunResult& r) { return finite(r.end.energy); }},
      {"transition_time", "s", [](const RunResult& r) { return atTransition(r, &Moment::time); }},
      {"transition_speed", "m/s",
       [](const RunResult& r) { return atTransition(r, &Moment::speed); }},
      {"transition_distance", "m",
       [](const RunResult& r) { return atTransition(r, &Moment::distance); }},
      {"transition_energy", "J",
       [](const RunResult& r) { return atTransition(r, &Moment::energy); }},
      {"rotors_idle_time", "s",
       [](const RunResult& r) { return r.rotorsIdleTime ? finite(*r.rotorsIdleTime) : kNaN; }},
      {"peak_power", "W", [](const RunResult& r) { return finite(r.peakPower); }},
  };
  return table;
}

const ResultColumn* findColumn(std::string_view name) {
  for (const ResultColumn& c : resultColumns()) {
    // Both spellings must match exactly: "time" and "time(s)" find the row, "time (s)" does not.
    if (name == c.name || name == c.heading()) return &c;
  }
  return nullptr;
}

std::string unknownColumnMessage(std::string_view name) {
  // The table has no such row, so the lookup fails for it like a misspelt name; this case gives
  // the reason.
  if (name == "outcome") {
    return "the column 'outcome' is not a number: a design is feasible only when it ends in a "
           "transition, so that needs no constraint";
  }
  std::string m = "unknown column '" + printable(name) + "'; the columns are";
  const char* separator = " ";
  for (const ResultColumn& c : resultColumns()) {
    m += separator;
    m += c.name;
    separator = ", ";
  }
  return m;
}

}  // namespace vtol::study
