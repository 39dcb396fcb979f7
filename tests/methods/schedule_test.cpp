// The optimal schedule of docs/optimize.md: the least total energy over a
// 16-knot angle table and a 16-knot thrust table, found along exact
// gradients, against a search restarted from it and against COBYLA's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "methods/optimize.h"
#include "model/built_in.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/simulate.h"
#include "tests/cpu_time_support.h"

namespace {

using namespace vtol::study;

constexpr int kKnots = 16;
constexpr double kTopSpeed = 25.0;
constexpr double kAngleBox = 0.2618;  // rad, just over 15 degrees
constexpr double kThrustBox = 60.0;   // N

// The built-in aircraft flown by two tables of 16 knots evenly from 0 to
// 25 m/s: the angle of the built-in cubic at each knot, and 30 N.
OptimizeProblem scheduleProblem() {
  OptimizeProblem p;
  p.base = vtol::builtIn;
  const auto& s = p.base.schedule;
  p.base.schedule.table.count = kKnots;
  p.base.forwardThrust.table.count = kKnots;
  for (int k = 0; k < kKnots; ++k) {
    const double v = kTopSpeed * k / (kKnots - 1);
    p.base.schedule.table.speeds[k] = v;
    p.base.schedule.table.values[k] = s.a0 + v * (s.a1 + v * (s.a2 + v * s.a3));
    p.base.forwardThrust.table.speeds[k] = v;
    p.base.forwardThrust.table.values[k] = 30.0;
  }
  for (int k = 0; k < kKnots; ++k) {
    p.vary.push_back(checkedRange("schedule.alpha." + std::to_string(k), -kAngleBox, kAngleBox, ""));
  }
  for (int k = 0; k < kKnots; ++k) {
    p.vary.push_back(checkedRange("forward_thrust.thrust." + std::to_string(k), 0.0, kThrustBox, ""));
  }
  p.objective = &objectiveColumn("transition_total_energy");
  p.constraints = {makeConstraint(constraintColumn("alpha_max", "alpha_max<=15"), true, 15.0, "alpha_max<=15"),
                   makeConstraint(constraintColumn("alpha_min", "alpha_min>=-15"), false, -15.0,
                                  "alpha_min>=-15"),
                   makeConstraint(constraintColumn("acceleration_max", "acceleration_max<=3"), true,
                                  3.0, "acceleration_max<=3")};
  return p;
}

// The objective of the design, or NaN where it is not feasible: judged here
// from the run's own fields rather than by the optimizer's code.
double feasibleObjective(const OptimizeProblem& p, const std::vector<double>& x) {
  vtol::Aircraft a = p.base;
  for (std::size_t k = 0; k < x.size(); ++k) p.vary[k].key->set(a, x[k]);
  const RunResult r = simulate(a);
  if (r.outcome != Outcome::Transition) return std::nan("");
  for (const Constraint& c : p.constraints) {
    const double v = c.column->value(r);
    if (!(c.atMost ? v <= c.limit : v >= c.limit)) return std::nan("");
  }
  return p.objective->value(r);
}

// SLSQP by default: a feasible optimum, far below the tables as given, in
// bounded work, that a second search started from it too cannot better by
// 0.1 %: a search stopped short of its valley's bottom, or led by a wrong
// sign of a derivative, would go on from there.
TEST(OptimalSchedule, IsFeasibleAndARestartFromItGainsLessThanATenthOfAPercent) {
  const OptimizeProblem p = scheduleProblem();
  OptimizeOptions options;
  options.threads = 1;
  // The process's CPU time: the searches run on a worker, not this thread.
  const double cpuBefore = vtol::test::cpuSecondsOfThisProcess();
  const Optimum o = optimize(p, options);
  const double cpu = vtol::test::cpuSecondsOfThisProcess() - cpuBefore;
  ASSERT_TRUE(o.best) << o.why;
  EXPECT_EQ(o.method, OptimizeMethod::slsqp);
  // Bounded work: a few thousand designs, a minute of CPU time in a
  // sanitizer build.
  EXPECT_LT(o.evaluations, 20000u);
  EXPECT_LT(cpu, 60.0);
  const double best = o.best->objective;
  EXPECT_EQ(best, feasibleObjective(p, o.best->x));
  const double given = p.objective->value(simulate(p.base));
  EXPECT_LT(best, 0.5 * given) << given;

  options.warmStarts = {o.best->x};
  const Optimum again = optimize(p, options);
  ASSERT_TRUE(again.best);
  EXPECT_GE(again.best->objective, best * (1 - 1e-3));
  EXPECT_LE(again.best->objective, best);
}

// COBYLA on the same problem, with its larger look, finds no better design
// by 0.1 %.
TEST(OptimalSchedule, IsNoWorseThanCobylas) {
  OptimizeProblem p = scheduleProblem();
  const Optimum slsqp = optimize(p, {});
  p.method = OptimizeMethod::cobyla;
  OptimizeOptions options;
  options.threads = 2;
  const Optimum cobyla = optimize(p, options);
  ASSERT_TRUE(slsqp.best);
  ASSERT_TRUE(cobyla.best);
  EXPECT_EQ(cobyla.method, OptimizeMethod::cobyla);
  EXPECT_LE(slsqp.best->objective, cobyla.best->objective * (1 + 1e-3));
}

}  // namespace
