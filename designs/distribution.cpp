#include "designs/distribution.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/triangular.hpp>
#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/erf.hpp>

#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

namespace policies = boost::math::policies;
// Double throughout: Boost otherwise computes a double's quantile in long
// double, whose width differs between targets.
using Policy = policies::policy<policies::promote_double<false>, policies::promote_float<false>>;
using Normal = boost::math::normal_distribution<double, Policy>;
using Lognormal = boost::math::lognormal_distribution<double, Policy>;
using Triangular = boost::math::triangular_distribution<double, Policy>;

constexpr double kLeastU = 0x1p-53;
constexpr double kGreatestU = 1.0 - 0x1p-53;

// A lognormal has no probability below 0, where Boost's CDF refuses its
// argument: an end below 0 is the same truncation as an end at 0.
double cdfArgument(const Normal&, double x) { return x; }
double cdfArgument(const Lognormal&, double x) { return std::max(x, 0.0); }

// The CDF and its complement at x. Boost takes a normal's x - mean, which
// overflows where the two lie more than the largest double apart (mean
// -1e308, x 1e308): there the standard normal is taken at the same z,
// computed from halves.
template <typename D>
double below(const D& d, double x) {
  return boost::math::cdf(d, cdfArgument(d, x));
}
template <typename D>
double above(const D& d, double x) {
  return boost::math::cdf(boost::math::complement(d, cdfArgument(d, x)));
}
double halvedStandard(const Normal& d, double x) {
  return (x / 2 - d.mean() / 2) / (d.standard_deviation() / 2);
}
template <>
double below(const Normal& d, double x) {
  if (std::isfinite(x - d.mean())) return boost::math::cdf(d, x);
  return boost::math::cdf(Normal(0, 1), halvedStandard(d, x));
}
template <>
double above(const Normal& d, double x) {
  if (std::isfinite(x - d.mean())) return boost::math::cdf(boost::math::complement(d, x));
  return boost::math::cdf(boost::math::complement(Normal(0, 1), halvedStandard(d, x)));
}

// A distribution's value x as a standard normal's z (valueOf, below, takes
// it back): a normal's (x - mean) / sd, a lognormal's (ln x - location) /
// scale.
double standardOf(const Normal& d, double x) { return halvedStandard(d, x); }
double standardOf(const Lognormal& d, double x) {
  return x > 0 ? (std::log(x) - d.location()) / d.scale() : -HUGE_VAL;
}

constexpr double kPi = 3.14159265358979323846;

// ln Q(w), Q the standard normal's upper tail, for w >= 30, where Q(w) =
// phi(w) / w * S(w) and S(w) = 1 - 1/w^2 + 3/w^4 - 15/w^6 + ...: at w >= 30
// the terms fall below 1e-18 within a dozen, long before the asymptotic
// series turns to grow. The derivative of ln Q is -w / S(w). Where w^2
// overflows, Q is far below any double: -infinity.
struct LogTail {
  double value = 0.0;
  double slope = 0.0;
};

LogTail logUpperTail(double w) {
  if (!(w < 1e150)) return {-HUGE_VAL, -HUGE_VAL};
  const double r = 1 / (w * w);
  double term = 1;
  double sum = 1;
  for (int k = 1; k < 60 && std::abs(term) > 1e-18; ++k) {
    term *= -(2 * k - 1) * r;
    sum += term;
  }
  return {-0.5 * w * w - std::log(w) - 0.5 * std::log(2 * kPi) + std::log(sum), -w / sum};
}

// The w of Q(w) = e^target, for a target whose Q is below the least normal
// double (w beyond 37), where the tail's own doubles keep too few bits.
// Newton's method on the concave ln Q: after its first step it approaches
// the root from above, monotonically.
double upperTailQuantile(double target, double start) {
  double w = start;
  for (int i = 0; i < 100; ++i) {
    const LogTail t = logUpperTail(w);
    const double step = (t.value - target) / t.slope;
    w -= step;
    if (!(std::abs(step) > 0x1p-52 * w)) break;
  }
  return w;
}

