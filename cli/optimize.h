#pragma once

// vtol-study optimize: the best design within a box of keys, subject to
// constraints on the results.

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "designs/sample.h"
#include "methods/optimize.h"

namespace vtol::study {

// No design of the search met every constraint.
constexpr int kNoFeasibleDesign = 3;

// The arguments of optimize, as given.
struct OptimizeArguments {
  std::string file;
  std::vector<std::string> settings;
  std::string minimize;
  std::string maximize;
  std::vector<std::string> vary;
  std::vector<std::string> constraints;
  std::vector<std::string> uncertain;
  std::string conditions;
  std::string threads;
  std::string method;
  bool json = false;
};

// The method of --method NAME. Throws InputError.
OptimizeMethod methodOf(const std::string& text);

// --threads N of command, or every core when it is not given. Throws
// InputError.
unsigned threadsOf(const CLI::App& command, const std::string& text);

// Refuses a key of --set KEY=VALUE that is also varied. Throws InputError.
void refuseVariedSettings(const std::vector<std::string>& settings,
                          const std::vector<Range>& vary);

// Adds the subcommand, whose options fill arguments.
CLI::App* addOptimizeCommand(CLI::App& app, OptimizeArguments& arguments);

// Runs the search that the parsed command asks for and writes its optimum.
// Returns 0, kNoFeasibleDesign, or 130 when interrupted by SIGINT (having
// written the best feasible design so far). Throws InputError, and
// std::runtime_error when a thread cannot be started.
int optimizeCommand(const CLI::App& command, const OptimizeArguments& arguments);

class OptimizeCommand : public Command {
 public:
  explicit OptimizeCommand(CLI::App& app);
  bool chosen(const CommandLine& line) const override;
  // optimizeCommand of the parsed command.
  int run(const CommandLine& line) const override;

 private:
  OptimizeArguments arguments_;
  CLI::App* command_;
};

}  // namespace vtol::study
