// The robust search against brute force over the same conditions, its
// chance constraints against their probabilities, and the statistics of a
// design against their definitions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "designs/batch.h"
#include "designs/distribution.h"
#include "designs/sample.h"
#include "methods/optimize.h"
#include "methods/robust.h"
#include "methods/stats.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/keys.h"

namespace {

using namespace vtol::study;

const Key& key(const char* name) {
  const Key* k = findKey(name);
  EXPECT_NE(k, nullptr) << name;
  return *k;
}

Constraint chance(const char* column, bool above, double beyond, double p) {
  Constraint c = makeConstraint(*findResultColumn(column), above, beyond, "chance");
  c.statistic.kind = Statistic::Kind::chance;
  c.statistic.p = p;
  return c;
}

// The two-key problem: the least mean rotor energy to the transition, with
// the transition within 13.5 s in all but 5 % of the conditions and the
// angle at rest within -15 degrees, under an uncertain mass and air density.
OptimizeProblem twoKeyProblem() {
  OptimizeProblem p;
  p.base = vtol::builtIn;
  p.objective = findResultColumn("transition_energy");
  p.objectiveStatistic.kind = Statistic::Kind::mean;
  p.vary.push_back(checkedRange("schedule.a0", -0.3, 0.1, ""));
  p.vary.push_back(checkedRange("schedule.a1", -0.01, 0.03, ""));
  p.constraints.push_back(chance("transition_time", true, 13.5, 0.05));
  p.constraints.push_back(
      makeConstraint(*findResultColumn("alpha_min"), false, -15, "alpha_min>=-15"));
  p.uncertain.push_back(
      makeRange(key("airframe.mass"), makeDistribution(key("airframe.mass"), "normal", {25, 1.5})));
  p.uncertain.push_back(makeRange(key("air.density"), 1.0, 1.3));
  return p;
}

std::vector<RunResult> runAll(const Designs& designs, unsigned threads) {
  std::vector<RunResult> runs;
  BatchCallbacks callbacks;
  callbacks.take = [&](Block& block) {
    runs.insert(runs.end(), block.results.begin(), block.results.end());
    return true;
  };
  runBatch(vtol::builtIn, designs, threads, callbacks);
  return runs;
}

Designs listed(std::vector<const Key*> keys, std::vector<double> rows) {
  Designs d;
  const std::size_t width = keys.size();
  d.keys = std::move(keys);
  d.count = rows.size() / width;
  d.next = [rows = std::move(rows), width, at = std::size_t{0}](std::size_t n,
                                                               double* out) mutable {
    std::size_t written = 0;
    for (; written < n && at < rows.size(); ++written, at += width) {
      std::copy(rows.begin() + static_cast<std::ptrdiff_t>(at),
                rows.begin() + static_cast<std::ptrdiff_t>(at + width), out + written * width);
    }
    return written;
  };
  return d;
}

// The best mean over the grid's designs that are feasible, from a sweep of
// each through the batch engine in the same conditions: the mean over the
// conditions that end in a transition, feasible when the angle at rest holds
// at the design itself and at most floor(0.05 n) conditions take longer than
// 13.5 s or end without a transition.
double gridBest(const OptimizeProblem& p, const std::vector<double>& a0s,
                const std::vector<double>& a1s, unsigned threads) {
  std::vector<double> designs;
  for (const double a0 : a0s) {
    for (const double a1 : a1s) designs.insert(designs.end(), {a0, a1});
  }
  const std::vector<const Key*> varied{&key("schedule.a0"), &key("schedule.a1")};
  const std::vector<RunResult> nominal = runAll(listed(varied, designs), threads);
  const ConditionSet conditions(p.uncertain, p.conditions, kConditionsSeed);
  std::vector<double> rows;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    if (nominal[i].outcome != Outcome::Transition || nominal[i].alphaMin < -15) continue;
    kept.push_back(i);
    for (std::size_t c = 0; c < conditions.size(); ++c) {
      rows.insert(rows.end(), {designs[2 * i], designs[2 * i + 1], conditions.values(c)[0],
                               conditions.values(c)[1]});
    }
  }
  const std::vector<RunResult> runs = runAll(
      listed({&key("schedule.a0"), &key("schedule.a1"), &key("airframe.mass"), &key("air.density")},
             rows),
      threads);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < kept.size(); ++k) {
    double sum = 0;
    int values = 0;
    int late = 0;
    for (std::size_t c = 0; c < conditions.size(); ++c) {
      const RunResult& r = runs[k * conditions.size() + c];
      if (!r.transition) {
        ++late;
        continue;
      }
      sum += r.transition->energy;
      ++values;
      if (r.transition->time > 13.5) ++late;
    }
    if (late <= static_cast<int>(0.05 * static_cast<double>(conditions.size())) && values > 0) {
      best = std::min(best, sum / values);
    }
  }
  return best;
}

