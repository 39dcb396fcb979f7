#pragma once

// What optimize writes of a robust optimum: its statistics over the
// conditions with their standard errors, each chance constraint's
// probability with its 95 % interval, and the check on independent
// conditions, as text and as JSON.

#include <string>

#include <nlohmann/json.hpp>

#include "methods/optimize.h"
#include "methods/robust.h"

namespace vtol::study {

std::string robustText(const OptimizeProblem& problem, const RobustSummary& summary);

nlohmann::ordered_json robustJson(const OptimizeProblem& problem, const RobustSummary& summary);

}  // namespace vtol::study