// Boost's normal quantile, mean + SD z, overflows where SD z alone passes
// the largest double though the sum does not (mean -1e308, SD 1e308): there
// it is taken from halves.
double fromHalves(const Normal& d, double z) {
  return 2 * (d.mean() / 2 + d.standard_deviation() / 2 * z);
}
double quantileAt(const Normal& d, double p) {
  const double x = boost::math::quantile(d, p);
  return std::isfinite(x) ? x : fromHalves(d, boost::math::quantile(Normal(0, 1), p));
}
double quantileAbove(const Normal& d, double q) {
  const double x = boost::math::quantile(boost::math::complement(d, q));
  if (std::isfinite(x)) return x;
  return fromHalves(d, boost::math::quantile(boost::math::complement(Normal(0, 1), q)));
}
double valueOf(const Normal& d, double z) {
  const double x = d.mean() + d.standard_deviation() * z;
  return std::isfinite(x) ? x : fromHalves(d, z);
}
double valueOf(const Lognormal& d, double z) { return std::exp(d.location() + d.scale() * z); }
double quantileAt(const Lognormal& d, double p) { return boost::math::quantile(d, p); }
double quantileAbove(const Lognormal& d, double q) {
  return boost::math::quantile(boost::math::complement(d, q));
}

// A truncated distribution's u is taken into the probability between its
// ends. Near an upper end the complement keeps the digits that 1 - p would
// lose. Where the probability that the quantile takes falls below the least
// normal double (a truncation beyond 37 standard deviations), its tail is
// taken in logarithms: ln of the same mix of A = Q(w_near) and B = Q(w_far),
// the tails at the ends in the variable w that grows towards the far end.
template <typename D>
double tailQuantile(const D& d, double low, double high, double u, bool upper) {
  const double wNear = upper ? standardOf(d, low) : -standardOf(d, high);
  const double wFar = upper ? standardOf(d, high) : -standardOf(d, low);
  const double near = logUpperTail(wNear).value;
  const double far = logUpperTail(wFar).value;
  // The weights of A and B: both positive, so the sum cancels no digits.
  const double weightNear = upper ? 1 - u : u;
  const double weightFar = upper ? u : 1 - u;
  const double target = near + std::log(weightNear + weightFar * std::exp(far - near));
  const double w = upperTailQuantile(target, wNear);
  return std::clamp(valueOf(d, upper ? w : -w), low, high);
}

// A truncation within one SD of the centre whose probability the CDF's
// difference cannot resolve, as its ends' CDFs agree in all but their last
// 26 bits or in all (normal:0:1:-1e-17:1e-17): there erf, which keeps its
// relative accuracy near 0, takes the CDF's place, Phi(z) = (1 + erf(z /
// sqrt 2)) / 2. Elsewhere the CDF's values are kept, byte for byte.
template <typename D>
std::optional<std::pair<double, double>> centralErfs(const D& d, double low, double high) {
  const double zl = standardOf(d, low);
  const double zh = standardOf(d, high);
  if (!(std::abs(zl) <= 1 && std::abs(zh) <= 1)) return std::nullopt;
  const double lowBelow = below(d, low);
  const double reference = lowBelow < 0.5 ? lowBelow : above(d, low);
  const double held = lowBelow < 0.5 ? below(d, high) - lowBelow : reference - above(d, high);
  if (held >= 0x1p-26 * reference) return std::nullopt;
  const double root2 = std::sqrt(2.0);
  return std::pair{boost::math::erf(zl / root2, Policy()), boost::math::erf(zh / root2, Policy())};
}

template <typename D>
double truncatedQuantile(const D& d, double low, double high, double u) {
  constexpr double kLeastNormal = std::numeric_limits<double>::min();
  if (const auto erfs = centralErfs(d, low, high)) {
    const double e = erfs->first + u * (erfs->second - erfs->first);
    const double z = std::sqrt(2.0) * boost::math::erf_inv(e, Policy());
    return std::clamp(valueOf(d, z), low, high);
  }
  const double lowBelow = below(d, low);
  if (lowBelow < 0.5) {
    const double p = lowBelow + u * (below(d, high) - lowBelow);
    if (!(p >= kLeastNormal)) return tailQuantile(d, low, high, u, false);
    return std::clamp(quantileAt(d, p), low, high);
  }
  const double lowAbove = above(d, low);
  const double highAbove = above(d, high);
  // Near u = 1 the difference lowAbove - u (lowAbove - highAbove) cancels
  // all but the last bits of lowAbove; the weights 1 - u and u, both exact
  // there, cancel none.
  const double q = 1 - u < 0x1p-20 ? (1 - u) * lowAbove + u * highAbove
                                   : lowAbove - u * (lowAbove - highAbove);
  if (!(q >= kLeastNormal)) return tailQuantile(d, low, high, u, true);
  return std::clamp(quantileAbove(d, q), low, high);
}

template <typename D>
double quantileOf(const D& d, const Distribution& x, double u) {
  if (x.low) return truncatedQuantile(d, *x.low, *x.high, u);
  return boost::math::quantile(d, u);
}

