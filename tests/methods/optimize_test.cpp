// The optimizer must find what an exhaustive search finds, whatever the
// thread count, and refuse a problem it cannot take.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "designs/batch.h"
#include "designs/grid.h"
#include "methods/optimize.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace {

using namespace vtol::study;

const Key& key(const char* name) {
  const Key* k = findKey(name);
  EXPECT_NE(k, nullptr) << name;
  return *k;
}

// A constraint as a front end reads it: column, "<=" or ">=", and the limit
// as written, which with them makes the constraint's text.
struct Bound {
  std::string column;
  std::string op;
  std::string limit;
};

Constraint bound(const Bound& b) {
  const std::optional<double> limit = parseNumber(b.limit);
  EXPECT_TRUE(limit.has_value()) << b.limit;
  const std::string text = b.column + b.op + b.limit;
  return makeConstraint(constraintColumn(b.column, text), b.op == "<=", limit.value_or(0.0), text);
}

Constraint bound(const std::string& column, const std::string& op, const std::string& limit) {
  return bound(Bound{column, op, limit});
}

struct Box {
  const char* key;
  double from;
  double to;
  std::uint64_t gridCount;  // the brute-force grid's values over the box
};

struct Problem {
  std::string name;
  std::string objective;
  bool maximize;
  std::vector<Box> boxes;
  std::vector<Bound> constraints;
  std::vector<std::string> settings = {};  // KEY=VALUE, of the base aircraft
};

void PrintTo(const Problem& p, std::ostream* os) { *os << p.name; }

OptimizeProblem problemOf(const Problem& p) {
  OptimizeProblem out;
  out.base = vtol::builtIn;
  for (const std::string& setting : p.settings) applySetting(setting, out.base);
  out.objective = &objectiveColumn(p.objective);
  out.maximize = p.maximize;
  for (const Box& b : p.boxes) out.vary.push_back(checkedRange(b.key, b.from, b.to, ""));
  for (const Bound& c : p.constraints) out.constraints.push_back(bound(c));
  return out;
}

// The best design of the grid, judged here from the run's own fields rather
// than by the optimizer's code.
struct GridBest {
  double objective = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t designs = 0;
};

GridBest bruteForce(const Problem& p, const OptimizeProblem& problem) {
  std::vector<Axis> axes;
  for (const Box& b : p.boxes) {
    Axis a;
    a.key = &key(b.key);
    a.from = b.from;
    a.to = b.to;
    a.count = b.gridCount;
    axes.push_back(a);
  }
  const Grid grid = makeGrid(axes);
  GridBest best;
  BatchCallbacks callbacks;
  callbacks.take = [&](Block& block) {
    for (const RunResult& r : block.results) {
      ++best.designs;
      if (r.outcome != Outcome::Transition) continue;
      bool holds = true;
      for (const Constraint& c : problem.constraints) {
        const double v = c.column->value(r);
        holds = holds && (c.atMost ? v <= c.limit : v >= c.limit);
      }
      const double v = problem.objective->value(r);
      if (!holds || std::isnan(v)) continue;
      if (std::isnan(best.objective) || (p.maximize ? v > best.objective : v < best.objective)) {
        best.objective = v;
      }
    }
    return true;
  };
  runBatch(problem.base, gridDesigns(grid, Shard{0, grid.size}), availableCores(), callbacks);
  return best;
}

class AgainstAGrid : public ::testing::TestWithParam<Problem> {};

// The optimum is feasible and within 0.1 % of the grid's best; the grid is
// fine enough that its best lies within a few hundredths of a percent of the
// true optimum, so an optimizer stuck in another valley or short of a
// binding constraint fails.
TEST_P(AgainstAGrid, ComesWithinATenthOfAPercentOfItsBest) {
  const Problem& p = GetParam();
  const OptimizeProblem problem = problemOf(p);
  OptimizeOptions options;
  options.threads = 2;
  const Optimum found = optimize(problem, options);
  ASSERT_TRUE(found.best) << found.why;
  EXPECT_TRUE(found.complete);
  EXPECT_EQ(found.best->run.outcome, Outcome::Transition);
  for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
    EXPECT_GE(problem.constraints[i].margin(found.best->values[i]), 0.0) << problem.constraints[i].text;
  }
  for (std::size_t k = 0; k < p.boxes.size(); ++k) {
    EXPECT_GE(found.best->x[k], p.boxes[k].from);
    EXPECT_LE(found.best->x[k], p.boxes[k].to);
  }
  const GridBest grid = bruteForce(p, problem);
  ASSERT_FALSE(std::isnan(grid.objective));
  EXPECT_NEAR(found.best->objective, grid.objective, 1e-3 * std::fabs(grid.objective))
      << "grid of " << grid.designs;
}

