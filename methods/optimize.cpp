#include "methods/optimize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "designs/batch.h"
#include "methods/judge.h"
#include "methods/local_search.h"
#include "methods/robust.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

using search::Judge;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The local search starts from this many points of the sample at most, each
// at least kSeparation of the box away from every other in at least one key,
// so that they do not all climb down the same valley: four for COBYLA, and
// for the gradient methods, whose look is smaller, kGradientStarts.
constexpr std::size_t kStarts = 4;
constexpr std::size_t kGradientStarts = 2;
constexpr double kSeparation = 0.1;
// A constraint binds at the optimum when its margin is within this fraction
// of its scale (Judge::setScales).
constexpr double kActive = 1e-3;
// The global look's designs a varied key for the gradient methods.
constexpr std::uint64_t kGradientLook = 16;
constexpr const char* kIntegerKey =
    " takes integers only, and the search varies a key over a continuous range";

// "unknown column 'NAME'; the columns are time, speed, ...", with NAME's
// control characters escaped.
std::string unknownColumnMessage(std::string_view name) {
  if (name == "outcome") {
    return "the column 'outcome' is not a number: a design is feasible only when it ends in a "
           "transition, so that needs no constraint";
  }
  std::string m = "unknown column '" + printable(name) + "'; the columns are";
  const char* separator = " ";
  for (const ResultColumn& c : resultColumns()) {
    m += separator;
    m += c.name;
    separator = ", ";
  }
  return m;
}

std::vector<std::size_t> startsOf(const std::vector<Design>& sample,
                                  const std::vector<std::vector<double>>& units,
                                  const Judge& judge, std::size_t most) {
  // The feasible designs, best first, then the others, nearest to feasible
  // first: where few designs are feasible they may all lie within a tenth of
  // the box of each other, and a search from there alone has stopped at one
  // of them, short of the limit.
  std::vector<std::size_t> order(sample.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (sample[a].feasible != sample[b].feasible) return sample[a].feasible;
    if (sample[a].feasible) return judge.cost(sample[a]) < judge.cost(sample[b]);
    return judge.distance(sample[a]) < judge.distance(sample[b]);
  });
  std::vector<std::size_t> starts;
  for (const std::size_t i : order) {
    if (starts.size() == most) break;
    const bool apart = std::all_of(starts.begin(), starts.end(), [&](std::size_t s) {
      for (std::size_t k = 0; k < units[i].size(); ++k) {
        if (std::fabs(units[i][k] - units[s][k]) >= kSeparation) return true;
      }
      return false;
    });
    if (apart) starts.push_back(i);
  }
  return starts;
}

std::size_t startCount(const OptimizeProblem& problem) {
  return methodOf(problem) == OptimizeMethod::cobyla ? kStarts : kGradientStarts;
}

}  // namespace

const ResultColumn& constraintColumn(std::string_view name, std::string_view text) {
  const ResultColumn* c = findResultColumn(name);
  if (c == nullptr) {
    throw InputError("constraint '" + printable(text) + "': " + unknownColumnMessage(name));
  }
  return *c;
}

Constraint makeConstraint(const ResultColumn& column, bool atMost, double limit, std::string text) {
  if (!std::isfinite(limit)) {
    throw InputError("constraint '" + printable(text) + "': the limit must be a finite number");
  }
  Constraint c;
  c.column = &column;
  c.atMost = atMost;
  c.limit = limit;
  c.text = std::move(text);
  return c;
}

const ResultColumn& objectiveColumn(std::string_view name) {
  const ResultColumn* c = findResultColumn(name);
  if (c == nullptr) throw InputError("objective: " + unknownColumnMessage(name));
  return *c;
}

Range checkedRange(std::string_view name, double from, double to, const std::string& where) {
  Range range;
  range.key = findKey(name);
  if (range.key == nullptr) throw InputError(where + unknownKeyMessage(name));
  if (const auto refusal = searchRefusal(*range.key)) throw InputError(where + *refusal);
  range.from = from;
  range.to = to;
  const std::string key = range.key->fullName();
  for (const double end : {from, to}) {
    if (const auto problem = problemWith(*range.key, end)) {
      throw InputError(where + key + " = " + shown(end) + ": " + *problem);
    }
  }
  if (from == to) {
    throw InputError(where + key + ": the low end equals the high end; give the key that value "
                     "instead of varying it");
  }
  if (!std::isfinite(to - from)) throw InputError(where + key + ": the range is wider than a double holds");
  return range;
}

