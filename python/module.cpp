// vtol_study._core: vtol-study's keys, aircraft file, run and batch calls for
// Python. The
// package's __init__.py turns what these return into its records and checks
// the types of what users give; this file only crosses the boundary.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "designs/batch.h"
#include "designs/distribution.h"
#include "designs/grid.h"
#include "designs/sample.h"
#include "methods/optimize.h"
#include "methods/sensitivity.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/numbers.h"
#include "study/output.h"
#include "study/report.h"
#include "study/rows.h"
#include "study/simulate.h"

namespace py = pybind11;

namespace {

using namespace vtol::study;

// (dotted name, value) in the order the user gave them.
using Settings = std::vector<std::pair<std::string, double>>;

void checkName(const std::string& name) {
  if (findKey(name) == nullptr) {
    throw InputError(unknownKeyMessage(name));
  }
}

// The built-in aircraft with each setting applied in order, checked as the
// program checks a value; the message is the sweep's, "KEY = VALUE: problem",
// as a dict has neither a line nor a --set argument to name.
vtol::Aircraft aircraftOf(const Settings& settings) {
  vtol::Aircraft aircraft = vtol::builtIn;
  for (const auto& [name, value] : settings) {
    checkName(name);
    const Key& key = *findKey(name);
    if (const auto problem = problemWith(key, value)) {
      throw InputError(key.fullName() + " = " + shown(value) + ": " + *problem);
    }
    key.set(aircraft, value);
  }
  return aircraft;
}

// e in Python's words: entry (the argument and the entry of it, "vary:
// airframe.mass: ") before a message about one value, whole ("vary: ")
// before one about the argument as a whole, and the advice in terms of the
// module's own arguments. An error that names its input itself is said of
// that argument, "INPUT = VALUE: " or "INPUT: ", whatever entry and whole say.
std::string said(const InputError& e, const std::string& entry = {},
                 const std::string& whole = {}) {
  std::string message = e.what();
  // The module's calls take neither a sample nor a design file, whose
  // refusals carry the other advice.
  if (e.advice == InputError::Advice::oneValue) {
    message += ": give the key its one value in aircraft instead";
  }
  switch (e.about) {
    case InputError::About::whole:
      break;
    case InputError::About::argument:
      if (!e.input.empty()) return e.input + " = " + e.value.value_or("") + ": " + message;
      return entry + message;
    case InputError::About::input:
      if (!e.input.empty()) return e.input + ": " + message;
      return whole + message;
  }
  return message;
}

// An integer key as a Python int, so that 4 reads back as 4 and not 4.0.
py::object keyValue(const Key& key, const vtol::Aircraft& aircraft) {
  const double v = key.get(aircraft);
  if (key.integer) return py::int_(static_cast<long long>(v));
  return py::float_(v);
}

py::dict flat(const vtol::Aircraft& aircraft) {
  py::dict out;
  for (const Key& k : keys()) out[py::str(k.fullName())] = keyValue(k, aircraft);
  return out;
}

py::list keyRecords() {
  py::list out;
  for (const Key& k : keys()) {
    out.append(py::make_tuple(k.fullName(), keyValue(k, vtol::builtIn), std::string(k.unit),
                              std::string(k.meaning), k.integer));
  }
  return out;
}

// The file's text, read by Python so that a file it cannot open raises
// Python's own OSError, and no more of it than one byte past the largest
// aircraft file; source is the path's bytes, named in messages as the program
// names it.
py::dict parse(const py::bytes& text, const py::bytes& source) {
  const std::string shownSource = printable(std::string(source));
  const std::string content(text);
  if (content.size() > kLargestAircraftFile) throw InputError(tooLargeMessage(shownSource));
  return flat(parseAircraft(content, shownSource, vtol::builtIn));
}

py::tuple moment(const Moment& m) { return py::make_tuple(m.time, m.speed, m.distance, m.energy); }

using Columns = std::array<std::vector<double>, kSeriesColumns.size()>;

py::tuple columnRecord(std::string_view name, std::string_view unit) {
  return py::make_tuple(std::string(name), std::string(unit));
}

py::list seriesColumns() {
  py::list out;
  for (const SeriesColumn& c : kSeriesColumns) out.append(columnRecord(c.name, c.unit));
  return out;
}

// Every result of a design, as evaluate returns them: the outcome and the
// steps, pure numbers, then the numeric columns.
py::list evaluateColumns() {
  py::list out;
  out.append(columnRecord("outcome", ""));
  out.append(columnRecord("steps", ""));
  for (const ResultColumn& c : resultColumns()) out.append(columnRecord(c.name, c.unit));
  return out;
}

// A NumPy array that owns the vector's storage, without a copy.
py::array_t<double> toArray(std::vector<double>&& values) {
  auto owned = std::make_unique<std::vector<double>>(std::move(values));
  const std::vector<double>& v = *owned;
  py::capsule release(owned.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
  owned.release();
  return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data(), release);
}

// How often a long computation without the GIL looks for Ctrl-C: well inside
// the second within which it must stop.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);

// Python runs its signal handlers (KeyboardInterrupt's among them) only when
// asked on the main thread; this asks, with the GIL taken for the moment, and
// holds on to the exception a handler raised.
class SignalCheck {
 public:
  // False once a handler has raised.
  bool ok() {
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() == 0) return true;
    raised_.emplace();
    return false;
  }
  // With the GIL held: raises what a handler raised, if one did.
  void rethrow() const {
    if (raised_) throw *raised_;
  }

