#pragma once

// Variance-based sensitivity: Sobol' indices of the result columns to the
// uncertain keys, first order and total, from Saltelli's design on a Sobol'
// sequence, with 95 % intervals from independent scrambled replicates of the
// design or from bootstrap resamples.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "designs/batch.h"
#include "designs/sample.h"
#include "model/aircraft.h"
#include "study/columns.h"

namespace vtol::study {

// The unit points of Saltelli's design for d keys and N base points: points
// N to 2N - 1 of a Sobol' sequence of 2d dimensions (UnitSampler's). Its
// first N would hold the origin, whose every key lies at the lowest end of
// its range, or far out in the tail of a normal or lognormal key; the next N
// keep the sequence's balance (a net, for N a power of two) without it. The
// first d dimensions make matrix A and the last d matrix B. The rows
// come point by point, d + 2 each: A's row, then for each key i the row of
// A with column i from B (AB_i), then B's row. N(d + 2) rows in all.
//
// With r replicates (r > 0, dividing N), the N points are instead r
// independent replicates of N / r points each, one after the other: points 0
// to N / r - 1 of the same sequence, each replicate with its own Owen
// scrambling (nested uniform, as scipy.stats.qmc.Sobol(scramble=True) makes
// it), drawn from seed and the replicate's number alone. A scrambled point is
// uniform over [0, 1)^2d and the replicate keeps the sequence's net, so the
// replicates' estimates are independent and identically distributed, and
// their spread measures the error. Move-only.
class SaltelliPoints {
 public:
  SaltelliPoints(std::size_t d, std::uint64_t n, std::uint64_t replicates = 0,
                 std::uint64_t seed = 0);

  std::size_t dimension() const { return d_; }
  std::uint64_t rows() const { return n_ * (d_ + 2); }

  // Writes up to count further rows of d values into u; returns how many it
  // wrote, 0 at the end.
  std::size_t next(std::size_t count, double* u);

 private:
  void nextPoint();

  std::size_t d_;
  std::uint64_t n_;
  std::uint64_t replicates_;
  std::uint64_t seed_;
  std::uint64_t perReplicate_;
  int levels_ = 0;  // the bits of a coordinate that tell a replicate's points apart
  std::uint64_t pointNumber_ = 0;
  std::uint64_t row_ = 0;
  UnitSampler sobol_;
  std::vector<double> point_;  // the current Sobol' point, 2d values
};

// The indices of one key, with the bounds of their 95 % intervals (NaN when
// there are none), and whether an interval has no width: every replicate or
// resample gave the same value, which measures no error.
struct KeyIndices {
  double s1 = 0, s1Low = 0, s1High = 0;
  double st = 0, stLow = 0, stHigh = 0;
  bool s1Degenerate = false, stDegenerate = false;
};

// Why an estimate has indices but no intervals.
enum class NoIntervals {
  none,           // it has them
  notAsked,       // neither replicates nor resamples
  flatResample,   // resamples whose outputs are all one value
  flatReplicate,  // a replicate whose outputs are all one value
};

// The indices of each key from the N(d + 2) outputs f of SaltelliPoints'
// rows, in its order, all of them values (no NaN). The outputs are centred
// on the mean of those of A and B, and V is the variance of those 2N values
// (divided by 2N):
//   S1_i = (1/N) sum_j f(B)_j (f(AB_i)_j - f(A)_j) / V   (Saltelli et al. 2010)
//   ST_i = (1/2N) sum_j (f(A)_j - f(AB_i)_j)^2 / V       (Jansen 1999)
// Each interval is the 2.5th and 97.5th percentile (linear between order
// statistics) of the indices of `bootstrap` resamples of the N points,
// drawn with replacement; resample r draws its points from std::mt19937_64
// seeded with splitmix64(seed XOR splitmix64(r)) (the engine's numbers are
// fixed by the standard) and takes each draw's remainder without bias; its
// sums weight each point by the count of its draws, in a fixed order, so
// the bytes depend on the outputs, the seed and r alone: not on the thread
// count, the order the threads finish in, the machine, or the standard
// library.
// keys is empty when V is 0 (the column does not vary) or when the outputs'
// sum or sum of squares passes the largest double (overflow); the intervals
// are NaN when bootstrap is 0 or a resample's outputs are all one value
// (noIntervals says which, and flat counts those resamples).
struct Estimate {
  double mean = 0;
  double variance = 0;
  std::vector<KeyIndices> keys;  // empty when the variance is 0 or overflows
  bool overflow = false;
  NoIntervals noIntervals = NoIntervals::none;
  std::uint64_t flat = 0;  // resamples all of one value, or the first such replicate
};
// The resamples run on the worker pool (designs/workers.h), on `threads`
// workers or cappedThreads(threads) where that is fewer, while the calling
// thread asks keepGoing (when given) every 50 ms; once it says false they
// stop, and Cancelled (study/simulate.h) is thrown.
Estimate estimateIndices(const std::vector<double>& f, std::size_t d, std::uint64_t n,
                         std::uint64_t bootstrap, std::uint64_t seed, unsigned threads,
                         const std::function<bool()>& keepGoing = {});

// The estimates of several columns' outputs (each as above, of the same d
// and n), the bytes of each as estimateIndices gives it alone: resample r's
// counts of each point are drawn once for all of them. Each column's outputs
// are freed as a copy of them by column takes their place, so that the
// analysis holds one column more than its outputs at most.
std::vector<Estimate> estimateIndices(std::vector<std::vector<double>> outputs, std::size_t d,
                                      std::uint64_t n, std::uint64_t bootstrap,
                                      std::uint64_t seed, unsigned threads,
                                      const std::function<bool()>& keepGoing = {});

// The sums of the replicates' estimators, taken point by point in one pass
// and kept about a shift (each replicate's first output of A), so that an
// analysis by replicates holds O(r d) numbers whatever N, and the shift
// keeps the sums' cancellation to that of the outputs' spread.
class ReplicateSums {
 public:
  ReplicateSums(std::size_t d, std::uint64_t n, std::uint64_t replicates);

