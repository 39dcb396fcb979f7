// One aircraft: its file, its run and its summary.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "model/built_in.h"
#include "python/calls.h"
#include "python/convert.h"
#include "python/long_calls.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/numbers.h"
#include "study/report.h"
#include "study/simulate.h"

namespace vtol::python {

using namespace vtol::study;

namespace {

py::tuple moment(const Moment& m) {
  return py::make_tuple(m.time, m.speed, m.distance, m.energy, m.propulsorEnergy);
}

using Columns = std::array<std::vector<double>, kSeriesColumns.size()>;

// A run of at most this many steps takes a few milliseconds, so it is not
// worth watching for Ctrl-C.
constexpr int kShortRun = 4096;

}  // namespace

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
py::object summary(const Settings& aircraft, const std::string& outcome, int steps,
                   const MomentValues& end, const std::optional<MomentValues>& transition,
                   std::optional<double> rotorsIdleTime, double peakPower, double alphaMax,
                   double alphaMin, double accelerationMax) {
  const auto toMoment = [](const MomentValues& m) {
    return Moment{std::get<0>(m), std::get<1>(m), std::get<2>(m), std::get<3>(m), std::get<4>(m)};
  };
  const std::optional<Outcome> known = outcomeNamed(outcome);
  if (!known) throw py::value_error("not an outcome: " + outcome);
  RunResult r{*known, steps, toMoment(end), std::nullopt, rotorsIdleTime, peakPower,
              alphaMax, alphaMin, accelerationMax};
  if (transition) r.transition = toMoment(*transition);
  return py::module_::import("json").attr("loads")(summaryJson(r, aircraftOf(aircraft)).dump());
}

}  // namespace vtol::python
