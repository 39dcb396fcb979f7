// Uncertain keys: the inverse CDFs of their distributions, through samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/triangular.hpp>
#include <boost/math/special_functions/erf.hpp>

#include "cli/arguments.h"
#include "designs/distribution.h"
#include "designs/sample.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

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

// The distribution of key=text, as --vary reads it.
Distribution distributionOf(const std::string& key, const std::string& text) {
  return *parseRange(key + "=" + text).distribution;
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
  const Distribution normal = distributionOf("lift.c0", "normal:0:1");
  EXPECT_NEAR(normal.value(0.975), 1.959963984540054, 4e-15);
  EXPECT_NEAR(normal.value(0.5), 0.0, 1e-300);
  EXPECT_NEAR(normal.value(0.001), -3.090232306167813, 4e-15);
  EXPECT_TRUE(std::isfinite(normal.value(0)));
  EXPECT_EQ(normal.value(0), normal.least());
  EXPECT_NEAR(normal.least(), -8.20953615160139, 1e-12);
  EXPECT_EQ(normal.greatest(), -normal.least());

  const Distribution triangular =
      distributionOf("airframe.mass", "triangular:20:22:30");
  // Below the mode, F(x) = (x - a)^2 / ((c - a)(b - a)).
  EXPECT_NEAR(triangular.value(0.1), 22.0 - 2.0 * (1 - std::sqrt(0.1 * 10 * 2 / 4.0)), 1e-12);
  EXPECT_NEAR(triangular.value(0.2), 22.0, 1e-12);

  for (const char* text : {"normal:25:3", "normal:25:3:24:24.5", "normal:25:3:40:41",
                           "lognormal:25:30", "lognormal:25:1:20:26", "triangular:20:30:30"}) {
    const Distribution d = distributionOf("airframe.mass", text);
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

// A triangular's inverse CDF, in t = (x - LOW) / (HIGH - LOW) with the mode at
// m: sqrt(m u) below m, 1 - sqrt((1 - m)(1 - u)) above. At every scale the
// values hold the quantile accuracy of the docs, 4e-15 of HIGH - LOW, the
// mode at an end included (a mode at LOW is a triangular, not a refusal).
TEST(Distribution, TriangularHoldsItsQuantileAccuracyAtEveryScale) {
  namespace policies = boost::math::policies;
  using Boosts = boost::math::triangular_distribution<
      double, policies::policy<policies::promote_double<false>, policies::promote_float<false>>>;
  struct Shape {
    double low, mode, high;  // in units of the scale
  };
  const Shape shapes[] = {{1, 1.5, 2}, {1, 1, 2}, {1, 2, 2}, {-1, 0.5, 3}};
  // Boost's own formula from 1e-140 to 1e150, where its products of two spans
  // stay normal doubles, and the scaled variable past them.
  for (const double scale : {1e-200, 1e-150, 1e-140, 1.0, 1e150, 1e160, 1e200}) {
    for (const Shape& shape : shapes) {
      const double low = shape.low * scale;
      const double mode = shape.mode * scale;
      const double high = shape.high * scale;
      const std::string text = "triangular:" + shown(low) + ":" + shown(mode) + ":" + shown(high);
      const Distribution d = distributionOf("schedule.a3", text);
      const double m = (shape.mode - shape.low) / (shape.high - shape.low);
      for (const double u : {0x1p-53, 1e-9, 0.01, 0.2, 0.5, 0.7, 0.99, 1 - 0x1p-53}) {
        const double t = u < m ? std::sqrt(m * u) : 1 - std::sqrt((1 - m) * (1 - u));
        const double expected = (shape.low + t * (shape.high - shape.low)) * scale;
        EXPECT_NEAR(d.value(u), expected, 4e-15 * (high - low)) << text << " at u = " << u;
        // Where Boost's own formula holds, its values, as a sample gave them
        // before the scaled variable.
        if (scale == 1.0) {
          EXPECT_EQ(d.value(u), boost::math::quantile(Boosts(low, mode, high), u)) << text;
        }
      }
      EXPECT_EQ(d.value(0), d.least()) << text;
      EXPECT_GE(d.least(), low) << text;
      EXPECT_LE(d.greatest(), high) << text;
    }
  }
}

// A truncation far in either tail, [33, 34] for normal:25:1 and its mirror
// [16, 17]: each of 1,000 strata of the probability between the ends holds
// one design of a Latin hypercube. The upper tail needs the complements, as
// 1 - F(33) is 6e-16, a few ulps of 1, and F(x) itself tells only a handful
// of values apart there.
TEST(Distribution, TruncationsFarInEitherTailFillTheirEnds) {
  namespace bm = boost::math;
  const bm::normal normal(25, 1);
  const std::uint64_t n = 1000;
  const std::vector<int> ones(static_cast<std::size_t>(n), 1);
  const auto strata = [n](const std::vector<double>& v, const auto& fraction) {
    std::vector<int> held(static_cast<std::size_t>(n));
    for (const double x : v) {
      ++held.at(std::min<std::size_t>(static_cast<std::size_t>(std::floor(fraction(x) * n)), n - 1));
    }
    return held;
  };
  const double above33 = bm::cdf(bm::complement(normal, 33.0));
  const double above34 = bm::cdf(bm::complement(normal, 34.0));
  EXPECT_EQ(strata(values("airframe.mass=normal:25:1:33:34", Method::lhs, n, 5),
                   [&](double x) {
                     return (above33 - bm::cdf(bm::complement(normal, x))) / (above33 - above34);
                   }),
            ones);
  const double below16 = bm::cdf(normal, 16.0);
  const double below17 = bm::cdf(normal, 17.0);
  EXPECT_EQ(strata(values("airframe.mass=normal:25:1:16:17", Method::lhs, n, 5),
                   [&](double x) { return (bm::cdf(normal, x) - below16) / (below17 - below16); }),
            ones);
}

TEST(Distribution, NamesAreReadInAnyCase) {
  for (const auto& [given, lower] : {std::pair{"NORMAL:25:1", "normal:25:1"},
                                     std::pair{"LogNormal:25:5:20:30", "lognormal:25:5:20:30"},
                                     std::pair{"Triangular:20:20:30", "triangular:20:20:30"},
                                     std::pair{"UNIFORM:20:30", "uniform:20:30"}}) {
    const Range a = parseRange(std::string("airframe.mass=") + given);
    const Range b = parseRange(std::string("airframe.mass=") + lower);
    EXPECT_EQ(a.from, b.from) << given;
    EXPECT_EQ(a.to, b.to) << given;
    EXPECT_EQ(a.value(0.3), b.value(0.3)) << given;
    EXPECT_EQ(a.distribution.has_value(), b.distribution.has_value()) << given;
  }
  // What reads as a number in any case stays a range, refused as one.
  EXPECT_FALSE(isDistribution("INF:5"));
  EXPECT_FALSE(isDistribution("Infinity:5"));
  EXPECT_FALSE(isDistribution("NaN:5"));
  EXPECT_THROW(parseRange("schedule.a0=INF:5"), InputError);
}

// A normal's or a lognormal's value at u in long double, whose wider
// exponent keeps the tails' probabilities normal numbers far beyond a
// double's (Q(50) = 2e-545) and whose 11 more bits make it the reference for
// the double computation. The weights of the two ends, 1 - u and u, are
// exact: a difference of the two would cancel bits.
long double referenceValue(const Distribution& d, double u) {
  namespace bm = boost::math;
  using Standard = bm::normal_distribution<long double>;
  const Standard standard;
  long double location = static_cast<long double>(d.a);
  long double scale = static_cast<long double>(d.b);
  if (d.shape == Shape::lognormal) {
    const long double ratio = static_cast<long double>(d.b) / static_cast<long double>(d.a);
    const long double s2 = std::log1p(ratio * ratio);
    location = std::log(static_cast<long double>(d.a)) - s2 / 2;
    scale = std::sqrt(s2);
  }
  const auto standardOf = [&](double x) -> long double {
    if (d.shape == Shape::normal) return (static_cast<long double>(x) - location) / scale;
    return x > 0 ? (std::log(static_cast<long double>(x)) - location) / scale : -HUGE_VALL;
  };
  const long double w = static_cast<long double>(std::clamp(u, 0x1p-53, 1 - 0x1p-53));
  long double z = 0;
  if (!d.low) {
    z = bm::quantile(standard, w);
  } else {
    const long double zl = standardOf(*d.low);
    const long double zh = standardOf(*d.high);
    if (std::abs(zl) <= 1 && std::abs(zh) <= 1) {
      // Within an SD of the centre erf keeps its relative accuracy, where
      // the two ends' CDFs near 1/2 would cancel.
      const long double root2 = std::sqrt(2.0L);
      const long double el = bm::erf(zl / root2);
      const long double eh = bm::erf(zh / root2);
      z = root2 * bm::erf_inv((1 - w) * el + w * eh);
    } else if (zl < 0) {
      const long double below = bm::cdf(standard, std::max(zl, -1e30L));
      const long double upTo = bm::cdf(standard, std::max(zh, -1e30L));
      z = bm::quantile(standard, (1 - w) * below + w * upTo);
    } else {
      const long double above = bm::cdf(bm::complement(standard, std::min(zl, 1e30L)));
      const long double from = bm::cdf(bm::complement(standard, std::min(zh, 1e30L)));
      z = bm::quantile(bm::complement(standard, (1 - w) * above + w * from));
    }
  }
  const long double x = d.shape == Shape::normal ? location + scale * z : std::exp(location + scale * z);
  if (!d.low) return x;
  return std::clamp(x, static_cast<long double>(*d.low), static_cast<long double>(*d.high));
}

struct Extreme {
  const char* vary;
  const char* refusal;  // part of the message, or nullptr where it is taken
};

// Every distribution at parameters near a double's limits, from 5e-324 to
// 1e308: either a sample whose values are finite, more than one, monotone in
// u, inside their ends and, for a normal or a lognormal, within 4e-15 of
// their true values (of the mean and of the SD, or of a narrower
// truncation's width, for a normal's values near 0, where mean + SD z or the
// ends' mix cancels; or four of the least subnormal steps, for values
// among the subnormals, where each rounding of a product takes one), or an InputError that names the argument, never a library's
// exception nor a value beyond the ends.
TEST(Distribution, ExtremeParametersGiveValuesOrAnInputError) {
  const Extreme cases[] = {
      {"schedule.a3=triangular:1e-200:1.5e-200:2e-200", nullptr},
      {"schedule.a3=triangular:1e200:1.5e200:2e200", nullptr},
      {"schedule.a3=triangular:-1e308:0:5e307", nullptr},
      {"schedule.a3=triangular:5e-324:5e-324:1e-321", nullptr},
      {"schedule.a3=triangular:-1e308:0:1e308", "the range is wider than a double holds"},
      {"schedule.a0=uniform:1e-200:2e-200", nullptr},
      {"schedule.a0=uniform:5e-324:1e-321", nullptr},
      {"schedule.a0=uniform:-1e308:7e307", nullptr},
      {"schedule.a0=uniform:-1e308:1e308", "the range is wider than a double holds"},
      {"schedule.a0=normal:0:5e-324", nullptr},
      {"schedule.a0=normal:1e308:5e306", nullptr},
      {"schedule.a0=normal:-1e308:1e308:-1e308:1e308", nullptr},
      {"schedule.a0=normal:0:1:-50:-36", nullptr},
      {"schedule.a0=normal:0:1:36:50", nullptr},
      // Tails whose probabilities fall among the subnormal doubles, or to
      // 0 at the far end: the two alike, and each sampled in full.
      {"schedule.a0=normal:0:1:-50:-38", nullptr},
      {"schedule.a0=normal:0:1:38:50", nullptr},
      {"schedule.a0=normal:0:1:37:38", nullptr},
      {"schedule.a0=normal:0:1:-38:-37", nullptr},
      {"schedule.a0=normal:0:1:-37.5:-37", nullptr},
      {"schedule.a0=normal:0:1:36.9:40", nullptr},
      {"schedule.a0=normal:0:1:38.4:1e308", nullptr},
      // Near the centre, where the ends' CDFs agree in every bit, or in all
      // but the last few: 8e-18 and 4e-301 of the probability.
      {"schedule.a0=normal:0:1:-1e-17:1e-17", nullptr},
      {"schedule.a0=normal:0:1:1e-300:2e-300", nullptr},
      {"schedule.a0=normal:0:1:-1e-300:-5e-301", nullptr},
      {"schedule.a0=normal:0:1:0:1e-12", nullptr},
      {"schedule.a0=lognormal:1:0.5:0.9:0.9000000001", nullptr},
      {"schedule.a0=normal:5:2:-1e308:-70", nullptr},
      {"schedule.a0=lognormal:1:0.5:1e3:1e300", nullptr},
      {"schedule.a0=normal:0:1:-1e308:-100", "[LOW, HIGH] holds none of the distribution"},
      {"schedule.a0=normal:0:1e308", "can give values beyond the range of a double"},
      {"schedule.a0=normal:1.7e308:1e307", "can give values beyond the range of a double"},
      {"airframe.mass=normal:25:1e-300",
       "SD 1e-300 is too small beside MEAN 25 for a double to show more than one value"},
      {"airframe.mass=normal:25:1e-300:20:30", "SD 1e-300 is too small beside MEAN 25"},
      {"airframe.mass=lognormal:25:1e300:1:2", nullptr},
      {"schedule.a0=lognormal:25:1e-12", nullptr},
      {"schedule.a0=lognormal:1e-300:1e-300", nullptr},
      {"schedule.a0=lognormal:1:0.5:-1:2", nullptr},
      {"schedule.a0=lognormal:1:0.5:-2:-1", "[LOW, HIGH] holds none of the distribution"},
      {"airframe.mass=lognormal:25:1e-300:20:30", "SD 1e-300 is too small beside MEAN 25"},
      {"schedule.a0=lognormal:1e300:1e-300", "SD 1e-300 is too small beside MEAN 1e+300"},
      {"schedule.a0=lognormal:1e-300:1e300", "every value it can give is below the least double above 0"},
      // Most of the distribution below the least normal double, where exp
      // would give 0 or a value of few digits.
      {"schedule.a0=lognormal:1e-200:1e-8", "can give 0 (at a probability of 2^-53), below the least normal double"},
      {"schedule.a0=lognormal:0.5:1.7e308", "can give 0 (at a probability of 2^-53), below the least normal double"},
      {"schedule.a0=lognormal:1e-200:1e-8:0:1", "below the least normal double"},
      {"schedule.a0=lognormal:1e-300:1e-280:1e-301:1", nullptr},
      {"airframe.mass=lognormal:25:1e300", "can give 0 (at a probability of 2^-53)"},
      {"schedule.a0=lognormal:1e308:1e308", "can give values beyond the range of a double"},
  };
  for (const Extreme& c : cases) {
    const std::string where = std::string("--vary ") + c.vary + ": ";
    if (c.refusal != nullptr) {
      try {
        parseRange(c.vary);
        ADD_FAILURE() << c.vary << " was taken";
      } catch (const InputError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(where, 0), 0u) << message;
        EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      }
      continue;
    }
    const Range r = parseRange(c.vary);
    ASSERT_TRUE(std::isfinite(r.from) && std::isfinite(r.to)) << c.vary;
    EXPECT_LT(r.from, r.to) << c.vary;
    double previous = r.value(0);
    EXPECT_EQ(previous, r.from) << c.vary;
    for (int i = 1; i <= 1024; ++i) {
      const double u = i == 1024 ? 1 - 0x1p-53 : i / 1024.0;
      const double v = r.value(u);
      ASSERT_TRUE(std::isfinite(v)) << c.vary << " at u = " << u;
      EXPECT_GE(v, previous) << c.vary << " at u = " << u;
      previous = v;
    }
    // A uniform range's u stays below 1, and its values below TO.
    if (r.distribution) {
      EXPECT_EQ(previous, r.to) << c.vary;
    } else {
      EXPECT_LE(previous, r.to) << c.vary;
    }
    if (r.distribution && r.distribution->low) {
      EXPECT_GE(r.from, *r.distribution->low) << c.vary;
      EXPECT_LE(r.to, *r.distribution->high) << c.vary;
    }
    if (r.distribution && r.distribution->shape != Shape::triangular) {
      for (int i = 0; i <= 1024; ++i) {
        const double u = i == 0 ? 0 : i == 1024 ? 1 - 0x1p-53 : i / 1024.0;
        const long double expected = referenceValue(*r.distribution, u);
        const long double error = std::abs(static_cast<long double>(r.value(u)) - expected);
        const Distribution& d = *r.distribution;
        // A lognormal's exp(location + scale z) carries the rounding of an
        // exponent of that size into its value's relative error.
        const long double ratio = static_cast<long double>(d.b) / static_cast<long double>(d.a);
        const long double exponent = std::abs(std::log(static_cast<long double>(d.a)) -
                                              std::log1p(ratio * ratio) / 2);
        const long double bound =
            d.shape == Shape::normal
                ? 4e-15L * (std::abs(expected) + static_cast<long double>(std::abs(d.a)) +
                            static_cast<long double>(d.low ? std::min(d.b, *d.high - *d.low) : d.b))
                                     : 4e-15L * std::abs(expected) * std::max(1.0L, exponent);
        EXPECT_LE(error, bound + 0x1p-1072L) << c.vary << " at u = " << u;
      }
    }
    // A sample runs through the same values.
    const std::vector<double> v = values(c.vary, Method::lhs, 64, 1);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [&](double x) { return x >= r.from && x <= r.to; }))
        << c.vary;
  }
}

// lognormal:25:1e300 over [1, 2]: sigma^2 = ln(1 + 1.6e597), through
// logarithms, 2 ln(4e298) = 1375.15; its log's quantiles are a normal's.
TEST(Distribution, ALognormalFarFromItsMeansScaleHasItsLogsParameters) {
  namespace bm = boost::math;
  const Distribution d = distributionOf("airframe.mass", "lognormal:25:1e300:1:2");
  const double s2 = 2 * std::log(1e300 / 25);
  const bm::normal logOf(std::log(25.0) - s2 / 2, std::sqrt(s2));
  const double above = bm::cdf(bm::complement(logOf, 0.0));
  const double mass = above - bm::cdf(bm::complement(logOf, std::log(2.0)));
  for (const double u : {0.001, 0.25, 0.5, 0.9}) {
    const double expected = std::exp(bm::quantile(bm::complement(logOf, above - u * mass)));
    EXPECT_NEAR(d.value(u), expected, 1e-12) << "at u = " << u;
  }
}

}  // namespace
