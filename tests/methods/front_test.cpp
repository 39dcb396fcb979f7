// The front must hold against brute force: each point's first objective as
// good as a fine grid's best under the same bound, no design of a large
// Sobol' sample better in both, whatever the thread count; and it must refuse
// what it cannot take.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "designs/batch.h"
#include "designs/grid.h"
#include "designs/sample.h"
#include "methods/front.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"

namespace {

using namespace vtol::study;

// A run's two objectives and whether it is feasible, judged here from the
// run's own fields rather than by the front's code.
struct Judged {
  double a = 0.0;
  double b = 0.0;
  bool feasible = false;
};

FrontProblem scheduleFront(const char* a, const char* b, std::size_t points) {
  FrontProblem p;
  p.base = vtol::builtIn;
  p.vary = {checkedRange("schedule.a0", -0.3, 0.1, ""), checkedRange("schedule.a1", -0.01, 0.03, "")};
  p.a = {&objectiveColumn(a), false};
  p.b = {&objectiveColumn(b), false};
  p.constraints = {parseConstraint("alpha_max<=15"), parseConstraint("alpha_min>=-15")};
  p.points = points;
  return p;
}

std::vector<RunResult> runsOf(const FrontProblem& p, const Designs& designs) {
  std::vector<RunResult> out;
  BatchCallbacks callbacks;
  callbacks.take = [&](Block& block) {
    out.insert(out.end(), block.results.begin(), block.results.end());
    return true;
  };
  runBatch(p.base, designs, availableCores(), callbacks);
  return out;
}

std::vector<Judged> judged(const FrontProblem& p, const std::vector<RunResult>& runs) {
  std::vector<Judged> out;
  for (const RunResult& r : runs) {
    Judged j;
    j.a = p.a.column->value(r);
    j.b = p.b.column->value(r);
    j.feasible = r.outcome == Outcome::Transition && !std::isnan(j.a) && !std::isnan(j.b);
    for (const Constraint& c : p.constraints) {
      const double v = c.column->value(r);
      j.feasible = j.feasible && (c.atMost ? v <= c.limit : v >= c.limit);
    }
    out.push_back(j);
  }
  return out;
}

std::vector<RunResult> gridRuns(const FrontProblem& p, std::uint64_t count0, std::uint64_t count1) {
  std::vector<Axis> axes;
  for (std::size_t k = 0; k < 2; ++k) {
    Axis a;
    a.key = p.vary[k].key;
    a.from = p.vary[k].from;
    a.to = p.vary[k].to;
    a.count = k == 0 ? count0 : count1;
    axes.push_back(a);
  }
  const Grid grid = makeGrid(axes);
  return runsOf(p, gridDesigns(grid, Shard{0, grid.size}));
}

std::vector<RunResult> sobolRuns(const FrontProblem& p, std::uint64_t count) {
  const Sample sample = makeSample(makeSampleSize(Method::sobol, count), 0, p.vary);
  return runsOf(p, sampleDesigns(sample, Shard{0, count}));
}

// The least A among the feasible designs with B at most bound.
double bestUnder(const std::vector<Judged>& runs, double bound) {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const Judged& j : runs) {
    if (j.feasible && j.b <= bound && !(j.a >= best)) best = j.a;
  }
  return best;
}

// Every point feasible, its bound held, A rising and B falling along the
// front; each A within 0.1 % of the grid's best under the point's B (the
// point's own B bounds the ends too: no grid design beats it there either),
// and no design of the sample better by more than 0.1 % in both.
void expectHeldByBruteForce(const FrontProblem& p, const Front& f, const std::vector<Judged>& grid,
                            const std::vector<Judged>& sample) {
  ASSERT_TRUE(f.complete);
  ASSERT_GE(f.points.size(), 2u);
  EXPECT_EQ(f.points.size() + f.dropped.size(), p.points);
  for (std::size_t i = 0; i < f.points.size(); ++i) {
    const FrontPoint& q = f.points[i];
    SCOPED_TRACE("point " + std::to_string(q.index));
    EXPECT_EQ(q.run.outcome, Outcome::Transition);
    for (const Constraint& c : p.constraints) EXPECT_GE(c.margin(c.column->value(q.run)), 0.0);
    if (q.bound) {
      EXPECT_LE(q.b, *q.bound);
    }
    if (i > 0) {
      EXPECT_GT(q.a, f.points[i - 1].a);
      EXPECT_LT(q.b, f.points[i - 1].b);
    }
    // B's own optimum lies below every grid design's B.
    if (i + 1 < f.points.size()) {
      const double best = bestUnder(grid, q.b);
      ASSERT_FALSE(std::isnan(best));
      EXPECT_LE(q.a, best * (1 + 1e-3));
    }
    for (const Judged& s : sample) {
      if (s.feasible && s.a < q.a * (1 - 1e-3) && s.b < q.b * (1 - 1e-3)) {
        ADD_FAILURE() << "dominated by a sampled design of " << s.a << ", " << s.b;
        break;
      }
    }
  }
  // The ends are the optima of each objective alone: B's end no worse than
  // the grid's least B.
  EXPECT_EQ(f.points.front().index, 1u);
  EXPECT_EQ(f.points.back().index, p.points);
  double leastB = std::numeric_limits<double>::infinity();
  for (const Judged& j : grid) {
    if (j.feasible) leastB = std::min(leastB, j.b);
  }
  EXPECT_LE(f.points.back().b, leastB * (1 + 1e-3));
}

