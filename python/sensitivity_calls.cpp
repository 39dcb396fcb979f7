// Sobol' indices of the columns to the uncertain keys.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "designs/distribution.h"
#include "designs/sample.h"
#include "methods/sensitivity.h"
#include "python/calls.h"
#include "python/convert.h"
#include "python/long_calls.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::python {

using namespace vtol::study;

// One entry of sensitivity()'s vary as the package read it: the key, the
// distribution's name (none, or uniform in any case, for a range LOW, HIGH)
// and its numbers, given to the constructors that the CLI's --vary goes to,
// so that the doubles are the CLI's bit for bit. A refusal names the entry
// as sweep's do, "vary: KEY: " (input names the argument in place of vary).
Range rangeOfEntry(const std::string& name, const std::optional<std::string>& kind,
                   const std::vector<double>& numbers, const std::string& input) {
  const Key& key = knownKey(name);
  const std::string entry = input + ": " + key.fullName() + ": ";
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
    throw InputError(said(e, entry, input + ": "));
  }
}

// Sobol' indices of the columns to the uncertain keys, each read by
// rangeOfEntry. An empty columns takes the CLI's default ones. The
// rows are the CLI's CSV rows: each column's keys in vary's order, with the
// CSV's note of each row, and the column's own note (why it lacks numbers)
// in "warnings".
py::dict sensitivity(const Settings& settings, const std::vector<VaryEntry>& vary,
                     std::uint64_t samples, const std::vector<std::string>& columns,
                     std::uint64_t seed, std::uint64_t replicates, std::uint64_t bootstrap,
                     unsigned threads, const py::object& progress) {
  const vtol::Aircraft base = aircraftOf(settings);
  SensitivityRequest request;
  for (const auto& [name, kind, numbers] : vary) {
    request.ranges.push_back(rangeOfEntry(name, kind, numbers, "vary"));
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
  constexpr std::size_t kFields = kRowFields.size();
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
      note.append(rowNote(c, i, result->runs, base));
      const bool known = !c.estimate.keys.empty();
      const KeyIndices k =
          known ? c.estimate.keys[i] : KeyIndices{nan, nan, nan, nan, nan, nan, false, false};
      const double values[kFields] = {k.s1, k.s1Low, k.s1High, k.st, k.stLow, k.stHigh,
                                      c.estimate.mean, c.estimate.variance};
      for (std::size_t f = 0; f < kFields; ++f) fields[f].mutable_at(r) = values[f];
      missing.mutable_at(r) = static_cast<std::int64_t>(c.missing);
    }
  }
  py::dict out;
  out["column"] = column;
  out["key"] = key;
  for (std::size_t f = 0; f < kFields; ++f) out[kRowFields[f]] = fields[f];
  out["missing"] = missing;
  out["note"] = note;
  out["warnings"] = warnings;
  out["runs"] = result->runs;
  return out;
}

}  // namespace vtol::python
