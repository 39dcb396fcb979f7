/*
 * Builds an Aircraft from settings given one after another, refusing those that contradict or
 * would undo another. A key's value goes straight into the aircraft once it passes its checks,
 * while a table's two arrays arrive separately and wait until both are there, when tableFault
 * checks them and makeTable packs them. What has been given is remembered for each kind of table,
 * so the order of calls matters. finish comes last, since it is what notices an array still
 * without its partner.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

std::string tableCountMessage(const TableArray& name, std::size_t count) {
  return name.fullName() + " has " + std::to_string(count) + (count == 1 ? " value" : " values") +
         ": a table has 2 to " + std::to_string(Aircraft::Table::kMaxKnots) + " knots";
}


// Returns the first fault found, or nullopt when there is none. The speeds are checked in full
// before the values, and the two lengths are compared last. A fault without an index concerns an
// array as a whole.
std::optional<TableFault> tableFault(TableKind kind, const std::vector<double>& speeds,
                                     const std::vector<double>& values) {
  const TableArray speedsName{kind, TablePart::speeds};
  const TableArray valuesName_{kind, TablePart::values};
  const auto countFault = [](const TableArray& name, const std::vector<double>& array) {
    return array.size() < 2 || array.size() > static_cast<std::size_t>(Aircraft::Table::kMaxKnots)
               ? std::optional<TableFault>(TableFault{name.part, std::nullopt,
                                                      tableCountMessage(name, array.size())})
               : std::nullopt;
  };
  const auto element = [](const TableArray& name, std::size_t i, double v) {
    return name.fullName() + "[" + std::to_string(i) + "] = " + shown(v);
  };
  if (auto fault = countFault(speedsName, speeds)) return fault;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    if (!std::isfinite(speeds[i])) {
      return TableFault{TablePart::speeds, i, element(speedsName, i, speeds[i]) + ": is not a finite number"};
    }
    // The speed before has already passed the finite test, so two real numbers are compared. Equal
    // speeds fail too: 0, 10, 10 is refused at index 2.
    if (i > 0 && !(speeds[i] > speeds[i - 1])) {
      return TableFault{TablePart::speeds, i,
                        element(speedsName, i, speeds[i]) +
                            ": the speeds must be strictly increasing, and " +
                            element(speedsName, i - 1, speeds[i - 1]) + " comes before it"};
    }
  }
  if (auto fault = countFault(valuesName_, values)) return fault;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      return TableFault{TablePart::values, i, element(valuesName_, i, values[i]) + ": is not a finite number"};
    }
  }
  if (values.size() != speeds.size()) {
    return TableFault{TablePart::values, std::nullopt,
                      valuesName_.fullName() + " has " + std::to_string(values.size()) + " values and " +
                          speedsName.fullName() + " " + std::to_string(speeds.size()) +
                          ": a table's two arrays have the same length"};
  }
  return std::nullopt;
}

// Checks nothing itself: count comes from speeds alone and the copies go into the table's own
// arrays, so both vectors must have passed tableFault first.
Aircraft::Table makeTable(const std::vector<double>& speeds, const std::vector<double>& values) {
  Aircraft::Table t{};
  t.count = static_cast<int>(speeds.size());
  std::copy(speeds.begin(), speeds.end(), t.speeds);
  std::copy(values.begin(), values.end(), t.values);
  return t;
}

namespace {

std::string bothGiven(TableKind kind, const Key& key) {
  return valuesName(kind) + " and " + key.fullName() + " are both given: the table replaces " +
         std::string(replacedKeys(kind)) +
         "; give one or the other";
}

}  // namespace

void AircraftSettings::apply(const Setting& setting) {
  const Key& key = *setting.key;
  if (const auto problem = problemWith(key, setting.value)) {
    throw InputError(key.fullName() + " " + *problem, InputError::About::argument);
  }
  // The first such key is kept, to be named in the message if a table of this kind follows.
  if (const auto kind = replacedBy(key)) {
    const int k = static_cast<int>(*kind);
    if (tableGiven_[k]) throw InputError(bothGiven(*kind, key), InputError::About::argument);
    if (replacedGiven_[k] == nullptr) replacedGiven_[k] = &key;
  }
  // Recorded whether the knot comes before or after its table, so once a knot is set, any further
  // array of that kind is refused.
  if (const auto knot = knotOf(key)) {
    const int k = static_cast<int>(knot->kind);
    if (knotGiven_[k] == nullptr) knotGiven_[k] = &key;
  }
  // Judged against the aircraft as the settings so far have left it, so a table already in it
  // counts here.
  if (const auto problem = keyProblem(key, aircraft_)) {
    throw InputError(*problem, InputError::About::argument);
  }
  key.set(aircraft_, setting.value);
}

void AircraftSettings::apply(const TableSetting& setting) {
  const TableKind kind = setting.array.kind;
  const int k = static_cast<int>(kind);
  if (replacedGiven_[k] != nullptr) {
    throw InputError(bothGiven(kind, *replacedGiven_[k]), InputError::About::argument);
  }
  // The table would replace every knot, so a knot key given before it would
  // be lost without a word.
  if (knotGiven_[k] != nullptr) {
    throw InputError(knotGiven_[k]->fullName() + " is given before the table " + valuesName(kind) +
                         ", which replaces its knots: give the knot after the table",
                     InputError::About::argument);
  }
  auto& pending = pending_[k];
  // Either array may come first; the same one given again before its partner overwrites the
  // earlier values.
  pending[static_cast<int>(setting.array.part)] = setting.values;
  if (!pending[0] || !pending[1]) return;
  if (const auto fault = tableFault(kind, *pending[0], *pending[1])) {
    throw InputError(fault->message, InputError::About::argument);
  }
  tableOf(aircraft_, kind) = makeTable(*pending[0], *pending[1]);
  tableGiven_[k] = true;
  // Emptied so that finish sees no lone array, and a later table of this kind needs both arrays
  // again.
  pending[0].reset();
  pending[1].reset();
}

Aircraft AircraftSettings::finish() const {
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    const auto& pending = pending_[static_cast<int>(kind)];
    if (!pending[0] && !pending[1]) continue;
    // With just the speeds waiting, the message names the speeds as given and the values as
    // missing; with just the values, the reverse.
    const TableArray given{kind, pending[0] ? TablePart::speeds : TablePart::values};
    const TableArray missing{kind, pending[0] ? TablePart::values : TablePart::speeds};
    throw InputError(given.fullName() + " needs " + missing.fullName() +
                         ": a table is its two arrays together",
                     InputError::About::input);
  }
  return aircraft_;
}

// Each call starts with new records, so a conflict with an earlier call shows only through the
// aircraft itself. The result is assigned after both steps succeed.
void applySetting(const Setting& setting, Aircraft& aircraft) {
  AircraftSettings settings(aircraft);
  settings.apply(setting);
  aircraft = settings.finish();
}

// Throws for the first key, in the order given, that has a problem with this aircraft; no value is
// looked at or set.
void checkKeysApply(const std::vector<const Key*>& keys, const Aircraft& aircraft) {
  for (const Key* key : keys) {
    if (const auto problem = keyProblem(*key, aircraft)) throw InputError(*problem);
  }
}

}  // namespace vtol::study
