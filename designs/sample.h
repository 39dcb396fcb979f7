#pragma once

// Designs sampled from ranges of keys: Sobol' points, a Latin hypercube or
// independent uniform points.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "designs/batch.h"
#include "designs/distribution.h"
#include "designs/shard.h"
#include "study/keys.h"

namespace vtol::study {

// One key's range of a sample: a design's value is from + u (to - from) for
// the u in [0, 1) that the sample gives the key, or the distribution's
// inverse CDF at u when it has one (from and to are then its least and
// greatest values).
struct Range {
  const Key* key = nullptr;
  double from = 0.0;
  double to = 0.0;
  std::optional<Distribution> distribution;

  // Never outside the range, also where the product and the sum round.
  double value(double u) const;
};

// Refuses an integer key, which a sample cannot vary over a continuous
// range. Throws InputError about the argument.
void refuseIntegerKey(const Key& key);

// The key uniform from from to to. Refuses an integer key, ends that are
// invalid for the key (about the input), from = to (with the advice
// oneValue) and a span wider than the largest double. Throws InputError.
Range makeRange(const Key& key, double from, double to);

// The key distributed as distribution, from its least to its greatest value.
// Refuses an integer key. Throws InputError about the argument.
Range makeRange(const Key& key, Distribution distribution);

enum class Method { sobol, lhs, random };

struct SampleSize {
  Method method = Method::sobol;
  std::uint64_t count = 0;
};

// Refuses a count below 1. Throws InputError about the argument.
SampleSize makeSampleSize(Method method, std::uint64_t count);

// The seed of a sample of size: seed, or 0 where none is given. Refuses a
// seed for sobol, whose points are fixed. Throws InputError about the seed.
std::uint64_t sampleSeed(SampleSize size, std::optional<std::uint64_t> seed);

struct Sample {
  Method method = Method::sobol;
  std::uint64_t count = 0;
  std::uint64_t seed = 0;     // for lhs and random
  std::vector<Range> ranges;  // the keys, one dimension each, in this order
};

// Checks that the sample has a key (about the input as a whole, with the
// advice nameAKey) and no key twice (about the input as a whole), and that an
// lhs sample has at most 2^32 designs (about the argument of its size).
// Throws InputError.
Sample makeSample(SampleSize size, std::uint64_t seed, std::vector<Range> ranges);

// The place of offset u in [0, 1) inside stratum `stratum` of count equal
// strata of [0, 1): in [stratum / count, (stratum + 1) / count) exactly,
// also where the sum and the quotient round to its upper end. count is at
// most 2^32, so that every stratum and its end are exact doubles.
double stratumPoint(std::uint32_t stratum, std::uint64_t count, double u);

// The points of a sample, u in [0, 1) for each dimension, from design first
// to design last (exclusive), in order. The same design has the same point in
// every shard and on every platform and standard library:
// - sobol: the points of Sobol's sequence (Joe and Kuo's direction numbers,
//   unscrambled), the origin first, so that the first 2^m designs put one
//   point in each of the 2^m equal slices of every dimension; a shard seeks
//   to its first point.
// - random: std::mt19937_64 seeded with the seed; design i's dimension j takes
//   its raw output number i * dimension + j, its top 53 bits times 2^-53. A
//   shard jumps to its first design in the time of a few polynomial products,
//   whatever its place.
// - lhs: from the same engine, one Fisher-Yates shuffle of the count strata
//   per dimension in turn, then the offsets inside the strata, dimension
//   numbers per design in order. A shuffle holds all count strata, 4 bytes
//   each, while the sampler is made; it keeps those of its own designs,
//   4 (last - first) dimension bytes. Every shard makes the whole shuffles,
//   since a stratum's place depends on every draw of its dimension's
//   shuffle, and then jumps to its offsets as random does.
// Move-only.
class UnitSampler {
 public:
  UnitSampler(Method method, std::size_t dimension, std::uint64_t count, std::uint64_t seed,
              std::uint64_t first, std::uint64_t last);
  ~UnitSampler();
  UnitSampler(UnitSampler&&) noexcept;
  UnitSampler& operator=(UnitSampler&&) noexcept;

  std::size_t dimension() const;

  // Writes the points of up to n further designs, one row of dimension()
  // values each, into u, and returns how many it wrote: 0 at the end.
  std::size_t next(std::size_t n, double* u);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The designs of a sample from design first to design last (exclusive): the
// key values of its points. Move-only.
class Sampler {
 public:
  Sampler(const Sample& sample, std::uint64_t first, std::uint64_t last);

  // The columns of a design: the ranges' keys, in order.
  const std::vector<const Key*>& keys() const { return keys_; }

  // As UnitSampler::next, in key values.
  std::size_t next(std::size_t n, double* values);

 private:
  std::vector<Range> ranges_;
  std::vector<const Key*> keys_;
  UnitSampler unit_;
};

// The designs of the shard of a sample, in the sample's order: the K-th block
// of the same designs as the whole sample.
Designs sampleDesigns(const Sample& sample, Shard shard);

}  // namespace vtol::study
