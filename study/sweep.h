#pragma once

// A full-factorial sweep of designs over a grid of keys, run on many threads
// with its rows written in grid order.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/aircraft.h"
#include "study/batch.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace vtol::study {

// One varied key: COUNT values evenly spaced from FROM to TO, ends included,
// or the values listed.
struct Axis {
  const Key* key = nullptr;
  std::vector<double> listed;  // the values listed; empty for a range
  double from = 0.0;
  double to = 0.0;
  std::uint64_t count = 0;

  std::uint64_t size() const;
  double value(std::uint64_t i) const;
};

// "KEY=FROM:TO:COUNT" or "KEY=V1,V2,...". Throws InputError.
Axis parseAxis(std::string_view argument);

// The first axis varies slowest, the last fastest.
struct Grid {
  std::vector<Axis> axes;
  std::uint64_t size = 1;

  // The key values of the design at index i of the grid, one per axis.
  void values(std::uint64_t i, double* out) const;
};

// Checks that no key is varied twice, that the product fits in 64 bits and
// that every value of every axis is valid for its key. Throws InputError.
Grid makeGrid(std::vector<Axis> axes);

// The K-th of N contiguous blocks of [0, size): [first, last).
struct Shard {
  std::uint64_t first;
  std::uint64_t last;
};
Shard shardOf(std::uint64_t size, std::uint64_t k, std::uint64_t n);

// "K/N" with 1 <= K <= N. Throws InputError.
std::pair<std::uint64_t, std::uint64_t> parseShard(std::string_view text);

// The designs of the shard of the grid, in grid order.
Designs gridDesigns(const Grid& grid, Shard shard);

// The header row: the keys, then the twelve results.
std::string sweepHeader(const std::vector<const Key*>& keys);

// The row of one design: its key values (an integer key in digits), then its
// results, with its line end.
void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    const RunResult& r);

struct SweepOptions {
  unsigned threads = 1;
  bool progress = false;  // a progress line on standard error
};

// Runs the designs and writes the header and their rows to fd, in order.
// Returns 0, or 130 when interrupted by SIGINT (the output then holds a prefix
// of the rows, each complete). Throws WriteError, InputError from a streamed
// source once the rows before it are written, and std::runtime_error when no
// thread can be started.
int runSweep(const Aircraft& base, const Designs& designs, const SweepOptions& options, int fd,
             const std::string& outputName);

// The cores this process may run on.
unsigned availableCores();

}  // namespace vtol::study
