#pragma once

// The judge of a design in the search for an optimum: whether it is
// feasible, which of two is better, and how far an infeasible one is from
// feasible. The sample, the local search and the answer all judge by it.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "methods/optimize.h"
#include "methods/robust.h"
#include "study/simulate.h"

namespace vtol::study::search {

// The spread between the lower and the upper quartile of the values that are
// numbers, or nothing when it is 0 or not finite or there are none.
std::optional<double> quartileSpread(std::vector<double> values);

// Compares designs and measures how far an infeasible one is from feasible.
// A constraint's violation is measured in a scale of its column, so that
// constraints of different units add up.
class Judge {
 public:
  // conditions, when given, are those every design also runs in, for the
  // statistics of a robust problem.
  explicit Judge(const OptimizeProblem& p, const ConditionSet* conditions = nullptr)
      : p_(p), conditions_(conditions), scales_(p.constraints.size(), 1.0) {}

  // The design whose own run is run and, in a robust problem, whose
  // conditions ran into runs; the statistics take the objective and the
  // constraints' values from them.
  Design judge(std::vector<double> x, const RunResult& run,
               const std::vector<RunResult>& conditions = {}) const;

  // Runs the design x on this thread, in each condition too, and judges it.
  // Throws Cancelled once cancel is set.
  Design assess(std::vector<double> x, const std::atomic<bool>* cancel) const;

  // The objective, smaller is better.
  double cost(const Design& d) const { return p_.maximize ? -d.objective : d.objective; }

  bool better(const Design& a, const std::optional<Design>& b) const {
    return a.feasible && (!b || cost(a) < cost(*b));
  }

  // Scales each constraint by the spread between the quartiles of its column
  // over the sample's designs that have a value of it, or by its limit where
  // they give no spread. Not the whole spread: runs that run away reach
  // angles of 10^5 degrees and more, which would dwarf every margin that
  // matters. Not over the feasible designs only: where few are, their values
  // crowd against the limit, and a scale that small made the local search
  // stop short of it. With no feasible design in the sample, by its limit:
  // measured on a power limit out of reach, the quartiles' scale made every
  // local search run to its bound of designs and end farther from feasible.
  void setScales(const std::vector<Design>& sample);

  double scale(std::size_t i) const { return scales_[i]; }

  // (what is missing, how far): a design without a transition is farthest,
  // then one with a column without a value, then one that breaks
  // constraints, by the sum of its scaled violations.
  std::pair<int, double> distance(const Design& d) const;

  bool nearer(const Design& a, const std::optional<Design>& b) const {
    return !b || distance(a) < distance(*b);
  }

  // Why the nearest design is not feasible, naming the requirement that came
  // closest to holding there, and the design.
  std::string why(const Design& d) const;

 private:
  const OptimizeProblem& p_;
  const ConditionSet* conditions_;
  std::vector<double> scales_;
};

}  // namespace vtol::study::search
