#pragma once

// vtol-study run: one aircraft, its summary, JSON and series.

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace vtol::study {

// Runs the aircraft of the file and --set, writes the series to seriesPath
// ("-" for standard output) when given, and the summary or its JSON, with
// the derivatives of the results with respect to the keys of gradientKeysText
// (as parseGradientKeys reads it) when given. Returns the exit status;
// throws InputError and WriteError.
int runCommand(const std::optional<std::string>& file, const std::vector<std::string>& settings,
               const std::optional<std::string>& seriesPath, bool json,
               const std::optional<std::string>& gradientKeysText);

class RunCommand : public Command {
 public:
  explicit RunCommand(CLI::App& app);
  bool chosen(const CommandLine& line) const override;
  int run(const CommandLine& line) const override;

 private:
  std::string file_;
  std::vector<std::string> settings_;
  std::string series_;
  std::string gradient_;
  bool json_ = false;
  CLI::App* command_;
  const CLI::Option* fileOption_;
  const CLI::Option* seriesOption_;
  const CLI::Option* gradientOption_;
};

}  // namespace vtol::study
