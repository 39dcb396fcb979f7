#pragma once

// Robust designs: each design also runs in a set of conditions, scrambled
// Sobol' draws of its uncertain keys through their inverse CDFs, the same for
// every design (common random numbers), so that a statistic of a column over
// them is a deterministic function of the design. The search optimises such
// statistics (methods/optimize.h); this file draws the conditions, takes the
// statistics and reports the optimum's, with standard errors, the
// probability of each chance constraint with a 95 % interval, and a check on
// an independent set of conditions.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "designs/sample.h"
#include "methods/optimize.h"
#include "methods/statistic.h"
#include "model/aircraft.h"
#include "study/columns.h"
#include "study/simulate.h"

namespace vtol::study {

// The conditions of a search, and of its check.
inline constexpr std::uint64_t kDefaultConditions = 256;
inline constexpr std::uint64_t kCheckConditions = std::uint64_t{1} << 14;
inline constexpr std::uint64_t kMostConditions = std::uint64_t{1} << 24;
// The seeds of their scrambling: the check's conditions are independent of
// the search's.
inline constexpr std::uint64_t kConditionsSeed = 0;
inline constexpr std::uint64_t kCheckSeed = 1;

// count conditions of the uncertain keys: the first count points of Sobol's
// sequence (as the sweep's sample), Owen-scrambled from seed, each key's
// value its range's (its inverse CDF's) at the point.
class ConditionSet {
 public:
  ConditionSet(std::vector<Range> uncertain, std::uint64_t count, std::uint64_t seed);

  std::size_t size() const { return count_; }
  const std::vector<Range>& keys() const { return uncertain_; }
  // Condition i's values, one per key, in keys' order.
  const double* values(std::size_t i) const { return values_.data() + i * uncertain_.size(); }

  // The design in every condition, on this thread: results[i] is the run of
  // design with condition i's values set, the same doubles as simulate()
  // gives it. Throws Cancelled once cancel is set.
  void run(const Aircraft& design, std::vector<RunResult>& results,
           const std::atomic<bool>* cancel) const;
  // The same for the n conditions from first, into results[0..n-1].
  void run(const Aircraft& design, std::size_t first, std::size_t n, RunResult* results,
           const std::atomic<bool>* cancel) const;

 private:
  std::vector<Range> uncertain_;
  std::size_t count_;
  std::vector<double> values_;
};

// Refuses a statistic without uncertain keys, uncertain keys without a
// statistic, a key both varied and uncertain or uncertain twice, conditions
// that are not a power of two from 2 to 2^24, a percent outside (0, 100), a
// fraction outside [0, 1) and a K that is not finite. InputError about the
// input "uncertain" or "conditions", or naming the objective or constraint.
void checkRobust(const OptimizeProblem& problem);

bool isRobust(const OptimizeProblem& problem);

// The statistic of column over the runs of a design's conditions (nominal:
// over the design's own run). A statistic over the conditions that have a
// value, as vtol-study stats takes one, bit for bit: Welford's mean and SD
// in the conditions' order, the percentile linear between order statistics.
// NaN where there is no value (the SD needs two).
double statisticOf(const Statistic& statistic, const ResultColumn& column, const RunResult& nominal,
                   const std::vector<RunResult>& conditions);

// The value that decides constraint c: the statistic's, where a condition in
// which the column has no value (no transition) breaks the constraint. A
// mean, SD or mean + K SD is then NaN; a percentile or a chance order
// statistic takes such conditions as lying beyond the limit, and is NaN
// where the order statistic it needs is one of them.
double constraintValue(const Constraint& c, const RunResult& nominal,
                       const std::vector<RunResult>& conditions);

// The conditions in which the column lies beyond the constraint's limit or
// has no value.
std::uint64_t breaking(const Constraint& c, const std::vector<RunResult>& conditions);

// "mean(transition_energy)", "p95(transition_time)", "mean(C)+2*sd(C)"; the
// column's name for nominal.
std::string statisticText(const Statistic& s, const ResultColumn& column);

// A fraction's 95 % interval: Wilson's score interval for a binomial
// proportion, which stays inside [0, 1] and keeps its coverage near 0 and 1,
// where the normal approximation's collapses.
struct Interval {
  double low = 0.0;
  double high = 0.0;
};
Interval wilson(std::uint64_t successes, std::uint64_t n);

// One statistic of the optimum over a set of conditions.
struct Estimate {
  double value = 0.0;
  // Of the value, from the spread of the conditions, as though they were
  // independent draws (scrambled Sobol' points are closer): the mean's
  // sd / sqrt(n), the SD's sd / sqrt(2 (n - 1)), a percentile's from the
  // order statistics 1.96 standard deviations of its rank on either side,
  // a mean + K SD's sqrt(se_mean^2 + K^2 se_sd^2). NaN for a chance
  // constraint, whose probability has its interval.
  double standardError = 0.0;
  std::uint64_t values = 0;    // conditions where the column has a value
  std::uint64_t breaking = 0;  // chance: conditions beyond the limit or without a value
  double probability = 0.0;    // chance: breaking / n
  Interval interval;           // chance: the probability's 95 % interval
};

// The objective (when a statistic) and each constraint with a statistic, in
// that order.
struct RobustEntry {
  std::string text;  // the statistic, or the constraint as given
  const ResultColumn* column = nullptr;
  Statistic statistic;
  bool constraint = false;
  Estimate at;     // over the search's conditions
  Estimate check;  // over the check's independent ones
};

struct RobustSummary {
  std::uint64_t conditions = 0;
  std::uint64_t checkConditions = 0;
  std::uint64_t withoutTransition = 0;  // of the search's conditions
  std::uint64_t checkWithoutTransition = 0;
  std::vector<RobustEntry> entries;
  // The optimum in each of the search's conditions, in their order.
  std::vector<RunResult> runs;
  bool complete = true;  // false when keepGoing stopped the check
};

// The statistics of the design x (in vary's order) over the search's
// conditions and over kCheckConditions independent ones, run on up to
// threads workers in blocks each of one worker, so that nothing depends on
// the thread count. keepGoing, asked every 50 ms, may stop the check (the
// summary is then marked incomplete, its check entries NaN).
RobustSummary summarize(const OptimizeProblem& problem, const std::vector<double>& x,
                        unsigned threads, const std::function<bool()>& keepGoing);

}  // namespace vtol::study
