#include "methods/sensitivity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>

#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>

#include "designs/workers.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMostReplicates = 1000;

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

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

// Owen's nested uniform scrambling of u, a multiple of 2^-53, by key: bit b
// (from the top) is flipped by a random bit drawn from key and the bits above
// b. Past the first `levels` bits, which tell every point of a replicate
// apart, each point is alone in its branch of the tree, so its flips are
// independent of every other point's: one draw fills them, which is the same
// scrambling in law.
double scrambled(double u, std::uint64_t key, int levels) {
  const auto x = static_cast<std::uint64_t>(u * 0x1p53);
  std::uint64_t y = 0;
  for (int level = 0; level < levels; ++level) {
    const int b = 52 - level;
    // The bits above b, under a marker bit that tells their count apart.
    const std::uint64_t prefix = (x >> (b + 1)) | (std::uint64_t{1} << level);
    const std::uint64_t flip = splitmix64(key ^ splitmix64(prefix)) >> 63;
    y |= (((x >> b) & 1u) ^ flip) << b;
  }
  const int rest = 53 - levels;
  if (rest > 0) {
    const std::uint64_t mask = (std::uint64_t{1} << rest) - 1;
    const std::uint64_t prefix = (x >> rest) | (std::uint64_t{1} << levels);
    y |= (x ^ splitmix64(~key ^ splitmix64(prefix))) & mask;
  }
  return static_cast<double>(y) * 0x1p-53;
}

}  // namespace

double percentileOf(const std::vector<double>& sorted, double p) {
  const double h = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

namespace {

// The bits that tell apart count points of a Sobol' net in each coordinate:
// its first 2^m points differ in the top m bits of every dimension.
int levelsFor(std::uint64_t count) {
  int levels = 1;
  while (levels < 53 && (std::uint64_t{1} << levels) < count) ++levels;
  return levels;
}

UnitSampler sobolFor(std::size_t d, std::uint64_t n, std::uint64_t replicates) {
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
      levels_(levelsFor(perReplicate_)),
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
      ++pointNumber_;
    }
    double* const out = u + written * d_;
    if (k == d_ + 1) {
      std::copy(point_.begin() + static_cast<std::ptrdiff_t>(d_), point_.end(), out);
    } else {
      std::copy(point_.begin(), point_.begin() + static_cast<std::ptrdiff_t>(d_), out);
      if (k > 0) out[k - 1] = point_[d_ + k - 1];
    }
  }
  return written;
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

std::vector<const ResultColumn*> defaultSensitivityColumns() {
  std::vector<const ResultColumn*> out;
  for (const char* name : {"transition_time", "transition_energy", "transition_distance",
                           "peak_power"}) {
    out.push_back(findResultColumn(name));
  }
  return out;
}

std::vector<const ResultColumn*> parseColumns(const std::string& text) {
  std::vector<const ResultColumn*> out;
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    const ResultColumn* column = findResultColumn(name);
    if (column == nullptr) {
      std::string known;
      for (const ResultColumn& c : resultColumns()) {
        if (!known.empty()) known += ", ";
        known += c.name;
      }
      throw InputError("--columns " + printable(text) + ": unknown column '" + printable(name) +
                       "'; the result columns are " + known);
    }
    if (std::find(out.begin(), out.end(), column) != out.end()) {
      throw InputError("--columns " + printable(text) + ": " + std::string(column->name) +
                       " is named twice");
    }
    out.push_back(column);
    if (comma == std::string_view::npos) return out;
    rest = rest.substr(comma + 1);
  }
}

void checkRequest(const SensitivityRequest& request) {
  if (request.ranges.empty()) {
    throw InputError("no --vary KEY=RANGE|DISTRIBUTION: an analysis needs a key");
  }
  for (std::size_t a = 0; a < request.ranges.size(); ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      if (request.ranges[b].key == request.ranges[a].key) {
        throw InputError("--vary: " + request.ranges[a].key->fullName() + " is varied twice");
      }
    }
  }
  const std::string samples = "--samples " + std::to_string(request.samples);
  if (request.samples > std::numeric_limits<std::uint32_t>::max()) {
    throw InputError(samples +
                     ": N must be at most 4294967295, as a resample keeps 4 bytes per point");
  }
  const std::uint64_t d = request.ranges.size();
  constexpr std::uint64_t kMostRuns = std::uint64_t{1} << 40;
  if (request.samples > kMostRuns / (d + 2)) {
    throw InputError(samples + ": N (d + 2) = more than " + std::to_string(kMostRuns) + " runs");
  }
  const std::uint64_t r = request.replicates;
  if (r > 0 && request.bootstrap > 0) {
    throw InputError("the intervals come from replicates or from bootstrap resamples, not both");
  }
  if (r == 1 || r > kMostReplicates) {
    throw InputError("replicates " + std::to_string(r) + ": expected from 2 (a spread needs two) to " +
                     std::to_string(kMostReplicates));
  }
  const std::string why = ": with fewer, an index's estimate and its interval mean nothing";
  if (r == 0 && request.samples < kLeastPoints) {
    throw InputError(samples + ": N must be at least " + std::to_string(kLeastPoints) + why);
  }
  if (r > 0 && request.samples / r < kLeastPoints) {
    throw InputError(samples + ": each of the " + std::to_string(r) + " replicates would hold " +
                     std::to_string(request.samples / r) + " points, and an estimate needs " +
                     std::to_string(kLeastPoints) + " (N at least " +
                     std::to_string(kLeastPoints * r) + ")" + why);
  }
  if (r > 0 && request.samples % r != 0) {
    throw InputError(samples + ": N must be a multiple of the " + std::to_string(r) +
                     " replicates, each of N / " + std::to_string(r) + " points");
  }
  if (request.columns.empty()) throw InputError("--columns: no column given");
}

