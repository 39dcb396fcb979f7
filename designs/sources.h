#pragma once

// A sweep of designs, a full-factorial grid of keys, a sample of their ranges
// or the rows of a design file, run on many threads with its rows written in
// the designs' order.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/aircraft.h"
#include "study/batch.h"
#include "study/design_file.h"
#include "study/keys.h"
#include "study/sample.h"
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
// that every value of every axis is valid for its key. Throws InputError,
// whose message begins with option, the name the axes were given under.
Grid makeGrid(std::vector<Axis> axes, std::string_view option = "--vary");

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

// The designs of the shard of a sample, in the sample's order: the K-th block
// of the same designs as the whole sample.
Designs sampleDesigns(const Sample& sample, Shard shard);

// The designs of a design file, in its order; shard is K and N, or nothing
// for them all. A rereadable file is checked to its end first, so that a bad
// row anywhere throws InputError before any design is given. A stream is
// read as its designs are asked for: next returns the rows before a bad one,
// then throws it; it cannot be counted, so a shard of it is refused. A read
// that waits on the stream gives up once runSweep or writeDesigns is
// interrupted.
Designs fileDesigns(DesignFileReader reader,
                    std::optional<std::pair<std::uint64_t, std::uint64_t>> shard);

// What the arguments of a sweep ask for, as given.
struct SweepRequest {
  std::vector<std::string> varied;         // each --vary
  std::optional<std::string> sample;       // --sample METHOD:N
  std::optional<std::string> seed;         // --seed S
  std::optional<std::string> designsFile;  // --designs FILE, "-" for standard input
  std::optional<std::string> shard;        // --shard K/N
};

// The designs a sweep's arguments ask for: a grid, a sample or a design file,
// with their shard. Refuses arguments that do not go together (a range
// without --sample, a range beside a grid's axes, --designs beside --vary or
// --sample, a seed where it would change nothing) and every bad value.
// Throws InputError.
Designs sweepDesigns(const SweepRequest& request);

// The header of the designs alone: the keys, as the sweep's header begins.
std::string designsHeader(const std::vector<const Key*>& keys);

// Writes the designs alone to fd, no design run: designsHeader, then each
// design's key values, the very bytes of the key columns of the sweep's
// output, so that they can be read back with --designs. Returns 0, or 130
// when interrupted by SIGINT (a prefix of the rows, each complete). Throws
// WriteError, and InputError from a streamed source once the rows before it
// are written.
int writeDesigns(const Designs& designs, int fd, const std::string& outputName);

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
// source once the rows before it are written, and std::runtime_error when a
// thread cannot be started.
int runSweep(const Aircraft& base, const Designs& designs, const SweepOptions& options, int fd,
             const std::string& outputName);

// The cores this process may run on.
unsigned availableCores();

}  // namespace vtol::study
