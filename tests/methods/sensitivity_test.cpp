// Sobol' indices: Saltelli's design, the estimators and their intervals on a
// function with known indices, and on the flight model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "designs/sample.h"
#include "methods/sensitivity.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/simulate.h"

namespace {

using namespace vtol::study;

constexpr double kPi = 3.14159265358979323846;

// The outputs of f on every row of Saltelli's design over [0, 1)^d.
std::vector<double> outputs(std::size_t d, std::uint64_t n,
                            const std::function<double(const double*)>& f) {
  SaltelliPoints points(d, n);
  std::vector<double> u(d);
  std::vector<double> out;
  while (points.next(1, u.data()) == 1) out.push_back(f(u.data()));
  return out;
}

// Ishigami and Homma's function, a = 7, b = 0.1, over [-pi, pi]^3.
double ishigami(const double* u) {
  const double x1 = -kPi + 2 * kPi * u[0];
  const double x2 = -kPi + 2 * kPi * u[1];
  const double x3 = -kPi + 2 * kPi * u[2];
  return std::sin(x1) + 7 * std::sin(x2) * std::sin(x2) + 0.1 * std::pow(x3, 4) * std::sin(x1);
}

std::string bytesOf(const Estimate& e) {
  std::string b(reinterpret_cast<const char*>(&e.mean), sizeof e.mean);
  b.append(reinterpret_cast<const char*>(&e.variance), sizeof e.variance);
  for (const KeyIndices& k : e.keys) b.append(reinterpret_cast<const char*>(&k), sizeof k);
  return b;
}

std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const InputError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Saltelli, RowsAreAThenEachABThenB) {
  const std::size_t d = 3;
  SaltelliPoints points(d, 4);
  EXPECT_EQ(points.rows(), 4u * 5);
  // Points 4 to 7 of the sequence: past the first four, which hold the origin.
  UnitSampler sobol(Method::sobol, 2 * d, 8, 0, 4, 8);
  std::vector<double> point(2 * d), rows(5 * d);
  for (int j = 0; j < 4; ++j) {
    ASSERT_EQ(sobol.next(1, point.data()), 1u);
    ASSERT_EQ(points.next(5, rows.data()), 5u);
    for (std::size_t k = 0; k < d; ++k) {
      EXPECT_EQ(rows[k], point[k]) << "A, point " << j;
      EXPECT_EQ(rows[4 * d + k], point[d + k]) << "B, point " << j;
      for (std::size_t i = 0; i < d; ++i) {
        EXPECT_EQ(rows[(1 + i) * d + k], k == i ? point[d + k] : point[k])
            << "AB_" << i << ", point " << j;
      }
    }
  }
  EXPECT_EQ(points.next(5, rows.data()), 0u);
}

// No row of the design is the origin, whose keys would all sit at the lowest
// end of their ranges, or 8 standard deviations out in a normal key's tail.
TEST(Saltelli, NoRowIsTheSequencesOrigin) {
  for (const std::uint64_t n : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{64}}) {
    SaltelliPoints points(2, n);
    std::vector<double> rows(points.rows() * 2);
    ASSERT_EQ(points.next(points.rows(), rows.data()), points.rows());
    for (std::size_t r = 0; r < points.rows(); ++r) {
      EXPECT_FALSE(rows[2 * r] == 0.0 && rows[2 * r + 1] == 0.0) << "n " << n << ", row " << r;
    }
  }
}

// Analytic indices of Ishigami's function, a = 7, b = 0.1.
TEST(Saltelli, IshigamiIndicesWithinAHundredthAndInsideTheirIntervals) {
  const std::uint64_t n = std::uint64_t{1} << 14;
  const Estimate e = estimateIndices(outputs(3, n, ishigami), 3, n, 1000, 0, 2);
  const double s1[] = {0.3139, 0.4424, 0.0};
  const double st[] = {0.5576, 0.4424, 0.2437};
  ASSERT_EQ(e.keys.size(), 3u);
  // The mean of the function is a / 2 and its variance a^2/8 + b pi^4/5 +
  // b^2 pi^8/18 + 1/2.
  EXPECT_NEAR(e.mean, 3.5, 0.02);
  EXPECT_NEAR(e.variance, 49.0 / 8 + 0.1 * std::pow(kPi, 4) / 5 + 0.01 * std::pow(kPi, 8) / 18 + 0.5,
              0.05);
  for (std::size_t i = 0; i < 3; ++i) {
    const KeyIndices& k = e.keys[i];
    EXPECT_NEAR(k.s1, s1[i], 0.01) << "x" << i + 1;
    EXPECT_NEAR(k.st, st[i], 0.01) << "x" << i + 1;
    EXPECT_LE(k.s1Low, s1[i]) << "x" << i + 1;
    EXPECT_GE(k.s1High, s1[i]) << "x" << i + 1;
    EXPECT_LE(k.stLow, st[i]) << "x" << i + 1;
    EXPECT_GE(k.stHigh, st[i]) << "x" << i + 1;
    EXPECT_LT(k.s1High - k.s1Low, 0.1) << "x" << i + 1;
    EXPECT_LT(k.stHigh - k.stLow, 0.1) << "x" << i + 1;
  }
}

