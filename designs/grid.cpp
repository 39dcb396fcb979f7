#include "designs/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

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

Axis parseAxis(std::string_view argument) {
  const std::string where = "--vary " + printable(argument) + ": ";
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos) {
    throw InputError(where + "expected KEY=FROM:TO:COUNT or KEY=V1,V2,...");
  }
  Axis axis;
  const std::string_view name = argument.substr(0, eq);
  axis.key = findKey(name);
  if (axis.key == nullptr) {
    throw InputError(where + unknownKeyMessage(name));
  }
  const std::string_view values = argument.substr(eq + 1);
  const auto number = [&](std::string_view text) {
    const std::optional<double> v = parseNumber(text);
    if (!v) throw InputError(where + notANumber(text));
    return *v;
  };
  if (values.find(':') != std::string_view::npos) {
    const std::vector<std::string_view> parts = split(values, ':');
    if (parts.size() != 3) throw InputError(where + "expected FROM:TO:COUNT");
    axis.from = number(parts[0]);
    axis.to = number(parts[1]);
    const std::optional<WholeNumber> count = parseWholeNumber(parts[2]);
    if (!count) throw InputError(where + "COUNT '" + printable(parts[2]) + "' is not an integer");
    if (count->tooLarge) {
      throw InputError(where + "COUNT '" + printable(parts[2]) +
                       "' is too large: at most 18446744073709551615");
    }
    if (count->value < 1) throw InputError(where + "COUNT must be at least 1");
    axis.count = count->value;
    if (axis.count == 1 && axis.from != axis.to) {
      throw InputError(where + "one value cannot run from FROM to a different TO");
    }
  } else {
    for (const std::string_view part : split(values, ',')) axis.listed.push_back(number(part));
  }
  return axis;
}

namespace {

void checkValue(const Axis& axis, double v, std::string_view option) {
  if (const auto problem = problemWith(*axis.key, v)) {
    throw InputError(std::string(option) + ": " + axis.key->fullName() + " = " + shown(v) + ": " +
                     *problem);
  }
}

// Neighbouring values of a range from FROM to a different TO must differ as
// doubles. Each value is within a few units in the last place of the larger
// end from its exact place, and the values never fall as i grows, so a step
// wider than four such units keeps every neighbour apart; a step at or below
// that is refused, even where its values might still differ. FROM = TO
// repeats one design on purpose.
void checkSpacing(const Axis& axis, std::string_view option) {
  const std::string where = std::string(option) + ": " + axis.key->fullName() + "=" + shown(axis.from) + ":" +
                            shown(axis.to) + ":" + std::to_string(axis.count) + ": ";
  const double span = axis.to - axis.from;
  if (!std::isfinite(span)) throw InputError(where + "the range is wider than a double holds");
  const double larger = std::max(std::fabs(axis.from), std::fabs(axis.to));
  const double unit = std::nextafter(larger, std::numeric_limits<double>::infinity()) - larger;
  const double step = std::fabs(span) / static_cast<double>(axis.count - 1);
  if (!(step > 4.0 * unit)) {
    throw InputError(where + "COUNT is too large: neighbouring values would be equal as doubles");
  }
}

}  // namespace

Grid makeGrid(std::vector<Axis> axes, std::string_view option) {
  Grid grid;
  for (std::size_t a = 0; a < axes.size(); ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      if (axes[b].key == axes[a].key) {
        throw InputError(std::string(option) + ": " + axes[a].key->fullName() + " is varied twice");
      }
    }
    if (__builtin_mul_overflow(grid.size, axes[a].size(), &grid.size)) {
      throw InputError(std::string(option) +
                       ": the grid has more than 18446744073709551615 designs");
    }
  }
  // A key's validity does not depend on the other keys, so checking the
  // values of each axis checks every design of the grid. A range's values
  // lie between its ends, which the checks bound from either side.
  for (const Axis& axis : axes) {
    if (!axis.listed.empty()) {
      for (const double v : axis.listed) checkValue(axis, v, option);
      continue;
    }
    checkValue(axis, axis.from, option);
    checkValue(axis, axis.to, option);
    if (axis.count > 1 && !axis.key->integer && axis.from != axis.to) checkSpacing(axis, option);
    // An integer key's ends are integers now, and its values are whole
    // steps apart only when COUNT - 1 divides the span.
    if (axis.key->integer && axis.count > 1) {
      const auto span = static_cast<std::uint64_t>(std::fabs(axis.to - axis.from));
      if (span % (axis.count - 1) != 0) {
        throw InputError(std::string(option) + ": " + axis.key->fullName() + ": " +
                         std::to_string(axis.count) +
                         " values from " + shown(axis.from) + " to " + shown(axis.to) +
                         " are not all integers");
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
