#pragma once

// The distribution of an uncertain key: what a sample's u in [0, 1) becomes
// through the inverse of its cumulative distribution function.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/keys.h"

namespace vtol::study {

enum class Shape { normal, lognormal, triangular };

struct Distribution {
  Shape shape = Shape::normal;
  // normal, lognormal: the mean and the standard deviation of the key's
  // value itself (for lognormal too, not of its logarithm); triangular: low,
  // mode, high.
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  // normal:MEAN:SD:LOW:HIGH and lognormal:MEAN:SD:LOW:HIGH: the distribution
  // conditioned on [low, high].
  std::optional<double> low;
  std::optional<double> high;

  // The value at a sample's u: the inverse CDF at u, with u taken into
  // [2^-53, 1 - 2^-53] so that the tails stay finite (about 8.2 standard
  // deviations of a normal), also when a Sobol' sequence gives its origin.
  // Monotone in u. Computed in double alone (Boost.Math without promotion to
  // long double), so that it rests on IEEE arithmetic and the C library's
  // exp, log and sqrt, not on the width of long double (x87, aarch64).
  double value(double u) const;

  // The least and the greatest value that value() gives.
  double least() const;
  double greatest() const;
};

// The distribution of kind (normal, lognormal or triangular, the name in any
// case) with its parameters: normal and lognormal MEAN, SD[, LOW, HIGH],
// triangular LOW, MODE, HIGH. Refuses an unknown kind, a wrong count of
// parameters, a parameter that is not finite, SD <= 0, a lognormal
// MEAN <= 0, LOW >= HIGH, a MODE outside [LOW, HIGH], ends the key may not
// take, a triangular wider than a double holds, a truncation that holds no
// probability that a double shows, an SD too small beside MEAN for a double
// to show two values, values beyond the range of a double, a lognormal that
// can give values below the least normal double, and an untruncated
// distribution that can give a value the key may not take (a normal mass
// that can go below 0): truncated to ends the key takes, it is taken. Throws
// InputError about the argument, never Boost's exceptions; a distribution it
// returns gives finite values at every u.
Distribution makeDistribution(const Key& key, std::string_view kind,
                              const std::vector<double>& parameters);

}  // namespace vtol::study