TEST(Saltelli, TheSameBytesForAnyThreadCountAndOtherBytesForAnotherSeed) {
  const std::uint64_t n = 512;
  const std::vector<double> f = outputs(3, n, ishigami);
  const std::string one = bytesOf(estimateIndices(f, 3, n, 200, 5, 1));
  for (const unsigned threads : {2u, 3u, 7u, 64u}) {
    EXPECT_EQ(bytesOf(estimateIndices(f, 3, n, 200, 5, threads)), one) << threads << " threads";
  }
  const Estimate other = estimateIndices(f, 3, n, 200, 6, 3);
  const Estimate same = estimateIndices(f, 3, n, 200, 5, 3);
  EXPECT_EQ(other.keys[0].s1, same.keys[0].s1);  // the estimate takes no seed
  EXPECT_NE(other.keys[0].s1Low, same.keys[0].s1Low);
}

TEST(Saltelli, AnOutputThatDoesNotVaryHasNoIndicesAndNoBootstrapNoIntervals) {
  // Values whose sum rounds (0.1, the built-in angle at rest in degrees), so
  // that a mean of the sum would leave a variance of rounding errors.
  for (const double value : {4.0, 0.1, -4.2398879902830693, 1e300}) {
    const Estimate flat = estimateIndices(
        outputs(2, 64, [value](const double*) { return value; }), 2, 64, 100, 0, 1);
    EXPECT_EQ(flat.mean, value);
    EXPECT_EQ(flat.variance, 0.0) << value;
    EXPECT_TRUE(flat.keys.empty()) << value;
  }

  const Estimate bare = estimateIndices(outputs(3, 64, ishigami), 3, 64, 0, 0, 1);
  ASSERT_EQ(bare.keys.size(), 3u);
  EXPECT_TRUE(std::isfinite(bare.keys[0].s1));
  EXPECT_TRUE(std::isnan(bare.keys[0].s1Low));
  EXPECT_TRUE(std::isnan(bare.keys[0].stHigh));
}

TEST(Saltelli, TheBootstrapStopsWhenAsked) {
  const std::uint64_t n = 4096;
  const std::vector<double> f = outputs(3, n, ishigami);
  int asked = 0;
  // 100,000 resamples would take seconds; the first question ends them.
  EXPECT_THROW(estimateIndices(f, 3, n, 100000, 0, 2, [&asked] { return ++asked > 1; }),
               Cancelled);
  EXPECT_EQ(asked, 1);
}

SensitivityRequest request(std::vector<std::string> vary, std::uint64_t n,
                           std::vector<std::string> columns, unsigned threads) {
  SensitivityRequest r;
  for (const std::string& v : vary) r.ranges.push_back(parseRange(v));
  r.samples = n;
  for (const std::string& c : columns) r.columns.push_back(findResultColumn(c));
  r.threads = threads;
  r.bootstrap = 300;
  return r;
}

// The wing and the horizontal thrust alone set the acceleration, so the
// rotors' size changes the energy but not the time the lift takes the weight.
TEST(Sensitivity, TransitionTimeDependsOnTheMassAlone) {
  const auto result = runSensitivity(
      vtol::builtIn,
      request({"airframe.mass=20:30", "rotors.diameter=0.4:0.6"}, 1024,
              {"transition_time", "transition_energy"}, 2));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->runs, 1024u * 4);
  ASSERT_EQ(result->columns.size(), 2u);
  const ColumnIndices& time = result->columns[0];
  EXPECT_EQ(time.missing, 0u);
  ASSERT_EQ(time.estimate.keys.size(), 2u);
  const KeyIndices& mass = time.estimate.keys[0];
  const KeyIndices& diameter = time.estimate.keys[1];
  EXPECT_NEAR(mass.s1, 1, 0.02);
  EXPECT_NEAR(mass.st, 1, 0.02);
  EXPECT_LE(mass.s1Low, 1);
  EXPECT_GE(mass.stHigh, 1);
  EXPECT_EQ(diameter.st, 0);
  EXPECT_EQ(diameter.s1, 0);
  EXPECT_LE(diameter.s1Low, 0);
  EXPECT_GE(diameter.s1High, 0);
  // The energy depends on both.
  const KeyIndices& energyDiameter = result->columns[1].estimate.keys[1];
  EXPECT_GT(energyDiameter.st, 0.1);
}

