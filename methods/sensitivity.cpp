#include "methods/sensitivity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

// The outputs of Saltelli's rows, one array per matrix.
struct Matrices {
  std::vector<double> a, b;
  std::vector<std::vector<double>> ab;  // one per key
};

Matrices split(const std::vector<double>& f, std::size_t d, std::uint64_t n) {
  Matrices m;
  const auto count = static_cast<std::size_t>(n);
  m.a.resize(count);
  m.b.resize(count);
  m.ab.assign(d, std::vector<double>(count));
  for (std::size_t j = 0; j < count; ++j) {
    const double* row = f.data() + j * (d + 2);
    m.a[j] = row[0];
    for (std::size_t i = 0; i < d; ++i) m.ab[i][j] = row[1 + i];
    m.b[j] = row[d + 1];
  }
  return m;
}

// The indices of the points at the given indices (each from 0 to N - 1, as
// often as it is drawn), in a fixed order of operations. Writes the mean
// and variance; leaves s1 and st empty when the variance is 0.
void indicesOf(const Matrices& m, const std::vector<std::uint32_t>* drawn, double& mean,
               double& variance, std::vector<double>& s1, std::vector<double>& st) {
  const std::size_t count = drawn ? drawn->size() : m.a.size();
  const auto at = [drawn](std::size_t j) { return drawn ? std::size_t{(*drawn)[j]} : j; };
  double sum = 0;
  const double any = m.a[at(0)];
  bool equal = true;
  for (std::size_t j = 0; j < count; ++j) {
    sum += m.a[at(j)] + m.b[at(j)];
    equal = equal && m.a[at(j)] == any && m.b[at(j)] == any;
  }
  const double total = 2.0 * static_cast<double>(count);
  // The sum of equal values can round away from their multiple, and the
  // variance about that mean would be rounding error, not a variance.
  mean = equal ? any : sum / total;
  double squares = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const double da = m.a[at(j)] - mean;
    const double db = m.b[at(j)] - mean;
    squares += da * da + db * db;
  }
  variance = squares / total;
  s1.clear();
  st.clear();
  if (!(variance > 0)) return;
  const auto n = static_cast<double>(count);
  for (const std::vector<double>& ab : m.ab) {
    double first = 0;
    double totalEffect = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = at(j);
      const double change = ab[k] - m.a[k];
      first += (m.b[k] - mean) * change;
      totalEffect += change * change;
    }
    s1.push_back(first / n / variance);
    st.push_back(totalEffect / (2.0 * n) / variance);
  }
}

// Linear between the order statistics, as NumPy's default percentile.
double percentile(const std::vector<double>& sorted, double p) {
  const double h = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// Runs body(first, last) over [0, count) in contiguous parts on up to
// `threads` worker threads, while the calling thread asks keepGoing (when
// given) every 50 ms; once it says false, stop is set, and once the workers
// have seen it and ended, Cancelled is thrown.
void parallelFor(std::uint64_t count, unsigned threads, const std::function<bool()>& keepGoing,
                 std::atomic<bool>& stop,
                 const std::function<void(std::uint64_t, std::uint64_t)>& body) {
  const std::uint64_t parts = std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, count));
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t running = parts;
  const auto run = [&](std::uint64_t first, std::uint64_t last) {
    try {
      body(first, last);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    ended.notify_all();
  };
  const auto joinAll = [&] {
    for (std::thread& w : workers) w.join();
  };
  try {
    for (std::uint64_t p = 0; p < parts; ++p) {
      workers.emplace_back(run, count * p / parts, count * (p + 1) / parts);
    }
  } catch (const std::system_error& e) {
    stop.store(true);
    joinAll();
    throw std::runtime_error("cannot start " + std::to_string(parts) +
                             " threads: " + e.code().message());
  }
  bool cancelled = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      ended.wait_for(lock, std::chrono::milliseconds(50));
      if (running == 0 || cancelled || !keepGoing) continue;
      lock.unlock();
      if (!keepGoing()) {
        cancelled = true;
        stop.store(true);
      }
      lock.lock();
    }
  }
  joinAll();
  if (failure) std::rethrow_exception(failure);
  if (cancelled) throw Cancelled{};
}

}  // namespace

SaltelliPoints::SaltelliPoints(std::size_t d, std::uint64_t n)
    : d_(d), n_(n), sobol_(Method::sobol, 2 * d, 2 * n, 0, n, 2 * n), point_(2 * d) {}

