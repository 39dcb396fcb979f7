#pragma once

// splitmix64's finaliser (Steele, Lea and Flood 2014): the sensitivity
// analysis draws its scrambling bits and its resamples' seeds from it, so that
// each depends on the seed and a number alone.

#include <cstdint>

namespace vtol::study {

inline std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace vtol::study
