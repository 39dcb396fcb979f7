#include "designs/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

std::uint64_t Axis::size() const { return listed.empty() ? count : listed.size(); }

double Axis::value(std::uint64_t i) const {
  if (!listed.empty()) return listed[i];
  if (i == 0) return from;
  if (i + 1 == count) return to;
  // An integer key's values are whole steps apart, which makeGrid checks, and
  // exact: they stay far below 2^53.
  if (key->integer) return from + static_cast<double>(i) * ((to - from) / static_cast<double>(count - 1));
  // Each step of this rounds monotonically in i, so the values never leave
  // the ends' order; the clamp keeps the last rounding of the sum from
  // stepping past an end, which only the ends' checks bound.
  const double v = from + (to - from) * (static_cast<double>(i) / static_cast<double>(count - 1));
  return std::clamp(v, std::min(from, to), std::max(from, to));
}

Axis makeAxis(const Key& key, double from, double to, std::uint64_t count) {
  if (count < 1) throw InputError("COUNT must be at least 1", InputError::About::argument);
  if (count == 1 && from != to) {
    throw InputError("one value cannot run from FROM to a different TO", InputError::About::argument);
  }
  Axis axis;
  axis.key = &key;
  axis.from = from;
  axis.to = to;
  axis.count = count;
  return axis;
}

Axis makeAxis(const Key& key, std::vector<double> listed) {
  if (listed.empty()) throw InputError("no values given", InputError::About::argument);
  Axis axis;
  axis.key = &key;
  axis.listed = std::move(listed);
  return axis;
}

namespace {

constexpr InputError::About kAxes = InputError::About::input;

void checkValue(const Axis& axis, double v) {
  if (const auto problem = problemWith(*axis.key, v)) {
    throw InputError(axis.key->fullName() + " = " + shown(v) + ": " + *problem, kAxes);
  }
}

// Neighbouring values of a range from FROM to a different TO must differ as
// doubles. Each value is within a few units in the last place of the larger
// end from its exact place, and the values never fall as i grows, so a step
// wider than four such units keeps every neighbour apart; a step at or below
// that is refused, even where its values might still differ. FROM = TO
// repeats one design on purpose.
void checkSpacing(const Axis& axis) {
  const std::string where = axis.key->fullName() + "=" + shown(axis.from) + ":" + shown(axis.to) +
                            ":" + std::to_string(axis.count) + ": ";
  const double span = axis.to - axis.from;
  if (!std::isfinite(span)) throw InputError(where + "the range is wider than a double holds", kAxes);
  const double larger = std::max(std::fabs(axis.from), std::fabs(axis.to));
  const double unit = std::nextafter(larger, std::numeric_limits<double>::infinity()) - larger;
  const double step = std::fabs(span) / static_cast<double>(axis.count - 1);
  if (!(step > 4.0 * unit)) {
    throw InputError(where + "COUNT is too large: neighbouring values would be equal as doubles", kAxes);
  }
}

}  // namespace

Grid makeGrid(std::vector<Axis> axes) {
  Grid grid;
  // Each key is checked before the product grows by its axis, so the first
  // fault along the axes is the one named.
  std::vector<const Key*> keys;
  for (std::size_t a = 0; a < axes.size(); ++a) {
    keys.push_back(axes[a].key);
    if (const auto twice = variedTwice(keys)) throw InputError(*twice, kAxes);
    if (__builtin_mul_overflow(grid.size, axes[a].size(), &grid.size)) {
      throw InputError("the grid has more than 18446744073709551615 designs", kAxes);
    }
  }
  // A key's validity does not depend on the other keys, so checking the
  // values of each axis checks every design of the grid. A range's values
  // lie between its ends, which the checks bound from either side.
  for (const Axis& axis : axes) {
    if (!axis.listed.empty()) {
      for (const double v : axis.listed) checkValue(axis, v);
      continue;
    }
    checkValue(axis, axis.from);
    checkValue(axis, axis.to);
    if (axis.count > 1 && !axis.key->integer && axis.from != axis.to) checkSpacing(axis);
    // An integer key's ends are integers now, and its values are whole
    // steps apart only when COUNT - 1 divides the span.
    if (axis.key->integer && axis.count > 1) {
      const auto span = static_cast<std::uint64_t>(std::fabs(axis.to - axis.from));
      if (span % (axis.count - 1) != 0) {
        throw InputError(axis.key->fullName() + ": " + std::to_string(axis.count) + " values from " +
                             shown(axis.from) + " to " + shown(axis.to) + " are not all integers",
                         kAxes);
      }
    }
  }
  grid.axes = std::move(axes);
  return grid;
}

void Grid::values(std::uint64_t i, double* out) const {
  for (std::size_t k = axes.size(); k-- > 0;) {
    const std::uint64_t n = axes[k].size();
    out[k] = axes[k].value(i % n);
    i /= n;
  }
}

Designs gridDesigns(const Grid& grid, Shard shard) {
  Designs d;
  for (const Axis& a : grid.axes) d.keys.push_back(a.key);
  d.count = shard.last - shard.first;
  d.next = [&grid, i = shard.first, last = shard.last](std::size_t n, double* values) mutable {
    std::size_t made = 0;
    for (; made < n && i < last; ++made, ++i) grid.values(i, values + made * grid.axes.size());
    return made;
  };
  return d;
}

}  // namespace vtol::study