// The log's parameters that give the key's own mean and standard deviation:
// sigma^2 = ln(1 + (sd / mean)^2), mu = ln(mean) - sigma^2 / 2. Far from a
// ratio of 1 the square would overflow or underflow, so there the logarithms
// are taken first: a mean of 25 with an SD of 1e300 or 1e-300 has a finite,
// nonzero scale, where Boost's constructor throws for an infinite or a zero
// one.
struct LogParameters {
  double mu = 0.0;
  double sigma = 0.0;
};

LogParameters logParametersOf(double mean, double sd) {
  constexpr double kFar = 0x1p500;
  const double ratio = sd / mean;
  double s2 = 0;
  double sigma = 0;
  if (!(ratio < kFar)) {
    const double inverse = mean / sd;
    s2 = 2 * (std::log(sd) - std::log(mean)) + std::log1p(inverse * inverse);
    sigma = std::sqrt(s2);
  } else if (ratio < 1 / kFar) {
    // ln(1 + r^2) = r^2 (1 - r^2 / 2 + ...), and r^2 is below 2^-1000: sigma
    // is r to the last bit.
    s2 = ratio * ratio;
    sigma = ratio;
  } else {
    s2 = std::log1p(ratio * ratio);
    sigma = std::sqrt(s2);
  }
  return {std::log(mean) - s2 / 2, sigma};
}

Lognormal lognormalOf(double mean, double sd) {
  const LogParameters p = logParametersOf(mean, sd);
  return Lognormal(p.mu, p.sigma);
}

// Whether Boost's triangular quantile, sqrt((high - low)(mode - low) u) + low
// below the mode and high - sqrt((high - low)(high - mode)(1 - u)) above,
// rounds as plain double arithmetic does at every u of [2^-53, 1 - 2^-53]:
// each product of spans is 0, for a mode at an end, or a normal double that
// stays one times 2^-53. There its values are kept as they were, byte for
// byte; the scaled variable is for the spans beyond.
bool directTriangular(double low, double mode, double high) {
  constexpr double kLeast = 0x1p-969;
  const double span = high - low;
  for (const double side : {mode - low, high - mode}) {
    const double product = span * side;
    if (side != 0 && !(product >= kLeast && product <= std::numeric_limits<double>::max())) {
      return false;
    }
  }
  return true;
}

}  // namespace

double Distribution::value(double u) const {
  u = std::clamp(u, kLeastU, kGreatestU);
  switch (shape) {
    case Shape::normal:
      return quantileOf(Normal(a, b), *this, u);
    case Shape::lognormal:
      return quantileOf(lognormalOf(a, b), *this, u);
    case Shape::triangular: {
      if (directTriangular(a, b, c)) return boost::math::quantile(Triangular(a, b, c), u);
      // In the variable t = (x - low) / (high - low) of [0, 1], where Boost's
      // products of two spans of x would underflow (every value at an end,
      // at spans near 1e-200) or overflow (NaN, near 1e200).
      const double span = c - a;
      const double t = boost::math::quantile(Triangular(0, (b - a) / span, 1), u);
      return std::clamp(a + t * span, a, c);
    }
  }
  return a;
}

double Distribution::least() const { return value(kLeastU); }
double Distribution::greatest() const { return value(kGreatestU); }

