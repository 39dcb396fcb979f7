// The run of any aircraft and its aircraft file, checked in-process: the
// built-in run's model at each row, the located events against a far finer
// integration of the same model, and the file's round trip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/simulate.h"
#include "tests/text_support.h"

namespace {

using vtol::test::bits;

using vtol::Aircraft;
using vtol::study::Moment;
using vtol::study::Outcome;
using vtol::study::RunResult;
using vtol::study::SeriesRow;

std::vector<SeriesRow> rowsOf(const Aircraft& a, RunResult* result = nullptr) {
  std::vector<SeriesRow> rows;
  const RunResult r = vtol::study::simulate(a, [&](const SeriesRow& row) { rows.push_back(row); });
  if (result != nullptr) *result = r;
  return rows;
}

Aircraft with(const std::vector<std::string>& settings) {
  Aircraft a = vtol::builtIn;
  for (const std::string& s : settings) vtol::study::applySetting(s, a);
  return a;
}

// --- The built-in run's model ------------------------------------------------

// The model printed beside each row is the model at that row's state.
TEST(BuiltInRun, EvaluatesTheModelAtEachRowsState) {
  for (const SeriesRow& row : rowsOf(vtol::builtIn)) {
    const vtol::Evaluation e = vtol::evaluate(vtol::builtIn, row.state.speed);
    ASSERT_EQ(bits(row.model.acc), bits(e.acc)) << "t = " << row.state.time;
    ASSERT_EQ(bits(row.model.lift), bits(e.lift)) << "t = " << row.state.time;
    ASSERT_EQ(bits(row.model.power), bits(e.power)) << "t = " << row.state.time;
  }
}

// --- Events against a far finer integration --------------------------------

// The same model by the classical fourth-order Runge-Kutta method at a step a
// hundred times finer, with each event placed by linear interpolation between
// the fine steps: its error there is of the order of the fine step squared,
// far below what the located events must meet.
struct Reference {
  std::optional<Moment> transition;
  std::optional<double> rotorsIdleTime;
  std::optional<double> speedLimitTime;  // where the speed first passes the limit
  std::optional<Moment> atEnd;           // the state at `until`, if reached first
};

Reference referenceRun(const Aircraft& a, double until, int refinement) {
  const double h = a.run.step / refinement;
  const long steps = std::lround(until / h);
  const double Q = vtol::weight(a);
  const auto rates = [&](const double* y, double* f) {
    const vtol::Evaluation e = vtol::evaluate(a, y[0]);
    f[0] = e.acc;
    f[1] = y[0];
    f[2] = e.power;
  };
  Reference ref;
  double y[3] = {0.0, 0.0, 0.0};
  vtol::Evaluation e = vtol::evaluate(a, 0.0);
  if (e.thrustDemand <= 0.0) ref.rotorsIdleTime = 0.0;
  for (long i = 0; i < steps; ++i) {
    double k[4][3], s[3];
    rates(y, k[0]);
    for (int j = 0; j < 3; ++j) s[j] = y[j] + 0.5 * h * k[0][j];
    rates(s, k[1]);
    for (int j = 0; j < 3; ++j) s[j] = y[j] + 0.5 * h * k[1][j];
    rates(s, k[2]);
    for (int j = 0; j < 3; ++j) s[j] = y[j] + h * k[2][j];
    rates(s, k[3]);
    double yEnd[3];
    for (int j = 0; j < 3; ++j) {
      yEnd[j] = y[j] + h / 6.0 * (k[0][j] + 2.0 * k[1][j] + 2.0 * k[2][j] + k[3][j]);
    }
    const vtol::Evaluation eEnd = vtol::evaluate(a, yEnd[0]);
    const double t0 = static_cast<double>(i) * h;
    const auto at = [&](double f) {
      return Moment{t0 + f * h, y[0] + f * (yEnd[0] - y[0]), y[1] + f * (yEnd[1] - y[1]),
                    y[2] + f * (yEnd[2] - y[2]), 0.0};
    };
    std::optional<double> idle;  // fraction of the fine step
    if (!ref.rotorsIdleTime && eEnd.thrustDemand <= 0.0) {
      idle = e.thrustDemand / (e.thrustDemand - eEnd.thrustDemand);
    }
    if (eEnd.lift >= Q) {
      const double transition = (e.lift - Q) / (e.lift - eEnd.lift);
      if (idle && *idle <= transition) ref.rotorsIdleTime = at(*idle).time;
      ref.transition = at(transition);
      return ref;
    }
    if (idle) ref.rotorsIdleTime = at(*idle).time;
    if (yEnd[0] > a.run.maxSpeed) {
      ref.speedLimitTime = at((a.run.maxSpeed - y[0]) / (yEnd[0] - y[0])).time;
      return ref;
    }
    for (int j = 0; j < 3; ++j) y[j] = yEnd[j];
    e = eEnd;
  }
  ref.atEnd = Moment{until, y[0], y[1], y[2], 0.0};
  return ref;
}

struct EventCase {
  const char* name;
  std::vector<std::string> settings;
  Outcome outcome;
  double timeTolerance;      // s, of the located transition
  double speedTolerance;     // m/s
  double distanceTolerance;  // m
  double energyTolerance;    // J
  // s; the rotor power's kink where the rotors idle costs the steps around
  // it their order, so this event is the less accurate one.
  double idleTolerance = 1e-5;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, MatchAFarFinerIntegration) {
  const EventCase& c = GetParam();
  const Aircraft a = with(c.settings);
  const RunResult r = vtol::study::simulate(a);
  ASSERT_EQ(name(r.outcome), name(c.outcome));
  const double h = a.run.step;
  const double lastStepStart = (r.steps - 1) * h;

  if (r.outcome == Outcome::Diverged) {
    EXPECT_FALSE(std::isfinite(r.end.speed) && std::isfinite(r.end.distance) &&
                 std::isfinite(r.end.energy));
    EXPECT_FALSE(r.transition);
    return;
  }
  const Reference ref = referenceRun(a, a.run.maxSteps * h, 100);
  ASSERT_EQ(r.rotorsIdleTime.has_value(), ref.rotorsIdleTime.has_value());
  if (r.rotorsIdleTime) {
    EXPECT_NEAR(*r.rotorsIdleTime, *ref.rotorsIdleTime, c.idleTolerance);
    if (*ref.rotorsIdleTime == 0.0) {
      EXPECT_EQ(*r.rotorsIdleTime, 0.0);
    }
  }

  switch (r.outcome) {
    case Outcome::Transition: {
      ASSERT_TRUE(r.transition);
      ASSERT_TRUE(ref.transition);
      EXPECT_NEAR(r.transition->time, ref.transition->time, c.timeTolerance);
      EXPECT_NEAR(r.transition->speed, ref.transition->speed, c.speedTolerance);
      EXPECT_NEAR(r.transition->distance, ref.transition->distance, c.distanceTolerance);
      EXPECT_NEAR(r.transition->energy, ref.transition->energy, c.energyTolerance);
      // Located inside the step after which the run stopped.
      EXPECT_GT(r.transition->time, lastStepStart);
      EXPECT_LE(r.transition->time, r.end.time);
      EXPECT_NEAR(r.end.time, r.steps * h, 1e-9);
      break;
    }
    case Outcome::SpeedLimit:
      EXPECT_FALSE(r.transition);
      ASSERT_TRUE(ref.speedLimitTime);
      EXPECT_GT(*ref.speedLimitTime, lastStepStart);
      EXPECT_LE(*ref.speedLimitTime, r.end.time);
      EXPECT_GT(r.end.speed, a.run.maxSpeed);
      break;
    case Outcome::StepLimit:
      EXPECT_FALSE(r.transition);
      EXPECT_EQ(r.steps, a.run.maxSteps);
      ASSERT_TRUE(ref.atEnd);
      EXPECT_NEAR(r.end.time, ref.atEnd->time, 1e-9);
      EXPECT_NEAR(r.end.speed, ref.atEnd->speed, c.speedTolerance);
      EXPECT_NEAR(r.end.distance, ref.atEnd->distance, c.distanceTolerance);
      EXPECT_NEAR(r.end.energy, ref.atEnd->energy, c.energyTolerance);
      break;
    case Outcome::Diverged:
    case Outcome::Reversed:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Aircraft, Events,
    ::testing::Values(
        EventCase{"BuiltIn", {}, Outcome::Transition, 5e-5, 1e-7, 1e-3, 5e-3},
        EventCase{"Heavier", {"airframe.mass=30"}, Outcome::Transition, 5e-5, 1e-7, 1e-3, 5e-3},
        EventCase{"BiggerWing", {"airframe.wing_area=1.5"}, Outcome::Transition, 5e-5, 1e-7,
                  1e-3, 5e-3},
        // Light on a big wing: the lift takes the weight at a negative angle
        // of attack, where the forward thrust still pushes down, so the
        // rotors idle only after the transition, that is, not in this run.
        // A fifth of the mass under the same thrust accelerates five times
        // as hard, which widens the speed's error.
        EventCase{"RotorsIdleAfterTheTransition", {"airframe.mass=5", "airframe.wing_area=0.6"},
                  Outcome::Transition, 5e-5, 5e-7, 1e-3, 5e-3},
        EventCase{"FinerStep", {"run.step=0.01", "run.max_steps=3000"}, Outcome::Transition, 5e-5,
                  1e-7, 1e-4, 5e-4},
        // Four times the built-in step: the interpolant's own error grows
        // with the step's fourth power, a straight line's with its square.
        EventCase{"CoarseStep", {"run.step=0.2"}, Outcome::Transition, 2e-5, 1e-7, 1e-3, 0.05,
                  1e-4},
        EventCase{"HitsTheSpeedLimit", {"run.max_speed=15"}, Outcome::SpeedLimit, 5e-5, 1e-7,
                  1e-3, 5e-3},
        EventCase{"HitsTheStepLimit", {"run.max_steps=100"}, Outcome::StepLimit, 5e-5, 1e-7, 1e-4,
                  5e-3},
        // Tilted nose-up with a strong forward thrust, the rotors idle from rest.
        EventCase{"RotorsIdleAtRest", {"schedule.a0=0.5", "forward_thrust.c0=600"},
                  Outcome::StepLimit, 5e-5, 1e-7, 1e-4, 5e-3},
        EventCase{"Diverges", {"forward_thrust.horizontal=1e300"}, Outcome::Diverged, 0, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The rotor energy never falls, so at the transition it lies between the
// energies at its step's ends, also where the rotor power's kink at idle
// falls inside that step and the interpolant through the ends overshoots.
struct BracketCase {
  const char* name;
  std::vector<std::string> settings;
  bool idleInTheStep;  // the rotors first go idle inside the transition's step
};

void PrintTo(const BracketCase& c, std::ostream* os) { *os << c.name; }

class TransitionEnergy : public ::testing::TestWithParam<BracketCase> {};

TEST_P(TransitionEnergy, LiesWithinItsStepsEnds) {
  const BracketCase& c = GetParam();
  std::vector<SeriesRow> lastTwo;
  const RunResult r = vtol::study::simulate(with(c.settings), [&](const SeriesRow& row) {
    if (lastTwo.size() == 2) lastTwo.erase(lastTwo.begin());
    lastTwo.push_back(row);
  });
  ASSERT_EQ(name(r.outcome), name(Outcome::Transition));
  ASSERT_TRUE(r.transition);
  ASSERT_EQ(lastTwo.size(), 2u);
  const Moment& start = lastTwo[0].state;
  ASSERT_EQ(bits(lastTwo[1].state.energy), bits(r.end.energy));
  ASSERT_TRUE(r.rotorsIdleTime);
  EXPECT_EQ(*r.rotorsIdleTime > start.time, c.idleInTheStep) << *r.rotorsIdleTime;
  EXPECT_LE(r.transition->energy, r.end.energy)
      << std::setprecision(17) << r.transition->energy << " past the end's " << r.end.energy;
  EXPECT_GE(r.transition->energy, start.energy)
      << std::setprecision(17) << r.transition->energy << " before the start's " << start.energy;
}

INSTANTIATE_TEST_SUITE_P(
    Aircraft, TransitionEnergy,
    ::testing::Values(BracketCase{"BuiltIn", {}, false},
                      BracketCase{"RotorsIdleInTheTransitionsStep",
                                  {"airframe.mass=20", "rotors.diameter=0.42"},
                                  true}),
    [](const auto& p) { return std::string(p.param.name); });

// The rotors' first idle belongs to the run only up to the transition, where
// the run ends; inside the transition's step it is sought in [0, theta] of it.
enum class Idle { None, BeforeTheLastStep, InTheLastStep };

struct IdleCase {
  const char* name;
  std::vector<std::string> settings;
  Idle idle;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class RotorsIdle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(RotorsIdle, ComeBeforeTheTransitionOrNotAtAll) {
  const IdleCase& c = GetParam();
  const Aircraft a = with(c.settings);
  const RunResult r = vtol::study::simulate(a);
  ASSERT_EQ(name(r.outcome), name(Outcome::Transition));
  ASSERT_TRUE(r.transition);
  const double lastStepStart = (r.steps - 1) * a.run.step;
  switch (c.idle) {
    case Idle::None:
      EXPECT_FALSE(r.rotorsIdleTime) << std::setprecision(17) << *r.rotorsIdleTime
                                     << " with the transition at " << r.transition->time;
      break;
    case Idle::BeforeTheLastStep:
      ASSERT_TRUE(r.rotorsIdleTime);
      EXPECT_LE(*r.rotorsIdleTime, lastStepStart);
      break;
    case Idle::InTheLastStep:
      ASSERT_TRUE(r.rotorsIdleTime);
      EXPECT_GT(*r.rotorsIdleTime, lastStepStart);
      EXPECT_LE(*r.rotorsIdleTime, r.transition->time)
          << std::setprecision(17) << *r.rotorsIdleTime << " after the transition at "
          << r.transition->time;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Aircraft, RotorsIdle,
    ::testing::Values(
        IdleCase{"BuiltIn", {}, Idle::BeforeTheLastStep},
        IdleCase{"InTheTransitionsStepBeforeIt", {"airframe.mass=20", "rotors.diameter=0.42"},
                 Idle::InTheLastStep},
        // At the built-in step the demand reaches 0 inside the transition's
        // step but after the transition, at 0.01 s in a later step.
        IdleCase{"AfterTheTransition", {"airframe.mass=5", "airframe.wing_area=0.6"}, Idle::None},
        IdleCase{"AfterTheTransitionAtAFinerStep",
                 {"airframe.mass=5", "airframe.wing_area=0.6", "run.step=0.01"},
                 Idle::None},
        // Coarse steps through a fast swing of the lift: the demand is below
        // 0 at the transition but above it again at the step's end.
        IdleCase{"OnlyInsideTheTransitionsStep",
                 {"airframe.mass=4.0736516027782272", "airframe.wing_area=1.8122591361637848",
                  "run.step=0.52905689214668583", "forward_thrust.horizontal=31.863777351371752",
                  "forward_thrust.c0=8.0583244847122479", "schedule.a0=-0.26743186958894227",
                  "schedule.a1=-0.0099406556797927217", "run.max_speed=1e9"},
                 Idle::InTheLastStep}),
    [](const auto& p) { return std::string(p.param.name); });

// Light aircraft on big wings, where the transition often comes before the
// rotors idle: in 237 of this grid's 835 transitions the demand reaches 0
// inside the transition's step, but after the transition.
TEST(RotorsIdle, NeverComeAfterTheTransitionOverAGrid) {
  int transitions = 0;
  int idleBefore = 0;
  for (int m = 0; m < 46; ++m) {
    for (int w = 0; w < 26; ++w) {
      Aircraft a = vtol::builtIn;
      a.airframe.mass = 5.0 + m;
      a.airframe.wingArea = 0.5 + 0.1 * w;
      const RunResult r = vtol::study::simulate(a);
      if (!r.transition) continue;
      ++transitions;
      if (!r.rotorsIdleTime) continue;
      ++idleBefore;
      ASSERT_LE(*r.rotorsIdleTime, r.transition->time)
          << "mass " << a.airframe.mass << ", wing area " << a.airframe.wingArea;
    }
  }
  EXPECT_EQ(transitions, 835);
  EXPECT_EQ(idleBefore, 835 - 289);
}

// --- Which rule ends the run ------------------------------------------------

struct StopCase {
  const char* name;
  std::vector<std::string> settings;
  Outcome outcome;
  int steps;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopRules : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRules, EndTheRunAfterTheRightStep) {
  const StopCase& c = GetParam();
  const RunResult r = vtol::study::simulate(with(c.settings));
  EXPECT_EQ(name(r.outcome), name(c.outcome));
  EXPECT_EQ(r.steps, c.steps);
  EXPECT_EQ(r.transition.has_value(), c.outcome == Outcome::Transition);
}

// The built-in run's last two steps end at these speeds.
const std::string kSpeedAfter319 = "19.52159879968893";
const std::string kSpeedAfter320 = "19.550108006302047";

INSTANTIATE_TEST_SUITE_P(
    BuiltIn, StopRules,
    ::testing::Values(
        // The transition's step also passes the speed limit: the transition wins.
        StopCase{"TransitionBeforeSpeedLimit", {"run.max_speed=19.54"}, Outcome::Transition, 320},
        StopCase{"SpeedLimitOneStepEarlier", {"run.max_speed=19.52"}, Outcome::SpeedLimit, 319},
        // Reaching the limit exactly does not pass it.
        StopCase{"SpeedLimitReachedNotPassed",
                 {"run.max_speed=" + kSpeedAfter319, "run.max_steps=319"},
                 Outcome::StepLimit,
                 319},
        StopCase{"TransitionOnTheLastAllowedStep", {"run.max_steps=320"}, Outcome::Transition, 320},
        StopCase{"OneStep", {"run.max_steps=1"}, Outcome::StepLimit, 1},
        // The vast wing carries the weight after the first step, but the
        // rotors' power overflows on the way: a divergence, not a transition.
        StopCase{"DivergedInTheTransitionsStep",
                 {"rotors.power_factor=1e308", "airframe.wing_area=1e6"},
                 Outcome::Diverged,
                 1},
        // The vast wing's drag overshoots within the first step: the lift
        // at its end, at -0.12 m/s, reaches the weight, but backwards the
        // model no longer holds.
        StopCase{"ReversedBeforeTheTransition", {"airframe.wing_area=1e6"}, Outcome::Reversed, 1},
        StopCase{"ReversedOnTheLastAllowedStep",
                 {"airframe.wing_area=1e6", "run.max_steps=1"},
                 Outcome::Reversed,
                 1},
        // Pulled backwards from rest, and never a transition in 600 steps.
        StopCase{"ReversedByABackwardThrust", {"forward_thrust.horizontal=-300"},
                 Outcome::Reversed, 1},
        // A step too long for the drag of this wing: the speed swings about
        // its balance and passes zero on the way back.
        StopCase{"ReversedOnTheSecondStep",
                 {"airframe.wing_area=3e5", "run.step=0.07"},
                 Outcome::Reversed,
                 2},
        // It ends at -4e87 m/s with the rotor power no longer finite.
        StopCase{"DivergedWhileReversed",
                 {"forward_thrust.horizontal=-18", "airframe.wing_area=1000", "run.step=200"},
                 Outcome::Diverged,
                 1},
        // The last step blows up from 26 to 136 m/s and its lift reaches the
        // weight, but the crossing located inside it lies where the speed's
        // interpolant dips to -9.3 m/s: outside the model, so no transition.
        StopCase{"DivergedWhereTheCrossingIsBackwards",
                 {"airframe.mass=30.754118725257964", "airframe.wing_area=1.0346985749442186",
                  "forward_thrust.horizontal=76.18272196713912",
                  "schedule.a0=-0.023631645342496066", "lift.c0=-0.08838910232737351",
                  "run.step=0.04164751872008712", "lift.c1=8.654187245808888",
                  "drag.c0=0.6115790898981115", "forward_thrust.c0=-58.525",
                  "schedule.a1=-0.07137279430129569", "run.max_speed=39.5"},
                 Outcome::Diverged,
                 48},
        // Its second step ends at +1.45 m/s but 32 m behind its start: a
        // distance that goes backwards has left the model, though the speed
        // at either end is forward.
        StopCase{"DivergedWhereTheDistanceGoesBackwards",
                 {"airframe.mass=16.035537901363277", "airframe.wing_area=0.5954846767855513",
                  "forward_thrust.horizontal=59.8649705949924",
                  "schedule.a0=-0.2062943866602051", "schedule.a1=-0.089664633975831",
                  "lift.c0=0.1223517076476307", "run.step=0.873502030151866",
                  "drag.c0=0.7155303527933218"},
                 Outcome::Diverged,
                 2},
        // The second step's lift reaches the weight and its crossing lies
        // forward, at 93 m/s, but the step ends at 9.4e7 m/s, 45 m behind its
        // start: a blow-up, not a transition.
        StopCase{"DivergedWhereTheTransitionsStepEndsBehindItsStart",
                 {"airframe.mass=16.245282585252845", "airframe.wing_area=0.8686586859022374",
                  "forward_thrust.horizontal=39.66112409000174",
                  "schedule.a0=-0.1744737845020649", "schedule.a1=-0.074249771044814",
                  "lift.c0=0.1786498221365361", "run.step=0.9447147512746848",
                  "drag.c0=0.1750577595979536"},
                 Outcome::Diverged,
                 2},
        // No thrust, no angle: the speed stays at exactly 0, which is no
        // reversal.
        StopCase{"AtRestIsNotReversed",
                 {"forward_thrust.horizontal=0", "schedule.a0=0", "run.max_steps=10"},
                 Outcome::StepLimit,
                 10}),
    [](const auto& p) { return std::string(p.param.name); });

// The built-in speeds above are what the run gives; the cases rest on them.
TEST(StopRules, TheBuiltInRunEndsAtTheQuotedSpeeds) {
  const std::vector<SeriesRow> rows = rowsOf(vtol::builtIn);
  ASSERT_EQ(rows.size(), 321u);
  EXPECT_EQ(std::stod(kSpeedAfter319), rows[319].state.speed);
  EXPECT_EQ(std::stod(kSpeedAfter320), rows[320].state.speed);
}

// --- The interpolant and the root finder ------------------------------------

// A cubic Hermite interpolant is exact for cubics, and gives back its ends
// exactly.
TEST(Hermite, IsExactForCubics) {
  struct Cubic {
    double c0, c1, c2, c3;
    double y(double t) const { return ((c3 * t + c2) * t + c1) * t + c0; }
    double dy(double t) const { return (3.0 * c3 * t + 2.0 * c2) * t + c1; }
  };
  for (const Cubic& p : {Cubic{1, 0, 0, 0}, Cubic{0.5, -2, 0, 0}, Cubic{0, 1, -3, 0.25},
                         Cubic{19.5, 0.57, -0.01, 0.002}}) {
    for (const double t0 : {0.0, 15.95}) {
      for (const double h : {0.05, 1.0}) {
        const double y0 = p.y(t0), y1 = p.y(t0 + h), f0 = p.dy(t0), f1 = p.dy(t0 + h);
        EXPECT_EQ(vtol::study::hermite(y0, f0, y1, f1, h, 0.0), y0);
        EXPECT_EQ(vtol::study::hermite(y0, f0, y1, f1, h, 1.0), y1);
        for (const double theta : {0.1, 0.5, 0.77}) {
          EXPECT_NEAR(vtol::study::hermite(y0, f0, y1, f1, h, theta), p.y(t0 + theta * h),
                      1e-12 * (1.0 + std::fabs(p.y(t0 + theta * h))))
              << "t0 " << t0 << " h " << h << " theta " << theta;
        }
      }
    }
  }
}

struct RootCase {
  const char* name;
  std::function<double(double)> g;
  // Where g changes sign, when no stretch around it where g rounds to zero
  // is wider than the finder's tolerance.
  std::optional<double> root;
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class Crossing : public ::testing::TestWithParam<RootCase> {};

TEST_P(Crossing, FindsTheRootOfTheBracket) {
  const RootCase& c = GetParam();
  const double tolerance = 4e-15;
  const double s = vtol::study::crossing(c.g, c.g(0.0), c.g(1.0));
  ASSERT_GE(s, 0.0);
  ASSERT_LE(s, 1.0);
  // g as computed takes both signs, or is zero, within the tolerance of s.
  const double before = c.g(std::max(0.0, s - tolerance));
  const double after = c.g(std::min(1.0, s + tolerance));
  EXPECT_FALSE((before < 0.0 && after < 0.0) || (before > 0.0 && after > 0.0))
      << std::setprecision(17) << s << ": g is " << before << " before and " << after << " after";
  if (c.root) {
    EXPECT_NEAR(s, *c.root, tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Functions, Crossing,
    ::testing::Values(
        RootCase{"Linear", [](double s) { return s - 0.3; }, 0.3},
        RootCase{"Falling", [](double s) { return 0.6 - s; }, 0.6},
        // Flat at its root: the bracket must still close in.
        RootCase{"TripleRoot", [](double s) { return std::pow(s - 0.7, 3); }, 0.7},
        // Strongly curved: plain regula falsi would keep one end for ever.
        RootCase{"Curved", [](double s) { return std::exp(20.0 * s) - 2.0; }, std::log(2.0) / 20.0},
        RootCase{"ZeroAtStart", [](double s) { return s * (s + 1.0); }, 0.0},
        RootCase{"ZeroAtEnd", [](double s) { return s - 1.0; }, 1.0},
        // Halving the weight of an end at the smallest subnormals leaves a
        // zero there: the end's side must not be read from it.
        RootCase{"SmallestSubnormals", [](double s) { return std::copysign(5e-324, s - 0.3); }, 0.3},
        RootCase{"SmallestSubnormalsFalling",
                 [](double s) { return std::copysign(5e-324, 0.7 - s); }, 0.7},
        RootCase{"TwoSmallestSubnormalsNearTheStart",
                 [](double s) { return std::copysign(1e-323, s - 0.123); }, 0.123},
        // Subnormal near the root; the line rounds to zero within 2.5e-14
        // of it, the curve, forty times as steep there, within 6e-16.
        RootCase{"LinearTimes1e310th", [](double s) { return (s - 0.3) * 1e-310; }, std::nullopt},
        RootCase{"CurvedTimes1e310th",
                 [](double s) { return (std::exp(20.0 * s) - 2.0) * 1e-310; },
                 std::log(2.0) / 20.0}),
    [](const auto& p) { return std::string(p.param.name); });

// Crossings far below the step's middle, where the absolute tolerance alone
// would accept any point of a bracket many orders of magnitude wider than
// the root: each is found to its own digits.
struct SmallRoot {
  const char* name;
  std::function<double(double)> g;
  double root;
};

void PrintTo(const SmallRoot& c, std::ostream* os) { *os << c.name; }

class CrossingNearZero : public ::testing::TestWithParam<SmallRoot> {};

TEST_P(CrossingNearZero, FindsTheRootToItsOwnSize) {
  const SmallRoot& c = GetParam();
  const double s = vtol::study::crossing(c.g, c.g(0.0), c.g(1.0));
  EXPECT_NEAR(s, c.root, 1e-14 * c.root) << std::setprecision(17) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, CrossingNearZero,
    ::testing::Values(
        // The lift of a wing with a huge lift coefficient, quadratic in the
        // speed: the weights of the bracket's ends differ by 1e300.
        SmallRoot{"QuadraticAt1e150th", [](double s) { return (s * s) * 1e300 - 1.0; }, 1e-150},
        SmallRoot{"QuadraticAt1e100th", [](double s) { return s * s - 1e-200; }, 1e-100},
        SmallRoot{"CubicAt1e20th", [](double s) { return (s * s) * s - 1e-60; }, 1e-20},
        SmallRoot{"LinearAt1e300th", [](double s) { return s - 1e-300; }, 1e-300},
        SmallRoot{"WithinTheFirstMillionth", [](double s) { return s * (s + 1.0) - 1e-7; },
                  2e-7 / (1.0 + std::sqrt(1.0000004))}),
    [](const auto& p) { return std::string(p.param.name); });

// A lift coefficient of 1e300 carries the weight at 1.8e-149 m/s, reached
// about 1e-149 s after rest: the time is located there, not in the step's
// middle.
TEST(Events, ATransitionNearRestIsLocatedToItsOwnSize) {
  const Aircraft a = with({"lift.c0=1e300"});
  const RunResult r = vtol::study::simulate(a);
  ASSERT_EQ(name(r.outcome), "transition");
  ASSERT_TRUE(r.transition);
  const vtol::Evaluation rest = vtol::evaluate(a, 0.0);
  const double cz = rest.alphaj * a.lift.c1 + a.lift.c0;
  const double speed =
      std::sqrt(vtol::weight(a) / (0.5 * a.air.density * a.airframe.wingArea * cz));
  EXPECT_NEAR(r.transition->speed, speed, 1e-12 * speed);
  EXPECT_NEAR(r.transition->time, speed / rest.acc, 1e-12 * speed / rest.acc);
}

// --- The extremes of a run ---------------------------------------------------

class Extremes : public ::testing::TestWithParam<StopCase> {};

// Over the same states as the peak power, rest and each step's end: the
// extremes equal those of the series' angles and accelerations bit for bit.
TEST_P(Extremes, AreThoseOfTheSeries) {
  const StopCase& c = GetParam();
  RunResult r{};
  const std::vector<SeriesRow> rows = rowsOf(with(c.settings), &r);
  ASSERT_EQ(name(r.outcome), name(c.outcome));
  double alphaMax = vtol::degrees(rows[0].model.alphaj), alphaMin = alphaMax;
  double accelerationMax = rows[0].model.acc;
  double peakPower = rows[0].model.power;
  for (const SeriesRow& row : rows) {
    const double alpha = vtol::degrees(row.model.alphaj);
    if (alpha > alphaMax) alphaMax = alpha;
    if (alpha < alphaMin) alphaMin = alpha;
    if (row.model.acc > accelerationMax) accelerationMax = row.model.acc;
    if (row.model.power > peakPower) peakPower = row.model.power;
  }
  EXPECT_EQ(bits(r.alphaMax), bits(alphaMax));
  EXPECT_EQ(bits(r.alphaMin), bits(alphaMin));
  EXPECT_EQ(bits(r.accelerationMax), bits(accelerationMax));
  EXPECT_EQ(bits(r.peakPower), bits(peakPower));
  EXPECT_LT(r.alphaMin, r.alphaMax);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Extremes,
    ::testing::Values(
        StopCase{"BuiltIn", {}, Outcome::Transition, 320},
        // The angle's schedule rises, then falls with the speed.
        StopCase{"AngleRisesThenFalls", {"schedule.a1=0.02", "schedule.a2=-0.001"},
                 Outcome::SpeedLimit, 0},
        StopCase{"SpeedLimit", {"run.max_speed=10"}, Outcome::SpeedLimit, 0},
        StopCase{"Reversed", {"forward_thrust.horizontal=-300"}, Outcome::Reversed, 1},
        // The rotors' power overflows: the last state is not finite.
        StopCase{"Diverged", {"rotors.power_factor=1e308", "airframe.wing_area=1e6"},
                 Outcome::Diverged, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// --- The aircraft file ------------------------------------------------------

void expectSameAircraft(const Aircraft& actual, const Aircraft& expected) {
  for (const vtol::study::Key& k : vtol::study::keys()) {
    EXPECT_EQ(bits(k.get(actual)), bits(k.get(expected)))
        << k.fullName() << ": " << k.get(actual) << " instead of " << k.get(expected);
  }
}

// Every key differs from the built-in aircraft, and most from its neighbours'
// orders of magnitude, so a file that left one out or wrote one short would
// not read back as this.
Aircraft awkward() {
  Aircraft a = vtol::builtIn;
  a.air.density = 0.1 + 0.2;
  a.air.gravity = 5e-324;
  a.airframe.mass = 1.7976931348623157e308;
  a.airframe.wingArea = 1e22;
  a.rotors.count = 2147483647;
  a.rotors.diameter = 123456789012.5;
  a.rotors.powerFactor = 1.0 / 3.0;
  a.forwardThrust = {-0.0, -1e-7, 2.5e-300, -123.456, 0.4, 1.0, {}};
  a.schedule = {std::nextafter(-0.074, 0.0), 4e-4 / 3.0, 1e15, -1e-15, {}};
  a.drag = {0.0, 9007199254740993.0, 0.1};
  a.lift = {-2.2250738585072014e-308, 6.1069e10};
  a.run = {1e-6, 10'000'000, 299792458.0};
  return a;
}

struct RoundTrip {
  const char* name;
  Aircraft aircraft;
  Aircraft base;  // differs from aircraft in every key
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class AircraftFile : public ::testing::TestWithParam<RoundTrip> {};

// Read over a base that differs in every key, so each key must come from the file.
TEST_P(AircraftFile, ReadsBackAsTheSameDoubles) {
  const RoundTrip& c = GetParam();
  const std::string text = vtol::study::aircraftToml(c.aircraft);
  expectSameAircraft(vtol::study::parseAircraft(text, "defaults.toml", c.base), c.aircraft);
}

INSTANTIATE_TEST_SUITE_P(Aircraft, AircraftFile,
                         ::testing::Values(RoundTrip{"BuiltIn", vtol::builtIn, awkward()},
                                           RoundTrip{"Awkward", awkward(), vtol::builtIn}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AircraftFile, TakesTheBaseForKeysLeftOut) {
  Aircraft expected = vtol::builtIn;
  expected.airframe.mass = 30.0;
  expected.rotors.count = 6;
  // An integer for a real key, and a dotted key outside its table's header.
  expectSameAircraft(vtol::study::parseAircraft("rotors.count = 6\n[airframe]\nmass = 30\n", "a",
                                                vtol::builtIn),
                     expected);
  expectSameAircraft(vtol::study::parseAircraft("", "empty", vtol::builtIn), vtol::builtIn);
}

TEST(AircraftFile, SettingsApplyInOrderOverTheFile) {
  Aircraft a = vtol::study::parseAircraft("[airframe]\nmass = 30.0\n", "a", vtol::builtIn);
  vtol::study::applySetting("airframe.mass=27", a);
  vtol::study::applySetting("rotors.count=+6.0", a);
  vtol::study::applySetting("airframe.mass=2.7e1", a);
  vtol::study::applySetting("run.max_steps=1e7", a);
  Aircraft expected = vtol::builtIn;
  expected.airframe.mass = 27.0;
  expected.rotors.count = 6;
  expected.run.maxSteps = 10'000'000;
  expectSameAircraft(a, expected);
}

// The limits themselves are valid values.
TEST(AircraftFile, AcceptsTheEndsOfEachRange) {
  const Aircraft a = vtol::study::parseAircraft(
      "[rotors]\ncount = 1\n[run]\nmax_steps = 10000000\nstep = 5e-324\n", "a", vtol::builtIn);
  EXPECT_EQ(a.rotors.count, 1);
  EXPECT_EQ(a.run.maxSteps, 10'000'000);
  EXPECT_EQ(a.run.step, 5e-324);
}

// --- Outcomes by name ---------------------------------------------------------

// Each outcome's name reads back to that outcome, as the CSV of a sweep and
// Python's records carry it; only the exact name does.
TEST(Outcomes, ReadBackFromTheirNamesAndFromNothingElse) {
  for (const Outcome o : vtol::study::kOutcomes) {
    const std::optional<Outcome> read = vtol::study::outcomeNamed(vtol::study::name(o));
    ASSERT_TRUE(read.has_value()) << vtol::study::name(o);
    EXPECT_EQ(*read, o);
  }
  const std::vector<std::string> others = {"",           "Transition", "transition ",
                                           " transition", "speed-limit", "speedlimit",
                                           "landed",      std::string("diverged\0", 9)};
  for (const std::string& text : others) {
    EXPECT_FALSE(vtol::study::outcomeNamed(text).has_value()) << text;
  }
}

}  // namespace
