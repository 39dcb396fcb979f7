/*
 * Registers the subcommands with CLI11 and holds the helpers around its parse. One check looks in
 * the raw words for a subcommand that is not registered; another looks in the app for an option
 * given too often, so it needs the parse to have run. The rest declare, validate or read options.
 */
#include "cli/command.h"

#include <string_view>

#include "cli/defaults.h"
#include "cli/front.h"
#include "cli/optimize.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/sensitivity.h"
#include "cli/stats.h"
#include "cli/sweep.h"
#include "study/numbers.h"

namespace vtol::study {

std::vector<std::unique_ptr<Command>> addCommands(CLI::App& app) {
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(std::make_unique<DefaultsCommand>(app));
  commands.push_back(std::make_unique<RunCommand>(app));
  commands.push_back(std::make_unique<SweepCommand>(app));
  commands.push_back(std::make_unique<OptimizeCommand>(app));
  commands.push_back(std::make_unique<FrontCommand>(app));
  commands.push_back(std::make_unique<StatsCommand>(app));
  commands.push_back(std::make_unique<SensitivityCommand>(app, integerCheck()));
  commands.push_back(std::make_unique<ReportCommand>(app));
  return commands;
}

std::optional<std::string> unknownCommand(const CLI::App& app, const CommandLine& line) {
  for (const std::string& arg : line) {
    // Words that start with '-' are passed over, and the first other word settles the matter, so a
    // file name after a known command is not tested.
    if (!arg.empty() && arg.front() == '-') continue;
    // The empty filter returns every registered subcommand; without an argument, as in
    // givenTooOften, the call returns those found on the command line.
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == arg) return std::nullopt;
    }
    return arg;
  }
  return std::nullopt;
}

std::string unknownCommandMessage(const CLI::App& app, const std::string& command) {
  const std::vector<const CLI::App*> commands = app.get_subcommands({});
  std::string listed;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    listed += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
  }
  return "unknown subcommand '" + printable(command) + "'; expected " + listed;
}

std::optional<std::string> givenTooOften(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw ||
        option->get_items_expected_max() != 1 || option->count() < 2) {
      continue;
    }
    const std::vector<std::string>& values = option->results();
    std::string listed;
    for (std::size_t i = 0; i < values.size(); ++i) {
      listed += (i == 0 ? "" : i + 1 == values.size() ? " and " : ", ") + printable(values[i]);
    }
    const std::string times =
        values.size() == 2 ? "twice" : std::to_string(values.size()) + " times";
    return option->get_name() + " is given " + times + " (" + listed + "): give it once";
  }
  for (const CLI::App* command : app.get_subcommands()) {
    if (std::optional<std::string> found = givenTooOften(*command)) return found;
  }
  return std::nullopt;
}

// file and settings are bound by reference and filled during the parse, so they must live until it
// is done. allow_extra_args(false) makes each --set take one value; otherwise a file name after it
// would be read as another setting.
CLI::Option* addAircraft(CLI::App* command, std::string& file, std::vector<std::string>& settings,
                         const std::string& fileHelp) {
  CLI::Option* option =
      command->add_option("aircraft", file, fileHelp)->type_name("AIRCRAFT.toml");
  command->add_option("--set", settings,
      "overrides a key of the file, or gives one of a table's two arrays "
      "(schedule.speeds=[0,10,20]); may repeat")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  return option;
}

const CLI::Validator& integerCheck() {
  static const CLI::Validator integer(
      [](std::string& text) -> std::string {
        // A lone "-" has one character and digits is 1, so it is refused, as is an empty text.
        // Returning an empty string means accepted; how large the number is goes unchecked.
        const std::size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
        if (text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos) {
          return {};
        }
        return "'" + printable(text) + "' is not an integer";
      },
      "");
  return integer;
}

std::optional<std::string> given(const CLI::Option* option, const std::string& value) {
  // The count tells an option given as an empty text from one not given.
  if (option->count() == 0) return std::nullopt;
  return value;
}

}  // namespace vtol::study
