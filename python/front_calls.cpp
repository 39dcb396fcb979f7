// The front of the problem the package has read: its checks and its searches.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "methods/front.h"
#include "python/calls.h"
#include "python/convert.h"
#include "python/long_calls.h"
#include "study/columns.h"

namespace vtol::python {

using namespace vtol::study;

// Turns the package's arguments into a FrontProblem, has it searched, and lays the points found
// out as Python lists, one per column. frontProblem fills in the aircraft, the boxes, both
// objectives and the number of points, but no constraints, so front adds those before checkFront
// sees the problem. The search runs without the GIL, and the Python results are built only once it
// is held again.
FrontProblem frontProblem(const Settings& settings, const std::string& a, bool maximizeA,
                          const std::string& b, bool maximizeB,
                          const std::vector<std::tuple<std::string, double, double>>& vary,
                          std::size_t points) {
  const OptimizeProblem boxed = boxedProblem(settings, a, vary);
  FrontProblem problem;
  problem.base = boxed.base;
  problem.vary = boxed.vary;
  problem.a = {boxed.objective, maximizeA};
  // boxedProblem takes a single objective, so b is looked up here, after the aircraft, a and the
  // boxes have been through their own checks.
  problem.b = {&objectiveColumn(b), maximizeB};
  problem.points = points;
  return problem;
}

// The front, searched without the GIL; Ctrl-C stops it within 50 ms and
// raises KeyboardInterrupt. Each point's row holds its keys and every result
// column, as the CLI's CSV does; "why" says, with no point, what came
// closest to feasible.
py::dict front(const Settings& settings, const std::string& a, bool maximizeA,
               const std::string& b, bool maximizeB,
               const std::vector<std::tuple<std::string, double, double>>& vary,
               const std::vector<std::tuple<std::string, bool, double, std::string>>& constraints,
               std::size_t points, unsigned threads, const py::object& progress) {
  FrontProblem problem = frontProblem(settings, a, maximizeA, b, maximizeB, vary, points);
  for (const auto& [column, atMost, limit, text] : constraints) {
    problem.constraints.push_back(
        makeConstraint(constraintColumn(column, text), atMost, limit, text));
  }
  checkFront(problem);
  SignalCheck signals;
  FrontOptions options;
  options.threads = threads;
  // Both callbacks refer to locals, this one to signals and the progress report to bar, so the two
  // must outlive the search.
  options.keepGoing = [&signals] { return signals.ok(); };
  ProgressCall bar(progress);
  options.progress = bar.report();
  // Timed as the CLI times it, from the front's start to its end.
  const auto start = std::chrono::steady_clock::now();
  const Front found = withoutGil([&] { return study::front(problem, options); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // An interrupted search can still return a Front, so the exception held in signals is raised
  // before found is read and before flush calls back into Python.
  signals.rethrow();
  bar.flush();
  py::dict out;
  py::list index, outcome, steps, bounds, statuses, evaluations;
  // Sizing the vector constructs a separate list for each key; copies of one py::list would all
  // share the same Python list.
  std::vector<py::list> keys(problem.vary.size());
  std::vector<py::list> results(kResultColumns);
  // Each pass appends once to every list, so position i is the same point in all of them: 3 points
  // over 2 keys give two key lists of 3 entries.
  for (const FrontPoint& p : found.points) {
    index.append(p.index);
    for (std::size_t k = 0; k < problem.vary.size(); ++k) keys[k].append(p.x[k]);
    outcome.append(std::string(name(p.run.outcome)));
    steps.append(p.run.steps);
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      results[c].append(resultColumns()[c].value(p.run));
    }
    bounds.append(p.bound ? py::object(py::float_(*p.bound)) : py::object(py::none()));
    statuses.append(p.status);
    evaluations.append(p.evaluations);
  }
  // A dict keeps insertion order, so the order of these assignments is the order of the columns.
  py::dict columns;
  columns["point"] = index;
  for (std::size_t k = 0; k < problem.vary.size(); ++k) {
    columns[py::str(problem.vary[k].key->fullName())] = keys[k];
  }
  columns["outcome"] = outcome;
  columns["steps"] = steps;
  for (std::size_t c = 0; c < kResultColumns; ++c) {
    columns[py::str(std::string(resultColumns()[c].name))] = results[c];
  }
  out["columns"] = columns;
  out["bounds"] = bounds;
  out["statuses"] = statuses;
  out["point_evaluations"] = evaluations;
  py::list dropped;
  for (const DroppedPoint& d : found.dropped) dropped.append(py::make_tuple(d.index, d.why));
  out["dropped"] = dropped;
  out["why"] = found.why;
  // One figure for the whole search, where "point_evaluations" has an entry for each point.
  out["evaluations"] = found.evaluations;
  out["sampled"] = found.sampled;
  out["seconds"] = seconds;
  return out;
}

}  // namespace vtol::python
