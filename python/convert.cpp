#include "python/convert.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/numbers.h"
#include "study/simulate.h"

namespace vtol::python {

using namespace vtol::study;

namespace {

// An integer key as a Python int, so that 4 reads back as 4 and not 4.0.
py::object keyValue(const Key& key, const vtol::Aircraft& aircraft) {
  const double v = key.get(aircraft);
  if (key.integer) return py::int_(static_cast<long long>(v));
  return py::float_(v);
}

py::tuple columnRecord(std::string_view name, std::string_view unit) {
  return py::make_tuple(std::string(name), std::string(unit));
}

}  // namespace

void checkName(const std::string& name) {
  if (findKey(name) == nullptr) {
    throw InputError(unknownKeyMessage(name));
  }
}

const Key& knownKey(const std::string& name) {
  checkName(name);
  return *findKey(name);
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
std::string said(const InputError& e, const std::string& entry, const std::string& whole) {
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

// ResultColumns stores an outcome as its enumerator's value, which is its
// index in kOutcomes, so the names' index is the code.
py::list outcomeNames() {
  py::list out;
  for (const Outcome o : kOutcomes) out.append(std::string(name(o)));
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

}  // namespace vtol::python