// Both fronts of the box, held against one grid and one sample of it.
TEST(Front, OfPowerAndEnergyAndOfEnergyAndTimeAreHeldByBruteForce) {
  const FrontProblem power = scheduleFront("peak_power", "transition_energy", 8);
  const FrontProblem time = scheduleFront("transition_energy", "transition_time", 6);
  const std::vector<RunResult> grid = gridRuns(power, 401, 201);
  const std::vector<RunResult> sample = sobolRuns(power, std::uint64_t{1} << 16);
  FrontOptions options;
  options.threads = 2;
  for (const FrontProblem* p : {&power, &time}) {
    SCOPED_TRACE(std::string(p->a.column->name) + " against " + std::string(p->b.column->name));
    const Front f = front(*p, options);
    expectHeldByBruteForce(*p, f, judged(*p, grid), judged(*p, sample));
    if (p == &power) {
      // The trade the grid shows: about 2.0 kW at 38 kJ to 2.27 kW at 14.1 kJ.
      EXPECT_NEAR(f.points.front().a, 1997.2, 1.0);
      EXPECT_NEAR(f.points.back().a, 2272.9, 1.0);
      EXPECT_NEAR(f.points.back().b, 14120.2, 1.0);
    }
  }
}

// Time against the total energy over a thrust table's four knots: a small
// propulsor below its ideal makes the thrust cost energy, so a faster
// transition costs more of it; the acceleration's bound holds the fastest
// end's first knot below 60 N. Held against a grid of the four knots and a
// Sobol' sample.
TEST(Front, OfTimeAndTotalEnergyOverAThrustTableIsHeldByBruteForce) {
  FrontProblem p;
  p.base = vtol::builtIn;
  p.base.forwardThrust.diameter = 0.1;
  p.base.forwardThrust.figureOfMerit = 0.7;
  p.base.forwardThrust.table.count = 4;
  for (int k = 0; k < 4; ++k) {
    p.base.forwardThrust.table.speeds[k] = 7.0 * k;
    p.base.forwardThrust.table.values[k] = 30.0;
  }
  for (const char* knot : {"forward_thrust.thrust.0", "forward_thrust.thrust.1",
                           "forward_thrust.thrust.2", "forward_thrust.thrust.3"}) {
    p.vary.push_back(checkedRange(knot, 0.0, 60.0, ""));
  }
  p.a = {&objectiveColumn("transition_time"), false};
  p.b = {&objectiveColumn("transition_total_energy"), false};
  p.constraints = {parseConstraint("acceleration_max<=3")};
  p.points = 6;
  std::vector<Axis> axes;
  for (const Range& r : p.vary) {
    Axis a;
    a.key = r.key;
    a.from = r.from;
    a.to = r.to;
    a.count = 13;
    axes.push_back(a);
  }
  const Grid grid = makeGrid(axes);
  const std::vector<RunResult> grid4 = runsOf(p, gridDesigns(grid, Shard{0, grid.size}));
  FrontOptions options;
  options.threads = 2;
  const Front f = front(p, options);
  expectHeldByBruteForce(p, f, judged(p, grid4), judged(p, sobolRuns(p, std::uint64_t{1} << 15)));
  // The trade: about 7.8 s at 51.5 kJ to 11.7 s at 48.9 kJ.
  EXPECT_GT(f.points.back().a - f.points.front().a, 2.0);
  EXPECT_GT(f.points.front().b - f.points.back().b, 1000.0);
}

