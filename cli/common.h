#pragma once

// What every command of vtol-study shares: its exit statuses, its messages,
// the aircraft of the file and --set, and the end of standard output.

#include <optional>
#include <string>
#include <vector>

#include "model/aircraft.h"

namespace vtol::study {

constexpr int kBadInput = 2;
// Output that could not be written, or a run that could not be carried out.
constexpr int kFailure = 1;
constexpr int kInterrupted = 130;

// "vtol-study: MESSAGE" on standard error.
void complain(const std::string& message);

// A path given as "" names no file; taking it as left out would quietly
// change what the command does. Throws InputError.
void refuseEmptyPath(const std::optional<std::string>& path, const std::string& what);

// The aircraft of the optional file, then each --set in order.
vtol::Aircraft aircraftFrom(const std::optional<std::string>& file, const std::vector<std::string>& settings);

// Standard output, flushed and closed: 0 when everything reached it, or
// kFailure with the reason on standard error. Called straight after the
// flush, so a failed flush's errno is still the reason.
int finishStdout();

}  // namespace vtol::study