  // Point j's outputs in order: A, AB_1 ... AB_d, B (d + 2 values).
  void add(const double* point);

  // The estimate of estimateFromReplicates, once all n points are added.
  Estimate estimate() const;

 private:
  struct Sums {
    double shift = 0, first = 0;
    bool equal = true;
    double a = 0, b = 0, aa = 0, bb = 0;  // of A and B less the shift
    std::vector<double> bChange;          // per key: sum (B - shift)(AB_i - A)
    std::vector<double> change;           // sum (AB_i - A)
    std::vector<double> change2;          // sum (AB_i - A)^2
  };
  std::size_t d_;
  std::uint64_t each_;
  std::uint64_t points_ = 0;
  std::vector<Sums> sums_;
};

// The indices from the outputs of SaltelliPoints(d, n, replicates, seed),
// r = replicates of n / r points each: S1 and ST are the means of the r
// replicates' estimates (each as above, over its own points), and each
// interval is that mean +- t(0.975, r - 1) s / sqrt(r), s the replicates'
// standard deviation: Student's t-interval, whose width follows the
// estimates' real error. The mean and variance are those of all 2N values of
// A and B. When a replicate's outputs are all one value, the indices are
// those of all N points together and the intervals NaN. The sums are
// ReplicateSums', in one pass.
Estimate estimateFromReplicates(const std::vector<double>& f, std::size_t d, std::uint64_t n,
                                std::uint64_t replicates);

// The p-th quantile (p in [0, 1]) of sorted values, linear between order
// statistics, as NumPy's default percentile: at rank p (size - 1).
double percentileOf(const std::vector<double>& sorted, double p);

// The fewest points an estimate may rest on: the whole N with the bootstrap,
// each replicate's N / r with replicates. Below it an index of a Sobol' net
// of so few points is no measure of the output's variance.
inline constexpr std::uint64_t kLeastPoints = 32;

// The intervals come from replicates (replicates > 0, bootstrap 0: the
// default), or from bootstrap resamples of one unscrambled design
// (replicates 0, bootstrap > 0), or there are none (both 0).
struct SensitivityRequest {
  std::vector<Range> ranges;                  // the uncertain keys, at least one
  std::uint64_t samples = 0;                  // N: see checkRequest
  std::vector<const ResultColumn*> columns;   // at least one
  std::uint64_t seed = 0;                     // of the scrambling or of the resamples
  std::uint64_t replicates = 8;
  std::uint64_t bootstrap = 0;
  unsigned threads = 1;
};

struct ColumnIndices {
  const ResultColumn* column = nullptr;
  // Designs without a value for the column: when any, no index is computed.
  std::uint64_t missing = 0;
  // The same by the outcome of their runs, at the outcome's index in kOutcomes.
  std::array<std::uint64_t, 5> missingBy{};
  Estimate estimate;
};

struct SensitivityResult {
  std::uint64_t runs = 0;
  std::vector<ColumnIndices> columns;
};

// The default columns: transition_time, transition_energy,
// transition_distance and peak_power.
std::vector<const ResultColumn*> defaultSensitivityColumns();

// The result columns of the names, each with or without its unit, in their
// order. Throws InputError about "columns" (its input) naming an unknown column or one
// named twice.
std::vector<const ResultColumn*> sensitivityColumns(const std::vector<std::string>& names);

// Runs the N(d + 2) designs of the request on the base aircraft through the
// batch engine, and estimates each column's indices. keepGoing is asked every
// 50 ms on the calling thread, through the runs and the bootstrap (may be
// empty); once it says false they stop, and the result is nothing. progress,
// when given, is told the runs done, in order, of all N(d + 2), as the batch
// engine's poll reports them (none through the bootstrap). Throws
// InputError for a request out of bounds or one that does not fit in the
// available memory (checkMemory), and std::runtime_error when a thread cannot
// be started.
std::optional<SensitivityResult> runSensitivity(
    const Aircraft& base, const SensitivityRequest& request,
    const std::function<bool()>& keepGoing = {},
    const std::function<void(const ProgressReport&)>& progress = {});

// Checks a request's bounds before any run: keys (none twice), N < 2^32
// and N (d + 2) within 2^40, a column; replicates from 2 to 1,000 that
// divide N, or bootstrap resamples, not both; and at least kLeastPoints
// points for each estimate. Throws InputError about "vary", "samples" or
// "columns", and InputError.
void checkRequest(const SensitivityRequest& request);

// The bytes an analysis holds at its peak: with the bootstrap (or no
// intervals), every column's outputs of every run, and the bootstrap's
// tables of indices and draws; with replicates, their sums alone.
std::uint64_t memoryNeeded(const SensitivityRequest& request);

// Throws InputError about "samples", with both figures, when memoryNeeded
// passes available (bytes).
void checkMemory(const SensitivityRequest& request, std::uint64_t available);

// The bytes this process may still take: the machine's MemAvailable, or less
// where its control group's limit is lower; nothing when neither is known.
std::optional<std::uint64_t> availableMemory();

// What a column's missing numbers mean, for a person, naming keys and values
// (no command-line options), with no comma (a CSV field holds it) and no
// quote (tools/plot-sensitivity hands it to gnuplot in quotes);
// empty when the column has every number. runs
// is the analysis' count of runs, and base the aircraft it varied.
std::string columnNote(const ColumnIndices& column, std::uint64_t runs, const Aircraft& base);

// Why a key's interval has no width, for a person, with no comma; empty
// when neither has.
std::string keyNote(const KeyIndices& key);

// The note of the row of a column and its key-th key, as the CSV and
// Python's frame give it: why the column lacks numbers, or else why the
// key's interval has no width.
std::string rowNote(const ColumnIndices& column, std::size_t key, std::uint64_t runs,
                    const Aircraft& base);

// The numbers of each row, in the order of the CSV's columns after column
// and key, and of Python's frame.
inline constexpr std::array<const char*, 8> kRowFields{"S1", "S1_low", "S1_high", "ST",
                                                       "ST_low", "ST_high", "mean", "variance"};

}  // namespace vtol::study
