// The engines of simulateAll's lanes: which of them this build and this
// processor have, which one runs, and the call into it.

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "study/lanes.h"
#include "study/simulate.h"

namespace vtol::study {

std::string_view name(LanePath path) {
  switch (path) {
    case LanePath::scalar: return "scalar";
    case LanePath::avx2: return "avx2";
    case LanePath::avx512: return "avx512";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// Scalar comes first and is present in every build, so the list is never empty. The order matters,
// since lanePath takes the last entry: with both vector engines present, that is avx512.
std::vector<LanePath> lanePaths() {
  std::vector<LanePath> paths{LanePath::scalar};
#ifdef VTOL_AVX2_LANES
  if (__builtin_cpu_supports("avx2")) paths.push_back(LanePath::avx2);
#endif
#ifdef VTOL_AVX512_LANES
  if (__builtin_cpu_supports("avx512f")) paths.push_back(LanePath::avx512);
#endif
  return paths;
}

LanePath lanePath() {
  // The environment is read once, on the first successful call; later changes to it have no
  // effect. If the initializer throws, chosen stays unset and the next call tries again.
  static const LanePath chosen = [] {
    const std::vector<LanePath> paths = lanePaths();
    const char* const forced = std::getenv("VTOL_STUDY_LANES");
    if (forced == nullptr || *forced == '\0') return paths.back();
    for (const LanePath p : {LanePath::scalar, LanePath::avx2, LanePath::avx512}) {
      if (name(p) != forced) continue;
      // A known name whose engine is absent throws instead of falling back to another engine.
      if (std::find(paths.begin(), paths.end(), p) == paths.end()) {
        throw std::runtime_error("VTOL_STUDY_LANES=" + std::string(forced) +
                                 ": this build or this processor has no such engine");
      }
      return p;
    }
    throw std::runtime_error("VTOL_STUDY_LANES=" + std::string(forced) +
                             ": not scalar, avx2 or avx512");
  }();
  return chosen;
}

void simulateAll(const Aircraft* aircraft, std::size_t n, RunResult* results,
                 const std::atomic<bool>* cancel, LanePath path) {
  // Checked before the switch, because a case compiled out would otherwise fall to default and
  // return with results unwritten.
  const std::vector<LanePath> paths = lanePaths();
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
    throw std::invalid_argument("simulateAll: no " + std::string(name(path)) + " engine here");
  }
  // Stays true on the scalar path, so only a vector engine's false return becomes Cancelled below.
  bool done = true;
  lanes::Flight flights[lanes::kVectorLanes];
  switch (path) {
    case LanePath::scalar: simulateAll(aircraft, n, results, cancel, kLanes); break;
#ifdef VTOL_AVX2_LANES
    case LanePath::avx2: done = lanes::runAvx2(aircraft, n, results, cancel, flights); break;
#endif
#ifdef VTOL_AVX512_LANES
    case LanePath::avx512: done = lanes::runAvx512(aircraft, n, results, cancel, flights); break;
#endif
    default: break;
  }
  if (!done) throw Cancelled{};
}

}  // namespace vtol::study