std::string_view methodName(OptimizeMethod method) {
  switch (method) {
    case OptimizeMethod::slsqp:
      return "slsqp";
    case OptimizeMethod::mma:
      return "mma";
    case OptimizeMethod::cobyla:
      break;
  }
  return "cobyla";
}

std::optional<OptimizeMethod> methodNamed(std::string_view name) {
  for (const OptimizeMethod m : {OptimizeMethod::slsqp, OptimizeMethod::mma, OptimizeMethod::cobyla}) {
    if (methodName(m) == name) return m;
  }
  return std::nullopt;
}

// Every key a search varies has a derivative: searchRefusal refuses the
// integer keys, the only ones without.
OptimizeMethod defaultMethod(const OptimizeProblem& problem) {
  return isRobust(problem) ? OptimizeMethod::cobyla : OptimizeMethod::slsqp;
}

OptimizeMethod methodOf(const OptimizeProblem& problem) {
  return problem.method ? *problem.method : defaultMethod(problem);
}

std::optional<std::string> searchRefusal(const Key& key) {
  if (!key.integer) return std::nullopt;
  return key.fullName() + kIntegerKey;
}

void checkProblem(const OptimizeProblem& problem) {
  if (problem.vary.empty()) throw InputError::of("vary", std::nullopt, "no key given");
  // Each box is checked whole before the next, so the first fault along
  // vary is the one named.
  std::vector<const Key*> keys;
  for (std::size_t i = 0; i < problem.vary.size(); ++i) {
    // The box is searched in the key's own units; through an inverse CDF the
    // search would move in probability, stretched towards the tails.
    if (problem.vary[i].distribution) {
      throw InputError::of("vary", std::nullopt,
                       problem.vary[i].key->fullName() +
                           ": the search varies a key over a box FROM:TO, not a distribution");
    }
    keys.push_back(problem.vary[i].key);
    if (const auto twice = variedTwice(keys)) throw InputError::of("vary", std::nullopt, *twice);
  }
  if (problem.objective == nullptr) throw InputError("no objective");
  checkRobust(problem);
  if (problem.method && *problem.method != OptimizeMethod::cobyla) {
    const std::string method(methodName(*problem.method));
    if (isRobust(problem)) {
      throw InputError::of("method", method,
                           "the gradient methods search nominal problems; a statistic over "
                           "uncertain keys is searched with cobyla");
    }
  }
}

void checkVaryApplies(const OptimizeProblem& problem) {
  for (const Range& r : problem.vary) {
    if (const auto problemOfKey = keyProblem(*r.key, problem.base)) {
      throw InputError::of("vary", std::nullopt, *problemOfKey);
    }
  }
  for (const Range& r : problem.uncertain) {
    if (const auto problemOfKey = keyProblem(*r.key, problem.base)) {
      throw InputError::of("uncertain", std::nullopt, *problemOfKey);
    }
  }
}

std::vector<std::size_t> localStarts(const OptimizeProblem& problem,
                                     const std::vector<Design>& sample,
                                     const std::vector<std::vector<double>>& units) {
  Judge judge(problem);
  judge.setScales(sample);
  return startsOf(sample, units, judge, startCount(problem));
}

std::uint64_t sampleSize(const OptimizeProblem& problem) {
  const std::uint64_t perKey = methodOf(problem) == OptimizeMethod::cobyla ? 256 : kGradientLook;
  std::uint64_t n = 1;
  while (n < perKey * std::uint64_t{problem.vary.size()}) n *= 2;
  return n;
}

std::string statusMessage(const SearchStatus& status) {
  if (status == "xtol_reached") {
    return "the local search's steps fell below 1e-6 of each key's range";
  }
  if (status == "maxeval_reached") return "the local search ran the most designs it may";
  if (status == "ftol_reached") {
    return "the local search's steps moved the objective by less than its tolerance";
  }
  if (status == "roundoff_limited") {
    return "the local search's steps fell below what a double resolves";
  }
  if (status == "forced_stop") return "the search was stopped before its end";
  return "the local search ended with NLopt's " + status;
}

