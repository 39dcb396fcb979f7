// vtol-study: the flight model of your own aircraft, run by run or over a
// grid, a sample or a file of designs.

#include <signal.h>

#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/common.h"
#include "study/aircraft_file.h"
#include "study/output.h"

namespace {

using namespace vtol::study;

// The command that line chose, when one has.
const Command* chosenCommand(const std::vector<std::unique_ptr<Command>>& commands,
                             const CommandLine& line) {
  for (const std::unique_ptr<Command>& command : commands) {
    if (command->chosen(line)) return command.get();
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a write fail with EFBIG, reported and cleaned up
  // as any other failed write, instead of ending the program by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"vtol-study: the hover-to-wing-borne transition of your own aircraft"};
  app.name("vtol-study");
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vtol-study ") + VTOL_VERSION);
  const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
  const CommandLine line(argv + 1, argv + argc);

  // A command that reads its own arguments is chosen before CLI11 reads them.
  if (const Command* command = chosenCommand(commands, line)) return command->run(line);
  if (const std::optional<std::string> command = unknownCommand(app, line)) {
    complain(unknownCommandMessage(app, *command));
    return kBadInput;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // The help text is output like any other: a failure to write it fails.
    const int status = app.exit(e);
    std::cout.flush();
    const int written = finishStdout();
    return status != 0 ? status : written;
  } catch (const CLI::ParseError& e) {
    if (const std::optional<std::string> twice = givenTooOften(app)) {
      complain(*twice);
      return kBadInput;
    }
    complain(e.what());
    return kBadInput;
  }

  try {
    // A parse succeeds with exactly one command, and report only as the
    // first word (the program's options before it, --help and --version,
    // end the parse), which was run above.
    return chosenCommand(commands, line)->run(line);
  } catch (const InputError& e) {
    complain(e.what());
    return kBadInput;
  } catch (const WriteError& e) {
    complain(e.what());
    return kFailure;
  } catch (const std::bad_alloc&) {
    // A sample too large for this machine's memory, say: nothing the input
    // could change but its size.
    complain("out of memory");
    return kFailure;
  } catch (const std::exception& e) {
    // No thread to be had: nothing the input could change.
    complain(e.what());
    return kFailure;
  }
}