INSTANTIATE_TEST_SUITE_P(
    Optimize, AgainstAGrid,
    ::testing::Values(
        // The optimum lies on alpha_min >= -15 (the angle at rest is a0) and
        // in a valley of a1.
        Problem{"least_energy_schedule",
                "transition_energy",
                false,
                {{"schedule.a0", -0.3, 0.1, 801}, {"schedule.a1", -0.01, 0.03, 101}},
                {{"alpha_max", "<=", "15"}, {"alpha_min", ">=", "-15"}}},
        // More forward thrust is quicker until the acceleration limit binds,
        // inside the box, on a curve that a0 moves along.
        Problem{"least_time_under_an_acceleration_limit",
                "transition_time",
                false,
                {{"forward_thrust.horizontal", 30, 90, 301}, {"schedule.a0", -0.1, 0.1, 101}},
                {{"acceleration_max", "<=", "2.5"}}},
        // A maximum, in one key, under a power limit with a unit given.
        Problem{"farthest_transition_under_a_power_limit",
                "transition_distance(m)",
                true,
                {{"schedule.a1", -0.01, 0.03, 4001}},
                {{"peak_power(W)", "<=", "2400"}}},
        // Few of the sample's designs are feasible at these power limits
        // (5 of 512 at 1116 W), all close together; the longest transition
        // lies on the limit, at the largest rotors. A search from those
        // designs alone stopped at one of them, 3 % short.
        Problem{"longest_transition_where_few_sampled_designs_are_feasible_1096",
                "transition_time",
                true,
                {{"airframe.mass", 20, 30, 1001}, {"rotors.diameter", 0.3, 0.7, 21}},
                {{"peak_power", "<=", "1096"}}},
        Problem{"longest_transition_where_few_sampled_designs_are_feasible_1114",
                "transition_time",
                true,
                {{"airframe.mass", 20, 30, 1001}, {"rotors.diameter", 0.3, 0.7, 21}},
                {{"peak_power", "<=", "1114"}}},
        Problem{"longest_transition_where_few_sampled_designs_are_feasible_1115",
                "transition_time",
                true,
                {{"airframe.mass", 20, 30, 1001}, {"rotors.diameter", 0.3, 0.7, 21}},
                {{"peak_power", "<=", "1115"}}},
        Problem{"longest_transition_where_few_sampled_designs_are_feasible_1116",
                "transition_time",
                true,
                {{"airframe.mass", 20, 30, 1001}, {"rotors.diameter", 0.3, 0.7, 21}},
                {{"peak_power", "<=", "1116"}}},
        // The lightest aircraft of the box costs the least, but below about
        // 5.35 kg its rotors never idle: rotors_idle_time has no value
        // there, which no limit holds for.
        Problem{"idle_time_limit_where_the_rotors_may_never_idle",
                "transition_energy",
                false,
                {{"airframe.mass", 3, 30, 27001}},
                {{"rotors_idle_time", "<=", "100"}},
                {"airframe.wing_area=0.6", "rotors.count=2"}}),
    [](const auto& p) { return p.param.name; });

// The least-energy schedule's answer, against the built-in one.
TEST(Optimize, LeastEnergyScheduleSavesAQuarterOfTheBuiltInEnergy) {
  OptimizeProblem problem;
  problem.base = vtol::builtIn;
  problem.objective = &objectiveColumn("transition_energy");
  problem.vary = {checkedRange("schedule.a0", -0.3, 0.1, ""),
                  checkedRange("schedule.a1", -0.01, 0.03, "")};
  problem.constraints = {bound("alpha_max", "<=", "15"), bound("alpha_min", ">=", "-15")};
  const Optimum found = optimize(problem, {});
  ASSERT_TRUE(found.best);
  EXPECT_NEAR(found.best->objective, 14120, 5);
  const RunResult builtIn = simulate(vtol::builtIn);
  EXPECT_NEAR(builtIn.transition->energy, 19762, 1);
  // The angle at rest is the bound that binds: a0 = -15 degrees.
  EXPECT_NEAR(found.best->x[0], -15 * M_PI / 180, 1e-6);
  ASSERT_EQ(found.active.size(), 2u);
  EXPECT_FALSE(found.active[0]);
  EXPECT_TRUE(found.active[1]);
}