std::vector<double> spaced(double from, double to, int count) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(from + (to - from) * i / (count - 1));
  return v;
}

TEST(Robust, ComesWithinATenthOfAPercentOfTheGridsBestOverTheSameConditions) {
  const OptimizeProblem p = twoKeyProblem();
  OptimizeOptions options;
  options.threads = 4;
  const Optimum o = optimize(p, options);
  ASSERT_TRUE(o.best.has_value());
  // The whole box coarsely, for a valley elsewhere; then finely where the
  // angle limit at rest meets the time limit: a0 from -15 degrees (the angle
  // at rest, on its limit) up, in steps of 0.0005 rad.
  const double coarse = gridBest(p, spaced(-0.3, 0.1, 11), spaced(-0.01, 0.03, 21), 4);
  const double a0 = -0.2617993877991494;
  const double fine = gridBest(p, {a0, a0 + 0.0005, a0 + 0.001}, spaced(0.0105, 0.0125, 101), 4);
  EXPECT_LE(o.best->objective, std::min(coarse, fine) * 1.001);
  EXPECT_GE(o.best->objective, fine * 0.999);
  // Both constraints bind there.
  EXPECT_EQ(o.active, (std::vector<bool>{true, true}));
}

// Synthetic runs whose transition_time is each of times, NaN for a run
// without a transition.
std::vector<RunResult> runsOf(const std::vector<double>& times) {
  std::vector<RunResult> runs;
  for (const double t : times) {
    RunResult r{};
    r.outcome = std::isnan(t) ? Outcome::StepLimit : Outcome::Transition;
    if (!std::isnan(t)) r.transition = Moment{t, 0, 0, 0, 0};
    runs.push_back(r);
  }
  return runs;
}

struct ChanceCase {
  std::string name;
  std::vector<double> times;  // a power of two of them
  bool above;                 // prob(C>V)<=P; else prob(C<V)<=P
  double p;
};

void PrintTo(const ChanceCase& c, std::ostream* os) { *os << c.name; }

class ChanceConstraint : public ::testing::TestWithParam<ChanceCase> {};

// Its order statistic lies within the limit exactly when the fraction of
// conditions beyond it (or without a value) is at most P, for every limit:
// at each value, between two and beyond them all.
TEST_P(ChanceConstraint, HoldsExactlyWhenItsProbabilityDoes) {
  const ChanceCase& c = GetParam();
  const std::vector<RunResult> runs = runsOf(c.times);
  const RunResult nominal = runs[0];
  std::vector<double> limits{-1e9, 1e9};
  for (const double t : c.times) {
    if (!std::isnan(t)) limits.insert(limits.end(), {t, std::nextafter(t, 1e300), t + 0.5});
  }
  for (const double v : limits) {
    const Constraint k = chance("transition_time", c.above, v, c.p);
    const double value = constraintValue(k, nominal, runs);
    const double fraction =
        static_cast<double>(breaking(k, runs)) / static_cast<double>(runs.size());
    EXPECT_EQ(k.margin(value) >= 0.0, fraction <= c.p) << "limit " << v << ", value " << value;
  }
}

