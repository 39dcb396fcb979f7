// The estimators of the indices and their intervals: from the outputs of one
// design with bootstrap resamples, or from the sums of replicates.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>

#include "designs/workers.h"
#include "methods/sensitivity.h"
#include "methods/splitmix.h"
#include "study/simulate.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Uniform in [0, bound), without the bias of a plain remainder: raw values
// below 2^64 mod bound are drawn again.
std::uint64_t below(std::mt19937_64& engine, std::uint64_t bound) {
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t x = engine();
    if (x >= threshold) return x % bound;
  }
}

// The outputs of Saltelli's rows in place: point j's row of A, of each AB_i
// and of B, d + 2 values apart.
struct Matrices {
  const double* f;
  std::size_t d;
  double a(std::size_t j) const { return f[j * (d + 2)]; }
  double ab(std::size_t i, std::size_t j) const { return f[j * (d + 2) + 1 + i]; }
  double b(std::size_t j) const { return f[j * (d + 2) + d + 1]; }
};

// The indices of count points: those at the given indices (each from 0 to
// N - 1, as often as it is drawn) or, without them, points first to
// first + count - 1; in a fixed order of operations. Writes the mean and
// variance; leaves s1 and st empty when the variance is 0 or either passes
// the largest double (overflow is then true).
void indicesOf(const Matrices& m, const std::vector<std::uint32_t>* drawn, std::size_t first,
               std::size_t count, double& mean, double& variance, bool& overflow,
               std::vector<double>& s1, std::vector<double>& st) {
  if (drawn) count = drawn->size();
  const auto at = [drawn, first](std::size_t j) {
    return drawn ? std::size_t{(*drawn)[j]} : first + j;
  };
  double sum = 0;
  const double any = m.a(at(0));
  bool equal = true;
  for (std::size_t j = 0; j < count; ++j) {
    sum += m.a(at(j)) + m.b(at(j));
    equal = equal && m.a(at(j)) == any && m.b(at(j)) == any;
  }
  const double total = 2.0 * static_cast<double>(count);
  // The sum of equal values can round away from their multiple, and the
  // variance about that mean would be rounding error, not a variance.
  mean = equal ? any : sum / total;
  double squares = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const double da = m.a(at(j)) - mean;
    const double db = m.b(at(j)) - mean;
    squares += da * da + db * db;
  }
  variance = squares / total;
  s1.clear();
  st.clear();
  overflow = !std::isfinite(mean) || !std::isfinite(variance);
  if (overflow || !(variance > 0)) return;
  const auto n = static_cast<double>(count);
  for (std::size_t i = 0; i < m.d; ++i) {
    double firstOrder = 0;
    double totalEffect = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = at(j);
      const double change = m.ab(i, k) - m.a(k);
      firstOrder += (m.b(k) - mean) * change;
      totalEffect += change * change;
    }
    s1.push_back(firstOrder / n / variance);
    st.push_back(totalEffect / (2.0 * n) / variance);
  }
}

}  // namespace

