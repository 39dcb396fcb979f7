#pragma once

// Owen's nested uniform scrambling of Sobol' points: the sensitivity
// analysis's replicates and the conditions of a robust search are scrambled
// by it, from a key drawn from a seed alone.

#include <cstdint>

#include "methods/splitmix.h"

namespace vtol::study {

// Owen's nested uniform scrambling of u, a multiple of 2^-53, by key: bit b
// (from the top) is flipped by a random bit drawn from key and the bits above
// b. Past the first `levels` bits, which tell every point of a replicate
// apart, each point is alone in its branch of the tree, so its flips are
// independent of every other point's: one draw fills them, which is the same
// scrambling in law.
inline double scrambled(double u, std::uint64_t key, int levels) {
  const auto x = static_cast<std::uint64_t>(u * 0x1p53);
  std::uint64_t y = 0;
  for (int level = 0; level < levels; ++level) {
    const int b = 52 - level;
    // The bits above b, under a marker bit that tells their count apart.
    const std::uint64_t prefix = (x >> (b + 1)) | (std::uint64_t{1} << level);
    const std::uint64_t flip = splitmix64(key ^ splitmix64(prefix)) >> 63;
    y |= (((x >> b) & 1u) ^ flip) << b;
  }
  const int rest = 53 - levels;
  if (rest > 0) {
    const std::uint64_t mask = (std::uint64_t{1} << rest) - 1;
    const std::uint64_t prefix = (x >> rest) | (std::uint64_t{1} << levels);
    y |= (x ^ splitmix64(~key ^ splitmix64(prefix))) & mask;
  }
  return static_cast<double>(y) * 0x1p-53;
}

// The bits that tell apart count points of a Sobol' net in each coordinate:
// its first 2^m points differ in the top m bits of every dimension.
inline int scrambleLevels(std::uint64_t count) {
  int levels = 1;
  while (levels < 53 && (std::uint64_t{1} << levels) < count) ++levels;
  return levels;
}

}  // namespace vtol::study
