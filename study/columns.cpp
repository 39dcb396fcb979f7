/*
 * Turns a run's result and a series row into plain numbers that line up by position with named,
 * unit-bearing columns. One static table pairs each result column with a function that reads its
 * value from a RunResult, and lookups by name return pointers into that table. Result values pass
 * through a single filter, so absent and non-finite ones both come out as NaN; series values are
 * passed on unfiltered.
 */
#include "study/columns.h"

#include <cmath>
#include <limits>
#include <optional>

#include "model/built_in.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double finiteOrNaN(double v) { return std::isfinite(v) ? v : kNaN; }

// Tests the optional before reading the member that field selects, so a run without a transition
// gives NaN.
double transitionOr(const RunResult& r, double Moment::*field) {
  return r.transition ? finiteOrNaN((*r.transition).*field) : kNaN;
}

// Filters the sum, not its parts, so an overflow in the addition also becomes NaN.
double totalEnergy(const Moment& m) { return finiteOrNaN(m.energy + m.propulsorEnergy); }

}  // namespace

std::string ResultColumn::header() const {
  std::string h(name);
  h += '(';
  h += unit;
  h += ')';
  return h;
}

// The rows are built on the first call and live until the program ends, so pointers to them stay
// valid. A row too many fails to compile, but a row too few would leave a last one whose value
// pointer is null: change kResultColumns along with the rows.
const std::array<ResultColumn, kResultColumns>& resultColumns() {
  static const std::array<ResultColumn, kResultColumns> columns{{
      {"time", "s", false, [](const RunResult& r) { return finiteOrNaN(r.end.time); }},
      {"speed", "m/s", false, [](const RunResult& r) { return finiteOrNaN(r.end.speed); }},
      {"distance", "m", false, [](const RunResult& r) { return finiteOrNaN(r.end.distance); }},
      {"energy", "J", false, [](const RunResult& r) { return finiteOrNaN(r.end.energy); }},
      {"transition_time", "s", true, [](const RunResult& r) { return transitionOr(r, &Moment::time); }},
      {"transition_speed", "m/s", true,
       [](const RunResult& r) { return transitionOr(r, &Moment::speed); }},
      {"transition_distance", "m", true,
       [](const RunResult& r) { return transitionOr(r, &Moment::distance); }},
      {"transition_energy", "J", true,
       [](const RunResult& r) { return transitionOr(r, &Moment::energy); }},
      {"rotors_idle_time", "s", false,
       [](const RunResult& r) { return r.rotorsIdleTime ? finiteOrNaN(*r.rotorsIdleTime) : kNaN; }},
      {"peak_power", "W", false, [](const RunResult& r) { return finiteOrNaN(r.peakPower); }},
      {"alpha_max", "deg", false, [](const RunResult& r) { return finiteOrNaN(r.alphaMax); }},
      {"alpha_min", "deg", false, [](const RunResult& r) { return finiteOrNaN(r.alphaMin); }},
      {"acceleration_max", "m/s^2", false,
       [](const RunResult& r) { return finiteOrNaN(r.accelerationMax); }},
      {"propulsor_energy", "J", false,
       [](const RunResult& r) { return finiteOrNaN(r.end.propulsorEnergy); }},
      {"transition_propulsor_energy", "J", true,
       [](const RunResult& r) { return transitionOr(r, &Moment::propulsorEnergy); }},
      {"total_energy", "J", false, [](const RunResult& r) { return totalEnergy(r.end); }},
      {"transition_total_energy", "J", true,
       [](const RunResult& r) { return r.transition ? totalEnergy(*r.transition) : kNaN; }},
  }};
  return columns;
}

std::string SeriesColumn::header() const {
  std::string h(name);
  h += '(';
  h += unit;
  h += ')';
  return h;
}

// Values match kSeriesColumns by position alone, so reorder both together; alphaj goes through
// degrees because its column is in deg.
std::array<double, kSeriesColumns.size()> seriesValues(const SeriesRow& row) {
  return {row.state.time,  row.state.speed, row.state.distance, row.state.energy,
          row.model.acc,   degrees(row.model.alphaj),           row.model.lift,
          row.model.drag,  row.model.thrust, row.model.power,   row.model.propulsorPower,
          row.state.propulsorEnergy};
}

// Matches exactly: "peak_power" and "peak_power(W)" find the same row, "peak_power(kW)" finds
// none.
const ResultColumn* findResultColumn(std::string_view name) {
  for (const ResultColumn& c : resultColumns()) {
    if (name == c.name || name == c.header()) return &c;
  }
  return nullptr;
}

}  // namespace vtol::study
