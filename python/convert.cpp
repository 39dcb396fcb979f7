#include "python/convert.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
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
  if (findKey(name) == nullptr && !findTableArray(name)) {
    throw InputError(unknownKeyMessage(name));
  }
}

const Key& knownKey(const std::string& name) {
  if (findKey(name) == nullptr) throw InputError(unknownKeyMessage(name));
  return *findKey(name);
}

// The built-in aircraft with each setting applied in order, as
// AircraftSettings applies them, checked as the program checks a value; the
// message is the sweep's, "KEY = VALUE: problem", as a dict has neither a
// line nor a --set argument to name.
vtol::Aircraft aircraftOf(const Settings& settings) {
  AircraftSettings applied(vtol::builtIn);
  for (const auto& [name, value] : settings) {
    try {
      if (const auto* list = std::get_if<std::vector<double>>(&value)) {
        const std::optional<TableArray> array = findTableArray(name);
        if (!array) {
          checkName(name);
          throw InputError(name + ": expected a number, found a list");
        }
        applied.apply(TableSetting{*array, *list});
        continue;
      }
      const double number = std::get<double>(value);
      if (findTableArray(name)) {
        throw InputError(name + ": expected a list of numbers, one per knot, found a number");
      }
      const Key& key = knownKey(name);
      if (const auto problem = problemWith(key, number)) {
        throw InputError(key.fullName() + " = " + shown(number) + ": " + *problem);
      }
      applied.apply(Setting{&key, number});
    } catch (const InputError& e) {
      // The refusals of AircraftSettings name their keys themselves.
      throw InputError(e.what());
    }
  }
  try {
    return applied.finish();
  } catch (const InputError& e) {
    throw InputError(e.what());
  }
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
  const std::vector<Key>& all = keys();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Key& k = all[i];
    if (!keyProblem(k, aircraft)) out[py::str(k.fullName())] = keyValue(k, aircraft);
    if (i + 1 < all.size() && all[i + 1].table == k.table) continue;
    // A table as its two arrays after the keys of its TOML table, as the
    // file writes it, so that the dict given back is the same aircraft.
    for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
      const Aircraft::Table& t = tableOf(aircraft, kind);
      if (tableOf(kind) != k.table || t.count == 0) continue;
      const auto count = static_cast<std::size_t>(t.count);
      out[py::str(TableArray{kind, TablePart::speeds}.fullName())] =
          std::vector<double>(t.speeds, t.speeds + count);
      out[py::str(TableArray{kind, TablePart::values}.fullName())] =
          std::vector<double>(t.values, t.values + count);
    }
  }
  return out;
}

py::list keyRecords(const vtol::Aircraft& aircraft) {
  py::list out;
  for (const Key* k : keysOf(aircraft)) {
    out.append(py::make_tuple(k->fullName(), keyValue(*k, aircraft), std::string(k->unit),
                              std::string(k->meaning), k->integer));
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
