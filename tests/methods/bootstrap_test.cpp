// The bootstrap by counts against the bootstrap as its definition reads,
// and the columns of an analysis estimated together against each alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "methods/sensitivity.h"
#include "methods/splitmix.h"
#include "tests/methods/indices_support.h"

namespace {

using namespace vtol::study;
using vtol::test::bytesOf;
using vtol::test::ishigami;
using vtol::test::outputs;

// The bootstrap as its definition reads, by brute force: resample r's N draws
// from its own engine, each without bias, gathered in the order drawn and
// summed one by one in long double; the estimators on them, and the
// percentiles of the indices. The bootstrap by counts sums in another order,
// so it meets these within rounding.
Estimate gatheredBootstrap(const std::vector<double>& f, std::size_t d, std::uint64_t n,
                           std::uint64_t resamples, std::uint64_t seed) {
  Estimate e = estimateIndices(f, d, n, 0, 0, 1);
  std::vector<std::vector<double>> s1(d), st(d);
  for (std::uint64_t r = 0; r < resamples; ++r) {
    std::mt19937_64 engine(splitmix64(seed ^ splitmix64(r)));
    std::vector<std::size_t> drawn;
    while (drawn.size() < n) {
      const std::uint64_t x = engine();
      if (x >= (0 - n) % n) drawn.push_back(static_cast<std::size_t>(x % n));
    }
    const auto at = [&](std::size_t j, std::size_t k) { return static_cast<long double>(f[j * (d + 2) + k]); };
    long double sum = 0;
    for (const std::size_t j : drawn) sum += at(j, 0) + at(j, d + 1);
    const long double mean = sum / (2.0L * static_cast<long double>(n));
    long double squares = 0;
    for (const std::size_t j : drawn) {
      squares += (at(j, 0) - mean) * (at(j, 0) - mean) + (at(j, d + 1) - mean) * (at(j, d + 1) - mean);
    }
    const long double variance = squares / (2.0L * static_cast<long double>(n));
    for (std::size_t i = 0; i < d; ++i) {
      long double first = 0, total = 0;
      for (const std::size_t j : drawn) {
        const long double change = at(j, 1 + i) - at(j, 0);
        first += (at(j, d + 1) - mean) * change;
        total += change * change;
      }
      s1[i].push_back(static_cast<double>(first / static_cast<long double>(n) / variance));
      st[i].push_back(static_cast<double>(total / (2.0L * static_cast<long double>(n)) / variance));
    }
  }
  for (std::size_t i = 0; i < d; ++i) {
    std::sort(s1[i].begin(), s1[i].end());
    std::sort(st[i].begin(), st[i].end());
    e.keys[i].s1Low = percentileOf(s1[i], 0.025);
    e.keys[i].s1High = percentileOf(s1[i], 0.975);
    e.keys[i].stLow = percentileOf(st[i], 0.025);
    e.keys[i].stHigh = percentileOf(st[i], 0.975);
  }
  return e;
}

// N not a multiple of the sums' eight parts too, and one key or three.
TEST(Saltelli, TheBootstrapsIntervalsAreThoseOfItsDrawsGathered) {
  struct Case {
    std::size_t d;
    std::uint64_t n, resamples, seed;
  };
  const auto linear = [](const double* u) { return 3 * u[0] + u[0] * u[0]; };
  for (const Case c : {Case{3, 1024, 200, 0}, Case{3, 37, 100, 9}, Case{1, 250, 300, 4}}) {
    const std::vector<double> f = c.d == 3 ? outputs(3, c.n, ishigami) : outputs(1, c.n, linear);
    const Estimate counted = estimateIndices(f, c.d, c.n, c.resamples, c.seed, 3);
    const Estimate gathered = gatheredBootstrap(f, c.d, c.n, c.resamples, c.seed);
    ASSERT_EQ(counted.noIntervals, NoIntervals::none) << c.n;
    ASSERT_EQ(counted.keys.size(), c.d);
    for (std::size_t i = 0; i < c.d; ++i) {
      const KeyIndices& k = counted.keys[i];
      const KeyIndices& g = gathered.keys[i];
      for (const auto& [got, want] : {std::pair{k.s1Low, g.s1Low}, {k.s1High, g.s1High},
                                      {k.stLow, g.stLow}, {k.stHigh, g.stHigh}}) {
        EXPECT_NEAR(got, want, 1e-12) << "n " << c.n << ", key " << i;
      }
    }
  }
}

// Columns estimated together, as an analysis does, give each the bytes it
// has alone: with a column that does not vary and one whose variance
// overflows among them, which have no resamples.
TEST(Saltelli, ColumnsTogetherHaveTheBytesOfEachAlone) {
  const std::uint64_t n = 300;
  const std::vector<std::vector<double>> columns = {
      outputs(3, n, ishigami), outputs(3, n, [](const double*) { return 2.5; }),
      outputs(3, n, [](const double* u) { return u[1] - u[2] * u[0]; }),
      outputs(3, n, [](const double* u) { return 1e300 * (1 + u[0]); })};
  for (const std::uint64_t resamples : {0u, 150u}) {
    const std::vector<Estimate> together = estimateIndices(columns, 3, n, resamples, 2, 4);
    ASSERT_EQ(together.size(), columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Estimate alone = estimateIndices(columns[c], 3, n, resamples, 2, 1);
      EXPECT_EQ(bytesOf(together[c]), bytesOf(alone)) << "column " << c;
      EXPECT_EQ(together[c].noIntervals, alone.noIntervals) << "column " << c;
      EXPECT_EQ(together[c].overflow, alone.overflow) << "column " << c;
    }
    EXPECT_TRUE(together[1].keys.empty());
    EXPECT_TRUE(together[3].overflow);
  }
}

}  // namespace