std::size_t SaltelliPoints::next(std::size_t count, double* u) {
  std::size_t written = 0;
  for (; written < count && row_ < rows(); ++written, ++row_) {
    const auto k = static_cast<std::size_t>(row_ % (d_ + 2));
    if (k == 0) sobol_.next(1, point_.data());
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
  const Matrices m = split(f, d, n);
  Estimate e;
  std::vector<double> s1, st;
  indicesOf(m, nullptr, e.mean, e.variance, s1, st);
  if (s1.empty()) return e;
  e.keys.resize(d);
  for (std::size_t i = 0; i < d; ++i) {
    e.keys[i] = {s1[i], kNaN, kNaN, st[i], kNaN, kNaN};
  }
  if (bootstrap == 0) return e;

  // Resample r's indices, row r of each key's table.
  const auto resamples = static_cast<std::size_t>(bootstrap);
  std::vector<double> s1Of(resamples * d), stOf(resamples * d);
  std::atomic<bool> degenerate{false};
  std::atomic<bool> stop{false};
  parallelFor(bootstrap, threads, keepGoing, stop, [&](std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint32_t> drawn(static_cast<std::size_t>(n));
    std::vector<double> rs1, rst;
    double mean = 0, variance = 0;
    for (std::uint64_t r = first; r < last && !stop.load(std::memory_order_relaxed); ++r) {
      std::mt19937_64 engine(splitmix64(seed ^ splitmix64(r)));
      for (std::uint32_t& j : drawn) j = static_cast<std::uint32_t>(below(engine, n));
      indicesOf(m, &drawn, mean, variance, rs1, rst);
      if (rs1.empty()) {
        degenerate.store(true);
        continue;
      }
      for (std::size_t i = 0; i < d; ++i) {
        s1Of[static_cast<std::size_t>(r) * d + i] = rs1[i];
        stOf[static_cast<std::size_t>(r) * d + i] = rst[i];
      }
    }
  });
  // A resample whose outputs are all one value has no index: the intervals
  // are then left out rather than made of the other resamples.
  if (degenerate.load()) return e;
  std::vector<double> column(resamples);
  for (std::size_t i = 0; i < d; ++i) {
    for (std::size_t r = 0; r < resamples; ++r) column[r] = s1Of[r * d + i];
    std::sort(column.begin(), column.end());
    e.keys[i].s1Low = percentile(column, 0.025);
    e.keys[i].s1High = percentile(column, 0.975);
    for (std::size_t r = 0; r < resamples; ++r) column[r] = stOf[r * d + i];
    std::sort(column.begin(), column.end());
    e.keys[i].stLow = percentile(column, 0.025);
    e.keys[i].stHigh = percentile(column, 0.975);
  }
  return e;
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
  if (request.samples < 2) throw InputError("--samples: N must be at least 2");
  if (request.samples > std::numeric_limits<std::uint32_t>::max()) {
    throw InputError("--samples " + std::to_string(request.samples) +
                     ": N must be at most 4294967295, as a resample keeps 4 bytes per point");
  }
  const std::uint64_t d = request.ranges.size();
  constexpr std::uint64_t kMostRuns = std::uint64_t{1} << 40;
  if (request.samples > kMostRuns / (d + 2)) {
    throw InputError("--samples " + std::to_string(request.samples) + ": N (d + 2) = more than " +
                     std::to_string(kMostRuns) + " runs");
  }
  if (request.columns.empty()) throw InputError("--columns: no column given");
}

std::optional<SensitivityResult> runSensitivity(const Aircraft& base,
                                                const SensitivityRequest& request,
                                                const std::function<bool()>& keepGoing,
                                                const std::function<void(std::uint64_t)>& onRuns) {
  checkRequest(request);
  const std::size_t d = request.ranges.size();
  auto points = std::make_shared<SaltelliPoints>(d, request.samples);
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

  std::vector<std::vector<double>> outputs(request.columns.size(),
                                           std::vector<double>(static_cast<std::size_t>(runs)));
  BatchCallbacks callbacks;
  // A run that diverged or went backwards has left the model: what its
  // columns hold (a peak power of 1e52 W, say) would swamp the variances,
  // so it has no value in any column, as a run without a transition has
  // none in the transition's.
  callbacks.made = [&](Block& block) {
    for (std::size_t c = 0; c < outputs.size(); ++c) {
      for (std::size_t j = 0; j < block.size; ++j) {
        const RunResult& r = block.results[j];
        const bool left = r.outcome == Outcome::Diverged || r.outcome == Outcome::Reversed;
        outputs[c][static_cast<std::size_t>(block.first) + j] =
            left ? kNaN : request.columns[c]->value(r);
      }
    }
  };
  std::uint64_t done = 0;
  callbacks.take = [&](Block& block) {
    done += block.size;
    if (onRuns) onRuns(done);
    return true;
  };
  callbacks.keepGoing = keepGoing;
  if (!runBatch(base, designs, request.threads, callbacks)) return std::nullopt;

  SensitivityResult result;
  result.runs = runs;
  for (std::size_t c = 0; c < outputs.size(); ++c) {
    ColumnIndices ci;
    ci.column = request.columns[c];
    ci.missing = static_cast<std::uint64_t>(
        std::count_if(outputs[c].begin(), outputs[c].end(), [](double v) { return std::isnan(v); }));
    if (ci.missing > 0) {
      ci.estimate.mean = ci.estimate.variance = kNaN;
    } else {
      try {
        ci.estimate = estimateIndices(outputs[c], d, request.samples, request.bootstrap,
                                      request.seed, request.threads, keepGoing);
      } catch (const Cancelled&) {
        return std::nullopt;
      }
    }
    result.columns.push_back(std::move(ci));
  }
  return result;
}

}  // namespace vtol::study