// The least-energy schedule over a box five times as wide: most of its
// designs reverse or run away, and some of those that reach a transition
// reach angles of 10^5 degrees. The search must still reach the narrow box's
// optimum, and judge how near a limit is by designs like the optimum.
TEST(Optimize, AWideBoxReachesTheNarrowBoxsOptimum) {
  const auto least = [](double a0From, double a0To, double a1From, double a1To) {
    OptimizeProblem problem;
    problem.base = vtol::builtIn;
    problem.objective = &objectiveColumn("transition_energy");
    problem.vary = {checkedRange("schedule.a0", a0From, a0To, ""),
                    checkedRange("schedule.a1", a1From, a1To, "")};
    problem.constraints = {bound("alpha_max", "<=", "15"), bound("alpha_min", ">=", "-15")};
    return optimize(problem, {});
  };
  const Optimum narrow = least(-0.3, 0.1, -0.01, 0.03);
  const Optimum wide = least(-1, 1, -0.1, 0.1);
  ASSERT_TRUE(narrow.best);
  ASSERT_TRUE(wide.best);
  EXPECT_NEAR(wide.best->objective, narrow.best->objective, 1e-6 * narrow.best->objective);
  EXPECT_NEAR(wide.best->x[0], narrow.best->x[0], 1e-6);
  EXPECT_NEAR(wide.best->x[1], narrow.best->x[1], 1e-6);
  // alpha_max is 7 degrees there, 8 inside its limit.
  EXPECT_EQ(wide.active, (std::vector<bool>{false, true}));
}

// Whether a constraint binds is judged in the scale of its column: a margin
// of half a millisecond is no binding limit for a transition time that
// varies by a millisecond over the box. Energy grows with the mass, so the
// optimum is the box's light end, inside the time limit.
TEST(Optimize, AConstraintIsActiveByTheScaleOfItsColumn) {
  OptimizeProblem problem;
  problem.base = vtol::builtIn;
  problem.objective = &objectiveColumn("transition_energy");
  problem.vary = {checkedRange("airframe.mass", 25, 25.001, "")};
  const double time = simulate(vtol::builtIn).transition->time;
  for (const double margin : {5e-4, 0.0}) {
    Constraint c = bound("transition_time", "<=", "16");
    c.limit = time + margin;
    problem.constraints = {c};
    const Optimum o = optimize(problem, {});
    ASSERT_TRUE(o.best);
    EXPECT_EQ(o.best->x[0], 25.0);
    EXPECT_EQ(o.active, std::vector<bool>{margin == 0.0}) << margin;
  }
}

// A hand-made sample: where each design lies in the unit box, whether it is
// feasible, its objective and its one constraint's value.
struct Candidate {
  std::vector<double> u;
  bool feasible;
  double objective;
  double value;  // of peak_power, limited to 1000 W
  Outcome outcome = Outcome::Transition;
};

struct Starts {
  std::string name;
  bool maximize;
  std::vector<Candidate> sample;
  std::vector<std::size_t> starts;
};

void PrintTo(const Starts& c, std::ostream* os) { *os << c.name; }

class LocalStarts : public ::testing::TestWithParam<Starts> {};