 private:
  std::optional<py::error_already_set> raised_;
};

// The most often a Python progress callback is called: often enough for a
// bar to move, seldom enough that the GIL it takes costs the other Python
// threads nothing they would notice.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

// The package's progress callback, None or callable(done, total), told what
// the pool's poll reports with the GIL taken for the moment of the call, at
// most every kProgressEvery. What it raises ends the work, and is raised.
class ProgressCall {
 public:
  explicit ProgressCall(py::object callback) : callback_(std::move(callback)) {}

  // For the pool's poll: empty without a callback.
  std::function<void(const ProgressReport&)> report() {
    if (callback_.is_none()) return {};
    return [this](const ProgressReport& r) {
      const auto now = std::chrono::steady_clock::now();
      pending_ = r;
      if (called_ && now - lastCall_ < kProgressEvery) return;
      lastCall_ = now;
      called_ = true;
      py::gil_scoped_acquire locked;
      call();
    };
  }
  // With the GIL held, once the work has ended: the last report, where the
  // throttle held it back, so that the callback ends at what was done.
  void flush() {
    if (pending_) call();
  }

 private:
  void call() {
    const ProgressReport r = *pending_;
    pending_.reset();
    callback_(r.done, r.total ? py::object(py::int_(*r.total)) : py::object(py::none()));
  }

  py::object callback_;
  std::optional<ProgressReport> pending_;
  bool called_ = false;
  std::chrono::steady_clock::time_point lastCall_;
};

