#pragma once

// vtol-study front: the trade between two result columns within a box of
// keys, each point an optimum under constraints.

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/command.h"

namespace vtol::study {

class FrontCommand : public Command {
 public:
  explicit FrontCommand(CLI::App& app);
  bool chosen(const CommandLine& line) const override;
  // The front the parsed command asks for, written as a table (or JSON) on
  // standard output, or as CSV (or JSON) to --output. Returns 0,
  // kNoFeasibleDesign, or 130 when interrupted by SIGINT, having written the
  // points it finished.
  int run(const CommandLine& line) const override;

 private:
  CLI::App* command_;
  CLI::Option* fileOption_;
  CLI::Option* pointsOption_;
  CLI::Option* outputOption_;
  std::string file_;
  std::vector<std::string> settings_;
  std::vector<std::string> minimize_;
  std::vector<std::string> maximize_;
  std::vector<std::string> vary_;
  std::vector<std::string> constraints_;
  std::string points_;
  std::string threads_;
  std::string output_;
  bool json_ = false;
  bool quiet_ = false;
};

}  // namespace vtol::study
