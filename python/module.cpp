// vtol_study._core: vtol-study's keys, aircraft file and run for Python. The
// package's __init__.py turns what these return into its records and checks
// the types of what users give; this file only crosses the boundary.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/flight_model.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"
#include "study/report.h"
#include "study/simulate.h"

namespace py = pybind11;

namespace {

using namespace vtol::study;

// (dotted name, value) in the order the user gave them.
using Settings = std::vector<std::pair<std::string, double>>;

void checkName(const std::string& name) {
  if (findKey(name) == nullptr) {
    throw InputError("unknown key '" + printable(name) + "'; did you mean '" +
                     closestKey(name).fullName() + "'?");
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
// Python's own OSError; source is the path's bytes, named in messages as the
// program names it.
py::dict parse(const py::bytes& text, const py::bytes& source) {
  return flat(parseAircraft(std::string(text), printable(std::string(source)), vtol::builtIn));
}

py::tuple moment(const Moment& m) { return py::make_tuple(m.time, m.speed, m.distance, m.energy); }

// The columns of the CSV series, in its order.
constexpr std::array<const char*, 10> kColumns = {
    "t", "v", "x", "w", "acceleration", "alpha", "lift", "drag", "thrust", "power"};

using Columns = std::array<std::vector<double>, kColumns.size()>;

// A NumPy array that owns the vector's storage, without a copy.
py::array_t<double> toArray(std::vector<double>&& values) {
  auto owned = std::make_unique<std::vector<double>>(std::move(values));
  const std::vector<double>& v = *owned;
  py::capsule release(owned.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
  owned.release();
  return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data(), release);
}

py::dict run(const Settings& settings, bool series) {
  const vtol::Aircraft aircraft = aircraftOf(settings);
  Columns columns;
  std::function<void(const SeriesRow&)> onRow;
  if (series) {
    onRow = [&columns](const SeriesRow& row) {
      const double fields[kColumns.size()] = {
          row.state.time,     row.state.speed, row.state.distance, row.state.energy,
          row.model.acc,      vtol::degrees(row.model.alphaj),     row.model.lift,
          row.model.drag,     row.model.thrust, row.model.power};
      for (std::size_t i = 0; i < kColumns.size(); ++i) columns[i].push_back(fields[i]);
    };
  }
  RunResult result{};
  {
    py::gil_scoped_release unlocked;
    result = simulate(aircraft, onRow);
  }
  py::dict out;
  out["outcome"] = std::string(name(result.outcome));
  out["steps"] = result.steps;
  out["end"] = moment(result.end);
  out["transition"] = result.transition ? py::object(moment(*result.transition)) : py::none();
  out["rotors_idle_time"] = result.rotorsIdleTime ? py::object(py::float_(*result.rotorsIdleTime))
                                                  : py::none();
  out["peak_power"] = result.peakPower;
  out["aircraft"] = flat(aircraft);
  if (series) {
    py::dict arrays;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      arrays[kColumns[i]] = toArray(std::move(columns[i]));
    }
    out["series"] = arrays;
  } else {
    out["series"] = py::none();
  }
  out["summary"] = summaryJson(result, aircraft).dump();
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled part of vtol_study; use the vtol_study package.";
  py::register_exception<InputError>(m, "InputError", PyExc_ValueError);
  m.def("keys", &keyRecords, "(name, default, unit, meaning, integer) of every key, in order.");
  m.def("check_name", &checkName, py::arg("name"),
        "Raises InputError, with the closest key, when name is not a key.");
  m.def("parse", &parse, py::arg("text"), py::arg("source"),
        "The aircraft of a file's bytes as a flat dict; source names it in messages.");
  m.def("run", &run, py::arg("settings"), py::arg("series"),
        "Runs the built-in aircraft with the (name, value) settings applied in order.");
}