// Runs f with the GIL released, so that other Python threads run meanwhile.
// The GIL is taken back outside any destructor: taking it while the
// interpreter shuts down ends this thread (a daemon thread) by an unwinding
// that would call std::terminate from a destructor, which is noexcept, as
// pybind11's gil_scoped_release does.
template <typename F>
auto withoutGil(F&& f) {
  PyThreadState* const state = PyEval_SaveThread();
  try {
    auto result = f();
    PyEval_RestoreThread(state);
    return result;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
}

// A run of at most this many steps takes a few milliseconds, so it is not
// worth watching for Ctrl-C.
constexpr int kShortRun = 4096;

py::dict run(const Settings& settings, bool series) {
  const vtol::Aircraft aircraft = aircraftOf(settings);
  Columns columns;
  std::function<void(const SeriesRow&)> onRow;
  if (series) {
    onRow = [&columns](const SeriesRow& row) {
      const auto values = seriesValues(row);
      for (std::size_t i = 0; i < values.size(); ++i) columns[i].push_back(values[i]);
    };
  }
  // A long run looks for Ctrl-C from the row callback, which simulate calls
  // on this thread: the main thread, when Python's handlers can run here at
  // all. It throws out of simulate, which keeps nothing it would leak.
  SignalCheck signals;
  if (aircraft.run.maxSteps > kShortRun) {
    onRow = [keep = std::move(onRow), &signals, rows = 0,
             last = std::chrono::steady_clock::now()](const SeriesRow& row) mutable {
      if (keep) keep(row);
      if (++rows % kShortRun != 0) return;
      const auto now = std::chrono::steady_clock::now();
      if (now - last < kSignalPoll) return;
      last = now;
      if (!signals.ok()) throw Cancelled{};
    };
  }
  RunResult result{};
  try {
    result = withoutGil([&] { return simulate(aircraft, onRow); });
  } catch (const Cancelled&) {
    signals.rethrow();
    throw;
  }
  py::dict out;
  out["outcome"] = std::string(name(result.outcome));
  out["steps"] = result.steps;
  out["end"] = moment(result.end);
  out["transition"] = result.transition ? py::object(moment(*result.transition)) : py::none();
  out["rotors_idle_time"] = result.rotorsIdleTime ? py::object(py::float_(*result.rotorsIdleTime))
                                                  : py::none();
  out["peak_power"] = result.peakPower;
  out["alpha_max"] = result.alphaMax;
  out["alpha_min"] = result.alphaMin;
  out["acceleration_max"] = result.accelerationMax;
  out["aircraft"] = flat(aircraft);
  if (series) {
    py::dict arrays;
    for (std::size_t i = 0; i < kSeriesColumns.size(); ++i) {
      arrays[py::str(std::string(kSeriesColumns[i].name))] = toArray(std::move(columns[i]));
    }
    out["series"] = arrays;
  } else {
    out["series"] = py::none();
  }
  return out;
}

// A run's summary as vtol-study run --json writes it, from the values of a
// Run and its flat aircraft, so that Run.to_dict is the program's JSON
// itself, read back by Python's json.
using MomentValues = std::tuple<double, double, double, double>;
py::object summary(const Settings& aircraft, const std::string& outcome, int steps,
                   const MomentValues& end, const std::optional<MomentValues>& transition,
                   std::optional<double> rotorsIdleTime, double peakPower, double alphaMax,
                   double alphaMin, double accelerationMax) {
  const auto toMoment = [](const MomentValues& m) {
    return Moment{std::get<0>(m), std::get<1>(m), std::get<2>(m), std::get<3>(m)};
  };
  const auto known = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                  [&](Outcome o) { return name(o) == outcome; });
  if (known == std::end(kOutcomes)) throw py::value_error("not an outcome: " + outcome);
  RunResult r{*known, steps, toMoment(end), std::nullopt, rotorsIdleTime, peakPower,
              alphaMax, alphaMin, accelerationMax};
  if (transition) r.transition = toMoment(*transition);
  return py::module_::import("json").attr("loads")(summaryJson(r, aircraftOf(aircraft)).dump());
}

// The results of n designs in arrays Python owns, with the columns the
// workers store them through.
struct ResultArrays {
  py::array_t<std::uint8_t> outcome;
  py::array_t<std::int32_t> steps;
  std::array<py::array_t<double>, kResultColumns> doubles;
  ResultColumns columns;

  explicit ResultArrays(py::ssize_t n) : outcome(n), steps(n) {
    columns.outcome = outcome.mutable_data();
    columns.steps = steps.mutable_data();
    for (std::size_t k = 0; k < kResultColumns; ++k) {
      doubles[k] = py::array_t<double>(n);
      columns.values[k] = doubles[k].mutable_data();
    }
  }

  void store(const Block& block) const {
    for (std::size_t j = 0; j < block.size; ++j) {
      columns.store(static_cast<std::size_t>(block.first) + j, block.results[j]);
    }
  }

  void into(py::dict& out) const {
    out["outcome"] = outcome;
    out["steps"] = steps;
    for (std::size_t k = 0; k < kResultColumns; ++k) {
      out[std::string(resultColumns()[k].name).c_str()] = doubles[k];
    }
  }
};

