// The optimum of the problem the package has read: its checks and its search.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "methods/optimize.h"
#include "python/calls.h"
#include "python/convert.h"
#include "python/long_calls.h"
#include "study/columns.h"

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

// The optimum of the problem, searched without the GIL; Ctrl-C stops the
// search within 50 ms and raises KeyboardInterrupt. The optimum's Run is
// left to the package, which runs its design again: the same aircraft gives
// the same bits. With no feasible design, "why" says what came closest.
// Each constraint comes as the package read it: (column, at_most, limit,
// text), text as the package shows it.
py::dict optimizeProblem(
    const Settings& settings, const std::string& objective,
    const std::vector<std::tuple<std::string, double, double>>& vary,
    const std::vector<std::tuple<std::string, bool, double, std::string>>& constraints,
    bool maximize, unsigned threads, const py::object& progress) {
  OptimizeProblem problem = boxedProblem(settings, objective, vary);
  problem.maximize = maximize;
  for (const auto& [column, atMost, limit, text] : constraints) {
    problem.constraints.push_back(
        makeConstraint(constraintColumn(column, text), atMost, limit, text));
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
  return out;
}

}  // namespace vtol::python
