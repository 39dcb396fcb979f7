/*
 * Runs a sensitivity analysis over Saltelli's points and words the reasons when indices or
 * intervals are absent. runSensitivity checks the request and its memory, maps the unit points
 * through the ranges and hands the designs to runBatch. With replicates, outputs go into running
 * sums in run order and are not kept; otherwise they are stored whole and passed to
 * estimateIndices afterwards. A column with a missing value gets no indices, and columnNote,
 * keyNote and rowNote turn what the result records into text.
 */
#include "methods/sensitivity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>

#include "designs/workers.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMostReplicates = 1000;

}  // namespace

std::vector<const ResultColumn*> defaultSensitivityColumns() {
  std::vector<const ResultColumn*> out;
  for (const char* name : {"transition_time", "transition_energy", "transition_distance",
                           "peak_power"}) {
    // Looked up by name, so renaming a result column means renaming it here as well.
    out.push_back(findResultColumn(name));
  }
  return out;
}

std::vector<const ResultColumn*> sensitivityColumns(const std::vector<std::string>& names) {
  std::vector<const ResultColumn*> out;
  for (const std::string& name : names) {
    const ResultColumn* column = findResultColumn(name);
    if (column == nullptr) {
      std::string known;
      for (const ResultColumn& c : resultColumns()) {
        if (!known.empty()) known += ", ";
        known += c.name;
      }
      throw InputError::of("columns", std::nullopt,
                       "unknown column '" + printable(name) + "'; the result columns are " + known);
    }
    // Compares the columns found, not the spellings given. The order of the names is kept and
    // becomes the order of the results.
    if (std::find(out.begin(), out.end(), column) != out.end()) {
      throw InputError::of("columns", std::nullopt, std::string(column->name) + " is named twice");
    }
    out.push_back(column);
  }
  return out;
}

void checkRequest(const SensitivityRequest& request) {
  if (request.ranges.empty()) {
    throw InputError::of("vary", std::nullopt, "no key given: an analysis needs a key");
  }
  std::vector<const Key*> keys;
  for (const Range& r : request.ranges) keys.push_back(r.key);
  if (const auto twice = variedTwice(keys)) throw InputError::of("vary", std::nullopt, *twice);
  const auto samples = [&request](const std::string& why) {
    return InputError::of("samples", std::to_string(request.samples), why);
  };
  if (request.samples > std::numeric_limits<std::uint32_t>::max()) {
    throw samples("N must be at most 4294967295, as a resample keeps 4 bytes per point");
  }
  const std::uint64_t d = request.ranges.size();
  constexpr std::uint64_t kMostRuns = std::uint64_t{1} << 40;
  // Divides the limit instead of multiplying N, which could overflow. Past this test N (d + 2) is
  // at most 2^40, which memoryNeeded and the run count rely on. Given the 4-byte limit above, it
  // only bites with more than 254 keys.
  if (request.samples > kMostRuns / (d + 2)) {
    throw samples("N (d + 2) = more than " + std::to_string(kMostRuns) + " runs");
  }
  const std::uint64_t r = request.replicates;
  // Zero replicates means one plain sequence, whose intervals come from the bootstrap if it is
  // asked for.
  if (r > 0 && request.bootstrap > 0) {
    throw InputError("the intervals come from replicates or from bootstrap resamples, not both");
  }
  if (r == 1 || r > kMostReplicates) {
    throw InputError("replicates " + std::to_string(r) + ": expected from 2 (a spread needs two) to " +
                     std::to_string(kMostReplicates));
  }
  const std::string why = ": with fewer, an index's estimate and its interval mean nothing";
  if (r == 0 && request.samples < kLeastPoints) {
    throw samples("N must be at least " + std::to_string(kLeastPoints) + why);
  }
  // Tested before divisibility, so that a request that is too small is told the least N that would
  // do, not merely to round to a multiple.
  if (r > 0 && request.samples / r < kLeastPoints) {
    throw samples("each of the " + std::to_string(r) + " replicates would hold " +
                  std::to_string(request.samples / r) + " points, and an estimate needs " +
                  std::to_string(kLeastPoints) + " (N at least " +
                  std::to_string(kLeastPoints * r) + ")" + why);
  }
  // SaltelliPoints throws a plain invalid_argument for this; caught here, it is reported against
  // the samples input.
  if (r > 0 && request.samples % r != 0) {
    throw samples("N must be a multiple of the " + std::to_string(r) + " replicates, each of N / " +
                  std::to_string(r) + " points");
  }
  if (request.columns.empty()) throw InputError::of("columns", std::nullopt, "no column given");
}

