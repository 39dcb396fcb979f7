#pragma once

// The one shape of every command of vtol-study: built on the app, which adds
// its subcommand and options; asked whether the command line chose it; run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vtol::study {

// The command line after the program's name, as given.
using CommandLine = std::vector<std::string>;

class Command {
 public:
  virtual ~Command() = default;

  // Whether the command line asks for this command. A command that reads its
  // own arguments (report, whose arguments are the Python program's) answers
  // from line before CLI11 parses it; every other answers from the parse, and
  // so false until then.
  virtual bool chosen(const CommandLine& line) const = 0;

  // Runs the chosen command and returns the exit status. Throws InputError,
  // WriteError, std::bad_alloc, and std::runtime_error when a thread cannot
  // be started.
  virtual int run(const CommandLine& line) const = 0;
};

// Every command of vtol-study added to app, in the order that its help lists
// them: defaults, run, sweep, optimize, front, stats, sensitivity,
// report.
std::vector<std::unique_ptr<Command>> addCommands(CLI::App& app);

// The first word of line that is not an option, when it names none of app's
// subcommands.
std::optional<std::string> unknownCommand(const CLI::App& app, const CommandLine& line);

// The message for an unknown command: the word and every subcommand of app.
std::string unknownCommandMessage(const CLI::App& app, const std::string& command);

// CLI11's own words for an option given more often than it may be ("--threads:
// At Most 1 required but received 2") as the program's: which option, what it
// was given, and what to do. Every option of one value, of every command.
std::optional<std::string> givenTooOften(const CLI::App& app);

// The aircraft of run and sweep: the optional file, then each
// --set. Returns the file's positional option.
CLI::Option* addAircraft(CLI::App* command, std::string& file, std::vector<std::string>& settings,
                         const std::string& fileHelp);

// The check of an integer option's text: digits, with an optional minus so
// that -1 is out of the range rather than not a number; CLI11 itself would
// read 1e3 as 1000.
const CLI::Validator& integerCheck();

// The value of an option or argument, when it was given at all.
std::optional<std::string> given(const CLI::Option* option, const std::string& value);

}  // namespace vtol::study