std::uint64_t memoryNeeded(const SensitivityRequest& request) {
  const std::uint64_t d = request.ranges.size();
  const std::uint64_t runs = request.samples * (d + 2);
  const std::uint64_t threads = cappedThreads(request.threads);
  // Replicates: each column's sums, 3 d + 8 doubles a replicate. The
  // bootstrap: each double of every column of every run, then the
  // resamples' S1 and ST of each key and each worker's draws.
  if (request.replicates > 0) return 8 * (3 * d + 8) * request.replicates * request.columns.size();
  return 8 * runs * request.columns.size() + 16 * request.bootstrap * d +
         (request.bootstrap > 0 ? 4 * request.samples * threads : 0);
}

namespace {

std::string gigabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

// The first number after name in a file of "name value" lines, as
// /proc/meminfo has them.
std::optional<std::uint64_t> fieldOf(const char* path, const std::string& name) {
  std::ifstream in(path);
  std::string word;
  std::uint64_t value = 0;
  while (in >> word) {
    if (word == name && in >> value) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> numberIn(const char* path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> availableMemory() {
  std::optional<std::uint64_t> out;
  if (const auto kb = fieldOf("/proc/meminfo", "MemAvailable:")) out = *kb * 1024;
  // A limit of "max" reads as no number.
  const auto limit = numberIn("/sys/fs/cgroup/memory.max");
  const auto used = numberIn("/sys/fs/cgroup/memory.current");
  if (limit && used) {
    const std::uint64_t left = *limit > *used ? *limit - *used : 0;
    if (!out || left < *out) out = left;
  }
  return out;
}

void checkMemory(const SensitivityRequest& request, std::uint64_t available) {
  const std::uint64_t needed = memoryNeeded(request);
  if (needed <= available) return;
  throw InputError("--samples " + std::to_string(request.samples) + ": the analysis needs " +
                   gigabytes(needed) + " of memory (8 bytes for each of " +
                   std::to_string(request.columns.size()) + " columns of " +
                   std::to_string(request.samples * (request.ranges.size() + 2)) +
                   " runs), and " + gigabytes(available) +
                   " is available: take a smaller N or fewer columns");
}

std::string columnNote(const ColumnIndices& c, std::uint64_t runs, const Aircraft& base) {
  const std::string name(c.column->name);
  const Estimate& e = c.estimate;
  if (c.missing > 0) {
    std::string outcomes;
    for (std::size_t o = 0; o < c.missingBy.size(); ++o) {
      if (c.missingBy[o] == 0) continue;
      outcomes += (outcomes.empty() ? "" : "; ") + std::string(vtol::study::name(kOutcomes[o])) +
                  " " + std::to_string(c.missingBy[o]);
    }
    const bool steps = c.missingBy[static_cast<std::size_t>(Outcome::StepLimit)] > 0;
    return name + ": " + std::to_string(c.missing) + " of " + std::to_string(runs) +
           " designs have no value (" + outcomes + "); so its indices are not computed: " +
           (steps ? "raise run.max_steps (now " + std::to_string(base.run.maxSteps) +
                        ") or narrow the ranges"
                  : "narrow the ranges") +
           " of the varied keys until every design has one";
  }
  if (e.keys.empty()) {
    if (e.overflow) {
      return name + ": the sum or the sum of squares of its values passes the largest double; "
                    "so it has no variance and no indices";
    }
    return name + ": the same value for every design; so it has no indices";
  }
  switch (e.noIntervals) {
    case NoIntervals::none:
      return "";
    case NoIntervals::notAsked:
      return name + ": no intervals: neither replicates nor resamples were asked for";
    case NoIntervals::flatResample:
      return name + ": no intervals: resamples whose outputs are all one value (" +
             std::to_string(e.flat) + " of them) have no indices";
    case NoIntervals::flatReplicate:
      return name + ": no intervals: replicate " + std::to_string(e.flat + 1) +
             " has outputs all of one value and no indices; the indices are those of all the "
             "points together";
  }
  return "";
}

std::string keyNote(const KeyIndices& k) {
  if (!k.s1Degenerate && !k.stDegenerate) return "";
  const std::string which = k.s1Degenerate && k.stDegenerate ? "S1 and ST"
                            : k.s1Degenerate                 ? "S1"
                                                             : "ST";
  return "the interval of " + which + " has no width: every replicate or resample gave the same "
         "value; that measures no error";
}

std::optional<SensitivityResult> runSensitivity(
    const Aircraft& base, const SensitivityRequest& request, const std::function<bool()>& keepGoing,
    const std::function<void(const ProgressReport&)>& progress) {
  checkRequest(request);
  if (const auto available = availableMemory()) checkMemory(request, *available);
  const std::size_t d = request.ranges.size();
  auto points = std::make_shared<SaltelliPoints>(d, request.samples, request.replicates,
                                                 request.seed);
  const std::uint64_t runs = points->rows();

  Designs designs;
  for (const Range& r : request.ranges) designs.keys.push_back(r.key);
  designs.count = runs;
  designs.next = [points, ranges = request.ranges](std::size_t n, double* values) {
    const std::size_t rows = points->next(n, values);
    const std::size_t width = ranges.size();
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t k = 0; k < width; ++k) {
        values[r * width + k] = ranges[k].value(values[r * width + k]);
      }
    }
    return rows;
  };

  // Replicates need their sums alone, taken in the runs' order on the
  // calling thread; the bootstrap resamples every output, kept until the
  // runs end.
  const bool streaming = request.replicates > 0;
  const std::size_t columns = request.columns.size();
  std::vector<std::vector<double>> outputs(
      columns, std::vector<double>(streaming ? 0 : static_cast<std::size_t>(runs)));
  std::vector<ReplicateSums> sums;
  std::vector<std::vector<double>> point(columns, std::vector<double>(d + 2));
  std::vector<std::uint64_t> lacking(columns, 0);
  if (streaming) {
    for (std::size_t c = 0; c < columns; ++c) sums.emplace_back(d, request.samples, request.replicates);
  }
  // Counted by the workers, each run at most once per column.
  std::vector<std::array<std::atomic<std::uint64_t>, 5>> missingBy(request.columns.size());
  for (auto& counts : missingBy) {
    for (auto& n : counts) n.store(0);
  }
  BatchCallbacks callbacks;
  // A run that diverged or went backwards has left the model: what its
  // columns hold (a peak power of 1e52 W, say) would swamp the variances,
  // so it has no value in any column, as a run without a transition has
  // none in the transition's.
  const auto valueOf = [&request](std::size_t c, const RunResult& r) {
    const bool left = r.outcome == Outcome::Diverged || r.outcome == Outcome::Reversed;
    return left ? kNaN : request.columns[c]->value(r);
  };
  callbacks.made = [&](Block& block) {
    if (streaming) return;
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t j = 0; j < block.size; ++j) {
        const RunResult& r = block.results[j];
        const double v = valueOf(c, r);
        outputs[c][static_cast<std::size_t>(block.first) + j] = v;
        if (std::isnan(v)) {
          missingBy[c][static_cast<std::size_t>(r.outcome)].fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  };
  callbacks.take = [&](Block& block) {
    for (std::size_t j = 0; streaming && j < block.size; ++j) {
      const RunResult& r = block.results[j];
      const auto k = static_cast<std::size_t>((block.first + j) % (d + 2));
      for (std::size_t c = 0; c < columns; ++c) {
        const double v = valueOf(c, r);
        if (std::isnan(v)) {
          ++lacking[c];
          missingBy[c][static_cast<std::size_t>(r.outcome)].fetch_add(1, std::memory_order_relaxed);
        }
        point[c][k] = v;
        // A column with a design short of a value gets no estimate.
        if (k == d + 1 && lacking[c] == 0) sums[c].add(point[c].data());
      }
    }
    return true;
  };
  callbacks.keepGoing = keepGoing;
  callbacks.progress = progress;
  if (!runBatch(base, designs, request.threads, callbacks)) return std::nullopt;

  SensitivityResult result;
  result.runs = runs;
  for (std::size_t c = 0; c < columns; ++c) {
    ColumnIndices ci;
    ci.column = request.columns[c];
    ci.missing = streaming ? lacking[c]
                           : static_cast<std::uint64_t>(std::count_if(
                                 outputs[c].begin(), outputs[c].end(),
                                 [](double v) { return std::isnan(v); }));
    for (std::size_t o = 0; o < ci.missingBy.size(); ++o) ci.missingBy[o] = missingBy[c][o].load();
    if (ci.missing > 0) {
      ci.estimate.mean = ci.estimate.variance = kNaN;
    } else if (streaming) {
      ci.estimate = sums[c].estimate();
    } else {
      try {
        ci.estimate = estimateIndices(outputs[c], d, request.samples, request.bootstrap,
                                      request.seed, request.threads, keepGoing);
      } catch (const Cancelled&) {
        return std::nullopt;
      }
    }
    // The column's outputs are not needed past its estimate.
    std::vector<double>().swap(outputs[c]);
    result.columns.push_back(std::move(ci));
  }
  return result;
}

}  // namespace vtol::study
