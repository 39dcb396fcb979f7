#pragma once

// The division of a batch's designs into N contiguous shards, one per
// machine or batch job, with no coordination between them.

#include <cstdint>
#include <string_view>
#include <utility>

namespace vtol::study {

// The K-th of N contiguous blocks of [0, size): [first, last).
struct Shard {
  std::uint64_t first;
  std::uint64_t last;
};
Shard shardOf(std::uint64_t size, std::uint64_t k, std::uint64_t n);

// "K/N" with 1 <= K <= N. Throws InputError.
std::pair<std::uint64_t, std::uint64_t> parseShard(std::string_view text);

}  // namespace vtol::study