// Runs the designs through the batch engine without the GIL, so that other
// Python threads run meanwhile, and raises KeyboardInterrupt (or what another
// signal handler raises) once the workers have stopped.
void runDesigns(const vtol::Aircraft& base, const Designs& designs, unsigned threads,
                const ResultArrays& results, const py::object& progress,
                std::function<void(const Block&)> alsoStore = {}) {
  SignalCheck signals;
  ProgressCall bar(progress);
  BatchCallbacks callbacks;
  callbacks.made = [&](Block& block) {
    results.store(block);
    if (alsoStore) alsoStore(block);
  };
  callbacks.take = [](Block&) { return true; };
  callbacks.keepGoing = [&signals] { return signals.ok(); };
  callbacks.progress = bar.report();
  withoutGil([&] { return runBatch(base, designs, threads, callbacks); });
  signals.rethrow();
  bar.flush();
}

const Key& knownKey(const std::string& name) {
  checkName(name);
  return *findKey(name);
}

// The rows of values, one design each, as the results of each design in row
// order. Every key and every value is checked before any design runs.
py::dict evaluate(const Settings& settings, const std::vector<std::string>& names,
                  const py::array_t<double, py::array::c_style>& values, unsigned threads,
                  const py::object& progress) {
  const vtol::Aircraft base = aircraftOf(settings);
  if (names.empty()) throw InputError("keys: no key given");
  std::vector<const Key*> keys;
  for (const std::string& name : names) {
    const Key* key = &knownKey(name);
    for (const Key* earlier : keys) {
      if (earlier == key) throw InputError("keys: " + key->fullName() + " is given twice");
    }
    keys.push_back(key);
  }
  const std::size_t width = keys.size();
  if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(1)) != width) {
    std::string shape = "(";
    for (py::ssize_t i = 0; i < values.ndim(); ++i) {
      if (i > 0) shape += ", ";
      shape += std::to_string(values.shape(i));
    }
    shape += values.ndim() == 1 ? ",)" : ")";
    throw InputError("values: expected shape (n, " + std::to_string(width) +
                     "), one row per design and one column per key; found " + shape);
  }
  const auto n = static_cast<std::size_t>(values.shape(0));
  const double* data = values.data();
  const auto check = [&keys, width](std::size_t i, const double* row) {
    for (std::size_t k = 0; k < width; ++k) {
      if (const auto problem = problemWith(*keys[k], row[k])) {
        throw InputError("values row " + std::to_string(i) + ": " + keys[k]->fullName() + " = " +
                         shown(row[k]) + ": " + *problem);
      }
    }
  };
  for (std::size_t i = 0; i < n; ++i) check(i, data + i * width);

  const ResultArrays results(static_cast<py::ssize_t>(n));
  Designs designs;
  designs.keys = keys;
  designs.count = n;
  // The array is the caller's, and another Python thread may write into it
  // while the GIL is released: each row is checked again as it is taken, so
  // that no value the checks refuse reaches a run.
  designs.next = [data, width, n, check, i = std::size_t{0}](std::size_t most,
                                                              double* out) mutable {
    const std::size_t rows = std::min(most, n - i);
    std::copy(data + i * width, data + (i + rows) * width, out);
    for (std::size_t j = 0; j < rows; ++j) check(i + j, out + j * width);
    i += rows;
    return rows;
  };
  runDesigns(base, designs, threads, results, progress);
  py::dict out;
  results.into(out);
  return out;
}