const double kNone = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Robust, ChanceConstraint,
    ::testing::Values(
        ChanceCase{"above_a_quarter", {5, 3, 8, 1, 9, 2, 7, 4}, true, 0.25},
        ChanceCase{"below_a_quarter", {5, 3, 8, 1, 9, 2, 7, 4}, false, 0.25},
        ChanceCase{"none_may_break", {5, 3, 8, 1}, true, 0.0},
        ChanceCase{"ties", {2, 2, 2, 1, 3, 3, 2, 2}, true, 0.375},
        ChanceCase{"without_a_transition_above", {5, kNone, 8, 1, 9, kNone, 7, 4}, true, 0.25},
        ChanceCase{"without_a_transition_below", {5, kNone, 8, 1, 9, kNone, 7, 4}, false, 0.25},
        ChanceCase{"half_without", {kNone, 1, kNone, 2}, true, 0.5}));

// mean, sd and percentiles are vtol-study stats's over the conditions that
// have a value, bit for bit; a constraint on a mean breaks where any has
// none, and a percentile constraint takes those as beyond its limit.
TEST(Robust, StatisticsAreThoseOfStatsOverTheValues) {
  const std::vector<double> times{4.25, 1.5, 9.0, 2.75, kNone, 6.5, 3.0, 8.0};
  const std::vector<RunResult> runs = runsOf(times);
  Moments moments;
  Quantiles quantiles;
  for (const double t : times) {
    if (std::isnan(t)) continue;
    moments.add(t);
    quantiles.add(t);
  }
  const ResultColumn& time = *findResultColumn("transition_time");
  const auto of = [&](Statistic::Kind kind, double p, double k) {
    Statistic s;
    s.kind = kind;
    s.p = p;
    s.k = k;
    return statisticOf(s, time, runs[0], runs);
  };
  EXPECT_EQ(of(Statistic::Kind::mean, 0, 0), moments.mean);
  EXPECT_EQ(of(Statistic::Kind::sd, 0, 0), moments.sd());
  EXPECT_EQ(of(Statistic::Kind::percentile, 95, 0), quantiles.at(0.95, 1.5, 9.0));
  EXPECT_EQ(of(Statistic::Kind::percentile, 50, 0), 4.25);  // the median of 7 values
  EXPECT_EQ(of(Statistic::Kind::meanPlusSd, 0, 2), moments.mean + 2 * moments.sd());
  EXPECT_EQ(of(Statistic::Kind::nominal, 0, 0), 4.25);

  Constraint mean = makeConstraint(time, true, 100, "mean(transition_time)<=100");
  mean.statistic.kind = Statistic::Kind::mean;
  EXPECT_TRUE(std::isnan(constraintValue(mean, runs[0], runs)));
  // Sorted with the missing one above: 1.5 2.75 3 4.25 6.5 8 9 inf; the
  // 50th percentile at rank 3.5, between 4.25 and 6.5.
  Constraint median = makeConstraint(time, true, 100, "p50(transition_time)<=100");
  median.statistic.kind = Statistic::Kind::percentile;
  median.statistic.p = 50;
  EXPECT_EQ(constraintValue(median, runs[0], runs), 5.375);
  median.statistic.p = 95;  // between 9 and the missing one: no value
  EXPECT_TRUE(std::isnan(constraintValue(median, runs[0], runs)));
}

struct WilsonCase {
  std::uint64_t successes;
  std::uint64_t n;
  double low;
  double high;
};

// Against published values of the Wilson score interval at 95 % (Newcombe
// 1998, table I: 0/10, 1/29, 81/263, 15/148).
TEST(Robust, WilsonIntervalsAreThePublishedOnes) {
  for (const WilsonCase& c : std::vector<WilsonCase>{{0, 10, 0.0, 0.2775},
                                                     {1, 29, 0.0061, 0.1718},
                                                     {81, 263, 0.2553, 0.3662},
                                                     {15, 148, 0.0624, 0.1605}}) {
    const Interval i = wilson(c.successes, c.n);
    EXPECT_NEAR(i.low, c.low, 5e-5) << c.successes << "/" << c.n;
    EXPECT_NEAR(i.high, c.high, 5e-5) << c.successes << "/" << c.n;
  }
}