std::uint64_t memoryNeeded(const SensitivityRequest& request) {
  const std::uint64_t d = request.ranges.size();
  const std::uint64_t runs = request.samples * (d + 2);
  const std::uint64_t threads = cappedThreads(request.threads);
  // Replicates: each column's sums, 3 d + 8 doubles a replicate. The
  // bootstrap: each double of every column of every run, one column more
  // while each is copied by column, the resamples' S1 and ST of each key of
  // each column, and each worker's counts of the draws.
  if (request.replicates > 0) return 8 * (3 * d + 8) * request.replicates * request.columns.size();
  const std::uint64_t columns = request.columns.size();
  // For 5 keys, N = 4096 and 4 columns there are 28672 runs, so the outputs take 917504 bytes.
  // With 1000 resamples on 8 threads the bootstrap adds 229376, 320000 and 262144 bytes, 1729024
  // in all. The 16 is two doubles, S1 and ST.
  return 8 * runs * columns +
         (request.bootstrap > 0
              ? 8 * runs + 16 * request.bootstrap * d * columns + 8 * request.samples * threads
              : 0);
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
    // The name must match the whole word, colon included. A file that cannot be opened never
    // enters the loop and gives no value, as does a name without a number after it.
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
  // The kernel gives this figure in units of 1024 bytes.
  if (const auto kb = fieldOf("/proc/meminfo", "MemAvailable:")) out = *kb * 1024;
  // A limit of "max" reads as no number.
  const auto limit = numberIn("/sys/fs/cgroup/memory.max");
  const auto used = numberIn("/sys/fs/cgroup/memory.current");
  // A control group's limit says nothing without its usage, so both must be readable for it to
  // count.
  if (limit && used) {
    // Usage above the limit would wrap the unsigned subtraction around to an enormous amount; it
    // counts as nothing left.
    const std::uint64_t left = *limit > *used ? *limit - *used : 0;
    // The tighter of the two bounds holds. With neither known the result is empty, and
    // runSensitivity goes ahead without the memory check.
    if (!out || left < *out) out = left;
  }
  return out;
}

void checkMemory(const SensitivityRequest& request, std::uint64_t available) {
  const std::uint64_t needed = memoryNeeded(request);
  if (needed <= available) return;
  throw InputError::of("samples", std::to_string(request.samples),
                   "the analysis needs " + gigabytes(needed) + " of memory (8 bytes for each of " +
                       std::to_string(request.columns.size()) + " columns of " +
                       std::to_string(request.samples * (request.ranges.size() + 2)) +
                       " runs), and " + gigabytes(available) +
                       " is available: take a smaller N or fewer columns");
}

std::string columnNote(const ColumnIndices& c, std::uint64_t runs, const Aircraft& base) {
  const std::string name(c.column->name);
  const Estimate& e = c.estimate;
  // Missing values must be looked at first: such a column has no keys in its estimate either, and
  // would otherwise be reported as having the same value for every design.
  if (c.missing > 0) {
    std::string outcomes;
    for (std::size_t o = 0; o < c.missingBy.size(); ++o) {
      if (c.missingBy[o] == 0) continue;
      // kOutcomes must be in the order of the enum's values, since runSensitivity counts missingBy
      // under the outcome cast to an index.
      outcomes += (outcomes.empty() ? "" : "; ") + std::string(vtol::study::name(kOutcomes[o])) +
                  " " + std::to_string(c.missingBy[o]);
    }
    // A run cut off by the step limit might yet have reached a value, so raising the limit is
    // suggested if even one was; for other outcomes only the ranges can help.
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
      // flat is a replicate's index from zero here, shown from one, whereas for flatResample it is
      // a count of resamples.
      return name + ": no intervals: replicate " + std::to_string(e.flat + 1) +
             " has outputs all of one value and no indices; the indices are those of all the "
             "points together";
  }
  return "";
}

// An interval of zero width looks like perfect precision, so the note says it is no measure of
// error.
std::string keyNote(const KeyIndices& k) {
  if (!k.s1Degenerate && !k.stDegenerate) return "";
  const std::string which = k.s1Degenerate && k.stDegenerate ? "S1 and ST"
                            : k.s1Degenerate                 ? "S1"
                                                             : "ST";
  return "the interval of " + which + " has no width: every replicate or resample gave the same "
         "value; that measures no error";
}

std::string rowNote(const ColumnIndices& c, std::size_t key, std::uint64_t runs,
                    const Aircraft& base) {
  const std::string column = columnNote(c, runs, base);
  // A reason that covers the whole column goes before one about a single key. The test for empty
  // keys also guards the indexing below; key must otherwise be one of the request's ranges.
  if (!column.empty() || c.estimate.keys.empty()) return column;
  return keyNote(c.estimate.keys[key]);
}