TEST_P(LocalStarts, AreTheBestDesignsApart) {
  const Starts& c = GetParam();
  OptimizeProblem problem;
  problem.base = vtol::builtIn;
  problem.objective = &objectiveColumn("transition_energy");
  problem.maximize = c.maximize;
  problem.vary = {checkedRange("schedule.a0", 0, 1, ""), checkedRange("schedule.a1", 0, 1, "")};
  problem.constraints = {bound("peak_power", "<=", "1000")};
  std::vector<Design> sample;
  std::vector<std::vector<double>> units;
  for (const Candidate& d : c.sample) {
    Design design;
    design.x = d.u;
    design.run.outcome = d.outcome;
    design.objective = d.objective;
    design.values = {d.value};
    design.feasible = d.feasible;
    sample.push_back(design);
    units.push_back(d.u);
  }
  // COBYLA's four starts; the gradient methods', from a smaller look, the
  // first two of them.
  problem.method = OptimizeMethod::cobyla;
  EXPECT_EQ(localStarts(problem, sample, units), c.starts);
  problem.method = OptimizeMethod::slsqp;
  const std::vector<std::size_t> two(c.starts.begin(),
                                     c.starts.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min<std::size_t>(2, c.starts.size())));
  EXPECT_EQ(localStarts(problem, sample, units), two);
}

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Optimize, LocalStarts,
    ::testing::Values(
        // The four best feasible designs, best first; the infeasible one,
        // cheapest of all, is no start.
        Starts{"best_first",
               false,
               {{{0.1, 0.1}, true, 5, 900},
                {{0.3, 0.1}, true, 1, 900},
                {{0.5, 0.1}, true, 4, 900},
                {{0.7, 0.1}, true, 2, 900},
                {{0.9, 0.1}, true, 3, 900},
                {{0.1, 0.9}, false, 0, 1100}},
               {1, 3, 4, 2}},
        Starts{"greatest_first_when_maximizing",
               true,
               {{{0.1, 0.1}, true, 5, 900},
                {{0.3, 0.1}, true, 1, 900},
                {{0.5, 0.1}, true, 4, 900},
                {{0.7, 0.1}, true, 2, 900},
                {{0.9, 0.1}, true, 3, 900}},
               {0, 2, 4, 3}},
        // Within a tenth of the box of a better start in every key, a design
        // descends the same valley: the next one apart in some key is taken.
        Starts{"near_ones_skipped",
               false,
               {{{0.50, 0.50}, true, 1, 900},
                {{0.55, 0.45}, true, 2, 900},
                {{0.58, 0.95}, true, 3, 900},
                {{0.41, 0.59}, true, 4, 900},
                {{0.95, 0.52}, true, 5, 900},
                {{0.05, 0.05}, true, 6, 900},
                {{0.30, 0.30}, true, 7, 900}},
               {0, 2, 4, 5}},
        // With none feasible, the nearest: a transition and every value
        // first, the least violation first among them.
        Starts{"nearest_when_none_is_feasible",
               false,
               {{{0.1, 0.1}, false, 1, 1300},
                {{0.3, 0.3}, false, kNoValue, 1000},
                {{0.5, 0.5}, false, 1, 1100},
                {{0.7, 0.7}, false, 1, 900, Outcome::SpeedLimit},
                {{0.9, 0.9}, false, 1, kNoValue}},
               {2, 0, 1, 4}}),
    [](const auto& p) { return p.param.name; });

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// What runs does not depend on the thread count, so neither do the optimum's
// bits nor the number of designs.
TEST(Optimize, GivesTheSameDesignsOnAnyThreadCount) {
  OptimizeProblem problem;
  problem.base = vtol::builtIn;
  problem.objective = &objectiveColumn("transition_energy");
  problem.vary = {checkedRange("schedule.a0", -0.3, 0.1, ""),
                  checkedRange("schedule.a1", -0.01, 0.03, ""),
                  checkedRange("forward_thrust.horizontal", 20, 40, "")};
  problem.constraints = {bound("alpha_max", "<=", "15"), bound("alpha_min", ">=", "-15"),
                         bound("peak_power", "<=", "2400")};
  std::optional<Optimum> first;
  for (const unsigned threads : {1u, 2u, 3u, 15u}) {
    OptimizeOptions options;
    options.threads = threads;
    const Optimum o = optimize(problem, options);
    ASSERT_TRUE(o.best);
    if (!first) {
      first = o;
      continue;
    }
    EXPECT_EQ(o.evaluations, first->evaluations) << threads;
    EXPECT_EQ(o.sampled, first->sampled) << threads;
    EXPECT_TRUE(sameBits(o.best->objective, first->best->objective)) << threads;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(sameBits(o.best->x[k], first->best->x[k]));
  }
}

// With none feasible, the design nearest to feasible and what it lacks.
struct Infeasible {
  std::string name;
  std::vector<std::string> settings;
  std::vector<Bound> constraints;
  std::string why;  // how the explanation begins
};

