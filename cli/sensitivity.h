#pragma once

// vtol-study sensitivity: Sobol' indices of result columns to uncertain keys,
// as a readable table, CSV or JSON.

#include <CLI/CLI.hpp>

#include "cli/command.h"

#include <string>
#include <vector>

namespace vtol::study {

// The sensitivity subcommand of app and what its arguments hold once parsed.
class SensitivityCommand : public Command {
 public:
  // integer checks the text of --threads, as the other commands check it.
  SensitivityCommand(CLI::App& app, const CLI::Validator& integer);

  bool chosen(const CommandLine&) const override { return command_->parsed(); }

  // Runs the analysis and writes it: a table sorted by ST on standard output,
  // or with --output the CSV (JSON with --json) to the file. Returns 0, 130
  // when interrupted by SIGINT (nothing is written then), or kFailure when
  // the output cannot be written. Throws InputError, WriteError and
  // std::runtime_error when a thread cannot be started.
  int run(const CommandLine& line) const override;

 private:
  CLI::App* command_;
  CLI::Option* fileOption_;
  CLI::Option* outputOption_;
  CLI::Option* columnsOption_;
  CLI::Option* seedOption_;
  CLI::Option* replicatesOption_;
  CLI::Option* bootstrapOption_;
  std::string file_;
  std::vector<std::string> settings_;
  std::vector<std::string> varied_;
  std::string samples_;
  std::string columns_;
  std::string seed_;
  std::string replicates_;
  std::string bootstrap_;
  unsigned threads_ = 0;
  std::string output_;
  bool json_ = false;
  bool quiet_ = false;
};

}  // namespace vtol::study