// The conditions: every key inside its range, the same for one seed, others
// for another, and one point in each of n equal slices of a uniform key, as
// a scrambled Sobol' net keeps.
TEST(Robust, ConditionsAreABalancedScrambledNet) {
  const OptimizeProblem p = twoKeyProblem();
  const ConditionSet a(p.uncertain, 256, kConditionsSeed);
  const ConditionSet again(p.uncertain, 256, kConditionsSeed);
  const ConditionSet other(p.uncertain, 256, kCheckSeed);
  std::vector<int> slices(256, 0);
  bool differ = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double density = a.values(i)[1];
    ASSERT_GE(density, 1.0);
    ASSERT_LE(density, 1.3);
    ++slices[static_cast<std::size_t>(std::floor((density - 1.0) / 0.3 * 256))];
    EXPECT_EQ(a.values(i)[0], again.values(i)[0]);
    differ = differ || a.values(i)[0] != other.values(i)[0];
  }
  EXPECT_TRUE(differ);
  for (const int s : slices) EXPECT_EQ(s, 1);
}

// What runs does not depend on the thread count.
TEST(Robust, GivesTheSameOptimumOnAnyThreadCount) {
  OptimizeProblem p = twoKeyProblem();
  p.conditions = 16;
  std::optional<Optimum> first;
  for (const unsigned threads : {1u, 3u}) {
    OptimizeOptions options;
    options.threads = threads;
    const Optimum o = optimize(p, options);
    ASSERT_TRUE(o.best.has_value());
    if (!first) {
      first = o;
      continue;
    }
    EXPECT_EQ(o.evaluations, first->evaluations);
    EXPECT_EQ(o.best->x, first->best->x);
    EXPECT_EQ(o.best->objective, first->best->objective);
  }
}

TEST(Robust, StoppedAtOnceGivesNoDesign) {
  OptimizeOptions options;
  options.threads = 2;
  options.keepGoing = [] { return false; };
  const Optimum o = optimize(twoKeyProblem(), options);
  EXPECT_FALSE(o.complete);
  EXPECT_EQ(o.status, "forced_stop");
}

struct Refusal {
  std::string name;
  void (*change)(OptimizeProblem&);
  std::string message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusesARobustProblem : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusesARobustProblem, NamingWhy) {
  OptimizeProblem p = twoKeyProblem();
  GetParam().change(p);
  try {
    checkProblem(p);
    FAIL() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Robust, RefusesARobustProblem,
    ::testing::Values(
        Refusal{"statistic_without_uncertain_keys", [](OptimizeProblem& p) { p.uncertain.clear(); },
                "a statistic over conditions needs an uncertain key to draw them from"},
        Refusal{"uncertain_keys_without_a_statistic",
                [](OptimizeProblem& p) {
                  p.objectiveStatistic = {};
                  p.constraints.erase(p.constraints.begin());
                },
                "no objective or constraint takes a statistic over the conditions (mean, sd, pNN "
                "or prob of a column)"},
        Refusal{"conditions_not_a_power_of_two", [](OptimizeProblem& p) { p.conditions = 100; },
                "expected a power of two from 2 to 16777216, so that the Sobol' points are "
                "balanced"},
        Refusal{"one_condition", [](OptimizeProblem& p) { p.conditions = 1; },
                "expected a power of two from 2 to 16777216, so that the Sobol' points are "
                "balanced"},
        Refusal{"varied_and_uncertain",
                [](OptimizeProblem& p) { p.uncertain.push_back(makeRange(key("schedule.a0"), 0, 1)); },
                "schedule.a0 is both varied and uncertain: drop one"},
        Refusal{"uncertain_twice",
                [](OptimizeProblem& p) { p.uncertain.push_back(p.uncertain[1]); },
                "air.density is varied twice"},
        Refusal{"a_probability_as_objective",
                [](OptimizeProblem& p) { p.objectiveStatistic.kind = Statistic::Kind::chance; },
                "objective: a probability is a constraint's, not an objective"},
        Refusal{"probability_of_one",
                [](OptimizeProblem& p) { p.constraints[0].statistic.p = 1.0; },
                "constraint 'chance': the probability must be at least 0 and below 1"}));

}  // namespace