void PrintTo(const Infeasible& c, std::ostream* os) { *os << c.name; }

class NoFeasibleDesign : public ::testing::TestWithParam<Infeasible> {};

TEST_P(NoFeasibleDesign, NamesWhatCameClosest) {
  const Infeasible& c = GetParam();
  OptimizeProblem problem;
  problem.base = vtol::builtIn;
  for (const std::string& s : c.settings) applySetting(s, problem.base);
  problem.objective = &objectiveColumn("transition_energy");
  problem.vary = {checkedRange("schedule.a0", -0.3, 0.1, ""),
                  checkedRange("schedule.a1", -0.01, 0.03, "")};
  for (const Bound& b : c.constraints) problem.constraints.push_back(bound(b));
  const Optimum o = optimize(problem, {});
  EXPECT_FALSE(o.best);
  ASSERT_TRUE(o.nearest);
  EXPECT_EQ(o.why.rfind(c.why, 0), 0u) << o.why;
  EXPECT_NE(o.why.find(" at schedule.a0="), std::string::npos) << o.why;
  EXPECT_TRUE(o.complete);
  EXPECT_GT(o.evaluations, o.sampled);
}

INSTANTIATE_TEST_SUITE_P(
    Optimize, NoFeasibleDesign,
    ::testing::Values(
        // alpha_max holds everywhere near the least power, so the power
        // limit alone is named.
        Infeasible{"one_limit_out_of_reach", {}, {{"alpha_max", "<=", "15"}, {"peak_power", "<=", "1000"}},
                   "peak_power<=1000 came closest to holding: peak_power is "},
        Infeasible{"limit_out_of_reach_first", {}, {{"peak_power", "<=", "1000"}, {"alpha_min", ">=", "-15"}},
                   "peak_power<=1000 came closest to holding: peak_power is "},
        Infeasible{"no_transition", {"run.max_speed=5"}, {},
                   "no design ends in a transition; the first one ran ends in speed_limit"}),
    [](const auto& p) { return p.param.name; });

// Stopped, it gives the best feasible design of those it ran. The designs
// take a thousand times the built-in steps, so the sample is far from done
// when the first block is in and the search asked whether to go on.
TEST(Optimize, StoppedGivesTheBestSoFar) {
  OptimizeProblem problem;
  problem.base = vtol::builtIn;
  problem.base.run.step = 5e-5;
  problem.base.run.maxSteps = 1'000'000;
  problem.objective = &objectiveColumn("transition_time");
  problem.vary = {checkedRange("schedule.a0", -0.3, 0.1, "")};
  // COBYLA's look of 256 designs runs in the batch's blocks, the first of
  // which is in when the search first asks.
  problem.method = OptimizeMethod::cobyla;
  OptimizeOptions options;
  options.threads = 1;
  std::uint64_t seen = 0;
  options.progress = [&](const ProgressReport& report) { seen = report.done; };
  options.keepGoing = [&] { return seen == 0; };
  const Optimum o = optimize(problem, options);
  EXPECT_FALSE(o.complete);
  ASSERT_TRUE(o.best);
  EXPECT_EQ(o.evaluations, o.sampled);
  EXPECT_LT(o.evaluations, sampleSize(problem));
  EXPECT_EQ(o.status, "forced_stop");
}

// Why the search stopped: its tolerance, its budget of designs, or a stop
// asked for in the middle of the local searches.
struct Stop {
  std::string name;
  int localDesigns;
  bool stopInTheLocalSearch;
  std::string status;
  bool complete;
};

class StopsFor : public ::testing::TestWithParam<Stop> {};

