// Uncertain keys: the inverse CDFs of their distributions, through samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>

#include "designs/distribution.h"
#include "designs/sample.h"
#include "study/aircraft_file.h"
#include "study/keys.h"

namespace {

using namespace vtol::study;

// Every design of a one-key sample.
std::vector<double> values(const std::string& vary, Method method, std::uint64_t n,
                           std::uint64_t seed = 0) {
  const Sample sample = makeSample({method, n}, seed, {parseRange(vary)});
  Sampler sampler(sample, 0, n);
  std::vector<double> v(static_cast<std::size_t>(n));
  EXPECT_EQ(sampler.next(v.size(), v.data()), v.size());
  return v;
}

double meanOf(const std::vector<double>& v) {
  double sum = 0;
  for (const double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double sdOf(const std::vector<double>& v) {
  const double m = meanOf(v);
  double squares = 0;
  for (const double x : v) squares += (x - m) * (x - m);
  return std::sqrt(squares / static_cast<double>(v.size() - 1));
}

struct Moments {
  const char* vary;
  double mean;
  double sd;
};

// 2^16 masses: the mean and the standard deviation within their standard
// errors, sd / sqrt(n) and sd / sqrt(2 (n - 1)). Sobol' points and a Latin
// hypercube are stratified, and far closer; independent points hold within
// three standard errors.
TEST(Distribution, MeanAndSdOfTwoToTheSixteenMassesWithinTheirStandardErrors) {
  const std::uint64_t n = std::uint64_t{1} << 16;
  const Moments cases[] = {
      {"airframe.mass=normal:25:1", 25, 1},
      // The key's own mean and standard deviation, not its logarithm's.
      {"airframe.mass=lognormal:25:5", 25, 5},
      {"airframe.mass=triangular:20:22:30", 24, std::sqrt((400 + 484 + 900 - 440 - 600 - 660) / 18.0)},
  };
  for (const Moments& c : cases) {
    const double meanError = c.sd / std::sqrt(static_cast<double>(n));
    const double sdError = c.sd / std::sqrt(2.0 * static_cast<double>(n - 1));
    for (const auto& [method, within] :
         {std::pair{Method::sobol, 1.0}, std::pair{Method::lhs, 1.0}, std::pair{Method::random, 3.0}}) {
      const std::vector<double> v = values(c.vary, method, n, 4);
      EXPECT_NEAR(meanOf(v), c.mean, within * meanError) << c.vary << " method " << int(method);
      EXPECT_NEAR(sdOf(v), c.sd, within * sdError) << c.vary << " method " << int(method);
    }
  }
}

// Each of the n strata of probability holds one design of an n-design Latin
// hypercube, whatever the distribution.
TEST(Distribution, LatinHypercubeStrataInProbabilityHoldOnePointEach) {
  namespace bm = boost::math;
  const std::uint64_t n = 1000;
  const auto strataOf = [n](const std::vector<double>& v, const auto& cdf) {
    std::vector<int> held(static_cast<std::size_t>(n));
    for (const double x : v) ++held.at(static_cast<std::size_t>(std::floor(cdf(x) * n)));
    return held;
  };
  const std::vector<int> ones(static_cast<std::size_t>(n), 1);
  const bm::normal normal(25, 1);
  EXPECT_EQ(strataOf(values("airframe.mass=normal:25:1", Method::lhs, n, 9),
                     [&](double x) { return bm::cdf(normal, x); }),
            ones);
  // Truncated to [24, 27]: strata of the probability inside the ends.
  const double below = bm::cdf(normal, 24);
  const double inside = bm::cdf(normal, 27) - below;
  EXPECT_EQ(strataOf(values("airframe.mass=normal:25:1:24:27", Method::lhs, n, 9),
                     [&](double x) { return (bm::cdf(normal, x) - below) / inside; }),
            ones);
  const double s2 = std::log1p(0.04);
  const bm::lognormal lognormal(std::log(25.0) - s2 / 2, std::sqrt(s2));
  EXPECT_EQ(strataOf(values("airframe.mass=lognormal:25:5", Method::lhs, n, 9),
                     [&](double x) { return bm::cdf(lognormal, x); }),
            ones);
}

// What holds on every target, whatever its exp and log round to: values
// near the true quantiles, monotone in u, inside their ends, finite at the
// sample's extremes (a Sobol' sequence's origin among them).
TEST(Distribution, QuantilesAreNearTheTrueOnesMonotoneAndFinite) {
  const Distribution normal = parseDistribution(*findKey("lift.c0"), "normal:0:1", "");
  EXPECT_NEAR(normal.value(0.975), 1.959963984540054, 4e-15);
  EXPECT_NEAR(normal.value(0.5), 0.0, 1e-300);
  EXPECT_NEAR(normal.value(0.001), -3.090232306167813, 4e-15);
  EXPECT_TRUE(std::isfinite(normal.value(0)));
  EXPECT_EQ(normal.value(0), normal.least());
  EXPECT_NEAR(normal.least(), -8.20953615160139, 1e-12);
  EXPECT_EQ(normal.greatest(), -normal.least());

  const Distribution triangular =
      parseDistribution(*findKey("airframe.mass"), "triangular:20:22:30", "");
  // Below the mode, F(x) = (x - a)^2 / ((c - a)(b - a)).
  EXPECT_NEAR(triangular.value(0.1), 22.0 - 2.0 * (1 - std::sqrt(0.1 * 10 * 2 / 4.0)), 1e-12);
  EXPECT_NEAR(triangular.value(0.2), 22.0, 1e-12);

  for (const char* text : {"normal:25:3", "normal:25:3:24:24.5", "normal:25:3:40:41",
                           "lognormal:25:30", "lognormal:25:1:20:26", "triangular:20:30:30"}) {
    const Distribution d = parseDistribution(*findKey("airframe.mass"), text, "");
    double previous = d.value(0);
    for (int i = 1; i <= 4096; ++i) {
      const double u = i == 4096 ? 1 - 0x1p-53 : i / 4096.0;
      const double v = d.value(u);
      EXPECT_GE(v, previous) << text << " at u = " << u;
      previous = v;
    }
    EXPECT_EQ(previous, d.greatest()) << text;
    EXPECT_GT(d.least(), 0) << text;
    if (d.low) {
      EXPECT_GE(d.least(), *d.low) << text;
      EXPECT_LE(d.greatest(), *d.high) << text;
    }
  }
}

TEST(Distribution, AUniformIsTheSameRangeAsFromTo) {
  const Range uniform = parseRange("airframe.mass=uniform:20:30");
  const Range plain = parseRange("airframe.mass=20:30");
  EXPECT_FALSE(uniform.distribution);
  EXPECT_EQ(uniform.from, plain.from);
  EXPECT_EQ(uniform.to, plain.to);
  const Range normal = parseRange("airframe.mass=normal:25:1");
  ASSERT_TRUE(normal.distribution);
  EXPECT_EQ(normal.from, normal.distribution->least());
  EXPECT_EQ(normal.value(0.5), 25);
}

TEST(Distribution, ReadsOnlyItsOwnWordsAsDistributions) {
  EXPECT_TRUE(isDistribution("normal:25:1"));
  EXPECT_TRUE(isDistribution("weibull:1:2"));  // refused by name later
  EXPECT_FALSE(isDistribution("inf:5"));
  EXPECT_FALSE(isDistribution("nan:5"));
  EXPECT_FALSE(isDistribution("20:30"));
  EXPECT_FALSE(isDistribution("1e3:2e3"));
  EXPECT_FALSE(isDistribution("normal"));
}

}  // namespace
