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
// drag, lift, run.
const std::vector<Key>& keys();

// The key named "table.name", or nullptr.
const Key* findKey(std::string_view fullName);

// The valid key nearest to a misspelt one, or nullptr when none is near
// enough to be what was meant.
const Key* closestKey(std::string_view fullName);

// "unknown key 'NAME'; did you mean 'TABLE.KEY'?", with the nearest valid
// key, or "unknown key 'NAME'" alone when none is near; for the name of a
// table, the keys of that table. NAME is shown printable.
std::string unknownKeyMessage(std::string_view name);

// What is wrong with the value for this key (not finite, out of range, not
// an integer), or nothing.
std::optional<std::string> problemWith(const Key& key, double value);

}  // namespace vtol::study
