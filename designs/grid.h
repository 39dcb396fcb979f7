#pragma once

// A full-factorial grid of keys, each varied over evenly spaced or listed
// values.

#include <cstdint>
#include <vector>

#include "designs/batch.h"
#include "designs/shard.h"
#include "study/keys.h"

namespace vtol::study {

// One varied key: COUNT values evenly spaced from FROM to TO, ends included,
// or the values listed.
struct Axis {
  const Key* key = nullptr;
  std::vector<double> listed;  // the values listed; empty for a range
  double from = 0.0;
  double to = 0.0;
  std::uint64_t count = 0;

  std::uint64_t size() const;
  double value(std::uint64_t i) const;
};

// count values evenly spaced from from to to. Refuses a count below 1, and
// one value from from to a different to. Throws InputError about the
// argument.
Axis makeAxis(const Key& key, double from, double to, std::uint64_t count);

// The values listed. Refuses an empty list. Throws InputError about the
// argument.
Axis makeAxis(const Key& key, std::vector<double> listed);

// The first axis varies slowest, the last fastest.
struct Grid {
  std::vector<Axis> axes;
  std::uint64_t size = 1;

  // The key values of the design at index i of the grid, one per axis.
  void values(std::uint64_t i, double* out) const;
};

// Checks that no key is varied twice, that the product fits in 64 bits and
// that every value of every axis is valid for its key. Throws InputError
// about the axes as a whole.
Grid makeGrid(std::vector<Axis> axes);

// The designs of the shard of the grid, in grid order.
Designs gridDesigns(const Grid& grid, Shard shard);

}  // namespace vtol::study