// A sweep's CSV of designs and their results, as columns hold them, through
// the program's own row writer, so that the text is the program's. Each
// value is checked as evaluate checks it: what evaluate takes, this writes.
using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;
std::string sweepCsv(const std::vector<std::string>& names, const Rows& values,
                     const std::vector<std::string>& outcomes, const std::vector<long long>& steps,
                     const Rows& results) {
  std::vector<const Key*> keys;
  for (const std::string& name : names) keys.push_back(&knownKey(name));
  const std::size_t width = keys.size();
  const std::size_t n = outcomes.size();
  if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(0)) != n ||
      static_cast<std::size_t>(values.shape(1)) != width || steps.size() != n ||
      results.ndim() != 2 || static_cast<std::size_t>(results.shape(0)) != n ||
      static_cast<std::size_t>(results.shape(1)) != kResultColumns) {
    throw InputError("results: each column needs one value per row of values");
  }
  std::string out = sweepHeader(keys);
  std::array<double, kResultColumns> row{};
  for (std::size_t i = 0; i < n; ++i) {
    const double* design = values.data() + i * width;
    for (std::size_t k = 0; k < width; ++k) {
      if (const auto problem = problemWith(*keys[k], design[k])) {
        throw InputError("values row " + std::to_string(i) + ": " + keys[k]->fullName() + " = " +
                         shown(design[k]) + ": " + *problem);
      }
    }
    std::copy(results.data() + i * kResultColumns, results.data() + (i + 1) * kResultColumns,
              row.begin());
    appendSweepRow(out, keys, design, outcomes[i], steps[i], row);
  }
  return out;
}

// The full product of the values listed for each key, in the CLI's grid
// order: its varied keys' columns, then the results.
py::dict sweep(const Settings& settings,
               const std::vector<std::pair<std::string, std::vector<double>>>& vary,
               unsigned threads, const py::object& progress) {
  const vtol::Aircraft base = aircraftOf(settings);
  if (vary.empty()) throw InputError("vary: no key given");
  std::vector<Axis> axes;
  for (const auto& [name, listed] : vary) {
    const Key& key = knownKey(name);
    try {
      axes.push_back(makeAxis(key, listed));
    } catch (const InputError& e) {
      throw InputError(said(e, "vary: " + key.fullName() + ": ", "vary: "));
    }
  }
  const Grid grid = [&] {
    try {
      return makeGrid(std::move(axes));
    } catch (const InputError& e) {
      throw InputError(said(e, "vary: ", "vary: "));
    }
  }();
  if (grid.size > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
    throw InputError("vary: the grid has " + std::to_string(grid.size) +
                     " designs, more than an array holds");
  }
  const auto n = static_cast<py::ssize_t>(grid.size);

  // An integer key's column holds integers, as the CSV writes it in digits.
  std::vector<py::array> keyColumns;
  std::vector<double*> realColumn;
  std::vector<std::int64_t*> integerColumn;
  for (const Axis& axis : grid.axes) {
    if (axis.key->integer) {
      py::array_t<std::int64_t> a(n);
      integerColumn.push_back(a.mutable_data());
      realColumn.push_back(nullptr);
      keyColumns.push_back(std::move(a));
    } else {
      py::array_t<double> a(n);
      realColumn.push_back(a.mutable_data());
      integerColumn.push_back(nullptr);
      keyColumns.push_back(std::move(a));
    }
  }
  const ResultArrays results(n);
  const std::size_t width = grid.axes.size();
  const Designs designs = gridDesigns(grid, Shard{0, grid.size});
  runDesigns(base, designs, threads, results, progress, [&](const Block& block) {
    for (std::size_t j = 0; j < block.size; ++j) {
      const std::size_t i = static_cast<std::size_t>(block.first) + j;
      for (std::size_t k = 0; k < width; ++k) {
        const double v = block.values[j * width + k];
        if (realColumn[k] != nullptr) {
          realColumn[k][i] = v;
        } else {
          integerColumn[k][i] = static_cast<std::int64_t>(v);
        }
      }
    }
  });
  py::dict out;
  for (std::size_t k = 0; k < width; ++k) out[py::str(grid.axes[k].key->fullName())] = keyColumns[k];
  results.into(out);
  return out;
}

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

// ResultColumns stores an outcome as its enumerator's value, which is its
// index in kOutcomes, so the names' index is the code.
py::list outcomeNames() {
  py::list out;
  for (const Outcome o : kOutcomes) out.append(std::string(name(o)));
  return out;
}

// ---- sensitivity -----------------------------------------------------------