double percentileOf(const std::vector<double>& sorted, double p) {
  const double h = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

Estimate estimateIndices(const std::vector<double>& f, std::size_t d, std::uint64_t n,
                         std::uint64_t bootstrap, std::uint64_t seed, unsigned threads,
                         const std::function<bool()>& keepGoing) {
  if (d == 0 || n < 2 || f.size() != n * (d + 2) || n > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("estimateIndices: outputs that are not Saltelli's N(d + 2)");
  }
  const Matrices m{f.data(), d};
  const auto count = static_cast<std::size_t>(n);
  Estimate e;
  std::vector<double> s1, st;
  indicesOf(m, nullptr, 0, count, e.mean, e.variance, e.overflow, s1, st);
  if (s1.empty()) return e;
  e.keys.resize(d);
  for (std::size_t i = 0; i < d; ++i) {
    e.keys[i] = {s1[i], kNaN, kNaN, st[i], kNaN, kNaN, false, false};
  }
  if (bootstrap == 0) {
    e.noIntervals = NoIntervals::notAsked;
    return e;
  }

  // Resample r's indices, row r of each key's table.
  const auto resamples = static_cast<std::size_t>(bootstrap);
  std::vector<double> s1Of(resamples * d), stOf(resamples * d);
  std::atomic<std::uint64_t> degenerate{0};
  // One contiguous part of the resamples a worker, so that a worker makes its
  // buffer of draws once; resample r's numbers come from r alone, whatever
  // the parts.
  const std::uint64_t parts = std::min<std::uint64_t>(cappedThreads(threads), bootstrap);
  Poll poll;
  poll.keepGoing = keepGoing;
  const auto part = [&](std::size_t p, const std::atomic<bool>& stopping) {
    const std::uint64_t first = bootstrap * p / parts;
    const std::uint64_t last = bootstrap * (p + 1) / parts;
    std::vector<std::uint32_t> drawn(count);
    std::vector<double> rs1, rst;
    double mean = 0, variance = 0;
    bool overflow = false;
    for (std::uint64_t r = first; r < last && !stopping.load(std::memory_order_relaxed); ++r) {
      std::mt19937_64 engine(splitmix64(seed ^ splitmix64(r)));
      for (std::uint32_t& j : drawn) j = static_cast<std::uint32_t>(below(engine, n));
      indicesOf(m, &drawn, 0, count, mean, variance, overflow, rs1, rst);
      if (rs1.empty()) {
        degenerate.fetch_add(1);
        continue;
      }
      for (std::size_t i = 0; i < d; ++i) {
        s1Of[static_cast<std::size_t>(r) * d + i] = rs1[i];
        stOf[static_cast<std::size_t>(r) * d + i] = rst[i];
      }
    }
  };
  if (!forEach(static_cast<std::size_t>(parts), threads, part, poll)) throw Cancelled{};
  // A resample whose outputs are all one value has no index: the intervals
  // are then left out rather than made of the other resamples.
  if (degenerate.load() > 0) {
    e.noIntervals = NoIntervals::flatResample;
    e.flat = degenerate.load();
    return e;
  }
  std::vector<double> column(resamples);
  for (std::size_t i = 0; i < d; ++i) {
    KeyIndices& k = e.keys[i];
    for (std::size_t r = 0; r < resamples; ++r) column[r] = s1Of[r * d + i];
    std::sort(column.begin(), column.end());
    k.s1Low = percentileOf(column, 0.025);
    k.s1High = percentileOf(column, 0.975);
    for (std::size_t r = 0; r < resamples; ++r) column[r] = stOf[r * d + i];
    std::sort(column.begin(), column.end());
    k.stLow = percentileOf(column, 0.025);
    k.stHigh = percentileOf(column, 0.975);
    k.s1Degenerate = !(k.s1High > k.s1Low);
    k.stDegenerate = !(k.stHigh > k.stLow);
  }
  return e;
}

ReplicateSums::ReplicateSums(std::size_t d, std::uint64_t n, std::uint64_t replicates)
    : d_(d), each_(replicates == 0 ? 0 : n / replicates) {
  if (d == 0 || replicates < 2 || n % replicates != 0 || each_ < 2) {
    throw std::invalid_argument("ReplicateSums: not r replicates of Saltelli's N(d + 2)");
  }
  sums_.resize(static_cast<std::size_t>(replicates));
  for (Sums& s : sums_) {
    s.bChange.assign(d, 0.0);
    s.change.assign(d, 0.0);
    s.change2.assign(d, 0.0);
  }
}

void ReplicateSums::add(const double* point) {
  Sums& s = sums_[static_cast<std::size_t>(points_ / each_)];
  const bool opening = points_ % each_ == 0;
  ++points_;
  const double a = point[0];
  const double b = point[d_ + 1];
  if (opening) {
    s.shift = a;
    s.first = a;
  }
  s.equal = s.equal && a == s.first && b == s.first;
  const double da = a - s.shift;
  const double db = b - s.shift;
  s.a += da;
  s.b += db;
  s.aa += da * da;
  s.bb += db * db;
  for (std::size_t i = 0; i < d_; ++i) {
    const double change = point[1 + i] - a;
    s.bChange[i] += db * change;
    s.change[i] += change;
    s.change2[i] += change * change;
  }
}

Estimate ReplicateSums::estimate() const {
  const std::size_t r = sums_.size();
  const auto m = static_cast<double>(each_);
  Estimate e;
  // Each replicate's mean and variance, then all of them together (their
  // counts are equal).
  std::vector<double> means(r), variances(r);
  bool allEqual = true;
  for (std::size_t q = 0; q < r; ++q) {
    const Sums& s = sums_[q];
    const double shifted = (s.a + s.b) / (2 * m);
    means[q] = s.equal ? s.first : s.shift + shifted;
    // The sum of squares about the shift, less that of the mean: never
    // below 0 but where rounding puts it there.
    variances[q] = s.equal ? 0.0 : std::max(0.0, (s.aa + s.bb) / (2 * m) - shifted * shifted);
    allEqual = allEqual && s.equal && s.first == sums_[0].first;
  }
  double meanSum = 0;
  for (const double v : means) meanSum += v;
  e.mean = allEqual ? sums_[0].first : meanSum / static_cast<double>(r);
  double spread = 0;
  for (std::size_t q = 0; q < r; ++q) {
    spread += variances[q] + (means[q] - e.mean) * (means[q] - e.mean);
  }
  e.variance = allEqual ? 0.0 : spread / static_cast<double>(r);
  e.overflow = !std::isfinite(e.mean) || !std::isfinite(e.variance);
  if (e.overflow || !(e.variance > 0)) return e;

  // A replicate's S1 numerator about its own mean: sum (B - mean)(AB_i - A)
  // = sum (B - shift)(AB_i - A) - (mean - shift) sum (AB_i - A).
  const auto indices = [&](std::size_t q, double mean, double variance, std::vector<double>& s1,
                           std::vector<double>& st) {
    const Sums& s = sums_[q];
    for (std::size_t i = 0; i < d_; ++i) {
      s1[i] = (s.bChange[i] - (mean - s.shift) * s.change[i]) / m / variance;
      st[i] = s.change2[i] / (2 * m) / variance;
    }
  };
  std::vector<double> s1Of(r * d_), stOf(r * d_);
  std::vector<double> s1(d_), st(d_);
  for (std::size_t q = 0; q < r; ++q) {
    if (!(variances[q] > 0)) {
      // The indices of all the points together, about the common mean.
      std::vector<double> pooledS1(d_, 0.0), pooledSt(d_, 0.0);
      for (std::size_t p = 0; p < r; ++p) {
        indices(p, e.mean, e.variance, s1, st);
        for (std::size_t i = 0; i < d_; ++i) {
          pooledS1[i] += s1[i] / static_cast<double>(r);
          pooledSt[i] += st[i] / static_cast<double>(r);
        }
      }
      e.keys.resize(d_);
      for (std::size_t i = 0; i < d_; ++i) {
        e.keys[i] = {pooledS1[i], kNaN, kNaN, pooledSt[i], kNaN, kNaN, false, false};
      }
      e.noIntervals = NoIntervals::flatReplicate;
      e.flat = q;
      return e;
    }
    indices(q, means[q], variances[q], s1, st);
    std::copy(s1.begin(), s1.end(), s1Of.begin() + static_cast<std::ptrdiff_t>(q * d_));
    std::copy(st.begin(), st.end(), stOf.begin() + static_cast<std::ptrdiff_t>(q * d_));
  }
  using Policy = boost::math::policies::policy<boost::math::policies::promote_double<false>,
                                               boost::math::policies::promote_float<false>>;
  const double t = boost::math::quantile(
      boost::math::students_t_distribution<double, Policy>(static_cast<double>(r - 1)), 0.975);
  const auto interval = [&](const std::vector<double>& of, std::size_t i, double& mid,
                            double& low, double& high, bool& degenerate) {
    double sum = 0;
    for (std::size_t q = 0; q < r; ++q) sum += of[q * d_ + i];
    mid = sum / static_cast<double>(r);
    double squares = 0;
    for (std::size_t q = 0; q < r; ++q) squares += (of[q * d_ + i] - mid) * (of[q * d_ + i] - mid);
    const double half = t * std::sqrt(squares / static_cast<double>(r - 1) / static_cast<double>(r));
    low = mid - half;
    high = mid + half;
    degenerate = !(half > 0);
  };
  e.keys.resize(d_);
  for (std::size_t i = 0; i < d_; ++i) {
    KeyIndices& k = e.keys[i];
    interval(s1Of, i, k.s1, k.s1Low, k.s1High, k.s1Degenerate);
    interval(stOf, i, k.st, k.stLow, k.stHigh, k.stDegenerate);
  }
  return e;
}

Estimate estimateFromReplicates(const std::vector<double>& f, std::size_t d, std::uint64_t n,
                                std::uint64_t replicates) {
  if (f.size() != n * (d + 2)) {
    throw std::invalid_argument("estimateFromReplicates: outputs that are not Saltelli's N(d + 2)");
  }
  ReplicateSums sums(d, n, replicates);
  for (std::uint64_t j = 0; j < n; ++j) sums.add(f.data() + j * (d + 2));
  return sums.estimate();
}

}  // namespace vtol::study