std::optional<SensitivityResult> runSensitivity(
    const Aircraft& base, const SensitivityRequest& request, const std::function<bool()>& keepGoing,
    const std::function<void(const ProgressReport&)>& progress) {
  // Must come before the memory estimate, whose products stay in range only for a request that has
  // passed.
  checkRequest(request);
  if (const auto available = availableMemory()) checkMemory(request, *available);
  const std::size_t d = request.ranges.size();
  // Shared, because the points are drawn in sequence: copies of the callback below must go on from
  // one common position.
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
        // Overwrites the unit coordinate with the key's value in place, so the buffer needs no
        // second copy.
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
  // For each column, the d + 2 outputs that belong to one point, gathered until the last arrives.
  std::vector<std::vector<double>> point(columns, std::vector<double>(d + 2));
  std::vector<std::uint64_t> lacking(columns, 0);
  if (streaming) {
    for (std::size_t c = 0; c < columns; ++c) sums.emplace_back(d, request.samples, request.replicates);
  }
  // Counted by the workers, each run at most once per column.
  std::vector<std::array<std::atomic<std::uint64_t>, 5>> missingBy(request.columns.size());
  // Indexed by the outcome's value; an outcome numbered 5 or more would need a longer array.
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
        // Each run has its own place, found from its number in the whole sequence, so blocks can
        // be stored in whatever order they finish.
        outputs[c][static_cast<std::size_t>(block.first) + j] = v;
        if (std::isnan(v)) {
          // Blocks can count the same outcome at the same time, hence the atomic. Relaxed order is
          // enough, as the totals are read only after runBatch has returned.
          missingBy[c][static_cast<std::size_t>(r.outcome)].fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  };
  callbacks.take = [&](Block& block) {
    for (std::size_t j = 0; streaming && j < block.size; ++j) {
      const RunResult& r = block.results[j];
      // The run's row within its point's group, the same remainder SaltelliPoints::next uses: for
      // d = 3, run 12 is row 2, the one with the second key swapped. A block may begin or end
      // inside a group, which is why point outlives the call.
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
  // A batch that was stopped gives no result at all, not indices from part of the runs.
  if (!runBatch(base, designs, request.threads, callbacks)) return std::nullopt;

  SensitivityResult result;
  result.runs = runs;
  // The columns with every value, whose outputs the bootstrap resamples
  // together.
  std::vector<std::size_t> complete;
  // Runs parallel to complete: held[k] has the outputs of column complete[k].
  std::vector<std::vector<double>> held;
  for (std::size_t c = 0; c < columns; ++c) {
    ColumnIndices ci;
    ci.column = request.columns[c];
    // The streaming path has kept no outputs to count, so it uses the tally made as the runs came
    // in.
    ci.missing = streaming ? lacking[c]
                           : static_cast<std::uint64_t>(std::count_if(
                                 outputs[c].begin(), outputs[c].end(),
                                 [](double v) { return std::isnan(v); }));
    for (std::size_t o = 0; o < ci.missingBy.size(); ++o) ci.missingBy[o] = missingBy[c][o].load();
    if (ci.missing > 0) {
      // The estimate's keys stay empty, which tells a reader of the result that there are no
      // indices; columnNote gives the reason.
      ci.estimate.mean = ci.estimate.variance = kNaN;
    } else if (streaming) {
      ci.estimate = sums[c].estimate();
    } else {
      complete.push_back(c);
      // Moved, not copied, so that the outputs are not held twice.
      held.push_back(std::move(outputs[c]));
    }
    // The column's outputs are not needed past its estimate.
    std::vector<double>().swap(outputs[c]);
    result.columns.push_back(std::move(ci));
  }
  // Nothing is left to do here with replicates, as their estimates were taken from the sums above.
  if (!complete.empty()) {
    try {
      std::vector<Estimate> estimates =
          estimateIndices(std::move(held), d, request.samples, request.bootstrap, request.seed,
                          request.threads, keepGoing);
      for (std::size_t k = 0; k < complete.size(); ++k) {
        // Estimates come back in the order of held, and complete leads each to its column's place
        // in the result.
        result.columns[complete[k]].estimate = std::move(estimates[k]);
      }
    } catch (const Cancelled&) {
      // A stop during the resampling ends as a stop during the runs does, with no result.
      return std::nullopt;
    }
  }
  return result;
}

}  // namespace vtol::study
