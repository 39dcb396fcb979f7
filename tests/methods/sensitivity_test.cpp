// Sobol' indices: Saltelli's design, the estimators and their intervals on a
// function with known indices, and on the flight model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "designs/batch.h"
#include "designs/sample.h"
#include "designs/workers.h"
#include "methods/sensitivity.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/simulate.h"
#include "tests/methods/indices_support.h"

namespace {

using namespace vtol::study;
using vtol::test::bytesOf;
using vtol::test::ishigami;
using vtol::test::kPi;
using vtol::test::outputs;

// The threads of this process, as /proc lists them.
std::size_t threadsNow() {
  std::size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// The refusal with the input it names, "INPUT = VALUE: " or "INPUT: ",
// before its message, so that a table shows which input each is about.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const InputError& e) {
    if (e.input.empty()) return e.what();
    return e.input + (e.value ? " = " + *e.value : std::string()) + ": " + e.what();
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
  // Fewer resamples than threads too, where some parts would be empty or
  // the last one short, and resample 0 or the last one could be skipped.
  for (const std::uint64_t resamples : {1u, 2u, 5u, 200u}) {
    const std::string one = bytesOf(estimateIndices(f, 3, n, resamples, 5, 1));
    for (const unsigned threads : {2u, 3u, 7u, 64u, kMaxThreads}) {
      EXPECT_EQ(bytesOf(estimateIndices(f, 3, n, resamples, 5, threads)), one)
          << resamples << " resamples, " << threads << " threads";
    }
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

// One key, four points: A = 1 2 3 4, AB = 2 2 5 2, B = 0 4 1 3. The mean of
// A and B is 9/4 and their variance (over 2N, NumPy's var with ddof=0) 31/16;
// S1 = (1/N) sum (B - mean)(AB - A) / V = -25/31, and ST =
// (1/2N) sum (AB - A)^2 / V = 18/31. Without the centring S1 would be -16/31,
// and a variance over 2N - 1 would be 31/14.
TEST(Saltelli, ASmallCaseExactly) {
  const std::vector<double> f = {1, 2, 0, 2, 2, 4, 3, 5, 1, 4, 2, 3};
  const Estimate e = estimateIndices(f, 1, 4, 0, 0, 1);
  EXPECT_EQ(e.mean, 9.0 / 4);
  EXPECT_EQ(e.variance, 31.0 / 16);
  ASSERT_EQ(e.keys.size(), 1u);
  EXPECT_DOUBLE_EQ(e.keys[0].s1, -25.0 / 31);
  EXPECT_DOUBLE_EQ(e.keys[0].st, 18.0 / 31);
  EXPECT_EQ(e.noIntervals, NoIntervals::notAsked);
}

// The replicates' one-pass sums give the same small case: two replicates,
// each the four points above, so each replicate's S1 is -25/31 and ST 18/31,
// their mean the same, and their intervals of no width; a third replicate
// of the points plus 10 moves the mean and the variance alone.
TEST(Replicates, TheSmallCaseExactly) {
  const std::vector<double> four = {1, 2, 0, 2, 2, 4, 3, 5, 1, 4, 2, 3};
  std::vector<double> f = four;
  f.insert(f.end(), four.begin(), four.end());
  const Estimate e = estimateFromReplicates(f, 1, 8, 2);
  EXPECT_DOUBLE_EQ(e.mean, 9.0 / 4);
  EXPECT_DOUBLE_EQ(e.variance, 31.0 / 16);
  ASSERT_EQ(e.keys.size(), 1u);
  EXPECT_DOUBLE_EQ(e.keys[0].s1, -25.0 / 31);
  EXPECT_DOUBLE_EQ(e.keys[0].st, 18.0 / 31);
  EXPECT_DOUBLE_EQ(e.keys[0].s1Low, -25.0 / 31);
  EXPECT_TRUE(e.keys[0].s1Degenerate);
  std::vector<double> moved = f;
  for (const double v : four) moved.push_back(v + 10);
  // The third replicate's mean is 9/4 + 10; its variance 31/16. The pooled
  // variance adds the spread of the three means: (2 (10/3)^2 + (20/3)^2) / 3.
  const Estimate m = estimateFromReplicates(moved, 1, 12, 3);
  EXPECT_DOUBLE_EQ(m.mean, 9.0 / 4 + 10.0 / 3);
  EXPECT_DOUBLE_EQ(m.variance, 31.0 / 16 + (2 * 100.0 / 9 + 400.0 / 9) / 3);
  ASSERT_EQ(m.keys.size(), 1u);
  EXPECT_DOUBLE_EQ(m.keys[0].s1, -25.0 / 31);
  EXPECT_DOUBLE_EQ(m.keys[0].st, 18.0 / 31);
}

// The variance is that of the 2N values of A and B about their mean, divided
// by 2N, as NumPy's var(ddof=0), computed here in two passes over them.
TEST(Saltelli, TheVarianceIsThatOfAAndBDividedBy2N) {
  for (const std::uint64_t n : {std::uint64_t{2}, std::uint64_t{5}, std::uint64_t{64}}) {
    const std::vector<double> f = outputs(3, n, ishigami);
    std::vector<double> ab;
    for (std::size_t j = 0; j < n; ++j) {
      ab.push_back(f[j * 5]);
      ab.push_back(f[j * 5 + 4]);
    }
    double mean = 0;
    for (const double v : ab) mean += v;
    mean /= static_cast<double>(ab.size());
    double var = 0;
    for (const double v : ab) var += (v - mean) * (v - mean);
    var /= static_cast<double>(ab.size());
    const Estimate e = estimateIndices(f, 3, n, 0, 0, 1);
    EXPECT_NEAR(e.mean, mean, 1e-12 * std::abs(mean)) << "n " << n;
    EXPECT_NEAR(e.variance, var, 1e-12 * var) << "n " << n;
  }
}

// A constant added to the output changes no index and no interval: the
// estimators centre the outputs on their mean.
TEST(Saltelli, AConstantAddedToTheOutputChangesNoIndexNorInterval) {
  const std::uint64_t n = 512;
  const auto shifted = [](const double* u) { return ishigami(u) + 1000; };
  const struct {
    Estimate plain, moved;
  } cases[] = {
      {estimateIndices(outputs(3, n, ishigami), 3, n, 200, 1, 2),
       estimateIndices(outputs(3, n, shifted), 3, n, 200, 1, 2)},
      {estimateFromReplicates(outputs(3, n, ishigami, 8, 1), 3, n, 8),
       estimateFromReplicates(outputs(3, n, shifted, 8, 1), 3, n, 8)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.plain.keys.size(), 3u);
    ASSERT_EQ(c.moved.keys.size(), 3u);
    EXPECT_NEAR(c.moved.mean, c.plain.mean + 1000, 1e-9);
    for (std::size_t i = 0; i < 3; ++i) {
      const KeyIndices& a = c.plain.keys[i];
      const KeyIndices& b = c.moved.keys[i];
      EXPECT_NEAR(b.s1, a.s1, 1e-9) << "x" << i + 1;
      EXPECT_NEAR(b.st, a.st, 1e-9) << "x" << i + 1;
      EXPECT_NEAR(b.s1Low, a.s1Low, 1e-9) << "x" << i + 1;
      EXPECT_NEAR(b.s1High, a.s1High, 1e-9) << "x" << i + 1;
      EXPECT_NEAR(b.stLow, a.stLow, 1e-9) << "x" << i + 1;
      EXPECT_NEAR(b.stHigh, a.stHigh, 1e-9) << "x" << i + 1;
    }
  }
}

// NumPy's percentile: numpy.percentile([1, 2, 3, 4], [0, 2.5, 50, 97.5, 100])
// is 1, 1.075, 2.5, 3.925, 4.
TEST(Saltelli, PercentilesAreNumPysLinearOnes) {
  const std::vector<double> four = {1, 2, 3, 4};
  const struct {
    double p, value;
  } cases[] = {{0, 1}, {0.025, 1.075}, {0.5, 2.5}, {0.975, 3.925}, {1, 4}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(percentileOf(four, c.p), c.value) << c.p;
  EXPECT_EQ(percentileOf({7}, 0.025), 7);
  EXPECT_EQ(percentileOf({7}, 0.975), 7);
}

// Of 32 points only the last changes with the key, so ST rests on it alone:
// the resamples that draw it (about 64 % of them) give ST > 0, the others 0.
TEST(Saltelli, TheBootstrapDrawsEveryPointTheLastOneToo) {
  const std::size_t n = 32;
  std::vector<double> f;
  for (std::size_t j = 0; j < n; ++j) {
    const double a = static_cast<double>(j % 5);
    f.insert(f.end(), {a, j == n - 1 ? a + 3 : a, static_cast<double>(j % 3)});
  }
  const Estimate e = estimateIndices(f, 1, n, 400, 0, 2);
  ASSERT_EQ(e.keys.size(), 1u);
  EXPECT_GT(e.keys[0].st, 0);
  EXPECT_EQ(e.keys[0].stLow, 0);
  EXPECT_GT(e.keys[0].stHigh, e.keys[0].st);
  EXPECT_EQ(e.noIntervals, NoIntervals::none);
}

// Only the first of 32 points varies at all, so a resample without it (about
// 36 % of them) has outputs all of one value and no index: the intervals are
// left out, with that count, not made of the other resamples.
TEST(Saltelli, ResamplesAllOfOneValueLeaveNoIntervalsAndAreCounted) {
  const std::size_t n = 32;
  std::vector<double> f;
  for (std::size_t j = 0; j < n; ++j) f.insert(f.end(), {1, 1, j == 0 ? 2.0 : 1.0});
  const Estimate e = estimateIndices(f, 1, n, 200, 0, 3);
  ASSERT_EQ(e.keys.size(), 1u);
  EXPECT_EQ(e.noIntervals, NoIntervals::flatResample);
  EXPECT_GT(e.flat, 40u);
  EXPECT_LT(e.flat, 110u);
  EXPECT_TRUE(std::isnan(e.keys[0].s1Low));
  EXPECT_TRUE(std::isnan(e.keys[0].stHigh));
}

// Outputs near the largest double: their squares pass it, and the column has
// no indices, for that reason; no NaN is passed off as an index.
TEST(Saltelli, AVarianceThatOverflowsIsSaidSo) {
  const auto huge = [](const double* u) { return 1e300 * (1 + u[0]); };
  for (const Estimate& e : {estimateIndices(outputs(2, 64, huge), 2, 64, 50, 0, 1),
                            estimateFromReplicates(outputs(2, 256, huge, 8), 2, 256, 8)}) {
    EXPECT_TRUE(e.overflow);
    EXPECT_TRUE(e.keys.empty());
  }
  const Estimate fine = estimateIndices(outputs(3, 64, ishigami), 3, 64, 0, 0, 1);
  EXPECT_FALSE(fine.overflow);
}

// Each replicate is a scrambled Sobol' net: in every dimension its m points
// lie one in each of the m equal slices of [0, 1), and replicates differ.
TEST(Replicates, EachIsAScrambledNetOfItsOwn) {
  const std::size_t d = 3;
  const std::uint64_t m = 64, r = 4;
  SaltelliPoints points(d, m * r, r, 5);
  std::vector<double> rows(points.rows() * d);
  ASSERT_EQ(points.next(points.rows(), rows.data()), points.rows());
  std::vector<double> firstA;
  for (std::uint64_t q = 0; q < r; ++q) {
    // A's columns and B's, 2d dimensions in all.
    for (std::size_t dim = 0; dim < 2 * d; ++dim) {
      std::vector<int> slices(m, 0);
      for (std::uint64_t j = 0; j < m; ++j) {
        const std::size_t row = static_cast<std::size_t>((q * m + j) * (d + 2)) +
                                (dim < d ? 0 : d + 1);
        const double u = rows[row * d + dim % d];
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ++slices[static_cast<std::size_t>(u * static_cast<double>(m))];
      }
      EXPECT_EQ(std::count(slices.begin(), slices.end(), 1), static_cast<long>(m))
          << "replicate " << q << ", dimension " << dim;
    }
    const double a = rows[static_cast<std::size_t>(q * m * (d + 2)) * d];
    EXPECT_EQ(std::find(firstA.begin(), firstA.end(), a), firstA.end()) << "replicate " << q;
    firstA.push_back(a);
  }
  SaltelliPoints again(d, m * r, r, 5), other(d, m * r, r, 6);
  std::vector<double> same(rows.size()), differ(rows.size());
  again.next(again.rows(), same.data());
  other.next(other.rows(), differ.data());
  EXPECT_EQ(same, rows);
  EXPECT_NE(differ, rows);
}

// The 95 % t-intervals of 8 replicates hold Ishigami's true indices in about
// 95 % of seeds: 150 seeds of 8 replicates of 256 points, 6 indices each.
// A bootstrap of the unscrambled design, about 35 times too wide, would hold
// them every time; intervals that ignore the spread would hold few. Their
// half-widths follow the error: t(0.975, 7) = 2.36 times the replicates'
// standard error, whose root mean square is the error's.
TEST(Replicates, IntervalsHoldTheTruthInAbout95PercentOfSeeds) {
  const double s1[] = {0.3139, 0.4424, 0.0};
  const double st[] = {0.5576, 0.4424, 0.2437};
  const std::uint64_t r = 8, n = 8 * 256;
  int held = 0, all = 0;
  double halfWidths = 0, squaredErrors = 0;
  for (std::uint64_t seed = 0; seed < 150; ++seed) {
    const Estimate e = estimateFromReplicates(outputs(3, n, ishigami, r, seed), 3, n, r);
    ASSERT_EQ(e.keys.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const KeyIndices& k = e.keys[i];
      held += (k.s1Low <= s1[i] && s1[i] <= k.s1High) + (k.stLow <= st[i] && st[i] <= k.stHigh);
      all += 2;
      halfWidths += (k.s1High - k.s1Low) / 2 + (k.stHigh - k.stLow) / 2;
      squaredErrors += (k.s1 - s1[i]) * (k.s1 - s1[i]) + (k.st - st[i]) * (k.st - st[i]);
    }
  }
  const double coverage = static_cast<double>(held) / all;
  EXPECT_GT(coverage, 0.90) << held << " of " << all;
  EXPECT_LT(coverage, 0.985) << held << " of " << all;
  const double ratio = (halfWidths / all) / std::sqrt(squaredErrors / all);
  EXPECT_GT(ratio, 1.5);
  EXPECT_LT(ratio, 3.5);
}

// With no effect at all, every replicate gives 0: an interval of no width,
// flagged as such.
TEST(Replicates, AnIntervalOfNoWidthIsFlagged) {
  const std::uint64_t n = 256;
  const Estimate e = estimateFromReplicates(
      outputs(2, n, [](const double* u) { return std::sin(6 * u[0]); }, 8), 2, n, 8);
  ASSERT_EQ(e.keys.size(), 2u);
  EXPECT_FALSE(e.keys[0].s1Degenerate);
  EXPECT_FALSE(e.keys[0].stDegenerate);
  EXPECT_TRUE(e.keys[1].s1Degenerate);
  EXPECT_TRUE(e.keys[1].stDegenerate);
  EXPECT_EQ(e.keys[1].st, 0);
  EXPECT_NE(keyNote(e.keys[1]).find("S1 and ST has no width"), std::string::npos);
  EXPECT_EQ(keyNote(e.keys[0]), "");
}

// A replicate whose outputs are all one value has no indices: the estimate
// is then all the points', and the intervals are left out, naming it.
TEST(Replicates, AFlatReplicateLeavesNoIntervals) {
  const std::uint64_t n = 8 * 32;
  std::vector<double> f = outputs(1, n, [](const double* u) { return u[0]; }, 8);
  for (std::size_t j = 2 * 32 * 3; j < 3 * 32 * 3; ++j) f[j] = 0.5;  // replicate 3
  const Estimate e = estimateFromReplicates(f, 1, n, 8);
  ASSERT_EQ(e.keys.size(), 1u);
  EXPECT_EQ(e.noIntervals, NoIntervals::flatReplicate);
  EXPECT_EQ(e.flat, 2u);
  EXPECT_TRUE(std::isfinite(e.keys[0].s1));
  EXPECT_TRUE(std::isnan(e.keys[0].s1Low));
}

// The most threads a caller may ask for start no more workers than the
// process may run on.
TEST(Saltelli, TheBootstrapStartsNoMoreThreadsThanCores) {
  const std::uint64_t n = 4096;
  const std::vector<double> f = outputs(3, n, ishigami);
  const std::size_t before = threadsNow();
  std::size_t during = 0;
  EXPECT_THROW(estimateIndices(f, 3, n, 100000, 0, kMaxThreads,
                               [&] {
                                 during = threadsNow();
                                 return false;
                               }),
               Cancelled);
  EXPECT_GT(during, before);
  EXPECT_LE(during, before + availableCores());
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

// A request with intervals from the bootstrap, or from replicates when given.
SensitivityRequest request(std::vector<std::string> vary, std::uint64_t n,
                           std::vector<std::string> columns, unsigned threads,
                           std::uint64_t replicates = 0) {
  SensitivityRequest r;
  for (const std::string& v : vary) r.ranges.push_back(parseRange(v));
  r.samples = n;
  for (const std::string& c : columns) r.columns.push_back(findResultColumn(c));
  r.threads = threads;
  r.replicates = replicates;
  r.bootstrap = replicates > 0 ? 0 : 300;
  return r;
}

// The wing and the horizontal thrust alone set the acceleration, so the
// rotors' size changes the energy but not the time the lift takes the weight.
TEST(Sensitivity, TransitionTimeDependsOnTheMassAlone) {
  const auto result = runSensitivity(
      vtol::builtIn,
      request({"airframe.mass=20:30", "rotors.diameter=0.4:0.6"}, 1024,
              {"transition_time", "transition_energy"}, 2, 8));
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
  EXPECT_TRUE(diameter.stDegenerate);
  EXPECT_FALSE(mass.stDegenerate);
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
  // They met the step limit, and a note says so and what to raise.
  EXPECT_EQ(time.missingBy[static_cast<std::size_t>(Outcome::StepLimit)], time.missing);
  EXPECT_EQ(columnNote(time, result->runs, vtol::builtIn),
            "transition_time: " + std::to_string(time.missing) + " of " +
                std::to_string(result->runs) + " designs have no value (step_limit " +
                std::to_string(time.missing) +
                "); so its indices are not computed: raise run.max_steps (now 600) or narrow the "
                "ranges of the varied keys until every design has one");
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
      request({"forward_thrust.horizontal=-300:30", "airframe.mass=20:30"}, 32,
              {"peak_power", "energy", "alpha_max"}, 2);
  std::uint64_t left = 0;
  {
    SaltelliPoints points(2, 32);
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
      {{}, 16, "vary: no key given: an analysis needs a key"},
      {{"airframe.mass=20:30", "airframe.mass=normal:25:1"}, 16,
       "vary: airframe.mass is varied twice"},
      {{"airframe.mass=20:30"}, 31,
       "samples = 31: N must be at least 32: with fewer, an index's estimate and its interval "
       "mean nothing"},
      {{"airframe.mass=20:30"}, std::uint64_t{1} << 32,
       "samples = 4294967296: N must be at most 4294967295, as a resample keeps 4 bytes per point"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(refusal([&] { checkRequest(request(b.vary, b.n, {"peak_power"}, 1)); }), b.message);
  }
  EXPECT_EQ(refusal([] { checkRequest(request({"airframe.mass=20:30"}, 32, {"peak_power"}, 1)); }),
            "(accepted)");
  const struct {
    std::uint64_t n, replicates;
    std::string message;
  } replicated[] = {
      {2, 8,
       "samples = 2: each of the 8 replicates would hold 0 points, and an estimate needs 32 (N at "
       "least 256): with fewer, an index's estimate and its interval mean nothing"},
      {248, 8,
       "samples = 248: each of the 8 replicates would hold 31 points, and an estimate needs 32 (N "
       "at least 256): with fewer, an index's estimate and its interval mean nothing"},
      {260, 8, "samples = 260: N must be a multiple of the 8 replicates, each of N / 8 points"},
      {256, 1, "replicates 1: expected from 2 (a spread needs two) to 1000"},
      {256, 8, "(accepted)"},
      {64, 2, "(accepted)"},
  };
  for (const auto& b : replicated) {
    EXPECT_EQ(refusal([&] {
                checkRequest(request({"airframe.mass=20:30"}, b.n, {"peak_power"}, 1, b.replicates));
              }),
              b.message);
  }
  SensitivityRequest both = request({"airframe.mass=20:30"}, 256, {"peak_power"}, 1, 8);
  both.bootstrap = 100;
  EXPECT_EQ(refusal([&] { checkRequest(both); }),
            "the intervals come from replicates or from bootstrap resamples, not both");
  EXPECT_EQ(refusal([] { checkRequest(request({"airframe.mass=20:30"}, 32, {}, 1)); }),
            "columns: no column given");
}

// What does not fit in the memory left is refused before any run, with both
// figures: with the bootstrap every output is kept, 2^28 points of one key
// and two columns 12.88 GB; replicates keep sums alone, whatever N.
TEST(Sensitivity, RefusesWhatDoesNotFitInMemory) {
  SensitivityRequest r = request({"airframe.mass=20:30"}, std::uint64_t{1} << 28,
                                 {"transition_time", "peak_power"}, 2);
  r.bootstrap = 0;
  EXPECT_EQ(memoryNeeded(r), 8 * (std::uint64_t{3} << 28) * 2);
  EXPECT_EQ(refusal([&] { checkMemory(r, memoryNeeded(r)); }), "(accepted)");
  EXPECT_EQ(refusal([&] { checkMemory(r, 2'000'000'000); }),
            "samples = 268435456: the analysis needs 12.88 GB of memory (8 bytes for each of 2 "
            "columns of 805306368 runs), and 2.00 GB is available: take a smaller N or fewer "
            "columns");
  SensitivityRequest replicated = r;
  replicated.replicates = 8;
  replicated.samples = 4294967288;
  EXPECT_LT(memoryNeeded(replicated), 10'000u);
  r.samples = 4294967295;
  const auto available = availableMemory();
  ASSERT_TRUE(available);
  EXPECT_NE(refusal([&] { runSensitivity(vtol::builtIn, r); }).find("GB is available"),
            std::string::npos);
}

// The runs' sums give what the stored outputs give, for any thread count:
// the analysis by replicates keeps no output.
TEST(Sensitivity, ReplicatesStreamTheNumbersOfTheStoredOutputs) {
  const SensitivityRequest r =
      request({"airframe.mass=normal:25:1", "rotors.diameter=0.4:0.6"}, 256,
              {"transition_energy", "peak_power"}, 3, 8);
  const auto result = runSensitivity(vtol::builtIn, r);
  ASSERT_TRUE(result);
  SaltelliPoints points(2, 256, 8, 0);
  std::vector<double> u(points.rows() * 2);
  points.next(points.rows(), u.data());
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<double> f;
    for (std::size_t row = 0; row < points.rows(); ++row) {
      vtol::Aircraft a = vtol::builtIn;
      r.ranges[0].key->set(a, r.ranges[0].value(u[2 * row]));
      r.ranges[1].key->set(a, r.ranges[1].value(u[2 * row + 1]));
      f.push_back(r.columns[c]->value(simulate(a)));
    }
    EXPECT_EQ(bytesOf(result->columns[c].estimate), bytesOf(estimateFromReplicates(f, 2, 256, 8)))
        << r.columns[c]->name;
  }
  const auto one = runSensitivity(vtol::builtIn, request({"airframe.mass=normal:25:1",
                                                          "rotors.diameter=0.4:0.6"},
                                                         256, {"transition_energy", "peak_power"},
                                                         1, 8));
  EXPECT_EQ(bytesOf(one->columns[0].estimate), bytesOf(result->columns[0].estimate));
}

TEST(Sensitivity, TakesColumnsByNameWithOrWithoutTheirUnits) {
  const auto columns = sensitivityColumns({"transition_time", "peak_power(W)"});
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0]->name, "transition_time");
  EXPECT_EQ(columns[1]->name, "peak_power");
  EXPECT_EQ(defaultSensitivityColumns().size(), 4u);
  EXPECT_TRUE(sensitivityColumns({}).empty());
  std::string known;
  for (const ResultColumn& c : resultColumns()) known += (known.empty() ? "" : ", ") + std::string(c.name);
  // The refusal names the input and the column; the first fault is named.
  const struct {
    std::vector<std::string> names;
    std::string reason;
  } bad[] = {
      {{"peak_power", "peak_power(W)"}, "peak_power is named twice"},
      {{"transition_time", "energi", "energi"}, "unknown column 'energi'; the result columns are " + known},
      {{""}, "unknown column ''; the result columns are " + known},
      {{"a\nb"}, "unknown column 'a\\x0ab'; the result columns are " + known},
      {{"peak_power", "peak_power", "x"}, "peak_power is named twice"},
  };
  for (const auto& b : bad) {
    try {
      sensitivityColumns(b.names);
      ADD_FAILURE() << "accepted " << b.reason;
    } catch (const InputError& e) {
      EXPECT_EQ(e.input, "columns");
      EXPECT_EQ(e.about, InputError::About::input);
      EXPECT_EQ(e.value, std::nullopt);
      EXPECT_EQ(std::string(e.what()), b.reason);
    }
  }
}

// A request's refusals about one value carry it apart from the reason, for
// each front end to word.
TEST(Sensitivity, NamesTheSamplesApartFromTheReason) {
  try {
    checkRequest(request({"airframe.mass=20:30"}, 31, {"peak_power"}, 1));
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.input, "samples");
    EXPECT_EQ(e.about, InputError::About::argument);
    EXPECT_EQ(e.value, "31");
    EXPECT_EQ(std::string(e.what()), "N must be at least 32: with fewer, an index's estimate and its interval "
                        "mean nothing");
  }
}

}  // namespace