// One entry of sensitivity()'s vary as the package read it: the key, the
// distribution's name (none, or uniform in any case, for a range LOW, HIGH)
// and its numbers, given to the constructors that the CLI's --vary goes to,
// so that the doubles are the CLI's bit for bit. A refusal names the entry
// as sweep's do, "vary: KEY: ".
Range rangeOfEntry(const std::string& name, const std::optional<std::string>& kind,
                   const std::vector<double>& numbers) {
  const Key& key = knownKey(name);
  const std::string entry = "vary: " + key.fullName() + ": ";
  try {
    refuseIntegerKey(key);
    std::string lower = kind.value_or("uniform");
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "uniform") return makeRange(key, makeDistribution(key, *kind, numbers));
    if (numbers.size() != 2) {
      throw InputError(entry + "expected (low, high), found " + std::to_string(numbers.size()) +
                       " numbers");
    }
    return makeRange(key, numbers[0], numbers[1]);
  } catch (const InputError& e) {
    throw InputError(said(e, entry, "vary: "));
  }
}

// Sobol' indices of the columns to the uncertain keys, each read by
// rangeOfEntry. An empty columns takes the CLI's default ones. The
// rows are the CLI's CSV rows: each column's keys in vary's order, with the
// CSV's note of each row, and the column's own note (why it lacks numbers)
// in "warnings".
py::dict sensitivity(const Settings& settings,
                     const std::vector<std::tuple<std::string, std::optional<std::string>,
                                                  std::vector<double>>>& vary,
                     std::uint64_t samples, const std::vector<std::string>& columns,
                     std::uint64_t seed, std::uint64_t replicates, std::uint64_t bootstrap,
                     unsigned threads, const py::object& progress) {
  const vtol::Aircraft base = aircraftOf(settings);
  SensitivityRequest request;
  for (const auto& [name, kind, numbers] : vary) {
    request.ranges.push_back(rangeOfEntry(name, kind, numbers));
  }
  request.samples = samples;
  request.columns = columns.empty() ? defaultSensitivityColumns() : sensitivityColumns(columns);
  request.seed = seed;
  request.replicates = replicates;
  request.bootstrap = bootstrap;
  request.threads = threads;
  checkRequest(request);

  SignalCheck signals;
  ProgressCall bar(progress);
  const std::optional<SensitivityResult> result = withoutGil([&] {
    return runSensitivity(base, request, [&signals] { return signals.ok(); }, bar.report());
  });
  signals.rethrow();
  bar.flush();
  if (!result) throw std::runtime_error("sensitivity: the runs stopped");

  const std::size_t d = request.ranges.size();
  const auto rows = static_cast<py::ssize_t>(result->columns.size() * d);
  py::list column, key, note, warnings;
  constexpr std::size_t kFields = 8;
  std::array<py::array_t<double>, kFields> fields;
  for (auto& f : fields) f = py::array_t<double>(rows);
  py::array_t<std::int64_t> missing(rows);
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  py::ssize_t r = 0;
  for (const ColumnIndices& c : result->columns) {
    const std::string columnWhy = columnNote(c, result->runs, base);
    // No interval was asked for: nothing to warn of.
    if (!columnWhy.empty() && c.estimate.noIntervals != NoIntervals::notAsked) {
      warnings.append(columnWhy);
    }
    for (std::size_t i = 0; i < d; ++i, ++r) {
      column.append(std::string(c.column->name));
      key.append(request.ranges[i].key->fullName());
      note.append(!columnWhy.empty() || c.estimate.keys.empty() ? columnWhy
                                                                : keyNote(c.estimate.keys[i]));
      const bool known = !c.estimate.keys.empty();
      const KeyIndices k =
          known ? c.estimate.keys[i] : KeyIndices{nan, nan, nan, nan, nan, nan, false, false};
      const double values[kFields] = {k.s1, k.s1Low, k.s1High, k.st, k.stLow, k.stHigh,
                                      c.estimate.mean, c.estimate.variance};
      for (std::size_t f = 0; f < kFields; ++f) fields[f].mutable_at(r) = values[f];
      missing.mutable_at(r) = static_cast<std::int64_t>(c.missing);
    }
  }
  static constexpr const char* kNames[kFields] = {"S1", "S1_low", "S1_high", "ST",
                                                  "ST_low", "ST_high", "mean", "variance"};
  py::dict out;
  out["column"] = column;
  out["key"] = key;
  for (std::size_t f = 0; f < kFields; ++f) out[kNames[f]] = fields[f];
  out["missing"] = missing;
  out["note"] = note;
  out["warnings"] = warnings;
  out["runs"] = result->runs;
  return out;
}

