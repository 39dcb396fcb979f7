#include "designs/sources.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "designs/design_file.h"
#include "designs/distribution.h"
#include "designs/grid.h"
#include "designs/sample.h"
#include "designs/shard.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

// Whether the text of --vary is sampled: a range, KEY=FROM:TO with one colon
// after the key, or a distribution. Anything else is read as a grid's axis.
bool isRange(std::string_view argument) {
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view values = argument.substr(eq + 1);
  return std::count(values.begin(), values.end(), ':') == 1 || isDistribution(values);
}

// KEY=uniform:LOW:HIGH:COUNT, the name in any case: a grid's COUNT given to
// the sampled form, which "a range without COUNT" would misname.
bool isUniformWithCount(std::string_view argument) {
  const std::string_view values = argument.substr(argument.find('=') + 1);
  const std::string_view name = values.substr(0, values.find(':'));
  const bool uniform = name.size() == 7 &&
                       std::equal(name.begin(), name.end(), "uniform", [](char x, char y) {
                         return x == y || (x >= 'A' && x <= 'Z' && x - 'A' + 'a' == y);
                       });
  return uniform && std::count(values.begin(), values.end(), ':') >= 3;
}

// gridDesigns reads the grid by reference; the designs here hold it, so that
// they can be returned without it.
Designs ownedGridDesigns(Grid grid, std::optional<std::pair<std::uint64_t, std::uint64_t>> shard) {
  auto owned = std::make_shared<const Grid>(std::move(grid));
  const Shard part = shard ? shardOf(owned->size, shard->first, shard->second) : Shard{0, owned->size};
  Designs d = gridDesigns(*owned, part);
  d.next = [owned, next = std::move(d.next)](std::size_t n, double* values) mutable {
    return next(n, values);
  };
  return d;
}

}  // namespace

Designs sweepDesigns(const SweepRequest& request, const std::atomic<bool>* interrupted) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> shard;
  if (request.shard) shard = parseShard(*request.shard);

  if (request.designsFile) {
    if (!request.varied.empty()) {
      throw InputError("--designs and --vary: a design file names its own keys; give the others "
                       "with --set");
    }
    if (request.sample) throw InputError("--designs and --sample: give one source of designs");
    if (request.seed) {
      throw InputError("--seed " + printable(*request.seed) +
                       ": a seed is for --sample lhs:N or random:N, not --designs");
    }
    if (request.designsFile->empty()) throw InputError("an empty path for --designs");
    return fileDesigns(DesignFileReader(*request.designsFile), shard, interrupted);
  }

  // The first --vary of each form, to name both where they are mixed.
  const auto range = std::find_if(request.varied.begin(), request.varied.end(),
                                  [](const std::string& v) { return isRange(v); });
  const auto axis = std::find_if(request.varied.begin(), request.varied.end(),
                                 [](const std::string& v) { return !isRange(v); });
  if (range != request.varied.end() && axis != request.varied.end()) {
    throw InputError("--vary " + printable(*range) + " is a sampled range and --vary " +
                     printable(*axis) +
                     " a grid's axis: give every --vary as KEY=FROM:TO with --sample, or every "
                     "one with a COUNT or a list for a grid");
  }

  if (request.sample) {
    const SampleSize size = parseSampleSize(*request.sample);
    std::uint64_t seed = 0;
    if (request.seed) {
      seed = parseSeed(*request.seed);
      if (size.method == Method::sobol) {
        throw InputError("--seed " + printable(*request.seed) +
                         ": sobol's points are fixed and take no seed; a seed is for lhs and "
                         "random");
      }
    }
    std::vector<Range> ranges;
    for (const std::string& v : request.varied) ranges.push_back(parseRange(v));
    const Sample sample = makeSample(size, seed, std::move(ranges));
    return sampleDesigns(sample, shard ? shardOf(sample.count, shard->first, shard->second)
                                       : Shard{0, sample.count});
  }

  if (request.seed) {
    throw InputError("--seed " + printable(*request.seed) +
                     ": a seed is for --sample lhs:N or random:N");
  }
  if (request.varied.empty()) {
    throw InputError("nothing to sweep: give --vary KEY=FROM:TO:COUNT (or KEY=V1,V2,...) for a "
                     "grid, --sample METHOD:N with --vary KEY=FROM:TO, or --designs FILE");
  }
  if (range != request.varied.end()) {
    if (isUniformWithCount(*range)) {
      throw InputError("--vary " + printable(*range) +
                       ": a uniform is sampled and takes no COUNT: give uniform:LOW:HIGH with "
                       "--sample METHOD:N (sobol, lhs or random), or KEY=FROM:TO:COUNT for a grid");
    }
    throw InputError("--vary " + printable(*range) +
                     ": a range without COUNT is sampled: add --sample METHOD:N (sobol, lhs or "
                     "random), or give KEY=FROM:TO:COUNT for a grid");
  }
  std::vector<Axis> axes;
  for (const std::string& v : request.varied) axes.push_back(parseAxis(v));
  return ownedGridDesigns(makeGrid(std::move(axes)), shard);
}

}  // namespace vtol::study