TEST(Front, GivesTheSamePointsOnAnyThreadCount) {
  const FrontProblem p = scheduleFront("transition_energy", "transition_time", 5);
  std::vector<Front> fronts;
  for (const unsigned threads : {1u, 3u}) {
    FrontOptions options;
    options.threads = threads;
    fronts.push_back(front(p, options));
  }
  ASSERT_EQ(fronts[0].points.size(), fronts[1].points.size());
  for (std::size_t i = 0; i < fronts[0].points.size(); ++i) {
    EXPECT_EQ(fronts[0].points[i].index, fronts[1].points[i].index);
    EXPECT_EQ(fronts[0].points[i].x, fronts[1].points[i].x);
  }
  EXPECT_EQ(fronts[0].evaluations, fronts[1].evaluations);
}

// A maximized B is bounded from below, and the front runs the other way.
TEST(Front, BoundsAMaximizedObjectiveFromBelow) {
  FrontProblem p = scheduleFront("transition_energy", "transition_speed", 4);
  p.b.maximize = true;
  const Front f = front(p, FrontOptions{});
  ASSERT_GE(f.points.size(), 2u);
  for (std::size_t i = 1; i < f.points.size(); ++i) {
    EXPECT_GT(f.points[i].a, f.points[i - 1].a);
    EXPECT_GT(f.points[i].b, f.points[i - 1].b);
    if (f.points[i].bound) {
      EXPECT_GE(f.points[i].b, *f.points[i].bound);
    }
  }
  EXPECT_EQ(boundText(p.b, 19.5), "transition_speed>=19.5");
}

// Two columns without a trade: B's optimum is A's, and the front one point.
TEST(Front, OfColumnsWithoutATradeIsOnePoint) {
  const FrontProblem p = scheduleFront("transition_energy", "energy", 4);
  const Front f = front(p, FrontOptions{});
  ASSERT_EQ(f.points.size(), 1u);
  EXPECT_EQ(f.points[0].index, 1u);
  ASSERT_EQ(f.dropped.size(), 3u);
  EXPECT_EQ(f.dropped[0].why, "not searched: the optimum of transition_energy is as good in "
                              "energy as its own optimum, so there is no trade between them");
  EXPECT_EQ(f.dropped[2].index, 4u);
  EXPECT_EQ(f.dropped[2].why, "the same transition_energy and energy as point 1");
}

TEST(Front, WithNothingFeasibleSaysWhy) {
  FrontProblem p = scheduleFront("transition_energy", "transition_time", 4);
  p.constraints.push_back(parseConstraint("alpha_max<=-40"));
  const Front f = front(p, FrontOptions{});
  EXPECT_TRUE(f.points.empty());
  EXPECT_TRUE(f.complete);
  EXPECT_NE(f.why.find("alpha_max<=-40"), std::string::npos) << f.why;
}

// Stopped, it keeps the points it finished and no more.
TEST(Front, StoppedKeepsThePointsItFinished) {
  const FrontProblem p = scheduleFront("transition_energy", "transition_time", 6);
  const Front whole = front(p, FrontOptions{});
  for (const int stopAt : {1, 2, 3, 5}) {
    FrontOptions options;
    int asked = 0;
    options.keepGoing = [&] { return ++asked < stopAt; };
    const Front f = front(p, options);
    SCOPED_TRACE(stopAt);
    EXPECT_FALSE(f.complete);
    ASSERT_LT(f.points.size(), whole.points.size());
    // Each point it kept is the whole front's point of the same number.
    for (const FrontPoint& q : f.points) {
      const auto same = std::find_if(whole.points.begin(), whole.points.end(),
                                     [&](const FrontPoint& w) { return w.index == q.index; });
      ASSERT_NE(same, whole.points.end()) << q.index;
      EXPECT_EQ(q.x, same->x) << q.index;
    }
  }
}

TEST(Front, RefusesWhatItCannotTake) {
  struct Case {
    const char* name;
    FrontProblem problem;
    std::string message;
  };
  const FrontProblem good = scheduleFront("transition_energy", "transition_time", 4);
  std::vector<Case> cases;
  {
    FrontProblem p = good;
    p.b = p.a;
    p.b.maximize = true;
    cases.push_back({"one_column_twice", p, "both are transition_energy: a front trades two different columns"});
  }
  for (const std::size_t n : {0u, 1u, 1001u}) {
    FrontProblem p = good;
    p.points = n;
    cases.push_back({"points", p, "expected a whole number from 2 to 1000"});
  }
  {
    FrontProblem p = good;
    p.vary.clear();
    cases.push_back({"no_key", p, "no key given"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      front(c.problem, FrontOptions{});
      ADD_FAILURE() << "not refused";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
