#include "designs/shard.h"

#include <algorithm>

#include "study/aircraft_file.h"

namespace vtol::study {

Shard shardOf(std::uint64_t size, std::uint64_t k, std::uint64_t n) {
  const std::uint64_t base = size / n;
  const std::uint64_t extra = size % n;
  const auto start = [&](std::uint64_t j) { return base * j + std::min(j, extra); };
  return {start(k - 1), start(k)};
}

ShardChoice makeShardChoice(std::uint64_t k, std::uint64_t n) {
  // 1 <= K <= N bounds N from below too: a separate check of N >= 1 could
  // never refuse anything these two let through.
  if (k < 1 || k > n) throw InputError("K must be from 1 to N", InputError::About::argument);
  return {k, n};
}

}  // namespace vtol::study
