#pragma once

// The trade between two result columns within a box of keys: the
// ε-constraint front. Its two ends are the optima of each column alone; each
// point between them is the optimum of the first column with the second
// bounded, the bounds evenly spaced between the ends. Every point is found by
// optimize, so each is a constrained optimum in its own right.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "designs/sample.h"
#include "designs/workers.h"
#include "methods/optimize.h"
#include "model/aircraft.h"
#include "study/columns.h"

namespace vtol::study {

// A column to make least, or with maximize the greatest.
struct Objective {
  const ResultColumn* column = nullptr;
  bool maximize = false;

  // The value, smaller is better.
  double cost(double value) const { return maximize ? -value : value; }
};

inline constexpr std::size_t kLeastFrontPoints = 2;
inline constexpr std::size_t kMostFrontPoints = 1000;

struct FrontProblem {
  Aircraft base;
  std::vector<Range> vary;
  Objective a;  // optimized at every point
  Objective b;  // bounded at the points between the ends
  std::vector<Constraint> constraints;
  std::size_t points = 21;
};

// optimize's checks of the box, the objectives and the constraints, then two
// objectives of the same column (InputError about the input "objectives") and
// a count of points outside kLeastFrontPoints to kMostFrontPoints (about the
// input "points"). Throws InputError.
void checkFront(const FrontProblem& problem);

struct FrontOptions {
  unsigned threads = 1;
  // As OptimizeOptions': false stops the front, which keeps the points it
  // has finished.
  std::function<bool()> keepGoing;
  // The designs run so far, counted over every point's search, with no total.
  std::function<void(const ProgressReport&)> progress;
};

struct FrontPoint {
  std::size_t index = 0;  // 1 for A's optimum, problem.points for B's
  std::vector<double> x;  // the varied keys' values, in vary's order
  RunResult run;
  double a = 0.0;  // the two objectives' values
  double b = 0.0;
  // The bound on B this point's search held (B <= bound, or >= when B is
  // maximized); none at the two ends.
  std::optional<double> bound;
  std::uint64_t evaluations = 0;  // designs its search ran
  SearchStatus status;            // why its search stopped
};

// A point left out of the front, and why, in a sentence.
struct DroppedPoint {
  std::size_t index = 0;
  std::string why;
};

struct Front {
  std::vector<FrontPoint> points;  // the non-dominated points, by index: A best first
  std::vector<DroppedPoint> dropped;
  // With no feasible design at all: why not, as optimize says of A's search.
  std::string why;
  std::uint64_t evaluations = 0;  // designs run in all
  std::uint64_t sampled = 0;      // of them, the one global look's, which every point shares
  bool complete = true;           // false when keepGoing stopped it
};

// The bound a point between the ends holds, as its constraint's text:
// "COLUMN<=VALUE" (">=" for a maximized B), VALUE in shortest round-trip form.
std::string boundText(const Objective& b, double bound);

// Throws InputError (checkFront's) and what a worker throws (no thread to be
// had, out of memory).
Front front(const FrontProblem& problem, const FrontOptions& options);

}  // namespace vtol::study
