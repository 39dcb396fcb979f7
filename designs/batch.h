#pragma once

// A batch of designs, each the base aircraft with some keys set, run on worker
// threads. Results reach the calling thread block by block in the designs'
// order, so the CLI's sweep and the Python module's evaluate share one engine
// and differ only in what they make of a block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "designs/workers.h"
#include "model/aircraft.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace vtol::study {

// "KEY is varied twice", for the first key of keys that an earlier one
// repeats, or nothing: every way of varying keys (a grid, a sample, a search
// and an analysis) refuses a key given twice in these words.
std::optional<std::string> variedTwice(const std::vector<const Key*>& keys);

// The designs of a batch, as the values of its keys.
struct Designs {
  std::vector<const Key*> keys;        // the columns of a design
  std::optional<std::uint64_t> count;  // designs in all, when known before the run
  // Writes the key values of up to n further designs, one row of keys.size()
  // values each, into values, and returns how many it wrote: 0 at the end.
  // Called from one thread at a time, block after block, in order. It may
  // throw InputError (a bad row of a streamed file) in place of writing any
  // row, so a source that meets a bad row inside a block returns the rows
  // before it and throws on its next call: the designs before the bad row
  // all run and are taken, then runBatch throws the error.
  std::function<std::size_t(std::size_t n, double* values)> next;
  // Called from the calling thread once the batch ends or stops, before it
  // waits for the workers, so that a next that waits on a stream gives up
  // and throws. It runs while next may be running on a worker, so it must be
  // safe to call then, and must not throw. May be empty.
  std::function<void()> stop;
};

// Consecutive designs and their results.
struct Block {
  std::uint64_t first = 0;         // index of its first design in the batch
  std::size_t size = 0;            // designs in it
  std::vector<double> values;      // size rows of the designs' key values
  std::vector<RunResult> results;  // one per design
  std::string text;                // what the worker made of it, for the calling thread
};

struct BatchCallbacks {
  // Runs on the calling thread once the workers have started, so that what
  // it writes (a header) is not written when they cannot; false stops the
  // batch. May be empty.
  std::function<bool()> started;
  // Runs on the worker that computed the block, as soon as it has: the place
  // for per-design work that need not wait for order (a CSV row, a store into
  // the result arrays at the block's own indices). May be empty.
  std::function<void(Block&)> made;
  // Runs on the calling thread with each block in the designs' order; false
  // stops the batch.
  std::function<bool(Block&)> take;
  // Runs on the calling thread at least every 50 ms while it waits for a
  // block; false stops the batch (an interrupt). May be empty.
  std::function<bool()> keepGoing;
  // Told, on the calling thread, the designs taken so far and the designs'
  // count where known: once the workers have started, with each poll of
  // keepGoing, and once more when the batch ends (stopped or not) with the
  // designs taken by then; a batch that throws makes no last report. May be
  // empty.
  std::function<void(const ProgressReport&)> progress;
};

// Runs every design on `threads` workers (no more than availableCores(), nor
// than there are blocks) and hands each block to the callbacks. Returns true when every design ran and
// was taken, false when take or keepGoing stopped it: the designs taken so
// far are then a prefix of the batch. Throws next's InputError once the
// blocks before it are taken, and what made or take throw once the blocks
// already waiting are taken; a run
// still going when the batch stops is cancelled within a few thousand steps.
// Throws std::runtime_error when a worker cannot be started, and InputError,
// before any design runs, for a key that does not apply to base (keyProblem).
bool runBatch(const Aircraft& base, const Designs& designs, unsigned threads,
              const BatchCallbacks& callbacks);

// The results of n designs as columns of arrays the caller owns, each of n
// entries: the outcome, the steps, and one array per column of
// resultColumns(), in its order, with NaN where a design has no value. Each
// design is stored at its own index, so blocks may be stored from any thread
// in any order.
struct ResultColumns {
  std::uint8_t* outcome = nullptr;  // static_cast<std::uint8_t>(Outcome)
  std::int32_t* steps = nullptr;
  std::array<double*, kResultColumns> values{};

  void store(std::size_t i, const RunResult& r) const;
};

}  // namespace vtol::study
