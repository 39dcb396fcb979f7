#include "study/columns.h"

#include <limits>

#include "model/flight_model.h"

namespace vtol::study {

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::string heading(const Column& column) {
  std::string out(column.name);
  if (!column.unit.empty()) {
    out += '(';
    out += column.unit;
    out += ')';
  }
  return out;
}

std::array<double, kSeriesColumns.size()> seriesValues(const SeriesRow& row) {
  return {row.state.time,  row.state.speed, row.state.distance, row.state.energy,
          row.model.acc,   degrees(row.model.alphaj),           row.model.lift,
          row.model.drag,  row.model.thrust, row.model.power};
}

const std::array<ResultColumn, 12> kResultColumns = {{
    {{"outcome", ""}, nullptr},
    {{"steps", ""}, nullptr},
    {{"time", "s"}, [](const RunResult& r) { return r.end.time; }},
    {{"speed", "m/s"}, [](const RunResult& r) { return r.end.speed; }},
    {{"distance", "m"}, [](const RunResult& r) { return r.end.distance; }},
    {{"energy", "J"}, [](const RunResult& r) { return r.end.energy; }},
    {{"transition_time", "s"},
     [](const RunResult& r) { return r.transition ? r.transition->time : kNone; }},
    {{"transition_speed", "m/s"},
     [](const RunResult& r) { return r.transition ? r.transition->speed : kNone; }},
    {{"transition_distance", "m"},
     [](const RunResult& r) { return r.transition ? r.transition->distance : kNone; }},
    {{"transition_energy", "J"},
     [](const RunResult& r) { return r.transition ? r.transition->energy : kNone; }},
    {{"rotors_idle_time", "s"},
     [](const RunResult& r) { return r.rotorsIdleTime ? *r.rotorsIdleTime : kNone; }},
    {{"peak_power", "W"}, [](const RunResult& r) { return r.peakPower; }},
}};

}  // namespace vtol::study
