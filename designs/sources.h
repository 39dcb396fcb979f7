#pragma once

// The designs that a sweep's arguments ask for: a grid, a sample or the rows
// of a design file, with their shard.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "designs/batch.h"

namespace vtol::study {

// What the arguments of a sweep ask for, as given.
struct SweepRequest {
  std::vector<std::string> varied;         // each --vary
  std::optional<std::string> sample;       // --sample METHOD:N
  std::optional<std::string> seed;         // --seed S
  std::optional<std::string> designsFile;  // --designs FILE, "-" for standard input
  std::optional<std::string> shard;        // --shard K/N
};

// Refuses arguments that do not go together (a range without --sample, a
// range beside a grid's axes, --designs beside --vary or --sample, a seed
// where it would change nothing) and every bad value. A streamed design file
// gives up a read that waits once *interrupted is set, when it is given.
// Throws InputError.
Designs sweepDesigns(const SweepRequest& request, const std::atomic<bool>* interrupted = nullptr);

}  // namespace vtol::study
