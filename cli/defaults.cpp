/*
 * Writes the built-in aircraft as TOML to standard output and ends through finishStdout, which
 * must directly follow the flush while errno still holds its reason.
 */
#include "cli/defaults.h"

#include <iostream>

#include "cli/common.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"

namespace vtol::study {

DefaultsCommand::DefaultsCommand(CLI::App& app)
    : command_(app.add_subcommand("defaults", "print the built-in aircraft as a TOML file")) {}

bool DefaultsCommand::chosen(const CommandLine&) const { return command_->parsed(); }

int DefaultsCommand::run(const CommandLine&) const {
  std::cout << aircraftToml(vtol::builtIn);
  std::cout.flush();
  return finishStdout();
}

}  // namespace vtol::study
