#pragma once

// vtol-study defaults: the built-in aircraft as a TOML file.

#include "cli/command.h"

namespace vtol::study {

class DefaultsCommand : public Command {
 public:
  explicit DefaultsCommand(CLI::App& app);
  bool chosen(const CommandLine& line) const override;
  // Prints the built-in aircraft. Returns 0, or kFailure when standard output
  // cannot be written.
  int run(const CommandLine& line) const override;

 private:
  CLI::App* command_;
};

}  // namespace vtol::study
