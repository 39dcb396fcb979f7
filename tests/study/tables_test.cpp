// The angle and thrust tables of an aircraft: flat tables against the
// polynomials they equal, a fine table against the cubic it samples, the
// file's and the settings' refusals, the knot keys, and the round trip of a
// written file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/simulate.h"
#include "tests/text_support.h"

namespace {

using vtol::Aircraft;
using vtol::test::bits;
using namespace vtol::study;

Aircraft::Table table(const std::vector<double>& speeds, const std::vector<double>& values) {
  return makeTable(speeds, values);
}

// Every number of two runs' results, bit for bit.
void expectSameResults(const RunResult& a, const RunResult& b) {
  ASSERT_EQ(a.outcome, b.outcome);
  ASSERT_EQ(a.steps, b.steps);
  ASSERT_EQ(a.transition.has_value(), b.transition.has_value());
  ASSERT_EQ(a.rotorsIdleTime.has_value(), b.rotorsIdleTime.has_value());
  for (const ResultColumn& c : resultColumns()) {
    const double x = c.value(a), y = c.value(b);
    // A column without a value is NaN in both.
    if (std::isnan(x) && std::isnan(y)) continue;
    EXPECT_EQ(bits(x), bits(y)) << c.name << ": " << x << " against " << y;
  }
}

// --- Flat tables equal the polynomials --------------------------------------

class FlatAngle : public ::testing::TestWithParam<double> {};

// A flat angle table is the cubic with a0 at its value and a1 to a3 at 0:
// two knots, or 64 over part of the run's speeds, so that the run also
// passes beyond both ends.
TEST_P(FlatAngle, RunsAsTheCubicOfItsConstant) {
  const double alpha = GetParam();
  Aircraft cubic = vtol::builtIn;
  cubic.schedule = {alpha, 0.0, 0.0, 0.0, {}};
  const RunResult expected = simulate(cubic);
  Aircraft two = vtol::builtIn;
  two.schedule.table = table({0.0, 25.0}, {alpha, alpha});
  expectSameResults(simulate(two), expected);
  std::vector<double> speeds, values;
  for (int i = 0; i < 64; ++i) {
    speeds.push_back(3.0 + 0.25 * i);
    values.push_back(alpha);
  }
  Aircraft many = vtol::builtIn;
  many.schedule.table = table(speeds, values);
  expectSameResults(simulate(many), expected);
}

INSTANTIATE_TEST_SUITE_P(Angles, FlatAngle,
                         ::testing::Values(-0.074, -0.2, -0.01, 0.0, 0.03, 0.1, 0.25, 1e-9));

class FlatThrust : public ::testing::TestWithParam<double> {};

// A flat thrust table of T is horizontal = c0 = T with c1 = c2 = 0.
TEST_P(FlatThrust, RunsAsTheConstantThrust) {
  const double thrust = GetParam();
  Aircraft polynomial = vtol::builtIn;
  polynomial.forwardThrust.horizontal = thrust;
  polynomial.forwardThrust.c0 = thrust;
  polynomial.forwardThrust.c1 = 0.0;
  polynomial.forwardThrust.c2 = 0.0;
  Aircraft tabled = vtol::builtIn;
  tabled.forwardThrust.table = table({0.0, 7.5, 30.0}, {thrust, thrust, thrust});
  expectSameResults(simulate(tabled), simulate(polynomial));
}

INSTANTIATE_TEST_SUITE_P(Thrusts, FlatThrust,
                         ::testing::Values(30.0, 39.85, 0.0, 5.5, 60.0, 120.0, -10.0));

// The same through the text of --set: the two arrays given as lists.
TEST(FlatTables, GivenOnTheCommandLineRunAsThePolynomials) {
  Aircraft fromText = vtol::builtIn;
  applySettings({"schedule.speeds=[0, 12.5,25]", "schedule.alpha=[ 0.02,0.02 , 0.02 ]",
                 "forward_thrust.speeds=[0,30]", "forward_thrust.thrust=[35,35]"},
                fromText);
  Aircraft expected = vtol::builtIn;
  applySettings({"schedule.a0=0.02", "schedule.a1=0", "schedule.a2=0", "schedule.a3=0",
                 "forward_thrust.horizontal=35", "forward_thrust.c0=35", "forward_thrust.c1=0",
                 "forward_thrust.c2=0"},
                expected);
  expectSameResults(simulate(fromText), simulate(expected));
}

// --- A fine table against the cubic it samples --------------------------------

// 64 knots sampled from the built-in cubic over the run's speeds, 0 to
// run.max_speed (a step that ends faster ends the run). Between knots h apart
// linear interpolation errs by at most h^2/8 max|alpha''|, and alpha'' = 2 a2
// + 6 a3 v is positive there, so the cubic is convex and every chord lies
// above it: at every speed the table's angle exceeds the cubic's by e(v), 0
// <= e <= that bound. Checked first on the model at every row of the run.
//
// To first order a result moves by the integral of its kernel K(v) times the
// angle's change, so the table's result lies within bound x integral |K| of
// the cubic's. The knots' hat functions sum to 1, so that integral is, to
// first order, the sum over the knots of |the change of the result when one
// knot is raised by the bound|: the test computes those 64 runs and holds
// each result to their sum. Where the results rise or fall with the angle
// (the transition's time and speed), the cubic and the cubic raised by the
// bound also bracket the table's result, and the test checks that too.
TEST(FineTable, GivesTheCubicsResultsWithinThePropagatedInterpolationBound) {
  const Aircraft& cubic = vtol::builtIn;
  const double top = cubic.run.maxSpeed;
  const double h = top / 63.0;
  const auto& s = cubic.schedule;
  const double curvature = 2.0 * s.a2 + 6.0 * s.a3 * top;  // alpha'' at its largest
  const double bound = h * h / 8.0 * curvature;
  ASSERT_GT(2.0 * s.a2, 0.0);  // alpha'' > 0 from v = 0 on
  EXPECT_LT(bound, 2.72e-5);   // 25^2 / 63^2 / 8 x 0.001378 rad
  const auto angle = [&](double v) { return ((s.a3 * v + s.a2) * v + s.a1) * v + s.a0; };
  std::vector<double> speeds, values;
  for (int i = 0; i < 64; ++i) {
    const double v = i == 63 ? top : h * i;
    speeds.push_back(v);
    values.push_back(angle(v));
  }
  Aircraft tabled = cubic;
  tabled.schedule.table = table(speeds, values);
  std::vector<SeriesRow> rows;
  const RunResult mid = simulate(tabled, [&](const SeriesRow& row) { rows.push_back(row); });
  // The rounding of the cubic's and the chord's arithmetic, far below the bound.
  constexpr double kRounding = 1e-15;
  for (const SeriesRow& row : rows) {
    const double e = row.model.alphaj - angle(row.state.speed);
    ASSERT_GE(e, -kRounding) << "v = " << row.state.speed;
    ASSERT_LE(e, bound + kRounding) << "v = " << row.state.speed;
  }
  const RunResult low = simulate(cubic);
  Aircraft raised = cubic;
  raised.schedule.a0 += bound;
  const RunResult high = simulate(raised);
  ASSERT_EQ(mid.outcome, Outcome::Transition);
  ASSERT_TRUE(low.transition && high.transition && mid.transition);
  using Of = double (*)(const Moment&);
  const std::vector<std::pair<const char*, Of>> results{
      {"time", [](const Moment& m) { return m.time; }},
      {"speed", [](const Moment& m) { return m.speed; }},
      {"distance", [](const Moment& m) { return m.distance; }},
      {"rotor energy", [](const Moment& m) { return m.energy; }}};
  std::vector<double> spread(results.size(), 0.0);
  for (int i = 0; i < 64; ++i) {
    Aircraft bumped = tabled;
    bumped.schedule.table.values[i] += bound;
    const RunResult r = simulate(bumped);
    ASSERT_TRUE(r.transition);
    for (std::size_t k = 0; k < results.size(); ++k) {
      spread[k] += std::fabs(results[k].second(*r.transition) - results[k].second(*mid.transition));
    }
  }
  for (std::size_t k = 0; k < results.size(); ++k) {
    const auto& [what, of] = results[k];
    const double x = of(*mid.transition), a = of(*low.transition), b = of(*high.transition);
    EXPECT_LE(std::fabs(x - a), spread[k]) << what;
    if (k < 2) {
      EXPECT_GE(x, std::min(a, b)) << what;
      EXPECT_LE(x, std::max(a, b)) << what;
    }
  }
}

// --- Bad tables in a file -----------------------------------------------------

struct BadFile {
  const char* name;
  const char* toml;
  const char* message;
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class BadTableFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadTableFile, IsRefusedWithItsPlaceAndWhatWasExpected) {
  const BadFile& c = GetParam();
  try {
    parseAircraft(c.toml, "ac.toml", vtol::builtIn);
    FAIL() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BadTableFile,
    ::testing::Values(
        BadFile{"OneKnot", "[schedule]\nspeeds = [0]\nalpha = [0]\n",
                "ac.toml:2:10: schedule.speeds has 1 value: a table has 2 to 64 knots"},
        BadFile{"NoKnots", "[schedule]\nspeeds = []\nalpha = []\n",
                "ac.toml:2:10: schedule.speeds has 0 values: a table has 2 to 64 knots"},
        BadFile{"TooManyKnots",
                "[forward_thrust]\nspeeds = [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,"
                "23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,"
                "51,52,53,54,55,56,57,58,59,60,61,62,63,64]\nthrust = [1, 2]\n",
                "ac.toml:2:10: forward_thrust.speeds has 65 values: a table has 2 to 64 knots"},
        BadFile{"Lengths", "[schedule]\nspeeds = [0, 10, 20]\nalpha = [0, 0.1]\n",
                "ac.toml:3:9: schedule.alpha has 2 values and schedule.speeds 3: a table's two "
                "arrays have the same length"},
        BadFile{"Repeated", "[schedule]\nspeeds = [0, 10, 10]\nalpha = [0, 0.1, 0.2]\n",
                "ac.toml:2:18: schedule.speeds[2] = 10: the speeds must be strictly increasing, "
                "and schedule.speeds[1] = 10 comes before it"},
        BadFile{"Decreasing", "[forward_thrust]\nspeeds = [5, 0]\nthrust = [1, 2]\n",
                "ac.toml:2:14: forward_thrust.speeds[1] = 0: the speeds must be strictly "
                "increasing, and forward_thrust.speeds[0] = 5 comes before it"},
        BadFile{"InfiniteSpeed", "[schedule]\nspeeds = [0, inf]\nalpha = [0, 0.1]\n",
                "ac.toml:2:14: schedule.speeds[1] = inf: is not a finite number"},
        BadFile{"NanValue", "[forward_thrust]\nspeeds = [0, 1]\nthrust = [nan, 1]\n",
                "ac.toml:3:11: forward_thrust.thrust[0] = nan: is not a finite number"},
        BadFile{"StringElement", "[schedule]\nspeeds = [0, \"5\"]\nalpha = [0, 0.1]\n",
                "ac.toml:2:14: schedule.speeds[1]: expected a number, found a string"},
        BadFile{"BooleanElement", "[schedule]\nspeeds = [0, 5]\nalpha = [true, 0.1]\n",
                "ac.toml:3:10: schedule.alpha[0]: expected a number, found a boolean"},
        BadFile{"NestedArray", "[schedule]\nspeeds = [0, [5]]\nalpha = [0, 0.1]\n",
                "ac.toml:2:14: schedule.speeds[1]: expected a number, found an array"},
        BadFile{"NotAnArray", "[schedule]\nspeeds = 5\nalpha = [0, 0.1]\n",
                "ac.toml:2:10: schedule.speeds: expected an array of numbers, found an integer"},
        BadFile{"Underflow", "[schedule]\nspeeds = [0, 1e-400]\nalpha = [0, 0.1]\n",
                "ac.toml:2:14: schedule.speeds[1] = 1e-400: underflows a double"},
        BadFile{"SpeedsAlone", "[schedule]\nspeeds = [0, 5]\n",
                "ac.toml:2:10: schedule.speeds needs schedule.alpha: a table is its two arrays "
                "together"},
        BadFile{"ThrustAlone", "[forward_thrust]\nthrust = [1, 2]\n",
                "ac.toml:2:10: forward_thrust.thrust needs forward_thrust.speeds: a table is its "
                "two arrays together"},
        BadFile{"CubicToo", "[schedule]\na2 = 0.001\nspeeds = [0, 5]\nalpha = [0, 0.1]\n",
                "ac.toml:4:9: schedule.alpha and schedule.a2 (at line 2, column 1) are both given: "
                "the table replaces schedule.a0 to a3; give one or the other"},
        BadFile{"HorizontalToo",
                "[forward_thrust]\nspeeds = [0, 5]\nthrust = [1, 2]\nhorizontal = 20\n",
                "ac.toml:3:10: forward_thrust.thrust and forward_thrust.horizontal (at line 4, "
                "column 1) are both given: the table replaces forward_thrust.horizontal and c0 "
                "to c2; give one or the other"},
        BadFile{"KnotKeyInAFile", "[schedule]\n\"alpha.0\" = 0.1\n",
                "ac.toml:2:1: schedule.alpha.0: a file gives a table's knots as its two arrays, "
                "schedule.speeds and schedule.alpha"}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Tables and knot keys from settings -----------------------------------------

struct BadSettings {
  const char* name;
  std::vector<std::string> settings;
  const char* message;
};

void PrintTo(const BadSettings& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public ::testing::TestWithParam<BadSettings> {};

TEST_P(RefusedSettings, NameTheKeysAndTheTablesLength) {
  const BadSettings& c = GetParam();
  Aircraft a = vtol::builtIn;
  try {
    applySettings(c.settings, a);
    FAIL() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

const std::string kSpeeds = "schedule.speeds=[0,5,10,15,20,25]";
const std::string kAlpha = "schedule.alpha=[-0.07,-0.06,-0.03,0,0.05,0.1]";

INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSettings,
    ::testing::Values(
        BadSettings{"KnotPastTheEnd", {kSpeeds, kAlpha, "schedule.alpha.6=0"},
                    "--set schedule.alpha.6=0: schedule.alpha.6: the angle table has 6 knots, "
                    "schedule.alpha.0 to schedule.alpha.5"},
        BadSettings{"KnotWithoutATable", {"forward_thrust.thrust.0=3"},
                    "--set forward_thrust.thrust.0=3: forward_thrust.thrust.0: the aircraft has no "
                    "thrust table (forward_thrust.speeds and forward_thrust.thrust)"},
        BadSettings{"KnotBeforeItsTable", {"schedule.alpha.0=0", kSpeeds, kAlpha},
                    "--set schedule.alpha.0=0: schedule.alpha.0: the aircraft has no angle table "
                    "(schedule.speeds and schedule.alpha)"},
        BadSettings{"KnotPastTheLargestTable", {"schedule.alpha.64=0"},
                    "--set schedule.alpha.64=0: unknown key 'schedule.alpha.64': the knot keys of "
                    "a table are schedule.alpha.0 to schedule.alpha.63 at most, one per knot"},
        BadSettings{"CubicAfterTable", {kSpeeds, kAlpha, "schedule.a0=0.1"},
                    "--set schedule.a0=0.1: schedule.alpha and schedule.a0 are both given: the "
                    "table replaces schedule.a0 to a3; give one or the other"},
        BadSettings{"CubicBeforeTable", {"schedule.a3=0", kSpeeds, kAlpha},
                    "--set schedule.speeds=[0,5,10,15,20,25]: schedule.alpha and schedule.a3 are "
                    "both given: the table replaces schedule.a0 to a3; give one or the other"},
        BadSettings{"OneArray", {"forward_thrust.thrust=[1,2]"},
                    "--set: forward_thrust.thrust needs forward_thrust.speeds: a table is its two "
                    "arrays together"},
        BadSettings{"Lengths", {kSpeeds, "schedule.alpha=[0,1]"},
                    "--set schedule.alpha=[0,1]: schedule.alpha has 2 values and schedule.speeds "
                    "6: a table's two arrays have the same length"},
        BadSettings{"Order", {"schedule.speeds=[0,5,4]", "schedule.alpha=[0,1,2]"},
                    "--set schedule.alpha=[0,1,2]: schedule.speeds[2] = 4: the speeds must be "
                    "strictly increasing, and schedule.speeds[1] = 5 comes before it"},
        BadSettings{"NotAList", {"schedule.speeds=0,5"},
                    "--set schedule.speeds=0,5: expected schedule.speeds=[V1,V2,...]"},
        BadSettings{"NotANumber", {"schedule.speeds=[0,x]"},
                    "--set schedule.speeds=[0,x]: 'x' is not a number"},
        BadSettings{"AboveTheIdeal", {"forward_thrust.figure_of_merit=1.01"},
                    "--set forward_thrust.figure_of_merit=1.01: forward_thrust.figure_of_merit "
                    "must be greater than 0 and at most 1"}),
    [](const auto& p) { return std::string(p.param.name); });

// A knot of a file's table, then a table in its place: the knot's value
// would be overwritten by the table's, so the table is refused, in either
// order of its two arrays and with one array given before the knot.
TEST(TableSettings, AKnotBeforeATableInItsPlaceIsRefused) {
  const std::string knot = "schedule.alpha.2=0.3";
  const std::vector<std::vector<std::string>> cases = {
      {knot, kSpeeds, kAlpha}, {knot, kAlpha, kSpeeds}, {kSpeeds, knot, kAlpha}};
  for (const auto& settings : cases) {
    Aircraft a = parseAircraft("[schedule]\nspeeds = [0, 5, 10]\nalpha = [0.1, 0.2, 0.3]\n", "ac.toml",
                               vtol::builtIn);
    try {
      applySettings(settings, a);
      ADD_FAILURE() << "accepted " << settings[0] << " " << settings[1];
    } catch (const InputError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("schedule.alpha.2 is given before the table schedule.alpha, which replaces "
                             "its knots: give the knot after the table"),
                std::string::npos)
          << message;
    }
  }
}

// A knot key sets its knot; the table of a file is replaced by a pair of
// settings; the settings apply in order.
TEST(TableSettings, SetKnotsAndReplaceTheFilesTable) {
  Aircraft a = parseAircraft("[schedule]\nspeeds = [0, 10]\nalpha = [0.1, 0.2]\n", "ac.toml",
                             vtol::builtIn);
  applySettings({"schedule.alpha.1=-0.5", "forward_thrust.speeds=[0,1,2]",
                 "forward_thrust.thrust=[3,2,1]", "forward_thrust.thrust.2=7"},
                a);
  EXPECT_EQ(a.schedule.table.count, 2);
  EXPECT_EQ(a.schedule.table.values[0], 0.1);
  EXPECT_EQ(a.schedule.table.values[1], -0.5);
  EXPECT_EQ(a.forwardThrust.table.count, 3);
  EXPECT_EQ(a.forwardThrust.table.values[2], 7.0);
  applySettings({"schedule.speeds=[1,2,3]", "schedule.alpha=[0,0,0.25]"}, a);
  EXPECT_EQ(a.schedule.table.count, 3);
  EXPECT_EQ(a.schedule.table.speeds[0], 1.0);
  EXPECT_EQ(a.schedule.table.values[2], 0.25);
}

// The keys of an aircraft: the knot keys of its tables, each once, after the
// other keys of its TOML table, and not the keys the tables replace; the
// built-in aircraft's are keys() itself.
TEST(KnotKeys, AreListedForTheTablesOfTheAircraftAlone) {
  std::vector<const Key*> plain;
  for (const Key& k : keys()) plain.push_back(&k);
  EXPECT_EQ(keysOf(vtol::builtIn), plain);
  Aircraft a = vtol::builtIn;
  a.schedule.table = table({0, 5, 10}, {0, 0.1, 0.2});
  a.forwardThrust.table = table({0, 20}, {30, 20});
  std::vector<std::string> names;
  for (const Key* k : keysOf(a)) names.push_back(k->fullName());
  const std::vector<std::string> expected{
      "air.density", "air.gravity", "airframe.mass", "airframe.wing_area", "rotors.count",
      "rotors.diameter", "rotors.power_factor", "forward_thrust.diameter",
      "forward_thrust.figure_of_merit", "forward_thrust.thrust.0", "forward_thrust.thrust.1",
      "schedule.alpha.0", "schedule.alpha.1", "schedule.alpha.2", "drag.c0", "drag.c1", "drag.c2",
      "lift.c0", "lift.c1", "run.step", "run.max_steps", "run.max_speed"};
  EXPECT_EQ(names, expected);
  for (const Key* k : keysOf(a)) {
    EXPECT_EQ(findKey(k->fullName()), k) << k->fullName();
    EXPECT_FALSE(keyProblem(*k, a)) << k->fullName();
  }
  // Names that only look like knots.
  for (const char* name : {"schedule.alpha.", "schedule.alpha.01", "schedule.alpha.-1",
                           "schedule.alpha.1x", "schedule.speeds.0", "schedule.alpha"}) {
    EXPECT_EQ(findKey(name), nullptr) << name;
  }
}

// --- The written file ----------------------------------------------------------

// A written aircraft with tables reads back as the same aircraft: the same
// keys, the same doubles and the same tables, over a base whose tables differ.
TEST(TablesFile, ReadsBackAsTheSameAircraft) {
  Aircraft a = vtol::builtIn;
  a.schedule.table = table({0, 0.1 + 0.2, 7.25, 1e3}, {-0.07, 1.0 / 3.0, 5e-324, -0.0});
  a.forwardThrust.table = table({-5, 1e-7}, {40, 2.5e300});
  a.forwardThrust.figureOfMerit = 0.7;
  Aircraft base = vtol::builtIn;
  base.schedule.table = table({0, 1}, {2, 3});
  const Aircraft back = parseAircraft(aircraftToml(a), "written.toml", base);
  ASSERT_EQ(keysOf(back), keysOf(a));
  for (const Key* k : keysOf(a)) EXPECT_EQ(bits(k->get(back)), bits(k->get(a))) << k->fullName();
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    const Aircraft::Table& x = tableOf(back, kind);
    const Aircraft::Table& y = tableOf(a, kind);
    ASSERT_EQ(x.count, y.count);
    for (int i = 0; i < y.count; ++i) {
      EXPECT_EQ(bits(x.speeds[i]), bits(y.speeds[i]));
      EXPECT_EQ(bits(x.values[i]), bits(y.values[i]));
    }
  }
}

}  // namespace
