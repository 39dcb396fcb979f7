#pragma once

// vtol-study run: one aircraft, its summary, JSON and series.

#include <optional>
#include <string>
#include <vector>

namespace vtol::study {

// Runs the aircraft of the file and --set, writes the series to seriesPath
// ("-" for standard output) when given, and the summary or its JSON. Returns
// the exit status; throws InputError and WriteError.
int runCommand(const std::optional<std::string>& file, const std::vector<std::string>& settings,
               const std::optional<std::string>& seriesPath, bool json);

}  // namespace vtol::study