TEST_P(StopsFor, TheReasonItGives) {
  const Stop& c = GetParam();
  OptimizeProblem problem;
  problem.base = vtol::builtIn;
  problem.objective = &objectiveColumn("transition_energy");
  problem.vary = {checkedRange("schedule.a0", -0.3, 0.1, ""),
                  checkedRange("schedule.a1", -0.01, 0.03, "")};
  problem.constraints = {bound("alpha_max", "<=", "15"), bound("alpha_min", ">=", "-15")};
  OptimizeOptions options;
  options.threads = 2;
  options.localDesigns = c.localDesigns;
  std::uint64_t seen = 0;
  options.progress = [&](const ProgressReport& report) { seen = report.done; };
  // Stopped at the first poll once the sample is in. The steps are 50 times
  // finer, so that the local searches run for several of the 50 ms between
  // polls on any machine (some 300 ms of CPU time on one worker), and a
  // loaded machine only polls them more often.
  if (c.stopInTheLocalSearch) {
    problem.base.run.step = 1e-3;
    problem.base.run.maxSteps *= 50;
    options.threads = 1;
    options.keepGoing = [&] { return seen < sampleSize(problem); };
  }
  const Optimum o = optimize(problem, options);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.complete, c.complete);
  EXPECT_FALSE(statusMessage(o.status).empty());
  ASSERT_TRUE(o.best);
  // At most four local searches, each within its budget.
  EXPECT_LE(o.evaluations, o.sampled + 4 * static_cast<std::uint64_t>(c.localDesigns));
  if (c.status == "xtol_reached") {
    EXPECT_NEAR(o.best->objective, 14120, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Optimize, StopsFor,
    ::testing::Values(Stop{"tolerance", 2000, false, "xtol_reached", true},
                      Stop{"budget", 5, false, "maxeval_reached", true},
                      Stop{"stopped", 2000, true, "forced_stop", false}),
    [](const auto& p) { return p.param.name; });

TEST(Optimize, SaysEachStatusInASentence) {
  EXPECT_EQ(statusMessage("xtol_reached"),
            "the local search's steps fell below 1e-6 of each key's range");
  EXPECT_EQ(statusMessage("maxeval_reached"), "the local search ran the most designs it may");
  EXPECT_EQ(statusMessage("roundoff_limited"),
            "the local search's steps fell below what a double resolves");
  EXPECT_EQ(statusMessage("forced_stop"), "the search was stopped before its end");
  EXPECT_EQ(statusMessage("ftol_reached"),
            "the local search's steps moved the objective by less than its tolerance");
  EXPECT_EQ(statusMessage("stopval_reached"), "the local search ended with NLopt's stopval_reached");
}

// The checks of a constraint's values, for every front end: its column, with
// or without the unit, and a finite limit; text is only shown.
struct ConstraintRefusal {
  std::string name;
  std::string column;
  double limit;
  std::string message;
};

class RefusesAConstraint : public ::testing::TestWithParam<ConstraintRefusal> {};

TEST_P(RefusesAConstraint, NamingItsText) {
  const ConstraintRefusal& r = GetParam();
  try {
    makeConstraint(constraintColumn(r.column, "TEXT"), true, r.limit, "TEXT");
    ADD_FAILURE() << "accepted " << r.column;
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), r.message);
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Optimize, RefusesAConstraint,
    ::testing::Values(
        ConstraintRefusal{"limit_infinite", "alpha_max", kInf,
                          "constraint 'TEXT': the limit must be a finite number"},
        ConstraintRefusal{"limit_minus_infinity", "alpha_max", -kInf,
                          "constraint 'TEXT': the limit must be a finite number"},
        ConstraintRefusal{"limit_nan", "alpha_max", std::numeric_limits<double>::quiet_NaN(),
                          "constraint 'TEXT': the limit must be a finite number"},
        // The column is checked first, whatever the limit.
        ConstraintRefusal{"unknown_column", "alpha", kInf,
                          "constraint 'TEXT': unknown column 'alpha'; the columns are time, "
                          "speed, distance, energy, transition_time, transition_speed, "
                          "transition_distance, transition_energy, rotors_idle_time, peak_power, "
                          "alpha_max, alpha_min, acceleration_max, propulsor_energy, "
                          "transition_propulsor_energy, total_energy, transition_total_energy"},
        ConstraintRefusal{"wrong_unit", "peak_power(kW)", 2,
                          "constraint 'TEXT': unknown column 'peak_power(kW)'; the columns are "
                          "time, speed, distance, energy, transition_time, transition_speed, "
                          "transition_distance, transition_energy, rotors_idle_time, peak_power, "
                          "alpha_max, alpha_min, acceleration_max, propulsor_energy, "
                          "transition_propulsor_energy, total_energy, transition_total_energy"},
        ConstraintRefusal{"outcome", "outcome", 1,
                          "constraint 'TEXT': the column 'outcome' is not a number: a design is "
                          "feasible only when it ends in a transition, so that needs no "
                          "constraint"}),
    [](const auto& p) { return p.param.name; });

