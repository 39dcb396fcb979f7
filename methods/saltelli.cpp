// Saltelli's design: the rows of SaltelliPoints, from a Sobol' sequence,
// plain or as Owen-scrambled replicates.

#include <algorithm>
#include <stdexcept>

#include "methods/scramble.h"
#include "methods/sensitivity.h"
#include "methods/splitmix.h"

namespace vtol::study {

namespace {

UnitSampler sobolFor(std::size_t d, std::uint64_t n, std::uint64_t replicates) {
  // A point has 2 d coordinates because it serves two rows: the first d make one, the last d the
  // other.
  if (replicates == 0) return UnitSampler(Method::sobol, 2 * d, 2 * n, 0, n, 2 * n);
  const std::uint64_t m = n / replicates;
  return UnitSampler(Method::sobol, 2 * d, m, 0, 0, m);
}

}  // namespace

SaltelliPoints::SaltelliPoints(std::size_t d, std::uint64_t n, std::uint64_t replicates,
                               std::uint64_t seed)
    : d_(d),
      n_(n),
      replicates_(replicates),
      seed_(seed),
      perReplicate_(replicates == 0 ? n : n / replicates),
      levels_(scrambleLevels(perReplicate_)),
      sobol_(sobolFor(d, n, replicates)),
      point_(2 * d) {
  if (replicates > 0 && (n % replicates != 0 || n == 0)) {
    throw std::invalid_argument("SaltelliPoints: replicates that do not divide N");
  }
}

void SaltelliPoints::nextPoint() {
  if (replicates_ == 0) {
    sobol_.next(1, point_.data());
    return;
  }
  const std::uint64_t q = pointNumber_ / perReplicate_;
  // Each replicate scrambles the same Sobol' points under its own key, so the sampler starts again
  // at each boundary. With N = 1024 in 4 replicates that is at points 256, 512 and 768; the
  // constructor made the first.
  if (pointNumber_ % perReplicate_ == 0 && q > 0) {
    sobol_ = UnitSampler(Method::sobol, 2 * d_, perReplicate_, 0, 0, perReplicate_);
  }
  sobol_.next(1, point_.data());
  const std::uint64_t replicateKey = splitmix64(seed_ ^ splitmix64(q));
  for (std::size_t j = 0; j < point_.size(); ++j) {
    point_[j] = scrambled(point_[j], splitmix64(replicateKey + j), levels_);
  }
}

std::size_t SaltelliPoints::next(std::size_t count, double* u) {
  std::size_t written = 0;
  for (; written < count && row_ < rows(); ++written, ++row_) {
    const auto k = static_cast<std::size_t>(row_ % (d_ + 2));
    if (k == 0) {
      nextPoint();
      // Counted after the draw, as nextPoint takes pointNumber_ for the point it is drawing. A
      // call may end inside a group, and the next goes on from row_ and point_.
      ++pointNumber_;
    }
    double* const out = u + written * d_;
    if (k == d_ + 1) {
      std::copy(point_.begin() + static_cast<std::ptrdiff_t>(d_), point_.end(), out);
    } else {
      std::copy(point_.begin(), point_.begin() + static_cast<std::ptrdiff_t>(d_), out);
      // Row k is the first row with key k - 1 taken from the second half: for d = 3, row 2 copies
      // point_[4] into out[1].
      if (k > 0) out[k - 1] = point_[d_ + k - 1];
    }
  }
  return written;
}

}  // namespace vtol::study