namespace {

// The global look's points in the unit box, n of d keys, row by row.
std::vector<double> lookPoints(std::size_t d, std::uint64_t n) {
  std::vector<double> points(static_cast<std::size_t>(n) * d);
  UnitSampler unit(Method::sobol, d, n, 0, 0, n);
  std::size_t at = 0;
  while (const std::size_t got = unit.next(static_cast<std::size_t>(n) - at, points.data() + at * d)) {
    at += got;
  }
  return points;
}

std::vector<RunResult> runLook(const OptimizeProblem& problem, const OptimizeOptions& options,
                               const std::vector<double>& points, bool& stopped) {
  const std::size_t d = problem.vary.size();
  const std::uint64_t n = points.size() / d;
  Designs designs;
  for (const Range& r : problem.vary) designs.keys.push_back(r.key);
  designs.count = n;
  designs.next = [&, i = std::size_t{0}](std::size_t most, double* values) mutable {
    const std::size_t rows = std::min<std::size_t>(most, static_cast<std::size_t>(n) - i);
    for (std::size_t j = 0; j < rows; ++j) {
      for (std::size_t k = 0; k < d; ++k) {
        values[j * d + k] = problem.vary[k].value(points[(i + j) * d + k]);
      }
    }
    i += rows;
    return rows;
  };
  std::vector<RunResult> runs;
  runs.reserve(static_cast<std::size_t>(n));
  BatchCallbacks callbacks;
  callbacks.take = [&](Block& block) {
    for (const RunResult& r : block.results) runs.push_back(r);
    return true;
  };
  if (options.progress) {
    callbacks.progress = [&](const ProgressReport& report) { options.progress({report.done, {}}); };
  }
  callbacks.keepGoing = [&] {
    stopped = options.keepGoing && !options.keepGoing();
    return !stopped;
  };
  runBatch(problem.base, designs, std::max(options.threads, 1u), callbacks);
  return runs;
}

}  // namespace

std::vector<RunResult> lookRuns(const OptimizeProblem& problem, const OptimizeOptions& options) {
  checkProblem(problem);
  bool stopped = false;
  return runLook(problem, options, lookPoints(problem.vary.size(), sampleSize(problem)), stopped);
}

