// The study's run of the built-in aircraft against vtol-transition's own
// loop, in-process: the trace the reference prints and the doubles behind it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "integrator/gill.h"
#include "model/flight_model.h"
#include "model/trace.h"
#include "study/simulate.h"
#include "tests/text_support.h"

namespace {

using vtol::test::bits;
using vtol::test::expectSameText;
using vtol::test::readFile;

using vtol::study::Moment;
using vtol::study::Outcome;
using vtol::study::RunResult;
using vtol::study::SeriesRow;

// vtol-transition's loop, with FFFF and RKG4 as it calls them: what it prints
// must be the expected trace, and the states it prints from must be the
// study's rows, bit for bit.
TEST(BuiltInRun, HoldsTheDoublesBehindTheTraceBitForBit) {
  std::vector<SeriesRow> rows;
  const RunResult result =
      vtol::study::simulate(vtol::builtIn, [&](const SeriesRow& row) { rows.push_back(row); });
  ASSERT_EQ(result.outcome, Outcome::Transition);
  ASSERT_EQ(result.steps, 320);
  ASSERT_EQ(rows.size(), 321u);

  std::vector<SeriesRow> traced;
  ::testing::internal::CaptureStdout();
  double t = 0.0;
  double y[3] = {0.0, 0.0, 0.0};
  double dydx[3];
  double yout[3];
  for (int i = 0; i < 320; ++i) {
    vtol::RKG4(vtol::FFFF, y, dydx, yout, 3, 0.05, t);
    vtol::trace::step(t, dydx[0], yout[0], yout[1], yout[2]);
    t = t + 0.05;
    traced.push_back({{t, yout[0], yout[1], yout[2], 0.0}, {}});
    for (int j = 0; j < 3; ++j) y[j] = yout[j];
  }
  vtol::trace::summary(vtol::degrees(vtol::alphaj), yout[0], yout[1], yout[2]);
  std::fflush(stdout);
  expectSameText(::testing::internal::GetCapturedStdout(), readFile(VTOL_EXPECTED_TRACE));

  EXPECT_EQ(rows[0].state.time, 0.0);
  EXPECT_EQ(rows[0].state.speed, 0.0);
  for (std::size_t i = 0; i < traced.size(); ++i) {
    const Moment& s = rows[i + 1].state;
    const Moment& e = traced[i].state;
    ASSERT_EQ(bits(s.time), bits(e.time)) << "time of step " << i + 1;
    ASSERT_EQ(bits(s.speed), bits(e.speed)) << "speed of step " << i + 1;
    ASSERT_EQ(bits(s.distance), bits(e.distance)) << "distance of step " << i + 1;
    ASSERT_EQ(bits(s.energy), bits(e.energy)) << "energy of step " << i + 1;
  }
  EXPECT_EQ(bits(result.end.speed), bits(traced.back().state.speed));
}

}  // namespace
