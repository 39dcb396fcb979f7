#include "designs/distribution.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/triangular.hpp>
#include <boost/math/policies/policy.hpp>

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

// A truncated distribution's u is taken into the probability between its
// ends. Near an upper end the complement keeps the digits that 1 - p would
// lose.
template <typename D>
double truncatedQuantile(const D& d, double low, double high, double u) {
  const double below = boost::math::cdf(d, low);
  if (below < 0.5) {
    const double p = below + u * (boost::math::cdf(d, high) - below);
    return std::clamp(boost::math::quantile(d, p), low, high);
  }
  const double above = boost::math::cdf(boost::math::complement(d, low));
  const double q = above - u * (above - boost::math::cdf(boost::math::complement(d, high)));
  return std::clamp(boost::math::quantile(boost::math::complement(d, q)), low, high);
}

template <typename D>
double quantileOf(const D& d, const Distribution& x, double u) {
  if (x.low) return truncatedQuantile(d, *x.low, *x.high, u);
  return boost::math::quantile(d, u);
}

Lognormal lognormalOf(double mean, double sd) {
  // The log's parameters that give the key's own mean and standard deviation.
  const double ratio = sd / mean;
  const double s2 = std::log1p(ratio * ratio);
  return Lognormal(std::log(mean) - s2 / 2, std::sqrt(s2));
}

}  // namespace

double Distribution::value(double u) const {
  u = std::clamp(u, kLeastU, kGreatestU);
  switch (shape) {
    case Shape::normal:
      return quantileOf(Normal(a, b), *this, u);
    case Shape::lognormal:
      return quantileOf(lognormalOf(a, b), *this, u);
    case Shape::triangular:
      return boost::math::quantile(Triangular(a, b, c), u);
  }
  return a;
}

double Distribution::least() const { return value(kLeastU); }
double Distribution::greatest() const { return value(kGreatestU); }

namespace {

template <typename D>
double probabilityBetween(const D& d, double low, double high) {
  const double below = boost::math::cdf(d, low);
  if (below < 0.5) return boost::math::cdf(d, high) - below;
  return boost::math::cdf(boost::math::complement(d, low)) -
         boost::math::cdf(boost::math::complement(d, high));
}

// The probability of a truncated distribution's [low, high], as
// truncatedQuantile computes it.
double probabilityBetween(const Distribution& d) {
  if (d.shape == Shape::normal) return probabilityBetween(Normal(d.a, d.b), *d.low, *d.high);
  return probabilityBetween(lognormalOf(d.a, d.b), *d.low, *d.high);
}

}  // namespace

bool isDistribution(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  const std::string_view word = text.substr(0, colon);
  if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return false;
  }
  // Words that read as numbers: a range from infinity is refused as a range.
  return word != "inf" && word != "infinity" && word != "nan";
}

Distribution parseDistribution(const Key& key, std::string_view text,
                                     const std::string& where) {
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  std::vector<double> p;
  for (std::string_view rest = text.substr(colon + 1);;) {
    const std::size_t next = rest.find(':');
    const std::string_view field = rest.substr(0, next);
    const std::optional<double> v = parseNumber(field);
    if (!v) throw InputError(where + notANumber(field));
    if (!std::isfinite(*v)) throw InputError(where + "'" + printable(field) + "' is not finite");
    p.push_back(*v);
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  const auto count = [&](std::initializer_list<std::size_t> allowed, const char* form) {
    if (std::find(allowed.begin(), allowed.end(), p.size()) == allowed.end()) {
      throw InputError(where + "expected " + form + ", found " + std::to_string(p.size()) +
                       (p.size() == 1 ? " number" : " numbers"));
    }
  };
  const auto keyTakes = [&](double v, const char* what) {
    if (const auto problem = problemWith(key, v)) {
      throw InputError(where + what + " " + shown(v) + ": " + key.fullName() + " " + *problem);
    }
  };

  Distribution d;
  if (name == "triangular") {
    count({3}, "triangular:LOW:MODE:HIGH");
    if (p[0] >= p[2]) throw InputError(where + "LOW must be below HIGH");
    if (p[1] < p[0] || p[1] > p[2]) throw InputError(where + "MODE must lie in [LOW, HIGH]");
    keyTakes(p[0], "LOW");
    keyTakes(p[2], "HIGH");
    d.shape = Shape::triangular;
    d.a = p[0];
    d.b = p[1];
    d.c = p[2];
    return d;
  }
  if (name != "normal" && name != "lognormal") {
    throw InputError(where + "unknown distribution '" + printable(name) +
                     "': expected normal, lognormal, triangular or uniform");
  }
  const std::string form = std::string(name) + ":MEAN:SD";
  count({2, 4}, (form + " or " + form + ":LOW:HIGH").c_str());
  d.shape = name == "normal" ? Shape::normal : Shape::lognormal;
  d.a = p[0];
  d.b = p[1];
  if (!(d.b > 0)) throw InputError(where + "SD must be greater than 0");
  if (d.shape == Shape::lognormal && !(d.a > 0)) {
    throw InputError(where + "a lognormal's MEAN must be greater than 0");
  }
  if (p.size() == 4) {
    if (p[2] >= p[3]) throw InputError(where + "LOW must be below HIGH");
    keyTakes(p[2], "LOW");
    keyTakes(p[3], "HIGH");
    d.low = p[2];
    d.high = p[3];
  }
  if (d.low && !(probabilityBetween(d) > 0)) {
    throw InputError(where + "[LOW, HIGH] holds none of the distribution that a double shows");
  }
  double least = 0;
  double greatest = 0;
  try {
    least = d.least();
    greatest = d.greatest();
  } catch (const std::exception&) {
    // Boost's overflow: a quantile beyond the largest double.
    least = -HUGE_VAL;
  }
  if (!std::isfinite(least) || !std::isfinite(greatest)) {
    throw InputError(where + "can give values beyond the range of a double");
  }
  if (!(least < greatest)) {
    throw InputError(where + "[LOW, HIGH] holds too little of the distribution to sample");
  }
  if (!d.low) {
    for (const double v : {least, greatest}) {
      if (const auto problem = problemWith(key, v)) {
        throw InputError(where + "can give " + shown(v) + " (at a probability of 2^-53), and " +
                         key.fullName() + " " + *problem + ": truncate it, " + form +
                         ":LOW:HIGH, to values the key may take");
      }
    }
  }
  return d;
}

}  // namespace vtol::study
