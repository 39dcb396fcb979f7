// The optimum of the problem the package has read: its checks and its search.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "methods/optimize.h"
#include "methods/robust.h"
#include "python/calls.h"
#include "python/convert.h"
#include "python/long_calls.h"
#include "study/columns.h"
#include "study/numbers.h"

namespace vtol::python {

using namespace vtol::study;

// The problem's aircraft, objective and boxes, checked in that order.
OptimizeProblem boxedProblem(const Settings& settings, const std::string& objective,
                             const std::vector<std::tuple<std::string, double, double>>& vary) {
  OptimizeProblem problem;
  problem.base = aircraftOf(settings);
  problem.objective = &objectiveColumn(objective);
  for (const auto& [key, low, high] : vary) {
    problem.vary.push_back(checkedRange(key, low, high, "vary: "));
  }
  return problem;
}

namespace {

Statistic statisticOf(const StatisticEntry& entry) {
  const auto& [kind, p, k] = entry;
  Statistic s;
  s.p = p;
  s.k = k;
  if (kind == "mean") s.kind = Statistic::Kind::mean;
  if (kind == "sd") s.kind = Statistic::Kind::sd;
  if (kind == "percentile") s.kind = Statistic::Kind::percentile;
  if (kind == "mean_plus_sd") s.kind = Statistic::Kind::meanPlusSd;
  if (kind == "chance") s.kind = Statistic::Kind::chance;
  return s;
}

py::object number(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::none(); }

// An estimate as the CLI's --json writes it (cli/robust_output.cpp).
void addEstimate(py::dict& d, const RobustEntry& e, const Estimate& x) {
  if (e.statistic.kind == Statistic::Kind::chance) {
    d["probability"] = number(x.probability);
    d["breaking"] = x.breaking;
    py::list interval;
    interval.append(number(x.interval.low));
    interval.append(number(x.interval.high));
    d["interval"] = interval;
  } else {
    d["value"] = number(x.value);
    d["standard_error"] = number(x.standardError);
  }
  d["values"] = x.values;
}

// The optimum's statistics, as the CLI's --json writes them under "uncertain".
py::dict uncertainOf(const OptimizeProblem& problem, const RobustSummary& s) {
  py::dict out;
  py::list keys;
  for (const Range& r : problem.uncertain) keys.append(r.key->fullName());
  out["keys"] = keys;
  out["conditions"] = s.conditions;
  out["without_transition"] = s.withoutTransition;
  out["check_conditions"] = s.checkConditions;
  out["check_without_transition"] = s.complete ? py::object(py::int_(s.checkWithoutTransition))
                                               : py::object(py::none());
  py::list entries;
  for (const RobustEntry& e : s.entries) {
    py::dict x;
    x["statistic"] = e.text;
    x["column"] = std::string(e.column->name);
    x["constraint"] = e.constraint;
    addEstimate(x, e, e.at);
    py::object check = py::none();
    if (s.complete) {
      py::dict c;
      addEstimate(c, e, e.check);
      check = c;
    }
    x["check"] = check;
    entries.append(x);
  }
  out["statistics"] = entries;
  // As the CLI writes them: each constrained column over the conditions.
  py::dict distributions;
  for (const Constraint& c : problem.constraints) {
    const py::str name(std::string(c.column->name));
    if (distributions.contains(name)) continue;
    py::list values;
    for (const RunResult& r : s.runs) values.append(number(c.column->value(r)));
    distributions[name] = values;
  }
  out["distributions"] = distributions;
  return out;
}

}  // namespace

// The optimum of the problem, searched without the GIL; Ctrl-C stops the
// search within 50 ms and raises KeyboardInterrupt. The optimum's Run is
// left to the package, which runs its design again: the same aircraft gives
// the same bits. With no feasible design, "why" says what came closest.
// Each constraint comes as the package read it: (column, at_most, limit,
// text, statistic), text as the package shows it; the objective's statistic
// and the uncertain keys as the CLI's --minimize and --uncertain give them.
py::dict optimizeProblem(const Settings& settings, const std::string& objective,
                         const StatisticEntry& statistic,
                         const std::vector<std::tuple<std::string, double, double>>& vary,
                         const std::vector<ConstraintEntry>& constraints, bool maximize,
                         const std::vector<VaryEntry>& uncertain, std::uint64_t conditions,
                         const std::optional<std::string>& method, unsigned threads,
                         const py::object& progress) {
  OptimizeProblem problem = boxedProblem(settings, objective, vary);
  problem.maximize = maximize;
  problem.objectiveStatistic = statisticOf(statistic);
  for (const auto& [column, atMost, limit, text, of] : constraints) {
    problem.constraints.push_back(
        makeConstraint(constraintColumn(column, text), atMost, limit, text));
    problem.constraints.back().statistic = statisticOf(of);
  }
  for (const auto& [name, kind, numbers] : uncertain) {
    problem.uncertain.push_back(rangeOfEntry(name, kind, numbers, "uncertain"));
  }
  problem.conditions = conditions;
  if (method) {
    problem.method = methodNamed(*method);
    if (!problem.method) {
      throw InputError::of("method", printable(*method), "expected slsqp, mma or cobyla");
    }
  }
  checkProblem(problem);
  SignalCheck signals;
  OptimizeOptions options;
  options.threads = threads;
  options.keepGoing = [&signals] { return signals.ok(); };
  ProgressCall bar(progress);
  options.progress = bar.report();
  // Timed as the CLI times it, from the search's start to its end.
  const auto start = std::chrono::steady_clock::now();
  const Optimum optimum = withoutGil([&] { return optimize(problem, options); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  signals.rethrow();
  bar.flush();
  py::dict out;
  out["evaluations"] = optimum.evaluations;
  out["sampled"] = optimum.sampled;
  out["seconds"] = seconds;
  out["column"] = std::string(problem.objective->name);
  out["status"] = optimum.status;
  out["message"] = statusMessage(optimum.status);
  out["method"] = std::string(methodName(optimum.method));
  py::dict box;
  for (const Range& r : problem.vary) box[py::str(r.key->fullName())] = py::make_tuple(r.from, r.to);
  out["box"] = box;
  const Design* reported = optimum.best ? &*optimum.best : optimum.nearest ? &*optimum.nearest : nullptr;
  py::dict x;
  for (std::size_t k = 0; reported != nullptr && k < problem.vary.size(); ++k) {
    x[py::str(problem.vary[k].key->fullName())] = reported->x[k];
  }
  out["x"] = x;
  if (!optimum.best) {
    out["why"] = optimum.why;
    return out;
  }
  out["value"] = optimum.best->objective;
  py::list held;
  for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
    const Constraint& c = problem.constraints[i];
    const double v = optimum.best->values[i];
    held.append(py::make_tuple(c.text, v, c.margin(v), static_cast<bool>(optimum.active[i]),
                               std::string(c.column->name), c.limit));
  }
  out["constraints"] = held;
  if (isRobust(problem)) {
    const RobustSummary summary = withoutGil(
        [&] { return summarize(problem, optimum.best->x, threads, options.keepGoing); });
    signals.rethrow();
    out["statistic"] = statisticText(problem.objectiveStatistic, *problem.objective);
    out["uncertain"] = uncertainOf(problem, summary);
  }
  return out;
}

}  // namespace vtol::python
