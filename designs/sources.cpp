/*
 * Turns a sweep request into one stream of designs. A grid or a sample knows its size, so its
 * block is cut here; a design file is handed the shard choice uncut.
 */
#include "designs/sources.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "designs/design_file.h"

namespace vtol::study {

namespace {

// Size 10 with K = 2 of N = 3 gives [4, 7), as the first block takes the spare design.
Shard partOf(std::uint64_t size, const std::optional<ShardChoice>& shard) {
  return shard ? shardOf(size, shard->k, shard->n) : Shard{0, size};
}

// gridDesigns reads the grid by reference; the designs here hold it, so that
// they can be returned without it.
Designs ownedGridDesigns(const Grid& grid, const std::optional<ShardChoice>& shard) {
  auto owned = std::make_shared<const Grid>(grid);
  Designs d = gridDesigns(*owned, partOf(owned->size, shard));
  // The shared grid keeps its address however often next is copied, so the inner function's
  // reference stays valid.
  d.next = [owned, next = std::move(d.next)](std::size_t n, double* values) mutable {
    return next(n, values);
  };
  return d;
}

}  // namespace

Designs sweepDesigns(const SweepRequest& request, const std::atomic<bool>* interrupted) {
  if (const auto* file = std::get_if<DesignFile>(&request.designs)) {
    return fileDesigns(DesignFileReader(file->path), request.shard, interrupted);
  }
  if (const auto* sample = std::get_if<Sample>(&request.designs)) {
    return sampleDesigns(*sample, partOf(sample->count, request.shard));
  }
  return ownedGridDesigns(std::get<Grid>(request.designs), request.shard);
}

}  // namespace vtol::study
