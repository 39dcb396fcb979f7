#pragma once

// The numeric results of a run by name, as the sweep's CSV heads them: what
// an objective or a constraint may be.

#include <string>
#include <string_view>
#include <vector>

#include "study/simulate.h"

namespace vtol::study {

struct ResultColumn {
  std::string_view name;  // "transition_energy"
  std::string_view unit;  // "J"; "" for a count
  // The run's value, NaN where it has none: no transition for a transition
  // column, rotors that never idle, a value that is not finite.
  double (*value)(const RunResult&);

  // "transition_energy(J)", as the sweep's header writes it.
  std::string heading() const;
};

// In the sweep's order, without the outcome, which is not a number.
const std::vector<ResultColumn>& resultColumns();

// The column named with its unit or without it ("peak_power",
// "peak_power(W)"), or nullptr.
const ResultColumn* findColumn(std::string_view name);

// "unknown column 'NAME'; the columns are steps, time, ...", with NAME's
// control characters escaped.
std::string unknownColumnMessage(std::string_view name);

}  // namespace vtol::study
