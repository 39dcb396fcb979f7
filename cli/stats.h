#pragma once

// vtol-study stats: the statistics of a sweep's CSV, for people or as JSON.

#include <CLI/CLI.hpp>

#include "cli/command.h"

#include <string>

namespace vtol::study {

// The stats subcommand of app and what its arguments hold once parsed.
class StatsCommand : public Command {
 public:
  explicit StatsCommand(CLI::App& app);

  bool chosen(const CommandLine&) const override { return command_->parsed(); }

  // Reads the sweep (standard input when none is given, or "-") a line at a
  // time and prints its statistics. Returns 0, or kFailure when standard
  // output cannot be written. Throws InputError for a file that cannot be
  // read or is not a sweep's CSV.
  int run(const CommandLine& line) const override;

 private:
  CLI::App* command_;
  CLI::Option* fileOption_;
  std::string file_;
  bool json_ = false;
};

}  // namespace vtol::study
