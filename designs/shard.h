#pragma once

// The division of a batch's designs into N contiguous shards, one per
// machine or batch job, with no coordination between them.

#include <cstdint>

namespace vtol::study {

// The K-th of N contiguous blocks of [0, size): [first, last).
struct Shard {
  std::uint64_t first;
  std::uint64_t last;
};
Shard shardOf(std::uint64_t size, std::uint64_t k, std::uint64_t n);

// The K-th shard of N.
struct ShardChoice {
  std::uint64_t k = 1;
  std::uint64_t n = 1;
};

// Refuses all but 1 <= K <= N. Throws InputError about the argument.
ShardChoice makeShardChoice(std::uint64_t k, std::uint64_t n);

}  // namespace vtol::study