Optimum optimize(const OptimizeProblem& problem, const OptimizeOptions& options) {
  checkProblem(problem);
  checkVaryApplies(problem);
  const std::size_t d = problem.vary.size();
  const std::uint64_t n = sampleSize(problem);

  // The global look: the sample's points, kept in the unit box as starts.
  const std::vector<double> points = lookPoints(d, n);
  bool stopped = false;
  std::optional<ConditionSet> conditions;
  if (isRobust(problem)) conditions.emplace(problem.uncertain, problem.conditions, kConditionsSeed);
  Judge judge(problem, conditions ? &*conditions : nullptr);
  // A robust problem's designs each run in every condition too, one design
  // on one worker, in place of the batch. So do the gradient methods' few
  // designs, unless the caller has their runs: in lanes, each group of a
  // small look waited for its longest run, and the two-key look of 32
  // designs took twice the time one at a time does (the same doubles).
  const bool given = !conditions && options.look != nullptr;
  const bool oneByOne = conditions || (!given && methodOf(problem) != OptimizeMethod::cobyla);
  std::vector<std::optional<Design>> assessed;
  if (oneByOne) {
    assessed.resize(static_cast<std::size_t>(n));
    Poll poll;
    if (options.progress) {
      poll.progress = [&](const ProgressReport& report) { options.progress({report.done, {}}); };
    }
    poll.keepGoing = options.keepGoing;
    const auto task = [&](std::size_t i, const std::atomic<bool>& stopping) {
      std::vector<double> x(d);
      for (std::size_t k = 0; k < d; ++k) x[k] = problem.vary[k].value(points[i * d + k]);
      try {
        assessed[i] = judge.assess(std::move(x), &stopping);
      } catch (const Cancelled&) {
      }
    };
    stopped = !forEach(static_cast<std::size_t>(n), std::max(options.threads, 1u), task, poll);
  }
  // A robust problem's look is its own: a look given by the caller holds
  // nominal runs only.
  std::vector<RunResult> ran;
  if (!oneByOne && !given) ran = runLook(problem, options, points, stopped);
  // A look cut short by keepGoing holds fewer runs than points.
  stopped = stopped || (given && options.look->size() < n);
  const std::vector<RunResult>& runs = given ? *options.look : ran;

  std::vector<Design> sample;
  std::vector<std::vector<double>> units;
  for (std::size_t i = 0; i < assessed.size(); ++i) {
    if (!assessed[i]) continue;
    sample.push_back(std::move(*assessed[i]));
    units.emplace_back(points.begin() + static_cast<std::ptrdiff_t>(i * d),
                       points.begin() + static_cast<std::ptrdiff_t>((i + 1) * d));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<double> u(points.begin() + static_cast<std::ptrdiff_t>(i * d),
                          points.begin() + static_cast<std::ptrdiff_t>((i + 1) * d));
    std::vector<double> x(d);
    for (std::size_t k = 0; k < d; ++k) x[k] = problem.vary[k].value(u[k]);
    sample.push_back(judge.judge(std::move(x), runs[i]));
    units.push_back(std::move(u));
  }
  judge.setScales(sample);

  Optimum out;
  out.method = methodOf(problem);
  out.sampled = sample.size();
  for (const Design& s : sample) {
    if (judge.better(s, out.best)) out.best = s;
    if (!out.best && judge.nearer(s, out.nearest)) out.nearest = s;
  }

  std::atomic<std::uint64_t> done{out.sampled};
  if (!stopped) {
    std::vector<double> objectives;
    for (const Design& s : sample) {
      objectives.push_back(s.run.outcome == Outcome::Transition ? s.objective : kNaN);
    }
    // Over the designs that end in a transition, as the constraints' scales
    // and for the same reasons; without a spread there, the size of the best
    // (or the nearest) design's objective, so that a step moves it by a
    // fraction of itself.
    const Design* known = out.best ? &*out.best : out.nearest ? &*out.nearest : nullptr;
    const double size = known != nullptr ? std::fabs(known->objective) : kNaN;
    const double objectiveScale =
        search::quartileSpread(objectives).value_or(size > 0.0 && std::isfinite(size) ? size : 1.0);
    std::vector<std::vector<double>> starts;
    for (const std::size_t i : startsOf(sample, units, judge, startCount(problem))) {
      starts.push_back(units[i]);
    }
    for (const std::vector<double>& x : options.warmStarts) {
      std::vector<double> u(d);
      for (std::size_t k = 0; k < d; ++k) {
        const Range& r = problem.vary[k];
        u[k] = std::clamp((x[k] - r.from) / (r.to - r.from), 0.0, 1.0);
      }
      starts.push_back(std::move(u));
    }
    // About the spacing of the sample's points.
    const double step = std::clamp(std::pow(static_cast<double>(n), -1.0 / static_cast<double>(d)),
                                   0.01, 0.25);
    const std::vector<search::Found> found =
        search::refine(problem, judge, objectiveScale, starts, step, options, done, stopped);
    // The first search starts from the sample's best design.
    if (!found.empty()) out.status = found.front().status;
    for (const search::Found& f : found) {
      if (f.best && judge.better(*f.best, out.best)) {
        out.best = f.best;
        out.status = f.status;
      }
      if (!out.best && f.nearest && judge.nearer(*f.nearest, out.nearest)) {
        out.nearest = f.nearest;
        out.status = f.status;
      }
    }
  }
  out.evaluations = done.load();
  out.complete = !stopped;
  if (stopped) out.status = "forced_stop";
  if (out.best) {
    out.nearest.reset();
    for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
      out.active.push_back(problem.constraints[i].margin(out.best->values[i]) <=
                           kActive * judge.scale(i));
    }
  } else if (out.nearest) {
    out.why = judge.why(*out.nearest);
  }
  return out;
}

}  // namespace vtol::study
