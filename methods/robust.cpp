/*
 * Measures how one design holds up when its uncertain keys vary. A ConditionSet draws a fixed
 * table of key values from a seed when constructed, and its run functions simulate copies of the
 * design with those values set. checkRobust holds the preconditions the arithmetic relies on, such
 * as a power of two of conditions. statisticOf, constraintValue and breaking reduce the runs to
 * numbers; summarize applies them to one design over the search's conditions and a second set with
 * another seed. A run lacking a column's value shows as NaN, which a plain statistic skips and a
 * constraint holds against the design.
 */
#include "methods/robust.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "designs/batch.h"
#include "designs/workers.h"
#include "methods/scramble.h"
#include "methods/stats.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The conditions one simulateAll call runs, and one task of the check: a
// few hundred aircraft at a time, whatever the count.
constexpr std::size_t kBlock = 256;
// The standard normal's 0.975 quantile.
constexpr double kZ = 1.959963984540054;

// n & (n - 1) clears the lowest set bit, so only a single-bit number leaves zero: 256 & 255 is 0,
// but 384 & 383 is 256. Zero would pass that test too and is ruled out first.
bool isPowerOfTwo(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The column's values over the runs, in their order, NaN where it has none.
std::vector<double> valuesOf(const ResultColumn& column, const std::vector<RunResult>& runs) {
  std::vector<double> v;
  v.reserve(runs.size());
  for (const RunResult& r : runs) v.push_back(column.value(r));
  return v;
}

bool anyMissing(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// The values sorted, those without a value taken as beyond the limit: above
// it for COLUMN<=LIMIT, below it for COLUMN>=LIMIT.
std::vector<double> sortedBreaking(std::vector<double> v, bool atMost) {
  for (double& x : v) {
    // NaN has no place in the ordering std::sort requires, so it must be replaced before the sort.
    // The infinity puts these runs at the end where the worst values gather, so they use up the
    // allowance first.
    if (std::isnan(x)) x = atMost ? kInf : -kInf;
  }
  std::sort(v.begin(), v.end());
  return v;
}

// Of n conditions, the most that may break a chance constraint of fraction
// p: floor(p n), exact as n is a power of two.
std::uint64_t mostBreaking(double p, std::size_t n) {
  // With p = 0.05 and n = 256 the product is 12.8, so 12 conditions may break the constraint and a
  // 13th may not.
  return static_cast<std::uint64_t>(std::floor(p * static_cast<double>(n)));
}

// Turns an infinity put in by sortedBreaking back into NaN, so that it never leaves
// constraintValue as though the column had held it.
double finiteOrNaN(double v) { return std::isfinite(v) ? v : kNaN; }

}  // namespace

ConditionSet::ConditionSet(std::vector<Range> uncertain, std::uint64_t count, std::uint64_t seed)
    : uncertain_(std::move(uncertain)), count_(static_cast<std::size_t>(count)) {
  const std::size_t m = uncertain_.size();
  values_.resize(count_ * m);
  UnitSampler unit(Method::sobol, m, count, 0, 0, count);
  const int levels = scrambleLevels(count);
  // The seed is mixed once, then each key's index is added and mixed again, so each key is
  // scrambled by a stream of its own. The table depends on the seed, the count and the ranges
  // alone, which gives two designs the same conditions.
  const std::uint64_t key = splitmix64(seed);
  std::vector<double> u(m);
  for (std::size_t i = 0; i < count_; ++i) {
    unit.next(1, u.data());
    for (std::size_t j = 0; j < m; ++j) {
      // Stored condition by condition, the layout values() relies on: with 3 keys, the second
      // value of condition 2 is at 2 * 3 + 1 = 7.
      values_[i * m + j] = uncertain_[j].value(scrambled(u[j], splitmix64(key + j), levels));
    }
  }
}

void ConditionSet::run(const Aircraft& design, std::vector<RunResult>& results,
                       const std::atomic<bool>* cancel) const {
  results.resize(count_);
  // The last block takes what is left: 600 conditions run as 256, 256 and 88.
  for (std::size_t first = 0; first < count_; first += kBlock) {
    run(design, first, std::min(kBlock, count_ - first), results.data() + first, cancel);
  }
}

void ConditionSet::run(const Aircraft& design, std::size_t first, std::size_t n,
                       RunResult* results, const std::atomic<bool>* cancel) const {
  // Each copy starts from the whole design, so keys that are not uncertain keep the design's
  // values. The caller must keep first + n within size() and give room for n results, as neither
  // is checked.
  std::vector<Aircraft> block(n, design);
  for (std::size_t i = 0; i < n; ++i) {
    const double* v = values(first + i);
    for (std::size_t j = 0; j < uncertain_.size(); ++j) uncertain_[j].key->set(block[i], v[j]);
  }
  simulateAll(block.data(), n, results, cancel);
}

bool isRobust(const OptimizeProblem& problem) { return !problem.uncertain.empty(); }

void checkRobust(const OptimizeProblem& problem) {
  const auto statistic = [](const Statistic& s) { return s.kind != Statistic::Kind::nominal; };
  const bool any = statistic(problem.objectiveStatistic) ||
                   std::any_of(problem.constraints.begin(), problem.constraints.end(),
                               [&](const Constraint& c) { return statistic(c.statistic); });
  // Uncertain keys and statistics over conditions must come together or not at all. With neither,
  // the problem is an ordinary one and the number of conditions is not looked at.
  if (problem.uncertain.empty()) {
    if (any) {
      throw InputError::of("uncertain", std::nullopt,
                           "a statistic over conditions needs an uncertain key to draw them from");
    }
    return;
  }
  if (!any) {
    throw InputError::of("uncertain", std::nullopt,
                         "no objective or constraint takes a statistic over the conditions "
                         "(mean, sd, pNN or prob of a column)");
  }
  std::vector<const Key*> keys;
  for (const Range& r : problem.vary) keys.push_back(r.key);
  for (const Range& r : problem.uncertain) {
    // Compared before variedTwice sees the joined list, so that a key in both lists gets a message
    // saying so, not the one for a key given twice.
    for (const Range& v : problem.vary) {
      if (v.key == r.key) {
        throw InputError::of("uncertain", std::nullopt,
                             r.key->fullName() + " is both varied and uncertain: drop one");
      }
    }
    keys.push_back(r.key);
    if (const auto twice = variedTwice(keys)) throw InputError::of("uncertain", std::nullopt, *twice);
  }
  if (!isPowerOfTwo(problem.conditions) || problem.conditions < 2 ||
      problem.conditions > kMostConditions) {
    throw InputError::of("conditions", std::to_string(problem.conditions),
                         "expected a power of two from 2 to 16777216, so that the Sobol' "
                         "points are balanced");
  }
  const auto checkStatistic = [](const Statistic& s, const std::string& what) {
    // Written as the negation of the accepted range, so that a NaN, which fails both comparisons,
    // is refused too. The same holds for the probability below.
    if (s.kind == Statistic::Kind::percentile && !(s.p > 0.0 && s.p < 100.0)) {
      throw InputError(what + ": the percentile must lie between 0 and 100");
    }
    if (s.kind == Statistic::Kind::meanPlusSd && !std::isfinite(s.k)) {
      throw InputError(what + ": K must be a finite number");
    }
    // Zero is allowed and means that no condition may break the constraint. One is not:
    // mostBreaking would then equal the number of conditions, and the index taken in
    // constraintValue would fall outside the sorted values.
    if (s.kind == Statistic::Kind::chance && !(s.p >= 0.0 && s.p < 1.0)) {
      throw InputError(what + ": the probability must be at least 0 and below 1");
    }
  };
  if (problem.objectiveStatistic.kind == Statistic::Kind::chance) {
    throw InputError("objective: a probability is a constraint's, not an objective");
  }
  checkStatistic(problem.objectiveStatistic, "objective");
  for (const Constraint& c : problem.constraints) {
    checkStatistic(c.statistic, "constraint '" + printable(c.text) + "'");
  }
}

double statisticOf(const Statistic& s, const ResultColumn& column, const RunResult& nominal,
                   const std::vector<RunResult>& conditions) {
  if (s.kind == Statistic::Kind::nominal) return column.value(nominal);
  Moments moments;
  Quantiles quantiles;
  double least = 0.0;
  double greatest = 0.0;
  for (const RunResult& r : conditions) {
    const double v = column.value(r);
    if (std::isnan(v)) continue;
    moments.add(v);
    quantiles.add(v);
    // The value has already been added, so a count of 1 marks the first one, which sets both
    // extremes whatever their starting zeros.
    least = moments.count == 1 ? v : std::min(least, v);
    greatest = moments.count == 1 ? v : std::max(greatest, v);
  }
  const double mean = moments.count > 0 ? moments.mean : kNaN;
  switch (s.kind) {
    case Statistic::Kind::mean:
      return mean;
    case Statistic::Kind::sd:
      return moments.sd();
    case Statistic::Kind::percentile:
      return quantiles.at(s.p / 100, least, greatest);
    case Statistic::Kind::meanPlusSd:
      return mean + s.k * moments.sd();
    // Nominal has returned above, and a chance has no value here: constraintValue works it out
    // from the order statistics.
    case Statistic::Kind::nominal:
    case Statistic::Kind::chance:
      break;
  }
  return kNaN;
}

double constraintValue(const Constraint& c, const RunResult& nominal,
                       const std::vector<RunResult>& conditions) {
  const Statistic& s = c.statistic;
  if (s.kind == Statistic::Kind::nominal) return c.column->value(nominal);
  const std::vector<double> values = valuesOf(*c.column, conditions);
  const bool missing = anyMissing(values);
  if (s.kind == Statistic::Kind::chance) {
    const std::vector<double> sorted = sortedBreaking(values, c.atMost);
    const std::size_t n = sorted.size();
    const auto m = static_cast<std::size_t>(mostBreaking(s.p, n));
    // Skips the m worst values and takes the next one, which meets the limit exactly when at most
    // m conditions break it. With 256 conditions and p = 0.05, m is 12: COLUMN<=LIMIT reads index
    // 243, COLUMN>=LIMIT index 12. If 13 conditions lack a value, the first case finds an infinity
    // there and gives NaN.
    return finiteOrNaN(sorted[c.atMost ? n - m - 1 : m]);
  }
  if (!missing) return statisticOf(s, *c.column, nominal, conditions);
  // A mean or SD has no way to count a missing value as merely bad, so a single one leaves the
  // constraint without a value.
  if (s.kind != Statistic::Kind::percentile) return kNaN;
  // As Quantiles::at, over the conditions with those without a value beyond
  // the limit.
  const std::vector<double> sorted = sortedBreaking(values, c.atMost);
  // For p95 of 256 conditions h is 0.95 * 255 = 242.25, a quarter of the way from the value at
  // index 242 to that at 243.
  const double h = s.p / 100 * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  const double f = h - static_cast<double>(lo);
  const double a = sorted[lo];
  const double b = sorted[hi];
  // Needed when the next value is a substituted infinity: 0 times infinity is NaN and would lose a
  // percentile that falls exactly on a real value.
  if (f == 0.0) return finiteOrNaN(a);
  return finiteOrNaN(a + f * (b - a));
}

std::uint64_t breaking(const Constraint& c, const std::vector<RunResult>& conditions) {
  std::uint64_t n = 0;
  for (const RunResult& r : conditions) {
    // The negated test also counts a NaN margin as broken; a margin of exactly zero is not.
    if (!(c.margin(c.column->value(r)) >= 0.0)) ++n;
  }
  return n;
}

std::string statisticText(const Statistic& s, const ResultColumn& column) {
  const std::string c(column.name);
  switch (s.kind) {
    case Statistic::Kind::nominal:
      return c;
    case Statistic::Kind::mean:
      return "mean(" + c + ")";
    case Statistic::Kind::sd:
      return "sd(" + c + ")";
    case Statistic::Kind::percentile:
      return "p" + shortest(s.p) + "(" + c + ")";
    case Statistic::Kind::meanPlusSd:
      // The sign is written apart from the magnitude, so K = -2 reads mean(C)-2*sd(C) and not +-2.
      return "mean(" + c + ")" + (std::signbit(s.k) ? "-" : "+") + shortest(std::fabs(s.k)) +
             "*sd(" + c + ")";
    case Statistic::Kind::chance:
      return "prob(" + c + ")";
  }
  return c;
}

// n must be above zero, as it divides. With no successes in 16384 the interval runs from 0 to
// about 0.00023, so a clean count still leaves an upper bound.
Interval wilson(std::uint64_t successes, std::uint64_t n) {
  const auto count = static_cast<double>(n);
  const double p = static_cast<double>(successes) / count;
  const double z2 = kZ * kZ;
  const double denominator = 1 + z2 / count;
  const double centre = (p + z2 / (2 * count)) / denominator;
  const double half =
      kZ / denominator * std::sqrt(p * (1 - p) / count + z2 / (4 * count * count));
  // With no successes, or nothing but successes, one end lies exactly on 0 or 1, and rounding
  // could carry it just outside.
  return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

namespace {

Estimate estimateOf(const RobustEntry& e, const Constraint* c, const RunResult& nominal,
                    const std::vector<RunResult>& runs) {
  Estimate out;
  const std::vector<double> all = valuesOf(*e.column, runs);
  std::vector<double> present;
  Moments moments;
  for (const double v : all) {
    if (std::isnan(v)) continue;
    present.push_back(v);
    moments.add(v);
  }
  out.values = moments.count;
  // A constraint's entry shows the number that decides it, where missing values count against the
  // design; the objective's statistic leaves them out.
  out.value = c != nullptr ? constraintValue(*c, nominal, runs)
                           : statisticOf(e.statistic, *e.column, nominal, runs);
  const double sd = moments.sd();
  const double n = static_cast<double>(moments.count);
  const double seMean = sd / std::sqrt(n);
  const double seSd = sd / std::sqrt(2 * (n - 1));
  switch (e.statistic.kind) {
    case Statistic::Kind::mean:
      out.standardError = seMean;
      break;
    case Statistic::Kind::sd:
      out.standardError = seSd;
      break;
    case Statistic::Kind::meanPlusSd:
      out.standardError = std::sqrt(seMean * seMean + e.statistic.k * e.statistic.k * seSd * seSd);
      break;
    case Statistic::Kind::percentile: {
      // The order statistics whose ranks lie 1.96 standard deviations of
      // the rank's binomial spread on either side of the percentile's hold
      // it with about 95 % probability, whatever the distribution: half
      // their distance over 1.96 is its standard error.
      out.standardError = kNaN;
      // Without this, present.size() - 1 would wrap around to a huge rank.
      if (present.empty()) break;
      std::sort(present.begin(), present.end());
      const double q = e.statistic.p / 100;
      const double last = static_cast<double>(present.size() - 1);
      const double spread = kZ * std::sqrt(n * q * (1 - q));
      // For p95 of 256 values the rank is 242.25 and the spread about 6.8, so the ranks are 235
      // and 250. The clamp keeps them inside the array for few values or a percentile near an end.
      const double lo = std::clamp(std::floor(q * last - spread), 0.0, last);
      const double hi = std::clamp(std::ceil(q * last + spread), 0.0, last);
      out.standardError = (present[static_cast<std::size_t>(hi)] -
                           present[static_cast<std::size_t>(lo)]) / (2 * kZ);
      break;
    }
    case Statistic::Kind::chance:
    case Statistic::Kind::nominal:
      out.standardError = kNaN;
      break;
  }
  if (e.statistic.kind == Statistic::Kind::chance) {
    // c is set here: checkRobust refuses a chance as the objective, and that is the one entry made
    // without a constraint.
    out.breaking = breaking(*c, runs);
    // Divided by the number of runs, not of values, since breaking counts those without a value.
    out.probability = static_cast<double>(out.breaking) / static_cast<double>(runs.size());
    out.interval = wilson(out.breaking, runs.size());
  }
  return out;
}

std::uint64_t withoutTransition(const std::vector<RunResult>& runs) {
  return static_cast<std::uint64_t>(std::count_if(runs.begin(), runs.end(), [](const RunResult& r) {
    return r.outcome != Outcome::Transition;
  }));
}

// Stands in for a check that was stopped: its numbers are NaN, so the zeros of a fresh Estimate
// are not taken for results.
Estimate unknown() {
  Estimate e;
  e.value = e.standardError = e.probability = kNaN;
  e.interval = {kNaN, kNaN};
  return e;
}

}  // namespace

RobustSummary summarize(const OptimizeProblem& problem, const std::vector<double>& x,
                        unsigned threads, const std::function<bool()>& keepGoing) {
  Aircraft design = problem.base;
  // x must hold a value for each varied key, in the order of vary.
  for (std::size_t k = 0; k < problem.vary.size(); ++k) problem.vary[k].key->set(design, x[k]);
  const RunResult nominal = simulate(design);
  const ConditionSet search(problem.uncertain, problem.conditions, kConditionsSeed);
  const ConditionSet check(problem.uncertain, kCheckConditions, kCheckSeed);

  RobustSummary out;
  out.conditions = search.size();
  out.checkConditions = check.size();
  // Runs on the calling thread without a cancel flag; keepGoing is asked only during the check
  // that follows.
  search.run(design, out.runs, nullptr);
  out.withoutTransition = withoutTransition(out.runs);

  // The check in blocks, each run whole on one worker into its own place.
  std::vector<RunResult> checked(check.size());
  // Rounded up so that a remainder gets a block of its own; 16384 conditions make 64 blocks.
  const std::size_t blocks = (check.size() + kBlock - 1) / kBlock;
  Poll poll;
  poll.keepGoing = keepGoing;
  const bool complete = forEach(
      blocks, threads,
      [&](std::size_t b, const std::atomic<bool>& stopping) {
        const std::size_t first = b * kBlock;
        // Blocks cover separate stretches of checked, whose size is already fixed, so workers need
        // no lock and the order of the results does not depend on which finishes first.
        check.run(design, first, std::min(kBlock, check.size() - first), checked.data() + first,
                  &stopping);
      },
      poll);
  out.complete = complete;
  // A stopped check leaves some of checked never run, so nothing is counted from it.
  if (complete) out.checkWithoutTransition = withoutTransition(checked);

  const auto add = [&](RobustEntry e, const Constraint* c) {
    e.at = estimateOf(e, c, nominal, out.runs);
    e.check = complete ? estimateOf(e, c, nominal, checked) : unknown();
    out.entries.push_back(std::move(e));
  };
  if (problem.objectiveStatistic.kind != Statistic::Kind::nominal) {
    RobustEntry e;
    e.text = statisticText(problem.objectiveStatistic, *problem.objective);
    e.column = problem.objective;
    e.statistic = problem.objectiveStatistic;
    add(std::move(e), nullptr);
  }
  for (const Constraint& c : problem.constraints) {
    // A nominal constraint is decided by the design's own run and has nothing to estimate over
    // conditions.
    if (c.statistic.kind == Statistic::Kind::nominal) continue;
    RobustEntry e;
    e.text = c.text;
    e.column = c.column;
    e.statistic = c.statistic;
    e.constraint = true;
    add(std::move(e), &c);
  }
  return out;
}

}  // namespace vtol::study
