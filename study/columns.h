#pragma once

// The numeric results of a run as named columns, in the order the sweep's
// CSV gives them after its outcome and steps: what a sweep writes, Python's
// batch calls return, and an objective, a constraint or an estimate names;
// and the columns of a run's series. The CSV headers and the Python module
// both read these tables, with their units.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "study/simulate.h"

namespace vtol::study {

struct ResultColumn {
  std::string_view name;  // "transition_energy"
  std::string_view unit;  // "J"
  // Whether only a run with a transition has a value.
  bool transitionOnly;
  // The value, or NaN where the run has none: no transition, rotors never
  // idle, or a value that is not finite.
  double (*value)(const RunResult&);

  std::string header() const;  // "transition_energy(J)"
};

inline constexpr std::size_t kResultColumns = 17;

// time, speed, distance, energy (the end of the last step); transition_time,
// transition_speed, transition_distance, transition_energy; rotors_idle_time,
// peak_power; alpha_max, alpha_min and acceleration_max; then the forward
// propulsor's energy at the end and at the transition, and the total energy
// of the rotors and the propulsor at both.
const std::array<ResultColumn, kResultColumns>& resultColumns();

// The column of a name with or without its unit ("peak_power",
// "peak_power(W)"), or nullptr.
const ResultColumn* findResultColumn(std::string_view name);

// A column of a run's series: one value per state, at rest and at the end of
// each step.
struct SeriesColumn {
  std::string_view name;  // "t"
  std::string_view unit;  // "s"

  std::string header() const;  // "t(s)"
};

inline constexpr std::array<SeriesColumn, 12> kSeriesColumns = {{{"t", "s"},
                                                                {"v", "m/s"},
                                                                {"x", "m"},
                                                                {"w", "J"},
                                                                {"acceleration", "m/s^2"},
                                                                {"alpha", "deg"},
                                                                {"lift", "N"},
                                                                {"drag", "N"},
                                                                {"thrust", "N"},
                                                                {"power", "W"},
                                                                {"propulsor_power", "W"},
                                                                {"propulsor_energy", "J"}}};

// A series row's values, in kSeriesColumns' order.
std::array<double, kSeriesColumns.size()> seriesValues(const SeriesRow& row);

}  // namespace vtol::study
