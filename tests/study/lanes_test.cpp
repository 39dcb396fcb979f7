// The lanes of simulateAll against simulate: a block of designs that end in
// every way and after wildly different numbers of steps, run through each
// lane count, must give every design the doubles simulate gives it alone.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ios>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/simulate.h"
#include "tests/text_support.h"

namespace {

using vtol::Aircraft;
using vtol::study::Moment;
using vtol::study::Outcome;
using vtol::study::RunResult;
using vtol::test::bits;

struct Design {
  const char* name;
  std::vector<std::string> settings;
  Outcome outcome;  // what simulate gives, so that the block holds every ending
};

Aircraft with(const std::vector<std::string>& settings) {
  Aircraft a = vtol::builtIn;
  for (const std::string& s : settings) vtol::study::applySetting(s, a);
  return a;
}

// Long and short runs side by side, so that lanes end at different steps and
// take the next design while the others are in mid-run.
const std::vector<Design> kDesigns = {
    {"BuiltIn", {}, Outcome::Transition},
    {"StepLimitAtStep1", {"run.max_steps=1"}, Outcome::StepLimit},
    // At rest for 20,000 steps: past several of the lanes' cancel checks.
    {"AtRestToTheStepLimit",
     {"forward_thrust.horizontal=0", "schedule.a0=0", "run.max_steps=20000"},
     Outcome::StepLimit},
    {"ReversedAtStep1", {"airframe.wing_area=1e6"}, Outcome::Reversed},
    {"DivergedAtStep1", {"rotors.power_factor=1e308", "airframe.wing_area=1e6"}, Outcome::Diverged},
    // A lift coefficient of 1e300 carries the weight within the first step.
    {"TransitionNearRest", {"lift.c0=1e300"}, Outcome::Transition},
    {"FineSteps", {"run.step=0.001", "run.max_steps=100000"}, Outcome::Transition},
    {"DivergedFromRest", {"forward_thrust.horizontal=1e300"}, Outcome::Diverged},
    {"SpeedLimit", {"run.max_speed=19.52"}, Outcome::SpeedLimit},
    {"ReversedOnTheSecondStep", {"airframe.wing_area=3e5", "run.step=0.07"}, Outcome::Reversed},
    // The lift reaches the weight in step 48, but the crossing lies where the
    // speed's interpolant is below zero.
    {"DivergedWhereTheCrossingIsBackwards",
     {"airframe.mass=30.754118725257964", "airframe.wing_area=1.0346985749442186",
      "forward_thrust.horizontal=76.18272196713912", "schedule.a0=-0.023631645342496066",
      "lift.c0=-0.08838910232737351", "run.step=0.04164751872008712",
      "lift.c1=8.654187245808888", "drag.c0=0.6115790898981115", "forward_thrust.c0=-58.525",
      "schedule.a1=-0.07137279430129569", "run.max_speed=39.5"},
     Outcome::Diverged},
    {"HeavyNoTransition", {"airframe.mass=80", "run.max_steps=3000"}, Outcome::StepLimit},
    {"DivergedWhileReversed",
     {"forward_thrust.horizontal=-18", "airframe.wing_area=1000", "run.step=200"},
     Outcome::Diverged},
    {"SmallWingLateTransition", {"airframe.wing_area=0.6", "run.max_speed=60"}, Outcome::Transition},
};

// The same bits, or both NaN: IEEE 754 leaves the sign and payload of a NaN
// that an operation makes to the implementation, and the compiler may swap
// the operands of a sum, so a NaN's sign differs with the code around it.
// No output shows it: the CSV leaves a value that is not finite empty, and
// the result columns write a NaN of their own.
::testing::AssertionResult same(double lanes, double alone) {
  if (bits(lanes) == bits(alone) || (std::isnan(lanes) && std::isnan(alone))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << std::hexfloat << lanes << " (bits " << bits(lanes)
                                       << ") from the lanes, " << alone << " (bits "
                                       << bits(alone) << ") alone";
}

void expectSameMoment(const Moment& lanes, const Moment& alone, const std::string& what) {
  EXPECT_TRUE(same(lanes.time, alone.time)) << what << " time";
  EXPECT_TRUE(same(lanes.speed, alone.speed)) << what << " speed";
  EXPECT_TRUE(same(lanes.distance, alone.distance)) << what << " distance";
  EXPECT_TRUE(same(lanes.energy, alone.energy)) << what << " energy";
}

void expectSameResult(const RunResult& lanes, const RunResult& alone, const std::string& what) {
  EXPECT_EQ(name(lanes.outcome), name(alone.outcome)) << what;
  EXPECT_EQ(lanes.steps, alone.steps) << what;
  expectSameMoment(lanes.end, alone.end, what + ": end");
  ASSERT_EQ(lanes.transition.has_value(), alone.transition.has_value()) << what;
  if (alone.transition) expectSameMoment(*lanes.transition, *alone.transition, what + ": transition");
  ASSERT_EQ(lanes.rotorsIdleTime.has_value(), alone.rotorsIdleTime.has_value()) << what;
  if (alone.rotorsIdleTime) {
    EXPECT_TRUE(same(*lanes.rotorsIdleTime, *alone.rotorsIdleTime)) << what << ": idle";
  }
  EXPECT_TRUE(same(lanes.peakPower, alone.peakPower)) << what << ": peak power";
  EXPECT_TRUE(same(lanes.alphaMax, alone.alphaMax)) << what << ": alpha max";
  EXPECT_TRUE(same(lanes.alphaMin, alone.alphaMin)) << what << ": alpha min";
  EXPECT_TRUE(same(lanes.accelerationMax, alone.accelerationMax)) << what << ": acceleration";
}

// The block: every design, then every design again in the reverse order, so
// that each lane count sees short runs after long ones and long after short.
std::vector<Aircraft> mixedBlock() {
  std::vector<Aircraft> block;
  for (const Design& d : kDesigns) block.push_back(with(d.settings));
  for (auto d = kDesigns.rbegin(); d != kDesigns.rend(); ++d) block.push_back(with(d->settings));
  return block;
}

TEST(MixedBlock, EndsInEveryWayWhenRunAlone) {
  for (const Design& d : kDesigns) {
    EXPECT_EQ(name(vtol::study::simulate(with(d.settings)).outcome), name(d.outcome)) << d.name;
  }
  // The transition near rest ends in the first step, the fine steps' in
  // thousands of them.
  EXPECT_EQ(vtol::study::simulate(with({"lift.c0=1e300"})).steps, 1);
  EXPECT_GT(vtol::study::simulate(with({"run.step=0.001", "run.max_steps=100000"})).steps, 10000);
}

// An engine of simulateAll: a count of scalar lanes, or an engine of
// lanePaths() (the vector ones where this build and processor have them).
struct Engine {
  std::string name;
  int lanes;                                // scalar lanes, when no path
  std::optional<vtol::study::LanePath> path;
  void run(const Aircraft* a, std::size_t n, RunResult* r, const std::atomic<bool>* cancel) const {
    if (path) {
      vtol::study::simulateAll(a, n, r, cancel, *path);
    } else {
      vtol::study::simulateAll(a, n, r, cancel, lanes);
    }
  }
};

std::vector<Engine> everyEngine() {
  std::vector<Engine> engines;
  for (const int lanes : vtol::study::kLaneCounts) {
    engines.push_back({std::to_string(lanes) + "Lanes", lanes, std::nullopt});
  }
  for (const vtol::study::LanePath p : vtol::study::lanePaths()) {
    engines.push_back({std::string(name(p)) + "Engine", 0, p});
  }
  return engines;
}

class Lanes : public ::testing::TestWithParam<Engine> {};

TEST_P(Lanes, GiveEachDesignTheDoublesOfItsRunAlone) {
  const std::vector<Aircraft> block = mixedBlock();
  std::vector<RunResult> alone;
  for (const Aircraft& a : block) alone.push_back(vtol::study::simulate(a));
  std::vector<RunResult> lanes(block.size());
  GetParam().run(block.data(), block.size(), lanes.data(), nullptr);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::size_t n = kDesigns.size();
    expectSameResult(lanes[i], alone[i], kDesigns[i < n ? i : 2 * n - 1 - i].name);
  }
}

// A table of the angle, of the thrust or of both, in some lanes and not in
// the others, the tables' ends inside the run and beyond it.
TEST_P(Lanes, GiveDesignsWithTablesTheDoublesOfTheirRunsAlone) {
  const auto table = [](std::vector<double> speeds, std::vector<double> values) {
    Aircraft::Table t{};
    t.count = static_cast<int>(speeds.size());
    for (std::size_t k = 0; k < speeds.size(); ++k) {
      t.speeds[k] = speeds[k];
      t.values[k] = values[k];
    }
    return t;
  };
  Aircraft angle = vtol::builtIn;
  angle.schedule.table = table({0, 8, 16, 30}, {-0.02, 0.05, 0.02, -0.04});
  Aircraft thrust = vtol::builtIn;
  thrust.forwardThrust.table = table({2, 12, 40}, {42, 31, 20});
  Aircraft both = angle;
  both.forwardThrust.table = table({0, 10}, {35, 28});
  const std::vector<Aircraft> block = {angle, vtol::builtIn, thrust, both, with({"airframe.mass=30"}),
                                       both, angle, vtol::builtIn, thrust, with({"lift.c0=1e300"}),
                                       angle};
  std::vector<RunResult> lanes(block.size());
  GetParam().run(block.data(), block.size(), lanes.data(), nullptr);
  for (std::size_t i = 0; i < block.size(); ++i) {
    expectSameResult(lanes[i], vtol::study::simulate(block[i]), "design " + std::to_string(i));
  }
}

// Fewer designs than lanes: the lanes left empty change nothing.
TEST_P(Lanes, RunABlockSmallerThanTheLanes) {
  const std::vector<Aircraft> block = {with({"run.step=0.001", "run.max_steps=100000"}),
                                       vtol::builtIn};
  for (std::size_t n = 0; n <= block.size(); ++n) {
    std::vector<RunResult> lanes(n);
    GetParam().run(block.data(), n, lanes.data(), nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      expectSameResult(lanes[i], vtol::study::simulate(block[i]), "design " + std::to_string(i));
    }
  }
}

// A set flag stops the lanes before they start a design.
TEST_P(Lanes, StopOnceCancelled) {
  const std::atomic<bool> cancelled{true};
  const std::vector<Aircraft> block = mixedBlock();
  std::vector<RunResult> lanes(block.size());
  EXPECT_THROW(GetParam().run(block.data(), block.size(), lanes.data(), &cancelled),
               vtol::study::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(EveryEngine, Lanes, ::testing::ValuesIn(everyEngine()),
                         [](const auto& p) { return p.param.name; });

TEST(Lanes, RefuseACountWithoutARunner) {
  const std::vector<Aircraft> block = {vtol::builtIn};
  std::vector<RunResult> results(1);
  for (const int lanes : {0, 5, 9, -1}) {
    EXPECT_THROW(vtol::study::simulateAll(block.data(), 1, results.data(), nullptr, lanes),
                 std::invalid_argument)
        << lanes;
  }
}

}  // namespace
