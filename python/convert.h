#pragma once

// The conversions that every call of vtol_study._core shares: the package's
// settings into an aircraft, refusals into Python's words, an aircraft, the
// keys and the columns into Python values, and results into NumPy arrays.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"

namespace py = pybind11;

namespace vtol::python {

// (dotted name, value) in the order the user gave them: a number, or the
// list of one of a table's arrays ("schedule.speeds").
using SettingValue = std::variant<double, std::vector<double>>;
using Settings = std::vector<std::pair<std::string, SettingValue>>;

void checkName(const std::string& name);
const study::Key& knownKey(const std::string& name);
vtol::Aircraft aircraftOf(const Settings& settings);
std::string said(const study::InputError& e, const std::string& entry = {},
                 const std::string& whole = {});

py::dict flat(const vtol::Aircraft& aircraft);
py::list keyRecords(const vtol::Aircraft& aircraft);
py::list seriesColumns();
py::list evaluateColumns();
py::list outcomeNames();

py::array_t<double> toArray(std::vector<double>&& values);

}  // namespace vtol::python
