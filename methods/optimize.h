#pragma once

// The best design within a box of keys: the least (or the most) of one result
// column, subject to bounds on others. A Sobol' sample of the box runs on
// every core first; a local search of NLopt's then refines from the best few
// points it found: SLSQP or MMA along the exact gradients of the objective and
// the constrained columns (study/gradient.h), or COBYLA without derivatives.
// What runs does not depend on the thread count, so neither does the answer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "designs/sample.h"
#include "designs/workers.h"
#include "methods/statistic.h"
#include "model/aircraft.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/simulate.h"

namespace vtol::study {

// COLUMN<=LIMIT or COLUMN>=LIMIT.
struct Constraint {
  const ResultColumn* column = nullptr;
  bool atMost = true;  // <=; else >=
  double limit = 0.0;
  std::string text;  // as given, for messages and output
  Statistic statistic;  // of the column over the conditions, or nominal

  // How far the value is inside the limit: negative when the constraint is
  // broken, NaN when the column has no value.
  double margin(double value) const { return atMost ? limit - value : value - limit; }
};

// The column that the constraint shown as text bounds, named with or without
// its unit. Throws InputError naming the constraint.
const ResultColumn& constraintColumn(std::string_view name, std::string_view text);

// column <= limit (atMost) or column >= limit, as a front end read it; text is
// how that front end shows the constraint, in messages and in its output.
// Throws InputError naming the constraint when the limit is not finite.
Constraint makeConstraint(const ResultColumn& column, bool atMost, double limit, std::string text);

// The column an objective names. Throws InputError.
const ResultColumn& objectiveColumn(std::string_view name);

// The box of key name from `from` to `to`: a key the search can vary, ends
// the key may take, from != to and a span that a double holds; messages
// begin with where, then name the key. Throws InputError.
Range checkedRange(std::string_view name, double from, double to, const std::string& where);

// How the local searches move: SLSQP (NLopt's LD_SLSQP, sequential quadratic
// programming) and MMA (LD_MMA, the method of moving asymptotes) along exact
// gradients, COBYLA (LN_COBYLA) on linear models without derivatives.
enum class OptimizeMethod { slsqp, mma, cobyla };

// "slsqp", "mma", "cobyla".
std::string_view methodName(OptimizeMethod method);

// The method of a name as methodName gives it, or nothing.
std::optional<OptimizeMethod> methodNamed(std::string_view name);

struct OptimizeProblem {
  Aircraft base;
  std::vector<Range> vary;  // the variables and their boxes
  const ResultColumn* objective = nullptr;
  bool maximize = false;
  std::vector<Constraint> constraints;
  // Uncertain keys, drawn in each of `conditions` conditions that every
  // design runs besides itself (methods/robust.h); none without statistics.
  Statistic objectiveStatistic;
  std::vector<Range> uncertain;
  std::uint64_t conditions = 256;
  // The local searches' method; without one, defaultMethod's.
  std::optional<OptimizeMethod> method;
};

// SLSQP where every varied key has a gradient and the problem is nominal;
// COBYLA for a robust problem, whose statistics over the conditions the
// gradient methods do not differentiate.
OptimizeMethod defaultMethod(const OptimizeProblem& problem);

// The method the problem searches with: its own, or defaultMethod's.
OptimizeMethod methodOf(const OptimizeProblem& problem);

// Why the search cannot vary key ("KEY takes integers only, ..."), or nothing
// when it can.
std::optional<std::string> searchRefusal(const Key& key);

// Refuses a problem without a variable, with a key varied twice or with a
// distribution for a box (InputError about the input "vary"), without an
// objective (InputError), or a gradient method for a robust problem or for a
// key without a gradient (InputError about the input "method").
void checkProblem(const OptimizeProblem& problem);

// Refuses a varied or an uncertain key that does not apply to the base
// aircraft (keyProblem), as an InputError about the input "vary" or
// "uncertain".
void checkVaryApplies(const OptimizeProblem& problem);

// One design that ran.
struct Design {
  std::vector<double> x;  // the varied keys' values, in vary's order
  RunResult run;
  double objective = 0.0;       // NaN when the column has no value
  std::vector<double> values;   // each constraint's column
  bool feasible = false;        // a transition, an objective and every constraint held
};

struct OptimizeOptions {
  unsigned threads = 1;
  // Asked on the calling thread at least every 50 ms; false stops the search,
  // which returns the best feasible design it has seen. May be empty.
  std::function<bool()> keepGoing;
  // Told the designs run so far, on the calling thread, every 50 ms of the
  // sample and of the local searches, with no total: how many designs a
  // local search runs is not known before it ends. May be empty.
  std::function<void(const ProgressReport&)> progress;
  // The most designs one local search runs; its tolerance is reached well
  // within the default.
  int localDesigns = 2000;
  // A local search also stops once a step moves its scaled objective by less
  // than this fraction of the objective's size (NLopt's ftol_rel); 0 leaves
  // only the steps' tolerance, which is optimize's own.
  double objectiveTolerance = 0.0;
  // Designs (the varied keys' values, in vary's order) that a local search
  // starts from each, after those from the sample: a front starts each of its
  // points from its neighbour's optimum, which the sample's best may lie far
  // from once a bound on the second objective binds.
  std::vector<std::vector<double>> warmStarts;
  // The global look's runs for this box and base aircraft, in the sample's
  // order, when the caller has them (lookRuns): a front asks the same box
  // for every point, and the same designs give the same runs. Not owned.
  const std::vector<RunResult>* look = nullptr;
};

// Why a search stopped, as NLopt's result names it, lower-case:
// "xtol_reached" (its steps below 1e-6 of each key's range),
// "maxeval_reached" (OptimizeOptions::localDesigns run), "ftol_reached"
// (OptimizeOptions::objectiveTolerance met), "roundoff_limited"
// (steps below what a double resolves), "forced_stop" (keepGoing stopped it)
// or another of NLopt's results.
using SearchStatus = std::string;

// The status in a sentence, for a reader.
std::string statusMessage(const SearchStatus& status);

struct Optimum {
  std::optional<Design> best;  // the best feasible design that ran
  // With no feasible design: the one nearest to feasible, and what it lacks
  // (why), as a sentence naming the requirement that came closest to holding.
  std::optional<Design> nearest;
  std::string why;
  std::vector<bool> active;   // at best: the constraints that bind there
  std::uint64_t sampled = 0;  // designs of the global look that ran
  std::uint64_t evaluations = 0;  // designs run in all
  bool complete = true;       // false when keepGoing stopped it
  // Why the local search that gave the optimum stopped, or with none
  // improving on the sample's best the one that started there;
  // "forced_stop" when keepGoing stopped the whole search.
  SearchStatus status;
  OptimizeMethod method = OptimizeMethod::cobyla;  // the local searches'
};

// Throws InputError (checkProblem's and checkVaryApplies') and what a worker throws (no thread to
// be had, out of memory).
Optimum optimize(const OptimizeProblem& problem, const OptimizeOptions& options);

// The runs of the global look over the problem's box, in the sample's order:
// what optimize runs first, for OptimizeOptions::look. Fewer than
// sampleSize's when keepGoing stopped it. Throws what a worker throws.
std::vector<RunResult> lookRuns(const OptimizeProblem& problem, const OptimizeOptions& options);

// The designs of the sample the local searches start from, as indices into
// sample, best first: the best feasible ones (or with none feasible the
// nearest to feasible), each at least a tenth of the box away from every one
// chosen before it in at least one key, four at most (two for the gradient
// methods, whose look is smaller). units holds each
// design's point in the unit box, each key's range mapped onto [0, 1].
std::vector<std::size_t> localStarts(const OptimizeProblem& problem,
                                     const std::vector<Design>& sample,
                                     const std::vector<std::vector<double>>& units);

// The designs of the global look, a power of two so that the Sobol' points
// are balanced: for COBYLA 256 a varied key, for the gradient methods,
// whose searches each take a valley's bottom in a few dozen steps, 16.
std::uint64_t sampleSize(const OptimizeProblem& problem);

}  // namespace vtol::study
