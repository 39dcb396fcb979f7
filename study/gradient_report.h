#pragma once

// What a run's derivatives are asked for and how they are written: the keys
// named for them, checked against the aircraft, and the readable table and
// JSON of run --gradient, which the Python module shares.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/aircraft.h"
#include "study/gradient.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace vtol::study {

// Every key of keysOf(aircraft) that has a derivative, knot keys included,
// in its order.
std::vector<const Key*> gradientKeys(const Aircraft& aircraft);

// The keys named, in their order. Throws InputError naming the key: an
// unknown one (unknownKeyMessage), an empty name, one that does not apply to
// the aircraft (keyProblem), one without a derivative (gradientRefusal), or
// one named twice.
std::vector<const Key*> gradientKeys(const std::vector<std::string>& names,
                                     const Aircraft& aircraft);

// The columns of resultColumns() that have a derivative and a value in the
// run, by index in resultColumns().
std::vector<std::size_t> gradientRows(const RunResult& run);

// The derivatives as a readable table: a row per column of gradientRows, a
// column per key, each value the shortest text that reads back as the same
// double. Keys too many for one table of at most kGradientWidth characters a
// line are written as several tables one after the other, each with the
// rows of every column and the next keys, so that no line wraps on a
// terminal.
inline constexpr std::size_t kGradientWidth = 100;
std::string gradientText(const RunResult& run, const RunGradient& gradient,
                         const std::vector<const Key*>& keys);

// {"<column>": {"<key>": value}} for every column with a derivative, in
// resultColumns()' order: null for a column without a value in the run, as
// the summary's JSON gives a missing value, and null for a derivative that
// is not finite.
nlohmann::ordered_json gradientJson(const RunResult& run, const RunGradient& gradient,
                                    const std::vector<const Key*>& keys);

}  // namespace vtol::study
