#include "designs/sample.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/sobol.hpp>

#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

// The top 53 bits, so that the value is exact and below 1.
double unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1p-53; }

// Boost's engine, not the standard library's: the two give the same numbers,
// which the standard fixes, but Boost's discard jumps ahead in the time of a
// few polynomial products where std::mt19937_64::discard draws every number
// it skips, seconds for a billion.
using Engine = boost::random::mt19937_64;

// Uniform in [0, bound), without the bias of a plain remainder: raw values
// below 2^64 mod bound are drawn again.
std::uint64_t below(Engine& engine, std::uint64_t bound) {
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t x = engine();
    if (x >= threshold) return x % bound;
  }
}

// Skips the raw values of designs designs of dimension values each: in one
// jump, or in one a dimension where their product passes 2^64.
void skipDesigns(Engine& engine, std::uint64_t designs, std::size_t dimension) {
  std::uint64_t values = 0;
  if (!__builtin_mul_overflow(designs, std::uint64_t{dimension}, &values)) {
    engine.discard(values);
    return;
  }
  for (std::size_t j = 0; j < dimension; ++j) engine.discard(designs);
}

}  // namespace

double Range::value(double u) const {
  if (distribution) return distribution->value(u);
  const double v = from + u * (to - from);
  // Where to - from rounds up, the sum can pass the far end by a little.
  return std::clamp(v, std::min(from, to), std::max(from, to));
}

namespace {

[[noreturn]] void refuse(const std::string& message,
                         InputError::About about = InputError::About::argument,
                         InputError::Advice advice = InputError::Advice::none) {
  throw InputError(message, about, advice);
}

}  // namespace

void refuseIntegerKey(const Key& key) {
  if (key.integer) {
    refuse(key.fullName() + " takes integers only, and a sample varies a key over a continuous range");
  }
}

Range makeRange(const Key& key, double from, double to) {
  refuseIntegerKey(key);
  for (const double end : {from, to}) {
    if (const auto problem = problemWith(key, end)) {
      refuse(key.fullName() + " = " + shown(end) + ": " + *problem, InputError::About::input);
    }
  }
  if (from == to) refuse("FROM equals TO", InputError::About::argument, InputError::Advice::oneValue);
  if (!std::isfinite(to - from)) refuse("the range is wider than a double holds");
  Range range;
  range.key = &key;
  range.from = from;
  range.to = to;
  return range;
}

Range makeRange(const Key& key, Distribution distribution) {
  refuseIntegerKey(key);
  Range range;
  range.key = &key;
  range.from = distribution.least();
  range.to = distribution.greatest();
  range.distribution = distribution;
  return range;
}

SampleSize makeSampleSize(Method method, std::uint64_t count) {
  if (count < 1) refuse("N must be at least 1");
  return {method, count};
}

std::uint64_t sampleSeed(SampleSize size, std::optional<std::uint64_t> seed) {
  if (seed && size.method == Method::sobol) {
    refuse("sobol's points are fixed and take no seed; a seed is for lhs and random");
  }
  return seed.value_or(0);
}

Sample makeSample(SampleSize size, std::uint64_t seed, std::vector<Range> ranges) {
  if (ranges.empty()) {
    refuse("a sample needs a key", InputError::About::input, InputError::Advice::nameAKey);
  }
  std::vector<const Key*> keys;
  for (const Range& r : ranges) keys.push_back(r.key);
  if (const auto twice = variedTwice(keys)) refuse(*twice, InputError::About::input);
  if (size.method == Method::lhs && size.count > (std::uint64_t{1} << 32)) {
    refuse("at most 4294967296 designs, as lhs keeps a stratum per design and key");
  }
  return Sample{size.method, size.count, seed, std::move(ranges)};
}

double stratumPoint(std::uint32_t stratum, std::uint64_t count, double u) {
  const auto n = static_cast<double>(count);
  const auto low = static_cast<double>(stratum);
  double v = (low + u) / n;
  // The sum and the quotient round, and may leave the stratum
  // [low / n, (low + 1) / n) by an ulp: fma tells exactly.
  while (std::fma(v, n, -low) < 0) v = std::nextafter(v, 1.0);
  while (std::fma(v, n, -(low + 1)) >= 0) v = std::nextafter(v, 0.0);
  return v;
}

