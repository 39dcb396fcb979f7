#pragma once

// The statistics of optimize's robust problems read from text: objectives
// "mean(C)", "sd(C)", "pNN(C)", "mean(C)+K*sd(C)" and constraints on them,
// "p95(alpha_max)<=15", and chance constraints "prob(C>V)<=P" and
// "prob(C<V)<=P". A plain column keeps the nominal form. Each throws
// InputError naming the objective or the constraint.

#include <string_view>

#include "methods/optimize.h"
#include "methods/statistic.h"
#include "study/columns.h"

namespace vtol::study {

struct Objective {
  const ResultColumn* column = nullptr;
  Statistic statistic;
};

// A column with or without its unit, or a statistic of one.
Objective parseObjective(std::string_view text);

// parseConstraint's forms, a statistic in place of the column, or a chance
// constraint: prob(C>V)<=P is C<=V in all but a fraction P of the
// conditions, prob(C<V)<=P is C>=V so; spaces allowed around each part.
Constraint parseAnyConstraint(std::string_view text);

}  // namespace vtol::study