// Refuses an output that is one of the inputs, by device and inode through
// any links, as sweep refuses its aircraft file; each input is named by the
// path it was given as. Paths are bytes, as os.fsencode gives them.
void checkOutput(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) refuseOverwritingInput(path, input, printable(input));
}

// The writer keeps one temporary file per process safe from the ending
// signals, so the module's writes take turns.
std::mutex writing;

// Writes data to path as vtol-study writes its outputs (study/output.h): a
// regular file replaced whole or left as it was, a FIFO or a device written
// through. Without the GIL, for the write and for an open that waits on a
// FIFO's reader; a Ctrl-C meanwhile raises KeyboardInterrupt before the
// commit, and path is left as it was.
void writeFile(const std::string& path, std::string_view data,
               const std::vector<std::string>& inputs) {
  checkOutput(path, inputs);
  std::unique_lock<std::mutex> turn(writing, std::defer_lock);
  std::optional<OutputFile> out;
  const auto interruptedOr = [](auto&& step) {
    try {
      withoutGil(step);
    } catch (const std::exception&) {
      // An open or a write that a signal cut short fails for the signal.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      throw;
    }
  };
  interruptedOr([&] {
    turn.lock();
    out.emplace(path);
    return writeAll(out->fd(), data, path);
  });
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  interruptedOr([&] {
    out->commit();
    return true;
  });
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled part of vtol_study; use the vtol_study package.";
  // From the VERSION file, through CMake: the package's __version__.
  m.attr("__version__") = VTOL_VERSION;
  // One root, Error, under every error of the package's own, each still the
  // built-in it was (InputError a ValueError, WriteError an OSError), so that
  // `except vtol_study.Error` catches what the C++ side raises too;
  // pybind11's register_exception takes a single base, hence the tuples.
  const auto newError = [&m](const std::string& name, const py::object& bases) {
    PyObject* type =
        PyErr_NewException(("vtol_study._core." + name).c_str(), bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    auto owned = py::reinterpret_steal<py::object>(type);
    m.attr(name.c_str()) = owned;
    return owned;
  };
  const py::object error = newError("Error", py::reinterpret_borrow<py::object>(PyExc_Exception));
  // The module holds the classes for as long as a translator may run.
  static PyObject* inputError = nullptr;
  static PyObject* writeError = nullptr;
  inputError = newError("InputError", py::make_tuple(error, py::handle(PyExc_ValueError))).ptr();
  writeError = newError("WriteError", py::make_tuple(error, py::handle(PyExc_OSError))).ptr();
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const InputError& e) {
      // One that names its input is worded here; any other comes as its
      // catcher or its thrower worded it.
      PyErr_SetString(inputError, e.input.empty() ? e.what() : said(e).c_str());
    } catch (const WriteError& e) {
      PyErr_SetString(writeError, e.what());
    }
  });
  m.def("keys", &keyRecords, "(name, default, unit, meaning, integer) of every key, in order.");
  m.def("check_name", &checkName, py::arg("name"),
        "Raises InputError, with the closest key, when name is not a key.");
  m.def("parse", &parse, py::arg("text"), py::arg("source"),
        "The aircraft of a file's bytes as a flat dict; source names it in messages.");
  m.attr("LARGEST_FILE") = kLargestAircraftFile;
  m.def("run", &run, py::arg("settings"), py::arg("series"),
        "Runs the built-in aircraft with the (name, value) settings applied in order.");
  // values is taken as it is, never converted: the package makes it C-contiguous
  // float64 once, and the rows read are the caller's array, checked again as
  // the workers take them.
  m.def("summary", &summary, py::arg("aircraft"), py::arg("outcome"), py::arg("steps"),
        py::arg("end"), py::arg("transition"), py::arg("rotors_idle_time"), py::arg("peak_power"),
        py::arg("alpha_max"), py::arg("alpha_min"), py::arg("acceleration_max"),
        "A run's summary as vtol-study run --json writes it, from the values of a Run.");
  m.def("evaluate", &evaluate, py::arg("settings"), py::arg("keys"),
        py::arg("values").noconvert(), py::arg("threads"), py::arg("progress"),
        "The results of each row of values, a C-contiguous (n, len(keys)) float64 array.");
  m.def("sweep_csv", &sweepCsv, py::arg("keys"), py::arg("values"), py::arg("outcomes"),
        py::arg("steps"), py::arg("results"),
        "The sweep's CSV text of the (n, len(keys)) values with their outcomes, steps and the "
        "(n, columns) results after them.");
  m.def("sweep", &sweep, py::arg("settings"), py::arg("vary"), py::arg("threads"),
        py::arg("progress"),
        "The grid of the (key, values) pairs, the first slowest: key columns, then results.");
  m.def("optimize", &optimizeProblem, py::arg("settings"), py::arg("objective"), py::arg("vary"),
        py::arg("constraints"), py::arg("maximize"), py::arg("threads"), py::arg("progress"),
        "The optimum of objective over the (key, low, high) boxes, under the constraints.");
  // The package reads the constraints' text between the two, so that its
  // refusals come in the order of the command line's.
  m.def(
      "check_boxes",
      [](const Settings& settings, const std::string& objective,
         const std::vector<std::tuple<std::string, double, double>>& vary) {
        boxedProblem(settings, objective, vary);
      },
      py::arg("settings"), py::arg("objective"), py::arg("vary"),
      "Raises InputError for the aircraft, the objective or a box that optimize refuses.");
  m.def("series_columns", &seriesColumns, "(name, unit) of each column of a run's series.");
  m.def("result_columns", &evaluateColumns, "(name, unit) of each result of evaluate, in order.");
  m.def("outcomes", &outcomeNames, "The outcomes' names, indexed by the codes evaluate returns.");
  m.def("available_cores", &availableCores, "The cores this process may run on.");
  m.attr("MAX_THREADS") = kMaxThreads;
  m.def("sensitivity", &sensitivity, py::arg("settings"), py::arg("vary"), py::arg("samples"),
        py::arg("columns"), py::arg("seed"), py::arg("replicates"), py::arg("bootstrap"),
        py::arg("threads"), py::arg("progress"),
        "Sobol' indices of the columns to the vary entries, each (key, distribution or None, "
        "numbers): rows of (column, key).");
  m.def("check_output", &checkOutput, py::arg("path"), py::arg("inputs"),
        "Raises InputError when path is one of the inputs, through any links.");
  m.def(
      "printable", [](const std::string& text) { return printable(text); }, py::arg("text"),
      "text as vtol-study's messages show it, each byte that would not show as a \\xHH escape.");
  // The command line's one grammar of numbers, so that a limit the package
  // reads from a constraint's text is the same double that --constraint gives.
  m.def(
      "read_number",
      [](const std::string& text, const std::string& where) {
        const std::optional<double> v = parseNumber(text);
        if (!v) throw InputError(where + notANumber(text));
        return *v;
      },
      py::arg("text"), py::arg("where"),
      "The number text holds, as vtol-study reads one; raises InputError, where first.");
  m.def(
      "check_constraint_column",
      [](const std::string& name, const std::string& text) { constraintColumn(name, text); },
      py::arg("name"), py::arg("text"),
      "Raises InputError, naming the constraint text, when name is no result column.");
  m.def("write_file", &writeFile, py::arg("path"), py::arg("data"), py::arg("inputs"),
        "Writes data to path as vtol-study writes its outputs; raises InputError, WriteError.");
}
