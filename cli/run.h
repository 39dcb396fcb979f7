#pragma once

// vtol-study run: one aircraft, its summary, JSON and series.

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace vtol::study {

// Runs the aircraft of the file and --set, writes the series to seriesPath
// ("-" for standard output) when given, and the summary or its JSON. Returns
// the exit status; throws InputError and WriteError.
int runCommand(const std::optional<std::string>& file, const std::vector<std::string>& settings,
               const std::optional<std::string>& seriesPath, bool json);

class RunCommand : public Command {
 public:
  explicit RunCommand(CLI::App& app);
  bool chosen(const CommandLine& line) const override;
  int run(const CommandLine& line) const override;

 private:
  std::string file_;
  std::vector<std::string> settings_;
  std::string series_;
  bool json_ = false;
  CLI::App* command_;
  const CLI::Option* fileOption_;
  const CLI::Option* seriesOption_;
};

}  // namespace vtol::study
