#pragma once

// The numeric results of a run as named columns, in the order the sweep's
// CSV gives them after its outcome and steps: what a sweep writes, Python's
// batch calls return, and an objective, a constraint or an estimate names.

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

inline constexpr std::size_t kResultColumns = 13;

// time, speed, distance, energy (the end of the last step); transition_time,
// transition_speed, transition_distance, transition_energy; rotors_idle_time,
// peak_power; then alpha_max, alpha_min and acceleration_max.
const std::array<ResultColumn, kResultColumns>& resultColumns();

// The column of a name with or without its unit ("peak_power",
// "peak_power(W)"), or nullptr.
const ResultColumn* findResultColumn(std::string_view name);

}  // namespace vtol::study
