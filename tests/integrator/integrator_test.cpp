#include "integrator/gill.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vtol::DerivativeFn;
using vtol::RKG4;

void one(double* dydx, const double*, int, double) { dydx[0] = 1.0; }
void decay(double* dydx, const double* y, int, double) { dydx[0] = -y[0]; }
void oscillator(double* dydx, const double* y, int, double) {
  dydx[0] = y[1];
  dydx[1] = -y[0];
}
void periodicGrowth(double* dydx, const double* y, int, double t) { dydx[0] = y[0] * std::cos(t); }

struct KnownStep {
  const char* name;
  DerivativeFn f;
  double y0;
  double h;
  double t;
  double expected;
  double tolerance;
};

void PrintTo(const KnownStep& c, std::ostream* os) { *os << c.name; }

class OneStep : public ::testing::TestWithParam<KnownStep> {};

TEST_P(OneStep, MatchesKnownResult) {
  const KnownStep& c = GetParam();
  double y[1] = {c.y0};
  double dydx[1] = {0.0};
  double yout[1] = {0.0};
  RKG4(c.f, y, dydx, yout, 1, c.h, c.t);
  EXPECT_NEAR(yout[0], c.expected, c.tolerance);
  EXPECT_EQ(y[0], c.y0) << "the start state is only read";
}

// The constant derivative shows the table's written precision in the ninth
// decimal: an exact table would give exactly 1.
INSTANTIATE_TEST_SUITE_P(Gill, OneStep,
                         ::testing::Values(KnownStep{"ConstantRate", one, 0.0, 1.0, 3.0,
                                                     1.0000000017, 1e-12},
                                           KnownStep{"ExponentialDecay", decay, 1.0, 0.1, 0.0,
                                                     0.9048374998, 1e-10}),
                         [](const auto& p) { return std::string(p.param.name); });

// A plain derivative function has no context pointer, so the probe keeps its
// record in the fixture's static storage, cleared before every test.
class StageProbe : public ::testing::Test {
 protected:
  struct Call {
    double t;
    double y0;
    int n;
  };
  static std::vector<Call>& calls() {
    static std::vector<Call> record;
    return record;
  }
  void SetUp() override { calls().clear(); }

  // dx/dt = t, dy/dt = x: the first component shows the stage time in the
  // derivative buffer, the second the working state the stage saw.
  static void probe(double* dydx, const double* y, int n, double t) {
    calls().push_back({t, n > 0 ? y[0] : 0.0, n});
    if (n >= 2) {
      dydx[0] = t;
      dydx[1] = y[0];
    }
  }
  static void throwsAtThirdStage(double* dydx, const double* y, int n, double t) {
    probe(dydx, y, n, t);
    if (calls().size() == 3) {
      throw std::runtime_error("model failed at t = " + std::to_string(t));
    }
  }
  static void mustNotBeCalled(double*, const double*, int, double) {
    ADD_FAILURE() << "derivative function called";
  }
};

TEST_F(StageProbe, StagesRunAtStartMidMidEndAndLastStaysInBuffer) {
  const double t = 2.0;
  const double h = 0.5;
  double y[2] = {1.0, 4.0};
  double dydx[2] = {0.0, 0.0};
  double yout[2] = {0.0, 0.0};
  RKG4(probe, y, dydx, yout, 2, h, t);

  ASSERT_EQ(calls().size(), 4u);
  EXPECT_EQ(calls()[0].t, 2.0);
  EXPECT_EQ(calls()[1].t, 2.25);
  EXPECT_EQ(calls()[2].t, 2.25);
  EXPECT_EQ(calls()[3].t, 2.5);
  EXPECT_EQ(calls()[0].y0, 1.0) << "the first stage sees the start state";
  // The fourth stage's derivatives, taken at t + h on the state after stage 3.
  EXPECT_EQ(dydx[0], t + h);
  EXPECT_EQ(dydx[1], calls()[3].y0);
  // x(t + h) = 1 + (2.5^2 - 2^2) / 2: the quadrature is exact for this rate.
  EXPECT_NEAR(yout[0], 2.125, 1e-8);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 4.0);
}