struct UnitSampler::State {
  Method method;
  std::size_t dimension;
  std::uint64_t count;
  std::uint64_t at;    // the next design
  std::uint64_t last;  // the end of the designs to give
  std::optional<boost::random::sobol> sobol;
  bool origin = false;  // sobol: the origin, design 0, comes next
  Engine engine;
  std::vector<std::uint32_t> strata;  // lhs: the strata of designs at - first .. last, by row
  std::uint64_t first;
};

UnitSampler::UnitSampler(Method method, std::size_t dimension, std::uint64_t count,
                         std::uint64_t seed, std::uint64_t first, std::uint64_t last)
    : state_(std::make_unique<State>()) {
  if (dimension == 0 || first > last || last > count) {
    throw std::invalid_argument("UnitSampler: no dimension, or designs outside the sample");
  }
  if (method == Method::lhs && count > (std::uint64_t{1} << 32)) {
    throw std::invalid_argument("UnitSampler: an lhs sample of more than 2^32 designs");
  }
  State& s = *state_;
  s.method = method;
  s.dimension = dimension;
  s.count = count;
  s.at = s.first = first;
  s.last = last;
  s.engine.seed(seed);
  switch (method) {
    case Method::sobol:
      s.sobol.emplace(dimension);
      // Boost's sequence leaves out the origin, point 0: seeding it with i
      // makes point i + 1 the next one.
      s.origin = first == 0;
      if (first > 0) s.sobol->seed(first - 1);
      break;
    case Method::random:
      skipDesigns(s.engine, first, dimension);
      break;
    case Method::lhs: {
      const auto mine = static_cast<std::size_t>(last - first);
      if (mine == 0) break;
      s.strata.resize(mine * dimension);
      std::vector<std::uint32_t> order(static_cast<std::size_t>(count));
      for (std::size_t j = 0; j < dimension; ++j) {
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        for (std::size_t i = order.size(); i-- > 1;) std::swap(order[i], order[below(s.engine, i + 1)]);
        for (std::size_t i = 0; i < mine; ++i) {
          s.strata[i * dimension + j] = order[static_cast<std::size_t>(first) + i];
        }
      }
      skipDesigns(s.engine, first, dimension);
      break;
    }
  }
}

UnitSampler::~UnitSampler() = default;
UnitSampler::UnitSampler(UnitSampler&&) noexcept = default;
UnitSampler& UnitSampler::operator=(UnitSampler&&) noexcept = default;

std::size_t UnitSampler::dimension() const { return state_->dimension; }

std::size_t UnitSampler::next(std::size_t n, double* u) {
  State& s = *state_;
  const auto rows = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.last - s.at));
  const std::size_t d = s.dimension;
  for (std::size_t r = 0; r < rows; ++r, ++s.at) {
    double* const row = u + r * d;
    switch (s.method) {
      case Method::sobol:
        if (s.origin) {
          std::fill(row, row + d, 0.0);
          s.origin = false;
          break;
        }
        for (std::size_t j = 0; j < d; ++j) row[j] = unit((*s.sobol)());
        break;
      case Method::random:
        for (std::size_t j = 0; j < d; ++j) row[j] = unit(s.engine());
        break;
      case Method::lhs: {
        const std::uint32_t* const strata = s.strata.data() + (s.at - s.first) * d;
        for (std::size_t j = 0; j < d; ++j) row[j] = stratumPoint(strata[j], s.count, unit(s.engine()));
        break;
      }
    }
  }
  return rows;
}

Sampler::Sampler(const Sample& sample, std::uint64_t first, std::uint64_t last)
    : ranges_(sample.ranges),
      unit_(sample.method, sample.ranges.size(), sample.count, sample.seed, first, last) {
  for (const Range& r : ranges_) keys_.push_back(r.key);
}

std::size_t Sampler::next(std::size_t n, double* values) {
  const std::size_t rows = unit_.next(n, values);
  const std::size_t d = ranges_.size();
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < d; ++j) values[r * d + j] = ranges_[j].value(values[r * d + j]);
  }
  return rows;
}

Designs sampleDesigns(const Sample& sample, Shard shard) {
  // Designs::next is a std::function, which must be copyable.
  auto sampler = std::make_shared<Sampler>(sample, shard.first, shard.last);
  Designs d;
  d.keys = sampler->keys();
  d.count = shard.last - shard.first;
  d.next = [sampler](std::size_t n, double* values) { return sampler->next(n, values); };
  return d;
}

}  // namespace vtol::study
