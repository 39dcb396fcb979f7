#pragma once

// Variance-based sensitivity: Sobol' indices of the result columns to the
// uncertain keys, first order and total, from Saltelli's design on a Sobol'
// sequence, with bootstrap confidence intervals.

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
// A with column i from B (AB_i), then B's row. N(d + 2) rows in all. Move-only.
class SaltelliPoints {
 public:
  SaltelliPoints(std::size_t d, std::uint64_t n);

  std::size_t dimension() const { return d_; }
  std::uint64_t rows() const { return n_ * (d_ + 2); }

  // Writes up to count further rows of d values into u; returns how many it
  // wrote, 0 at the end.
  std::size_t next(std::size_t count, double* u);

 private:
  std::size_t d_;
  std::uint64_t n_;
  std::uint64_t row_ = 0;
  UnitSampler sobol_;
  std::vector<double> point_;  // the current Sobol' point, 2d values
};

// The indices of one key, with the bounds of their 95 % bootstrap intervals
// (NaN when there are no resamples).
struct KeyIndices {
  double s1 = 0, s1Low = 0, s1High = 0;
  double st = 0, stLow = 0, stHigh = 0;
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
// fixed by the standard) and takes each draw's remainder without bias, so
// the bytes depend on the outputs, the seed and r alone: not on the thread
// count, the order the threads finish in, or the standard library.
// keys is empty when V is 0 (the column does not vary); the intervals are
// NaN when bootstrap is 0 or a resample's outputs are all one value.
struct Estimate {
  double mean = 0;
  double variance = 0;
  std::vector<KeyIndices> keys;  // empty when the variance is 0
};
// The resamples run on `threads` worker threads while the calling thread asks
// keepGoing (when given) every 50 ms; once it says false they stop, and
// Cancelled (study/simulate.h) is thrown.
Estimate estimateIndices(const std::vector<double>& f, std::size_t d, std::uint64_t n,
                         std::uint64_t bootstrap, std::uint64_t seed, unsigned threads,
                         const std::function<bool()>& keepGoing = {});

struct SensitivityRequest {
  std::vector<Range> ranges;                  // the uncertain keys, at least one
  std::uint64_t samples = 0;                  // N, at least 2
  std::vector<const ResultColumn*> columns;   // at least one
  std::uint64_t seed = 0;
  std::uint64_t bootstrap = 1000;
  unsigned threads = 1;
};

struct ColumnIndices {
  const ResultColumn* column = nullptr;
  // Designs without a value for the column: when any, no index is computed.
  std::uint64_t missing = 0;
  Estimate estimate;
};

struct SensitivityResult {
  std::uint64_t runs = 0;
  std::vector<ColumnIndices> columns;
};

// The default columns: transition_time, transition_energy,
// transition_distance and peak_power.
std::vector<const ResultColumn*> defaultSensitivityColumns();

// "C1,C2,..." of result-column names, with or without their units. Throws
// InputError naming the unknown column.
std::vector<const ResultColumn*> parseColumns(const std::string& text);

// Runs the N(d + 2) designs of the request on the base aircraft through the
// batch engine, and estimates each column's indices. keepGoing is asked every
// 50 ms on the calling thread, through the runs and the bootstrap (may be
// empty); once it says false they stop, and the result is nothing. onRuns, when given, sees the count of runs done, in order. Throws
// InputError for a request out of bounds, and std::runtime_error when a
// thread cannot be started.
std::optional<SensitivityResult> runSensitivity(
    const Aircraft& base, const SensitivityRequest& request,
    const std::function<bool()>& keepGoing = {},
    const std::function<void(std::uint64_t)>& onRuns = {});

// Checks a request's bounds before any run: keys (none twice), N >= 2 and
// N < 2^32 and N (d + 2) within 2^40, a column. Throws InputError.
void checkRequest(const SensitivityRequest& request);

}  // namespace vtol::study
