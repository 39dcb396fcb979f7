#pragma once

// Exact derivatives of a run's results with respect to the aircraft's keys:
// forward-mode automatic differentiation (Eigen's AutoDiffScalar) through the
// very steps that simulate took, with the located moments differentiated by
// the implicit function theorem on the interpolant that locates them, and a
// maximum at the state where it is taken. Where a result has a corner (the
// rotors' clamp at zero, a table's knot, a maximum taken at another step
// nearby), the derivative is the one-sided one of the branch the run took.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/aircraft.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace vtol::study {

// Whether the column has a derivative: every column of resultColumns() but
// the run's end time, the count of steps times the step, whose derivative
// would say only how many steps ran.
bool hasGradient(const ResultColumn& column);

// Why the key has no derivative (an integer key), or nothing.
std::optional<std::string> gradientRefusal(const Key& key);

// The derivatives of a run's results: for each column of resultColumns(), in
// its order, one value per key, in the keys' order. NaN where the column has
// no derivative (hasGradient) or no value in the run (columns' NaN), or where
// the derivative is not finite.
struct RunGradient {
  std::size_t keyCount = 0;
  std::vector<double> values;  // kResultColumns rows of keyCount values

  double at(std::size_t column, std::size_t key) const { return values[column * keyCount + key]; }
};

// The derivatives of run's results, run being simulate(aircraft)'s, whose
// values it leaves as they are. Every key must apply to the aircraft
// (keyProblem) and have a derivative (gradientRefusal): std::invalid_argument
// otherwise. A key may be named more than once. cancel, when given, is read
// every 512 steps; once set, it throws Cancelled.
RunGradient gradient(const Aircraft& aircraft, const RunResult& run,
                     const std::vector<const Key*>& keys,
                     const std::atomic<bool>* cancel = nullptr);

}  // namespace vtol::study
