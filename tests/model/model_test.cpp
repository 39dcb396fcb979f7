/*
 * Evaluates the flight model one call at a time and checks both the derivatives it writes and the
 * text it prints. The helper captures stdout around the call, so a test gets numbers and lines
 * together. The forces are read from variables in namespace vtol that the call leaves behind, so
 * they have to be read before the next evaluation.
 */
#include "model/flight_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

struct Evaluation {
  double dydx[3];
  std::string lines;
};

Evaluation evaluate(double v, double x = 0.0, double w = 0.0, int n = 3, double t = 0.0) {
  // Filled with -1 so that a component the model leaves unwritten fails the checks, where a zero
  // fill would pass those that expect 0.
  Evaluation e{{-1.0, -1.0, -1.0}, {}};
  const double y[3] = {v, x, w};
  ::testing::internal::CaptureStdout();
  vtol::FFFF(e.dydx, y, n, t);
  std::fflush(stdout);
  e.lines = ::testing::internal::GetCapturedStdout();
  return e;
}

TEST(FlightModel, AtRestTheRotorsCarryMoreThanTheWeight) {
  const Evaluation e = evaluate(0.0);
  EXPECT_EQ(e.lines,
            "alpha -4.239888 Cx 0.033240 Cz 0.125689\n"
            "vel 0.000000 thrust 248.877325 drag 0.000000 lift 0.000000 \n");
  // The tolerances are half a unit of the last digit given: 5e-6 for 1.93272, 5e-3 for 2073.57.
  EXPECT_NEAR(e.dydx[0], 1.93272, 5e-6);
  EXPECT_EQ(e.dydx[1], 0.0);
  EXPECT_NEAR(e.dydx[2], 2073.57, 5e-3);
  EXPECT_EQ(vtol::lift, 0.0);
  EXPECT_EQ(vtol::drag, 0.0);
  EXPECT_GT(vtol::thrust, vtol::Q) << "Tp points downwards at the negative angle";
}

struct RotorCase {
  const char* name;
  double v;
  bool idle;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const RotorCase& c, std::ostream* os) { *os << c.name; }

class Rotors : public ::testing::TestWithParam<RotorCase> {};

// Once lift and the vertical part of the forward thrust carry the weight the
// rotors idle: thrust is clamped to exactly 0, and so is their power.
TEST_P(Rotors, IdleExactlyOnceTheWingCarriesTheWeight) {
  const RotorCase& c = GetParam();
  const Evaluation e = evaluate(c.v);
  EXPECT_EQ(e.dydx[1], c.v);
  if (c.idle) {
    EXPECT_EQ(vtol::thrust, 0.0);
    EXPECT_EQ(e.dydx[2], 0.0);
    // The text check is stricter than the comparison with 0.0 above, which a negative zero would
    // also pass: that would print as -0.000000.
    EXPECT_NE(e.lines.find(" thrust 0.000000 "), std::string::npos) << e.lines;
  } else {
    EXPECT_GT(vtol::thrust, 0.0);
    EXPECT_GT(e.dydx[2], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(FlightModel, Rotors,
                         ::testing::Values(RotorCase{"Hover", 0.0, false},
                                           RotorCase{"HalfWay", 10.0, false},
                                           RotorCase{"WingBorne", 20.0, true},
                                           RotorCase{"AtTheSpeedLimit", 25.0, true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct Ignored {
  const char* name;
  double x, w;
  int n;
  double t;
};

void PrintTo(const Ignored& c, std::ostream* os) { *os << c.name; }

class OnlySpeedMatters : public ::testing::TestWithParam<Ignored> {};

TEST_P(OnlySpeedMatters, SameSpeedGivesSameDerivativesAndLines) {
  const double v = 12.3;
  // Taken with the default arguments, which the Repeated case passes again: that case fails if one
  // call leaves something behind that changes the next.
  const Evaluation reference = evaluate(v);
  const Ignored& c = GetParam();
  const Evaluation e = evaluate(v, c.x, c.w, c.n, c.t);
  for (int i = 0; i < 3; ++i) {
    // All three components are compared even where n is 1 or 0, so the count must not limit what
    // is written.
    EXPECT_EQ(e.dydx[i], reference.dydx[i]) << "component " << i;
  }
  EXPECT_EQ(e.lines, reference.lines);
}

INSTANTIATE_TEST_SUITE_P(FlightModel, OnlySpeedMatters,
                         ::testing::Values(Ignored{"Repeated", 0.0, 0.0, 3, 0.0},
                                           Ignored{"Distance", 150.0, 0.0, 3, 0.0},
                                           Ignored{"Energy", 0.0, 1.0e4, 3, 0.0},
                                           Ignored{"Time", 0.0, 0.0, 3, 7.5},
                                           Ignored{"Count", 0.0, 0.0, 1, 0.0},
                                           Ignored{"All", -3.0, 5.0e5, 0, 1.0e3}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