TEST(Sensitivity, TheSameBytesForAnyThreadCount) {
  const auto run = [](unsigned threads) {
    auto r = runSensitivity(
        vtol::builtIn,
        request({"airframe.mass=normal:25:1", "rotors.diameter=triangular:0.4:0.45:0.6",
                 "lift.c1=5.5:6.5"},
                64, {"transition_energy", "peak_power"}, threads));
    std::string b;
    for (const ColumnIndices& c : r->columns) b += bytesOf(c.estimate);
    return b;
  };
  const std::string one = run(1);
  EXPECT_EQ(run(3), one);
  EXPECT_EQ(run(8), one);
}

TEST(Sensitivity, AColumnThatSomeDesignsLackIsCountedAndNotEstimated) {
  // Past about 35 kg the run meets its step limit before the transition.
  const auto result = runSensitivity(
      vtol::builtIn,
      request({"airframe.mass=20:45", "rotors.diameter=0.4:0.6"}, 64,
              {"transition_time", "peak_power"}, 2));
  ASSERT_TRUE(result);
  const ColumnIndices& time = result->columns[0];
  EXPECT_GT(time.missing, 0u);
  EXPECT_LT(time.missing, result->runs);
  EXPECT_TRUE(time.estimate.keys.empty());
  EXPECT_TRUE(std::isnan(time.estimate.mean));
  EXPECT_EQ(result->columns[1].missing, 0u);
  EXPECT_EQ(result->columns[1].estimate.keys.size(), 2u);
}

// A run that diverged or reversed has left the model: no column takes its
// values, not even those it has without a transition, each of them counted
// as missing once per such run.
TEST(Sensitivity, ARunThatLeftTheModelHasNoValueInAnyColumn) {
  const SensitivityRequest r =
      request({"forward_thrust.horizontal=-300:30", "airframe.mass=20:30"}, 16,
              {"peak_power", "energy", "alpha_max"}, 2);
  std::uint64_t left = 0;
  {
    SaltelliPoints points(2, 16);
    std::vector<double> u(points.rows() * 2);
    points.next(points.rows(), u.data());
    for (std::size_t row = 0; row < points.rows(); ++row) {
      vtol::Aircraft a = vtol::builtIn;
      r.ranges[0].key->set(a, r.ranges[0].value(u[2 * row]));
      r.ranges[1].key->set(a, r.ranges[1].value(u[2 * row + 1]));
      const Outcome o = simulate(a).outcome;
      if (o == Outcome::Diverged || o == Outcome::Reversed) ++left;
    }
  }
  ASSERT_GT(left, 0u);
  const auto result = runSensitivity(vtol::builtIn, r);
  ASSERT_TRUE(result);
  for (const ColumnIndices& c : result->columns) {
    EXPECT_EQ(c.missing, left) << c.column->name;
    EXPECT_TRUE(c.estimate.keys.empty()) << c.column->name;
  }
}

TEST(Sensitivity, StopsWhenAskedAndGivesNothing) {
  int asked = 0;
  const auto result = runSensitivity(
      vtol::builtIn, request({"airframe.mass=20:30"}, 4096, {"transition_time"}, 2),
      [&asked] { return ++asked < 2; });
  EXPECT_FALSE(result);
}

TEST(Sensitivity, RefusesARequestOutOfBounds) {
  const struct {
    std::vector<std::string> vary;
    std::uint64_t n;
    std::string message;
  } bad[] = {
      {{}, 16, "no --vary KEY=RANGE|DISTRIBUTION: an analysis needs a key"},
      {{"airframe.mass=20:30", "airframe.mass=normal:25:1"}, 16,
       "--vary: airframe.mass is varied twice"},
      {{"airframe.mass=20:30"}, 1, "--samples: N must be at least 2"},
      {{"airframe.mass=20:30"}, std::uint64_t{1} << 32,
       "--samples 4294967296: N must be at most 4294967295, as a resample keeps 4 bytes per point"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(refusal([&] { checkRequest(request(b.vary, b.n, {"peak_power"}, 1)); }), b.message);
  }
  EXPECT_EQ(refusal([] { checkRequest(request({"airframe.mass=20:30"}, 16, {}, 1)); }),
            "--columns: no column given");
}

TEST(Sensitivity, ReadsColumnsByNameWithOrWithoutTheirUnits) {
  const auto columns = parseColumns("transition_time,peak_power(W)");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0]->name, "transition_time");
  EXPECT_EQ(columns[1]->name, "peak_power");
  EXPECT_EQ(defaultSensitivityColumns().size(), 4u);
  EXPECT_EQ(refusal([] { parseColumns("peak_power,peak_power"); }),
            "--columns peak_power,peak_power: peak_power is named twice");
  const std::string unknown = refusal([] { parseColumns("transition_time,energi"); });
  EXPECT_EQ(unknown.rfind("--columns transition_time,energi: unknown column 'energi'; the result "
                          "columns are time, speed,",
                          0),
            0u)
      << unknown;
  EXPECT_EQ(refusal([] { parseColumns(""); }).rfind("--columns : unknown column ''", 0), 0u);
}

}  // namespace