TEST_F(StageProbe, EmptyStateStillTakesFourStages) {
  RKG4(probe, nullptr, nullptr, nullptr, 0, 0.1, 1.0);
  ASSERT_EQ(calls().size(), 4u);
  for (const Call& c : calls()) {
    EXPECT_EQ(c.n, 0);
  }
  EXPECT_EQ(calls()[3].t, 0.1 + 1.0);
}

TEST_F(StageProbe, NegativeCountFailsBeforeTouchingAnything) {
  for (const int n : {-1, -3, INT_MIN}) {
    double y[3] = {7.0, 7.0, 7.0};
    double dydx[3] = {7.0, 7.0, 7.0};
    double yout[3] = {7.0, 7.0, 7.0};
    EXPECT_THROW(RKG4(mustNotBeCalled, y, dydx, yout, n, 0.05, 0.0), std::bad_array_new_length)
        << "n = " << n;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(y[i], 7.0);
      EXPECT_EQ(dydx[i], 7.0);
      EXPECT_EQ(yout[i], 7.0);
    }
  }
}

TEST_F(StageProbe, DerivativeFailurePassesThroughUnchanged) {
  double y[2] = {0.0, 0.0};
  double dydx[2];
  double yout[2];
  try {
    RKG4(throwsAtThirdStage, y, dydx, yout, 2, 0.5, 1.0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "model failed at t = 1.250000");
  }
  EXPECT_EQ(calls().size(), 3u) << "no stage after the failing one";
}

TEST(RKG4, StartAndResultMayBeOneArray) {
  double separate[2] = {1.0, 0.0};
  double result[2];
  double dydx[2];
  RKG4(oscillator, separate, dydx, result, 2, 0.1, 0.0);

  double inPlace[2] = {1.0, 0.0};
  double dydxInPlace[2];
  RKG4(oscillator, inPlace, dydxInPlace, inPlace, 2, 0.1, 0.0);
  EXPECT_EQ(inPlace[0], result[0]);
  EXPECT_EQ(inPlace[1], result[1]);
  EXPECT_EQ(dydxInPlace[0], dydx[0]);
  EXPECT_EQ(dydxInPlace[1], dydx[1]);
}

struct KnownSolution {
  const char* name;
  DerivativeFn f;
  int n;
  double y0[2];
  double T;
  double exact[2];
};

void PrintTo(const KnownSolution& p, std::ostream* os) { *os << p.name; }

// Euclidean norm of the error after integrating from 0 to T in `steps` steps.
double globalError(const KnownSolution& p, int steps) {
  const double h = p.T / steps;
  double y[2] = {p.y0[0], p.y0[1]};
  double dydx[2];
  double t = 0.0;
  for (int i = 0; i < steps; ++i) {
    RKG4(p.f, y, dydx, y, p.n, h, t);
    t += h;
  }
  return p.n == 1 ? std::fabs(y[0] - p.exact[0]) : std::hypot(y[0] - p.exact[0], y[1] - p.exact[1]);
}

class Convergence : public ::testing::TestWithParam<KnownSolution> {};

// A fourth-order method divides the global error by 2^4 when the step is
// halved, approaching 16 as h shrinks; a third-order method would give 8 and a
// fifth-order one 32. The steps stay coarse enough that the truncation error
// dominates the error floor set by the table's written precision.
TEST_P(Convergence, HalvingTheStepDividesTheErrorBySixteen) {
  const KnownSolution& p = GetParam();
  const double coarse = globalError(p, 10);
  const double fine = globalError(p, 20);
  const double finer = globalError(p, 40);
  EXPECT_NEAR(coarse / fine, 16.0, 2.0);
  EXPECT_NEAR(fine / finer, 16.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Gill, Convergence,
    ::testing::Values(KnownSolution{"ExponentialDecay", decay, 1, {1.0, 0.0}, 2.0, {std::exp(-2.0), 0.0}},
                      KnownSolution{"Oscillator", oscillator, 2, {1.0, 0.0}, 3.0, {std::cos(3.0), -std::sin(3.0)}},
                      KnownSolution{"TimeDependentRate", periodicGrowth, 1, {1.0, 0.0}, 2.0,
                                    {std::exp(std::sin(2.0)), 0.0}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
