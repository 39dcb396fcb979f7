#pragma once

// The aircraft file's keys: one entry per number of an Aircraft, with its
// unit, its meaning and the values it may take.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/aircraft.h"

namespace vtol::study {

struct Key {
  std::string_view table;  // TOML table
  std::string_view name;   // key within the table
  std::string_view unit;   // "" for a pure number
  std::string_view meaning;
  bool integer;            // an integer key: rotors.count, run.max_steps
  double (*get)(const Aircraft&);
  void (*set)(Aircraft&, double);
  // What is wrong with the value, or nothing when the key may take it.
  std::optional<std::string> (*check)(double);

  std::string fullName() const;  // "table.name"
};

// In the order of the file: air, airframe, rotors, forward thrust, schedule,
// drag, lift, run. The knot keys of the tables are not among them: they exist
// only for an aircraft that has the table (see keysOf).
const std::vector<Key>& keys();

// The two tables of an aircraft: the angle of attack and the forward thrust,
// each given as two arrays of the same length, [schedule] speeds and alpha,
// and [forward_thrust] speeds and thrust. The knots' values are keys,
// schedule.alpha.0 ... and forward_thrust.thrust.0 ...; the speeds are fixed
// by the aircraft and are not.
enum class TableKind { angle, thrust };
enum class TablePart { speeds, values };
struct TableArray {
  TableKind kind;
  TablePart part;
  std::string fullName() const;  // "schedule.speeds", "forward_thrust.thrust"
};

// The array named "schedule.speeds", "schedule.alpha", "forward_thrust.speeds"
// or "forward_thrust.thrust", or nothing.
std::optional<TableArray> findTableArray(std::string_view fullName);

// "schedule" or "forward_thrust"; "schedule.alpha" or "forward_thrust.thrust".
std::string_view tableOf(TableKind kind);
std::string valuesName(TableKind kind);

Aircraft::Table& tableOf(Aircraft& aircraft, TableKind kind);
const Aircraft::Table& tableOf(const Aircraft& aircraft, TableKind kind);

// The key of knot `index` (0 to Aircraft::Table::kMaxKnots - 1) of a table.
const Key& knotKey(TableKind kind, int index);

// Of a knot key, its table and index; nothing for any other key.
struct Knot {
  TableKind kind;
  int index;
};
std::optional<Knot> knotOf(const Key& key);

// The keys a table replaces, for messages: "schedule.a0 to a3",
// "forward_thrust.horizontal and c0 to c2".
std::string_view replacedKeys(TableKind kind);

// Whether a table, where the aircraft has one, replaces the key: a0 to a3 by
// the angle table, horizontal and c0 to c2 by the thrust table.
std::optional<TableKind> replacedBy(const Key& key);

// What keeps the key from being applied to the aircraft, naming the key and
// the table's length: a knot key past the end of its table or of an aircraft
// without that table, or a key that the aircraft's table replaces. Nothing
// when the key applies.
std::optional<std::string> keyProblem(const Key& key, const Aircraft& aircraft);

// The keys of this aircraft, in the order of the file: those of keys() that
// no table of it replaces, with the knot keys of its tables after the last
// key of their TOML table.
std::vector<const Key*> keysOf(const Aircraft& aircraft);

// The key named "table.name", knot keys included, or nullptr.
const Key* findKey(std::string_view fullName);

// The valid key nearest to a misspelt one, or nullptr when none is near
// enough to be what was meant.
const Key* closestKey(std::string_view fullName);

// "unknown key 'NAME'; did you mean 'TABLE.KEY'?", with the nearest valid
// key, or "unknown key 'NAME'" alone when none is near; for the name of a
// table, the keys of that table; for a knot past the largest table, or one
// of a table's arrays, what the keys of tables are. NAME is shown printable.
std::string unknownKeyMessage(std::string_view name);

// What is wrong with the value for this key (not finite, out of range, not
// an integer), or nothing.
std::optional<std::string> problemWith(const Key& key, double value);

}  // namespace vtol::study
