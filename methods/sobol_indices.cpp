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
struct Rows {
  const double* f;
  std::size_t d;
  double a(std::size_t j) const { return f[j * (d + 2)]; }
  double b(std::size_t j) const { return f[j * (d + 2) + d + 1]; }
  double change(std::size_t i, std::size_t j) const { return f[j * (d + 2) + 1 + i] - a(j); }
};

// The same outputs a column each, so that a resample's sums read them in
// order: A, B, and each key's change AB_i - A, n values each.
struct Columns {
  std::size_t n;
  std::vector<double> values;
  Columns(const Rows& rows, std::size_t count) : n(count), values((rows.d + 2) * count) {
    for (std::size_t j = 0; j < n; ++j) {
      values[j] = rows.a(j);
      values[n + j] = rows.b(j);
      for (std::size_t i = 0; i < rows.d; ++i) values[(2 + i) * n + j] = rows.change(i, j);
    }
  }
  double a(std::size_t j) const { return values[j]; }
  double b(std::size_t j) const { return values[n + j]; }
  double change(std::size_t i, std::size_t j) const { return values[(2 + i) * n + j]; }
};

// The sum over j of term(j). Weighted by w[j], in eight partial sums (point
// j in sum j mod 8) added in order at the end: a fixed order of operations
// whatever the machine, that the compiler can keep in vector registers; a
// point of weight 0 adds nothing, not even the infinity that its term might
// round to (0 times a finite term adds 0, so only a sum that is not finite
// is taken again with the points of weight 0 left out). Without w, in the
// points' order, one sum, as the estimate of the design itself has always
// been taken.
template <typename Term>
double weightedSum(const double* w, std::size_t count, const Term& term) {
  if (!w) {
    double sum = 0;
    for (std::size_t j = 0; j < count; ++j) sum += term(j);
    return sum;
  }
  constexpr std::size_t kParts = 8;
  const auto partsOf = [&](auto weighted) {
    double part[kParts] = {};
    std::size_t j = 0;
    for (; j + kParts <= count; j += kParts) {
      for (std::size_t l = 0; l < kParts; ++l) part[l] += weighted(j + l);
    }
    for (std::size_t l = 0; j < count; ++j, ++l) part[l] += weighted(j);
    double sum = 0;
    for (const double p : part) sum += p;
    return sum;
  };
  const double sum = partsOf([&](std::size_t j) { return w[j] * term(j); });
  if (std::isfinite(sum)) return sum;
  return partsOf([&](std::size_t j) { return w[j] != 0 ? w[j] * term(j) : 0.0; });
}

// The indices of the count points of m (Rows or Columns), each weighted by
// w[j] (how often a resample drew it; w's sum is count) or, without w, once.
// Writes the mean and variance; leaves s1 and st empty when the variance is
// 0 or either passes the largest double (overflow is then true).
template <typename Outputs>
void indicesOf(const Outputs& m, std::size_t d, std::size_t count, const double* w, double& mean,
               double& variance, bool& overflow, std::vector<double>& s1,
               std::vector<double>& st) {
  std::size_t firstDrawn = 0;
  while (w && w[firstDrawn] == 0) ++firstDrawn;
  const double any = m.a(firstDrawn);
  bool equal = true;
  for (std::size_t j = 0; j < count; ++j) {
    equal = equal && ((w && w[j] == 0) || (m.a(j) == any && m.b(j) == any));
  }
  const double sum = weightedSum(w, count, [&m](std::size_t j) { return m.a(j) + m.b(j); });
  const double total = 2.0 * static_cast<double>(count);
  // The sum of equal values can round away from their multiple, and the
  // variance about that mean would be rounding error, not a variance.
  mean = equal ? any : sum / total;
  const double centre = mean;
  const double squares = weightedSum(w, count, [&m, centre](std::size_t j) {
    const double da = m.a(j) - centre;
    const double db = m.b(j) - centre;
    return da * da + db * db;
  });
  variance = squares / total;
  s1.clear();
  st.clear();
  overflow = !std::isfinite(mean) || !std::isfinite(variance);
  if (overflow || !(variance > 0)) return;
  const auto n = static_cast<double>(count);
  for (std::size_t i = 0; i < d; ++i) {
    const double firstOrder = weightedSum(
        w, count, [&m, i, centre](std::size_t j) { return (m.b(j) - centre) * m.change(i, j); });
    const double totalEffect = weightedSum(w, count, [&m, i](std::size_t j) {
      const double change = m.change(i, j);
      return change * change;
    });
    s1.push_back(firstOrder / n / variance);
    st.push_back(totalEffect / (2.0 * n) / variance);
  }
}

// The 2.5th and 97.5th percentiles of each key's resampled indices, row r of
// s1Of and stOf resample r's.
void intervalsOf(Estimate& e, std::size_t d, std::vector<double>& s1Of,
                 std::vector<double>& stOf) {
  const std::size_t resamples = s1Of.size() / d;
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
}

}  // namespace

