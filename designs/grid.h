#pragma once

// A full-factorial grid of keys, each varied over evenly spaced or listed
// values.

#include <cstdint>
#include <string_view>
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

// "KEY=FROM:TO:COUNT" or "KEY=V1,V2,...". Throws InputError.
Axis parseAxis(std::string_view argument);

// The first axis varies slowest, the last fastest.
struct Grid {
  std::vector<Axis> axes;
  std::uint64_t size = 1;

  // The key values of the design at index i of the grid, one per axis.
  void values(std::uint64_t i, double* out) const;
};

// Checks that no key is varied twice, that the product fits in 64 bits and
// that every value of every axis is valid for its key. Throws InputError,
// whose message begins with option, the name the axes were given under.
Grid makeGrid(std::vector<Axis> axes, std::string_view option = "--vary");

// The designs of the shard of the grid, in grid order.
Designs gridDesigns(const Grid& grid, Shard shard);

}  // namespace vtol::study
