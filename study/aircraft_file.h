#pragma once

// Reading an aircraft from a TOML file and from --set arguments, and writing
// the built-in aircraft as a file.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/aircraft.h"

namespace vtol::study {

// Bad input: the message names where (file, line and column, or the --set
// argument) and what is wrong.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The aircraft of the TOML text: every key it gives replaces that of base.
// source names the text in messages. Throws InputError.
Aircraft parseAircraft(std::string_view toml, const std::string& source, const Aircraft& base);

// An aircraft file is a few kilobytes; anything near this is not one, and
// reading it whole could exhaust memory.
constexpr std::size_t kLargestAircraftFile = std::size_t{1} << 20;

// "cannot read PATH: larger than 1 MiB", for a file past kLargestAircraftFile.
std::string tooLargeMessage(const std::string& shownPath);

// The same for a file. Throws InputError, also when it cannot be read or is
// larger than kLargestAircraftFile.
Aircraft loadAircraft(const std::string& path, const Aircraft& base);

// Applies one "KEY=VALUE" argument of --set. Throws InputError.
void applySetting(std::string_view setting, Aircraft& aircraft);

// The aircraft as a TOML file with every key, its unit and its meaning.
std::string aircraftToml(const Aircraft& aircraft);

}  // namespace vtol::study
