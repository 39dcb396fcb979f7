// Many designs: the rows of an array, a grid, and a sweep's CSV of them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "designs/batch.h"
#include "designs/grid.h"
#include "python/calls.h"
#include "python/convert.h"
#include "python/long_calls.h"
#include "study/columns.h"
#include "study/gradient.h"
#include "study/gradient_report.h"
#include "study/keys.h"
#include "study/numbers.h"
#include "study/rows.h"

namespace vtol::python {

using namespace vtol::study;

namespace {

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

// Refuses row i of an array of designs, one value per key, when a value is
// one that the key refuses; both calls that read such an array name its row
// and key in the same words.
void checkRow(const std::vector<const Key*>& keys, std::size_t i, const double* row) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (const auto problem = problemWith(*keys[k], row[k])) {
      throw InputError("values row " + std::to_string(i) + ": " + keys[k]->fullName() + " = " +
                       shown(row[k]) + ": " + *problem);
    }
  }
}

// The derivatives of each design's results, d column / d key for every
// column with a derivative: one (n, keys) array per column, which the workers
// fill at each design's own row.
struct GradientArrays {
  std::vector<const Key*> keys;
  // Left empty for a column without a derivative.
  std::array<py::array_t<double>, kResultColumns> arrays;
  std::array<double*, kResultColumns> rows{};

  GradientArrays(std::vector<const Key*> keys_, py::ssize_t n) : keys(std::move(keys_)) {
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      if (!hasGradient(resultColumns()[c])) continue;
      arrays[c] = py::array_t<double>({n, static_cast<py::ssize_t>(keys.size())});
      rows[c] = arrays[c].mutable_data();
    }
  }

  // On the worker that made the block: each design's aircraft again, as the
  // batch engine set it, and the derivatives of the results it gave.
  void store(const vtol::Aircraft& base, const Block& block,
             const std::atomic<bool>& stopped) const {
    const std::size_t d = keys.size();
    for (std::size_t j = 0; j < block.size; ++j) {
      vtol::Aircraft aircraft = base;
      for (std::size_t k = 0; k < d; ++k) keys[k]->set(aircraft, block.values[j * d + k]);
      const RunGradient g = gradient(aircraft, block.results[j], keys, &stopped);
      const std::size_t i = static_cast<std::size_t>(block.first) + j;
      for (std::size_t c = 0; c < kResultColumns; ++c) {
        if (rows[c] == nullptr) continue;
        for (std::size_t k = 0; k < d; ++k) rows[c][i * d + k] = g.at(c, k);
      }
    }
  }

  // "d(transition_energy)": the column's derivatives by design and key.
  void into(py::dict& out) const {
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      if (rows[c] == nullptr) continue;
      out[("d(" + std::string(resultColumns()[c].name) + ")").c_str()] = arrays[c];
    }
  }
};

// Runs the designs through the batch engine without the GIL, so that other
// Python threads run meanwhile, and raises KeyboardInterrupt (or what another
// signal handler raises) once the workers have stopped. stopped, when given,
// is set as soon as a signal handler has raised, for the work of alsoStore to
// end early on the workers.
void runDesigns(const vtol::Aircraft& base, const Designs& designs, unsigned threads,
                const ResultArrays& results, const py::object& progress,
                std::function<void(const Block&)> alsoStore = {},
                std::atomic<bool>* stopped = nullptr) {
  SignalCheck signals;
  ProgressCall bar(progress);
  BatchCallbacks callbacks;
  callbacks.made = [&](Block& block) {
    results.store(block);
    if (alsoStore) alsoStore(block);
  };
  callbacks.take = [](Block&) { return true; };
  callbacks.keepGoing = [&signals, stopped] {
    if (signals.ok()) return true;
    if (stopped != nullptr) stopped->store(true);
    return false;
  };
  callbacks.progress = bar.report();
  withoutGil([&] { return runBatch(base, designs, threads, callbacks); });
  signals.rethrow();
  bar.flush();
}

}  // namespace

// The rows of values, one design each, as the results of each design in row
// order. Every key and every value is checked before any design runs.
py::dict evaluate(const Settings& settings, const std::vector<std::string>& names,
                  const py::array_t<double, py::array::c_style>& values, unsigned threads,
                  const py::object& progress, bool withGradient) {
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
  if (withGradient) {
    for (const Key* key : keys) {
      if (const auto refusal = gradientRefusal(*key)) throw InputError("gradient: " + *refusal);
    }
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
  const auto check = [&keys](std::size_t i, const double* row) { checkRow(keys, i, row); };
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
  std::optional<GradientArrays> gradients;
  std::function<void(const Block&)> alsoStore;
  std::atomic<bool> stopped{false};
  if (withGradient) {
    gradients.emplace(keys, static_cast<py::ssize_t>(n));
    alsoStore = [&](const Block& block) { gradients->store(base, block, stopped); };
  }
  runDesigns(base, designs, threads, results, progress, alsoStore, &stopped);
  py::dict out;
  results.into(out);
  if (gradients) gradients->into(out);
  return out;
}

std::vector<std::string> gradientKeyNames(const Settings& settings,
                                          const std::optional<std::vector<std::string>>& names) {
  const vtol::Aircraft aircraft = aircraftOf(settings);
  std::vector<const Key*> keys;
  if (!names) {
    keys = gradientKeys(aircraft);
  } else {
    if (names->empty()) throw InputError("keys: no key given");
    try {
      keys = gradientKeys(*names, aircraft);
    } catch (const InputError& e) {
      throw InputError(std::string("keys: ") + e.what());
    }
  }
  std::vector<std::string> out;
  for (const Key* key : keys) out.push_back(key->fullName());
  return out;
}

// A sweep's CSV of designs and their results, as columns hold them, through
// the program's own row writer, so that the text is the program's. Each
// value is checked as evaluate checks it: what evaluate takes, this writes.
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
    checkRow(keys, i, design);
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

}  // namespace vtol::python
