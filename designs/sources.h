#pragma once

// The designs that a sweep asks for: a grid, a sample or the rows of a design
// file, with their shard.

#include <atomic>
#include <optional>
#include <string>
#include <variant>

#include "designs/batch.h"
#include "designs/grid.h"
#include "designs/sample.h"
#include "designs/shard.h"

namespace vtol::study {

// A design file by its path, "-" for standard input.
struct DesignFile {
  std::string path;
};

struct SweepRequest {
  std::variant<Grid, Sample, DesignFile> designs;
  std::optional<ShardChoice> shard;  // nothing for every design
};

// The designs of the request's shard, in order. A streamed design file gives
// up a read that waits once *interrupted is set, when it is given. Throws
// InputError: a design file that cannot be read, or a shard of a stream.
Designs sweepDesigns(const SweepRequest& request, const std::atomic<bool>* interrupted = nullptr);

}  // namespace vtol::study