namespace {

template <typename D>
double probabilityBetween(const D& d, double low, double high) {
  low = cdfArgument(d, low);
  high = cdfArgument(d, high);
  if (const auto erfs = centralErfs(d, low, high)) return (erfs->second - erfs->first) / 2;
  const double lowBelow = below(d, low);
  if (lowBelow < 0.5) return below(d, high) - lowBelow;
  return above(d, low) - above(d, high);
}

// The probability of a truncated distribution's [low, high], as
// truncatedQuantile computes it.
double probabilityBetween(const Distribution& d) {
  if (d.shape == Shape::normal) return probabilityBetween(Normal(d.a, d.b), *d.low, *d.high);
  return probabilityBetween(lognormalOf(d.a, d.b), *d.low, *d.high);
}

[[noreturn]] void refuse(const std::string& message) {
  throw InputError(message, InputError::About::argument);
}

// ASCII letters alone, whatever the locale (Python's module runs in the
// user's): a name is one of four English words.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

Distribution makeDistribution(const Key& key, std::string_view kind,
                              const std::vector<double>& p) {
  // Names in any case; messages show the name as the list of names spells it.
  const std::string name = lowerCase(kind);
  for (const double v : p) {
    if (!std::isfinite(v)) refuse("'" + shown(v) + "' is not finite");
  }
  const auto count = [&](std::initializer_list<std::size_t> allowed, const char* form) {
    if (std::find(allowed.begin(), allowed.end(), p.size()) == allowed.end()) {
      refuse(std::string("expected ") + form + ", found " + std::to_string(p.size()) +
                       (p.size() == 1 ? " number" : " numbers"));
    }
  };
  const auto keyTakes = [&](double v, const char* what) {
    if (const auto problem = problemWith(key, v)) {
      refuse(std::string(what) + " " + shown(v) + ": " + key.fullName() + " " + *problem);
    }
  };

  Distribution d;
  if (name == "triangular") {
    count({3}, "triangular:LOW:MODE:HIGH");
    if (p[0] >= p[2]) refuse("LOW must be below HIGH");
    if (p[1] < p[0] || p[1] > p[2]) refuse("MODE must lie in [LOW, HIGH]");
    keyTakes(p[0], "LOW");
    keyTakes(p[2], "HIGH");
    // value() scales by HIGH - LOW, as a uniform range does.
    if (!std::isfinite(p[2] - p[0])) {
      refuse("the range is wider than a double holds");
    }
    d.shape = Shape::triangular;
    d.a = p[0];
    d.b = p[1];
    d.c = p[2];
    return d;
  }
  if (name != "normal" && name != "lognormal") {
    refuse("unknown distribution '" + printable(kind) +
                     "': expected normal, lognormal, triangular or uniform");
  }
  const std::string form = name + ":MEAN:SD";
  count({2, 4}, (form + " or " + form + ":LOW:HIGH").c_str());
  d.shape = name == "normal" ? Shape::normal : Shape::lognormal;
  d.a = p[0];
  d.b = p[1];
  if (!(d.b > 0)) refuse("SD must be greater than 0");
  if (d.shape == Shape::lognormal && !(d.a > 0)) {
    refuse("a lognormal's MEAN must be greater than 0");
  }
  const std::string tooNarrow = "SD " + shown(d.b) + " is too small beside MEAN " +
                                shown(d.a) + " for a double to show more than one value";
  if (d.shape == Shape::lognormal && !(logParametersOf(d.a, d.b).sigma > 0)) {
    refuse(tooNarrow);
  }
  if (p.size() == 4) {
    if (p[2] >= p[3]) refuse("LOW must be below HIGH");
    keyTakes(p[2], "LOW");
    keyTakes(p[3], "HIGH");
    d.low = p[2];
    d.high = p[3];
  }
  // The extremes of a distribution: its values at u = 2^-53 and 1 - 2^-53,
  // or nothing where one lies beyond the largest double (Boost's overflow
  // error, or an infinity).
  const auto extremes = [](const Distribution& x) -> std::optional<std::pair<double, double>> {
    try {
      const double least = x.least();
      const double greatest = x.greatest();
      if (std::isfinite(least) && std::isfinite(greatest)) return std::pair{least, greatest};
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  if (d.low) {
    const double held = probabilityBetween(d);
    if (!(held > 0)) {
      refuse("[LOW, HIGH] holds none of the distribution that a double shows");
    }
  }
  const std::optional<std::pair<double, double>> ends = extremes(d);
  if (!ends) refuse("can give values beyond the range of a double");
  const auto [least, greatest] = *ends;
  if (!(least < greatest)) {
    // A lognormal far below its mean's scale, where exp underflows.
    if (greatest == 0) {
      refuse("every value it can give is below the least double above 0");
    }
    Distribution whole = d;
    whole.low.reset();
    whole.high.reset();
    const std::optional<std::pair<double, double>> wholeEnds = extremes(whole);
    if (d.low && (!wholeEnds || wholeEnds->first < wholeEnds->second)) {
      refuse("[LOW, HIGH] holds too little of the distribution to sample");
    }
    refuse(tooNarrow);
  }
  if (!d.low) {
    for (const double v : {least, greatest}) {
      if (const auto problem = problemWith(key, v)) {
        refuse("can give " + shown(v) + " (at a probability of 2^-53), and " +
                         key.fullName() + " " + *problem + ": truncate it, " + form +
                         ":LOW:HIGH, to values the key may take");
      }
    }
  }
  // Below the least normal double a lognormal's exp keeps ever fewer
  // digits, down to 0, outside its support.
  if (d.shape == Shape::lognormal && !(least >= std::numeric_limits<double>::min())) {
    refuse("can give " + shown(least) +
                     " (at a probability of 2^-53), below the least normal double (2.2e-308), " +
                     "where a double keeps too few digits");
  }
  return d;
}

}  // namespace vtol::study