double percentileOf(const std::vector<double>& sorted, double p) {
  const double h = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

std::vector<Estimate> estimateIndices(std::vector<std::vector<double>> outputs, std::size_t d,
                                      std::uint64_t n, std::uint64_t bootstrap,
                                      std::uint64_t seed, unsigned threads,
                                      const std::function<bool()>& keepGoing) {
  for (const std::vector<double>& f : outputs) {
    if (d == 0 || n < 2 || f.size() != n * (d + 2) ||
        n > std::numeric_limits<std::uint32_t>::max()) {
      throw std::invalid_argument("estimateIndices: outputs that are not Saltelli's N(d + 2)");
    }
  }
  const auto count = static_cast<std::size_t>(n);
  std::vector<Estimate> estimates(outputs.size());
  // The columns that have indices, and so resamples, in the outputs' order;
  // each in the layout of Columns, made one at a time in place of its rows.
  std::vector<std::size_t> resampled;
  std::vector<Columns> columns;
  for (std::size_t c = 0; c < outputs.size(); ++c) {
    Estimate& e = estimates[c];
    std::vector<double> s1, st;
    indicesOf(Rows{outputs[c].data(), d}, d, count, nullptr, e.mean, e.variance, e.overflow, s1,
              st);
    if (s1.empty()) continue;
    e.keys.resize(d);
    for (std::size_t i = 0; i < d; ++i) {
      e.keys[i] = {s1[i], kNaN, kNaN, st[i], kNaN, kNaN, false, false};
    }
    if (bootstrap == 0) {
      e.noIntervals = NoIntervals::notAsked;
      continue;
    }
    resampled.push_back(c);
    columns.emplace_back(Rows{outputs[c].data(), d}, count);
    std::vector<double>().swap(outputs[c]);
  }
  if (resampled.empty()) return estimates;

  // Resample r's indices of column q (of the resampled), row r of each
  // key's table.
  const auto resamples = static_cast<std::size_t>(bootstrap);
  const std::size_t q = resampled.size();
  std::vector<std::vector<double>> s1Of(q, std::vector<double>(resamples * d));
  std::vector<std::vector<double>> stOf(q, std::vector<double>(resamples * d));
  std::vector<std::atomic<std::uint64_t>> degenerate(q);
  for (auto& flat : degenerate) flat.store(0);
  // One contiguous part of the resamples a worker, so that a worker makes its
  // buffer of counts once; resample r's numbers come from r alone, whatever
  // the parts.
  const std::uint64_t parts = std::min<std::uint64_t>(cappedThreads(threads), bootstrap);
  Poll poll;
  poll.keepGoing = keepGoing;
  const auto part = [&](std::size_t p, const std::atomic<bool>& stopping) {
    const std::uint64_t first = bootstrap * p / parts;
    const std::uint64_t last = bootstrap * (p + 1) / parts;
    // How often resample r drew each point, drawn once for every column:
    // the sums weight the points by these counts, in the points' order,
    // rather than gather the draws.
    std::vector<double> drawn(count);
    std::vector<double> rs1, rst;
    double mean = 0, variance = 0;
    bool overflow = false;
    for (std::uint64_t r = first; r < last && !stopping.load(std::memory_order_relaxed); ++r) {
      std::mt19937_64 engine(splitmix64(seed ^ splitmix64(r)));
      std::fill(drawn.begin(), drawn.end(), 0.0);
      for (std::size_t j = 0; j < count; ++j) drawn[static_cast<std::size_t>(below(engine, n))] += 1;
      for (std::size_t c = 0; c < q; ++c) {
        indicesOf(columns[c], d, count, drawn.data(), mean, variance, overflow, rs1, rst);
        if (rs1.empty()) {
          degenerate[c].fetch_add(1);
          continue;
        }
        for (std::size_t i = 0; i < d; ++i) {
          s1Of[c][static_cast<std::size_t>(r) * d + i] = rs1[i];
          stOf[c][static_cast<std::size_t>(r) * d + i] = rst[i];
        }
      }
    }
  };
  if (!forEach(static_cast<std::size_t>(parts), threads, part, poll)) throw Cancelled{};
  for (std::size_t c = 0; c < q; ++c) {
    Estimate& e = estimates[resampled[c]];
    // A resample whose outputs are all one value has no index: the intervals
    // are then left out rather than made of the other resamples.
    if (degenerate[c].load() > 0) {
      e.noIntervals = NoIntervals::flatResample;
      e.flat = degenerate[c].load();
    } else {
      intervalsOf(e, d, s1Of[c], stOf[c]);
    }
  }
  return estimates;
}

Estimate estimateIndices(const std::vector<double>& f, std::size_t d, std::uint64_t n,
                         std::uint64_t bootstrap, std::uint64_t seed, unsigned threads,
                         const std::function<bool()>& keepGoing) {
  return estimateIndices(std::vector<std::vector<double>>{f}, d, n, bootstrap, seed, threads,
                         keepGoing)
      .front();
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