TEST(Optimize, RefusesTheOutcomeAsObjective) {
  try {
    objectiveColumn("outcome");
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "objective: the column 'outcome' is not a number: a design is feasible "
                           "only when it ends in a transition, so that needs no constraint");
  }
}

// A column named with its unit; the text is the front end's, kept as given.
TEST(Optimize, TakesAConstraintsValues) {
  const Constraint c = makeConstraint(constraintColumn("acceleration_max(m/s^2)", "x"), false, -2.5,
                                      "as shown");
  EXPECT_EQ(c.column, &objectiveColumn("acceleration_max"));
  EXPECT_FALSE(c.atMost);
  EXPECT_EQ(c.limit, -2.5);
  EXPECT_EQ(c.text, "as shown");
  EXPECT_EQ(c.margin(-2.0), 0.5);
  const Constraint most = makeConstraint(objectiveColumn("peak_power"), true, 1e3, "p");
  EXPECT_EQ(most.margin(900.0), 100.0);
}

struct RangeRefusal {
  std::string name;
  std::string key;
  double from;
  double to;
  std::string message;
};

class RefusesARange : public ::testing::TestWithParam<RangeRefusal> {};

TEST_P(RefusesARange, NamingTheKey) {
  const RangeRefusal& r = GetParam();
  try {
    checkedRange(r.key, r.from, r.to, "vary: ");
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), r.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Optimize, RefusesARange,
    ::testing::Values(
        RangeRefusal{"unknown_key", "schedule.a9", 0, 1,
                     "vary: unknown key 'schedule.a9'; did you mean 'schedule.a0'?"},
        RangeRefusal{"integer_key", "rotors.count", 2, 6,
                     "vary: rotors.count takes integers only, and the search varies a key over "
                     "a continuous range"},
        RangeRefusal{"equal_ends", "schedule.a0", 0.1, 0.1,
                     "vary: schedule.a0: the low end equals the high end; give the key that "
                     "value instead of varying it"},
        RangeRefusal{"end_out_of_range", "airframe.mass", -1, 30,
                     "vary: airframe.mass = -1: must be greater than 0"},
        RangeRefusal{"end_not_finite", "schedule.a0", 0, std::numeric_limits<double>::infinity(),
                     "vary: schedule.a0 = inf: is not a finite number"},
        RangeRefusal{"too_wide", "schedule.a0", -1.7e308, 1.7e308,
                     "vary: schedule.a0: the range is wider than a double holds"}),
    [](const auto& p) { return p.param.name; });

// What a problem's vary may not be: the refusal names the input "vary", and
// each front end words it as it takes that input.
TEST(Optimize, RefusesAVaryWithoutKeysWithAKeyTwiceOrADistribution) {
  Range normal;
  normal.key = &key("airframe.mass");
  normal.distribution = Distribution{Shape::normal, 25, 1, 0, std::nullopt, std::nullopt};
  const struct {
    std::vector<Range> vary;
    std::string reason;
  } cases[] = {
      {{}, "no key given"},
      {{checkedRange("schedule.a0", 0, 0.1, ""), checkedRange("schedule.a0", 0, 0.2, "")},
       "schedule.a0 is varied twice"},
      {{checkedRange("schedule.a0", 0, 0.1, ""), normal},
       "airframe.mass: the search varies a key over a box FROM:TO, not a distribution"},
  };
  for (const auto& c : cases) {
    OptimizeProblem problem;
    problem.objective = &objectiveColumn("transition_time");
    problem.vary = c.vary;
    try {
      checkProblem(problem);
      ADD_FAILURE() << "accepted: " << c.reason;
    } catch (const InputError& e) {
      EXPECT_EQ(e.input, "vary");
      EXPECT_EQ(e.about, InputError::About::input);
      EXPECT_EQ(e.value, std::nullopt);
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

TEST(Optimize, RefusesAProblemWithoutObjective) {
  OptimizeProblem problem;
  problem.vary = {checkedRange("schedule.a0", 0, 0.1, "")};
  EXPECT_THROW(checkProblem(problem), InputError);
}

}  // namespace
