// vtol_study._core: vtol-study's keys, aircraft file, run and batch calls for
// Python. The package's __init__.py turns what these return into its records
// and checks the types of what users give; this file names the calls and
// their arguments, and the files beside it (python/calls.h) do the work.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "designs/workers.h"
#include "methods/optimize.h"
#include "python/calls.h"
#include "python/convert.h"
#include "python/long_calls.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/gradient.h"
#include "study/numbers.h"
#include "study/output.h"

namespace py = pybind11;

using namespace vtol::python;
using namespace vtol::study;

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled part of vtol_study; use the vtol_study package.";
  // From the VERSION file, through CMake: the package's __version__.
  m.attr("__version__") = VTOL_VERSION;
  pythonMainThread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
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
  m.def(
      "keys", [](const Settings& settings) { return keyRecords(aircraftOf(settings)); },
      py::arg("settings"),
      "(name, value, unit, meaning, integer) of every key of the aircraft of the settings, in "
      "order: the knot keys of its tables among them, and not the keys they replace.");
  {
    py::list arrays;
    for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
      for (const TablePart part : {TablePart::speeds, TablePart::values}) {
        arrays.append(TableArray{kind, part}.fullName());
      }
    }
    m.attr("TABLE_ARRAYS") = py::tuple(arrays);
    m.attr("MAX_KNOTS") = vtol::Aircraft::Table::kMaxKnots;
  }
  m.def("check_name", &checkName, py::arg("name"),
        "Raises InputError, with the closest key, when name is not a key.");
  m.def("parse", &parse, py::arg("text"), py::arg("source"),
        "The aircraft of a file's bytes as a flat dict; source names it in messages.");
  m.attr("LARGEST_FILE") = kLargestAircraftFile;
  m.def("run", &run, py::arg("settings"), py::arg("series"),
        "Runs the built-in aircraft with the (name, value) settings applied in order.");
  m.def("summary", &summary, py::arg("aircraft"), py::arg("outcome"), py::arg("steps"),
        py::arg("end"), py::arg("transition"), py::arg("rotors_idle_time"), py::arg("peak_power"),
        py::arg("alpha_max"), py::arg("alpha_min"), py::arg("acceleration_max"),
        "A run's summary as vtol-study run --json writes it, from the values of a Run.");
  // values is taken as it is, never converted: the package makes it C-contiguous
  // float64 once, and the rows read are the caller's array, checked again as
  // the workers take them.
  m.def("evaluate", &evaluate, py::arg("settings"), py::arg("keys"),
        py::arg("values").noconvert(), py::arg("threads"), py::arg("progress"),
        py::arg("gradient"),
        "The results of each row of values, a C-contiguous (n, len(keys)) float64 array; with "
        "gradient, d(COLUMN) of each column with a derivative, (n, len(keys)).");
  m.def("gradient_keys", &gradientKeyNames, py::arg("settings"), py::arg("keys"),
        "The keys named, checked as derivatives take them, or all those with a derivative.");
  m.def(
      "gradient_columns",
      [] {
        std::vector<std::string> names;
        for (const ResultColumn& c : resultColumns()) {
          if (hasGradient(c)) names.emplace_back(c.name);
        }
        return names;
      },
      "The names of the result columns that have a derivative, in order.");
  m.def("sweep_csv", &sweepCsv, py::arg("keys"), py::arg("values"), py::arg("outcomes"),
        py::arg("steps"), py::arg("results"),
        "The sweep's CSV text of the (n, len(keys)) values with their outcomes, steps and the "
        "(n, columns) results after them.");
  m.def("sweep", &sweep, py::arg("settings"), py::arg("vary"), py::arg("threads"),
        py::arg("progress"),
        "The grid of the (key, values) pairs, the first slowest: key columns, then results.");
  m.def("optimize", &optimizeProblem, py::arg("settings"), py::arg("objective"),
        py::arg("statistic"), py::arg("vary"), py::arg("constraints"), py::arg("maximize"),
        py::arg("uncertain"), py::arg("conditions"), py::arg("method"), py::arg("threads"),
        py::arg("progress"),
        "The optimum of objective (or its statistic over the conditions of the uncertain "
        "entries) over the (key, low, high) boxes, under the constraints.");
  m.def("front", &front, py::arg("settings"), py::arg("a"), py::arg("maximize_a"), py::arg("b"),
        py::arg("maximize_b"), py::arg("vary"), py::arg("constraints"), py::arg("points"),
        py::arg("threads"), py::arg("progress"),
        "The front of a against b over the (key, low, high) boxes, under the constraints: "
        "its points' columns, and the points dropped with why.");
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
      "check_objective_column",
      [](const std::string& name, const std::string& where) {
        try {
          objectiveColumn(name);
        } catch (const InputError& e) {
          // Its own "objective: " gives way to where.
          throw InputError(where + (e.what() + std::string_view("objective: ").size()));
        }
      },
      py::arg("name"), py::arg("where"),
      "Raises InputError, where first, when name is no result column.");
  m.def(
      "check_constraint_column",
      [](const std::string& name, const std::string& text) { constraintColumn(name, text); },
      py::arg("name"), py::arg("text"),
      "Raises InputError, naming the constraint text, when name is no result column.");
  m.def("write_file", &writeFile, py::arg("path"), py::arg("data"), py::arg("inputs"),
        "Writes data to path as vtol-study writes its outputs; raises InputError, WriteError.");
}
