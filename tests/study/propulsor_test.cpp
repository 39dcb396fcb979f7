// The forward propulsor's power and energy: momentum theory's power against
// the textbook formula, no power without thrust, the energy against a
// quadrature of a far finer run's power, and its value at the transition.

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "model/aircraft.h"
#include "model/built_in.h"
#include "study/simulate.h"
#include "tests/text_support.h"

namespace {

using vtol::test::bits;

using vtol::Aircraft;
using vtol::study::Outcome;
using vtol::study::RunResult;
using vtol::study::SeriesRow;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Momentum theory in axial flow as textbooks write it, with the induced
// velocity's cancellation at speed: P = T (v + vi) / FM,
// vi = -v/2 + sqrt((v/2)^2 + T / (2 rho A)).
double textbookPower(double T, double v, double rho, double diameter, double fm) {
  const double area = M_PI * diameter * diameter / 4.0;
  const double vi = -v / 2.0 + std::sqrt((v / 2.0) * (v / 2.0) + T / (2.0 * rho * area));
  return T * (v + vi) / fm;
}

Aircraft withPropulsor(double diameter, double fm, double rho) {
  Aircraft a = vtol::builtIn;
  a.forwardThrust.diameter = diameter;
  a.forwardThrust.figureOfMerit = fm;
  a.air.density = rho;
  return a;
}

// The thrust at each speed and the power the model gives there. The forms
// differ by a handful of roundings of at most eps/2 each, and the textbook's
// sum -v/2 + sqrt(...) loses at most one ulp of sqrt(...) <= v + vi, so the
// two powers agree within 16 eps relative.
struct PowerCase {
  const char* name;
  Aircraft aircraft;
  std::vector<double> speeds;
  std::vector<double> thrusts;  // the thrust expected at each speed, N
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

class PropulsorPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PropulsorPower, IsMomentumTheorysAtEachSpeed) {
  const PowerCase& c = GetParam();
  const Aircraft& a = c.aircraft;
  ASSERT_EQ(c.speeds.size(), c.thrusts.size());
  for (std::size_t i = 0; i < c.speeds.size(); ++i) {
    const double v = c.speeds[i];
    const vtol::Evaluation e = vtol::evaluate(a, v);
    EXPECT_EQ(e.Th, c.thrusts[i]) << "v = " << v;
    const double want = textbookPower(c.thrusts[i], v, a.air.density, a.forwardThrust.diameter,
                                      a.forwardThrust.figureOfMerit);
    EXPECT_NEAR(e.propulsorPower, want, 16 * kEps * want)
        << std::setprecision(17) << "v = " << v << ": " << e.propulsorPower << " against " << want;
  }
}

Aircraft withThrustTable() {
  Aircraft a = withPropulsor(0.3, 0.75, 1.1);
  a.forwardThrust.table = {4, {0, 10, 20, 30}, {40, 32, 26, 22}};
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Thrusts, PropulsorPower,
    ::testing::Values(
        // The built-in 30 N on the 0.4 m ideal disc: 296.14 W at rest.
        PowerCase{"BuiltInConstant", vtol::builtIn, {0, 0.5, 10, 19.55, 60}, {30, 30, 30, 30, 30}},
        PowerCase{"ConstantOnASmallDisc", withPropulsor(0.25, 0.7, 0.9), {0, 3, 25, 80},
                  {30, 30, 30, 30}},
        // At the knots, halfway between them (each value exact in binary),
        // and past both ends, where the table keeps its end values.
        PowerCase{"Table", withThrustTable(), {0, 5, 10, 15, 25, 30, 45},
                  {40, 36, 32, 29, 24, 22, 22}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PropulsorPower, AtRestIsTheIdealHoverOfTheDisc) {
  // T^1.5 / sqrt(2 rho A) for 30 N, 1.225 kg/m^3 and a 0.4 m disc.
  const double area = M_PI * 0.4 * 0.4 / 4.0;
  const double hover = std::pow(30.0, 1.5) / std::sqrt(2.0 * 1.225 * area);
  EXPECT_NEAR(vtol::evaluate(vtol::builtIn, 0.0).propulsorPower, hover, 16 * kEps * hover);
  EXPECT_NEAR(hover, 296.1378, 1e-4);
}

// A thrust at or below zero takes no power; a thrust that is not a number
// gives none.
TEST(PropulsorPower, IsZeroWithoutThrust) {
  for (const double v : {0.0, 1e-300, 12.5, 40.0}) {
    for (const double T : {0.0, -0.0, -1e-300, -5.0, -1e300}) {
      EXPECT_EQ(bits(vtol::propulsorPower(vtol::builtIn, T, v)), bits(0.0))
          << "T = " << T << ", v = " << v;
    }
  }
  EXPECT_TRUE(std::isnan(vtol::propulsorPower(vtol::builtIn, std::nan(""), 10.0)));
}

// Without forward thrust the propulsor's energy stays 0 at every state, and
// with one backwards too.
TEST(PropulsorEnergy, StaysZeroWithoutThrust) {
  for (const double T : {0.0, -5.0}) {
    Aircraft a = vtol::builtIn;
    a.forwardThrust.horizontal = T;
    a.run.maxSteps = 200;
    int rows = 0;
    const RunResult r = vtol::study::simulate(a, [&](const SeriesRow& row) {
      EXPECT_EQ(bits(row.model.propulsorPower), bits(0.0)) << "T = " << T << " row " << rows;
      EXPECT_EQ(bits(row.state.propulsorEnergy), bits(0.0)) << "T = " << T << " row " << rows;
      ++rows;
    });
    EXPECT_EQ(rows, r.steps + 1);
    EXPECT_EQ(bits(r.end.propulsorEnergy), bits(0.0));
  }
}

// The run at run.step / 64 for 64 times the steps: its times, and its
// propulsor power at each state.
struct Fine {
  std::vector<double> t, power;
  RunResult result;
};

Fine fineRun(Aircraft a) {
  a.run.step /= 64;  // exact: a power of two
  a.run.maxSteps *= 64;
  Fine fine;
  fine.result = vtol::study::simulate(a, [&](const SeriesRow& row) {
    fine.t.push_back(row.state.time);
    fine.power.push_back(row.model.propulsorPower);
  });
  return fine;
}

// The trapezoid rule over every stride-th state.
double trapezoid(const Fine& f, std::size_t stride) {
  double sum = 0;
  for (std::size_t i = stride; i < f.t.size(); i += stride) {
    sum += 0.5 * (f.t[i] - f.t[i - stride]) * (f.power[i] + f.power[i - stride]);
  }
  return sum;
}

struct QuadratureCase {
  const char* name;
  Aircraft aircraft;
};

void PrintTo(const QuadratureCase& c, std::ostream* os) { *os << c.name; }

class Quadrature : public ::testing::TestWithParam<QuadratureCase> {};

// The energy the run integrates with its own step against the trapezoid rule
// over the power of the run at a 64 times finer step, both up to the same
// step limit. The rule's error is c h^2 for a smooth power, so the rule at
// twice the step differs from it by 3 c h^2, three times its own error
// (Richardson's estimate). That difference is held below 3e-7 of the energy,
// putting the rule's error near 1e-7 of it, well inside the 1e-6 the run's
// energy must meet.
TEST_P(Quadrature, AgreesWithTheEnergyOfTheRun) {
  const Aircraft& a = GetParam().aircraft;
  const RunResult coarse = vtol::study::simulate(a);
  ASSERT_EQ(name(coarse.outcome), name(Outcome::StepLimit));
  const Fine fine = fineRun(a);
  ASSERT_EQ(name(fine.result.outcome), name(Outcome::StepLimit));
  ASSERT_EQ(fine.t.size(), static_cast<std::size_t>(64 * a.run.maxSteps + 1));
  // Both sum their steps, so their ends differ by rounding alone; at the
  // power there, that moves the energy by far less than the tolerance.
  const double energy = coarse.end.propulsorEnergy;
  ASSERT_GT(energy, 0.0);
  ASSERT_LT(std::fabs(fine.t.back() - coarse.end.time) * fine.power.back(), 1e-9 * energy);

  const double fineRule = trapezoid(fine, 1);
  const double coarserRule = trapezoid(fine, 2);
  ASSERT_LT(std::fabs(fineRule - coarserRule), 3e-7 * energy)
      << std::setprecision(17) << fineRule << " against " << coarserRule;
  EXPECT_NEAR(energy, fineRule, 1e-6 * energy)
      << std::setprecision(17) << energy << " against " << fineRule;
  // The finer run's own energy, by the same Gill step, agrees too.
  EXPECT_NEAR(fine.result.end.propulsorEnergy, fineRule, 1e-6 * energy);
}

Aircraft limited(Aircraft a, int steps) {
  a.run.maxSteps = steps;
  return a;
}

Aircraft tableRun() {
  Aircraft a = withThrustTable();
  a.run.maxSteps = 250;
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Aircraft, Quadrature,
    ::testing::Values(QuadratureCase{"BuiltIn", limited(vtol::builtIn, 300)},
                      QuadratureCase{"SmallDisc", limited(withPropulsor(0.25, 0.7, 0.9), 200)},
                      // The table's kinks at its knots make the power's slope
                      // jump, which the trapezoid rule follows within the bound.
                      QuadratureCase{"ThrustTable", tableRun()}),
    [](const auto& p) { return std::string(p.param.name); });

// At the transition the propulsor's energy lies between its step's ends and
// is the Hermite interpolant of that step at the located moment, as the rotor
// energy is. The step's fraction is recomputed from the transition's time,
// which moves it by a few ulps of the time over the step: the energy by far
// less than 1e-9 J at a few hundred watts.
class TransitionPropulsorEnergy : public ::testing::TestWithParam<QuadratureCase> {};

TEST_P(TransitionPropulsorEnergy, IsTheHermiteValueInsideItsStep) {
  const Aircraft& a = GetParam().aircraft;
  std::vector<SeriesRow> lastTwo;
  const RunResult r = vtol::study::simulate(a, [&](const SeriesRow& row) {
    if (lastTwo.size() == 2) lastTwo.erase(lastTwo.begin());
    lastTwo.push_back(row);
  });
  ASSERT_EQ(name(r.outcome), name(Outcome::Transition));
  ASSERT_TRUE(r.transition);
  ASSERT_EQ(lastTwo.size(), 2u);
  const SeriesRow& start = lastTwo[0];
  const SeriesRow& end = lastTwo[1];
  ASSERT_EQ(bits(end.state.propulsorEnergy), bits(r.end.propulsorEnergy));
  const double h = a.run.step;
  const double theta = (r.transition->time - start.state.time) / h;
  ASSERT_GT(theta, 0.0);
  ASSERT_LE(theta, 1.0);
  const double hermite =
      vtol::study::hermite(start.state.propulsorEnergy, start.model.propulsorPower,
                           end.state.propulsorEnergy, end.model.propulsorPower, h, theta);
  EXPECT_NEAR(r.transition->propulsorEnergy, hermite, 1e-9);
  EXPECT_GE(r.transition->propulsorEnergy, start.state.propulsorEnergy);
  EXPECT_LE(r.transition->propulsorEnergy, end.state.propulsorEnergy);
  EXPECT_LT(r.transition->propulsorEnergy, r.end.propulsorEnergy);
}

Aircraft tableTransition() {
  Aircraft a = withThrustTable();
  a.run.maxSteps = 2000;
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Aircraft, TransitionPropulsorEnergy,
    ::testing::Values(QuadratureCase{"BuiltIn", vtol::builtIn},
                      QuadratureCase{"SmallDisc", withPropulsor(0.25, 0.7, 0.9)},
                      QuadratureCase{"ThrustTable", tableTransition()}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
