#pragma once

// The local searches of the optimum: NLopt's SLSQP, MMA or COBYLA from a few
// points of the sample, in the unit box, each search on one worker from its
// start to its end, so that what a search runs does not depend on the others
// nor on the thread count.

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "methods/judge.h"
#include "methods/optimize.h"

namespace vtol::study::search {

// What one local search found.
struct Found {
  std::optional<Design> best;
  std::optional<Design> nearest;
  std::uint64_t designs = 0;
  SearchStatus status;  // why it stopped
};

// One search from each of starts (points of the unit box), each with the
// initial step `step`, on up to options.threads workers; the calling thread
// polls options.keepGoing and reports progress (done, which the searches
// count up). The objective is scaled by objectiveScale and each constraint by
// the judge's scale. Sets stopped when keepGoing stopped the searches; what
// they found so far is returned, one Found per start, in starts' order.
std::vector<Found> refine(const OptimizeProblem& p, const Judge& judge, double objectiveScale,
                          const std::vector<std::vector<double>>& starts, double step,
                          const OptimizeOptions& options, std::atomic<std::uint64_t>& done,
                          bool& stopped);

}  // namespace vtol::study::search
