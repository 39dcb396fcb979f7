// The commands of vtol-study as the program registers them: each once, in
// the order of its help; the word that names none and its message; which
// command a parsed command line chooses; an option given twice.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.h"

namespace {

using namespace vtol::study;

// Checks the command table on CLI::App objects built in-process, with no study run. Most tests
// fill a fresh app through addCommands and keep the returned commands in a local, because that
// vector owns them. The position of a command in that vector is its identity here: chosenBy
// returns such positions, and the cases name commands by them. The empty filter passed to
// get_subcommands makes CLI11 return the registered subcommands, where the call without an
// argument would return the parsed ones.
std::vector<std::string> names(const CLI::App& app) {
  std::vector<std::string> out;
  for (const CLI::App* command : app.get_subcommands({})) out.push_back(command->get_name());
  return out;
}

// The indices of the commands that line chooses, once parsed when parse.
std::vector<std::size_t> chosenBy(const CommandLine& line, bool parse) {
  CLI::App app;
  const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
  if (parse) {
    // CLI11's parse of a vector takes the arguments last first, so {"run", "--json"} goes in as
    // {"--json", "run"}.
    std::vector<std::string> reversed(line.rbegin(), line.rend());
    app.parse(reversed);
  }
  // Collects each match instead of stopping at the first, so a line that chose two commands would
  // show up as two indices.
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i]->chosen(line)) chosen.push_back(i);
  }
  return chosen;
}

TEST(Commands, EachRegisteredOnceInTheOrderOfTheHelp) {
  CLI::App app;
  const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
  // The order also fixes the indices used in the tests below: defaults is 0, report is 7.
  const std::vector<std::string> expected{"defaults", "run",   "sweep",       "optimize",
                                          "front",    "stats", "sensitivity", "report"};
  EXPECT_EQ(names(app), expected);
  // The names come from the app alone; this ties the returned vector to them, one command for each
  // subcommand.
  EXPECT_EQ(commands.size(), expected.size());
}

TEST(Commands, ParsedLineChoosesItsCommandAlone) {
  struct Case {
    CommandLine line;
    std::size_t command;
  };
  const std::vector<Case> cases{
      {{"defaults"}, 0},
      {{"run", "--json"}, 1},
      {{"sweep", "--vary", "airframe.mass=20:30:3"}, 2},
      {{"optimize", "--minimize", "transition_energy"}, 3},
      {{"front", "--minimize", "peak_power", "--minimize", "transition_energy"}, 4},
      {{"stats", "-"}, 5},
      {{"sensitivity", "--vary", "air.density=1:1.2", "--samples", "8"}, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosenBy(c.line, true), std::vector<std::size_t>{c.command}) << c.line.front();
    // Without a parse the same line must choose nothing, as these commands depend on what the
    // parser matched.
    EXPECT_TRUE(chosenBy(c.line, false).empty()) << c.line.front();
  }
}

// report's arguments are the Python program's: it is chosen before parsing,
// and only as the first word.
TEST(Commands, ReportIsChosenByTheFirstWordBeforeParsing) {
  // The app never parses this line, so the option it does not know cannot make it throw.
  EXPECT_EQ(chosenBy({"report", "--no-such-option", "a.csv"}, false), std::vector<std::size_t>{7});
  EXPECT_EQ(chosenBy({"report"}, false), std::vector<std::size_t>{7});
  EXPECT_TRUE(chosenBy({"--help", "report"}, false).empty());
  EXPECT_TRUE(chosenBy({}, false).empty());
}

TEST(Commands, UnknownCommandIsTheFirstWordThatIsNotAnOption) {
  CLI::App app;
  const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
  struct Case {
    CommandLine line;
    std::optional<std::string> unknown;
  };
  // Only the first word that is no option counts: "typo" after sweep passes, and the valid "run"
  // does not rescue "Run", which fails on case. An empty word is still a word, so "" differs from
  // nullopt.
  const std::vector<Case> cases{
      {{}, std::nullopt},
      {{"--version"}, std::nullopt},
      {{"sweep", "typo"}, std::nullopt},
      {{"--help", "stats"}, std::nullopt},
      {{"swep"}, "swep"},
      {{"-x", "Run", "run"}, "Run"},
      {{""}, ""},
      {{"report2"}, "report2"},
  };
  for (const Case& c : cases) {
    // Prints the whole line because front() on the empty case would be undefined.
    EXPECT_EQ(unknownCommand(app, c.line), c.unknown) << ::testing::PrintToString(c.line);
  }
}

TEST(Commands, UnknownCommandMessageListsEveryCommand) {
  CLI::App app;
  const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
  EXPECT_EQ(unknownCommandMessage(app, "swep"),
            "unknown subcommand 'swep'; expected defaults, run, sweep, optimize, front, "
            "stats, sensitivity or report");
  // The word is shown as every message shows text it did not make.
  EXPECT_EQ(unknownCommandMessage(app, "a\nb").substr(0, 27), "unknown subcommand 'a\\x0ab'");
}

TEST(Commands, UnknownCommandMessageFollowsTheRegisteredCommands) {
  // Leaves addCommands out, so the names in the message can only come from the app's own
  // subcommands.
  CLI::App app;
  app.add_subcommand("one");
  EXPECT_EQ(unknownCommandMessage(app, "x"), "unknown subcommand 'x'; expected one");
  app.add_subcommand("two");
  EXPECT_EQ(unknownCommandMessage(app, "x"), "unknown subcommand 'x'; expected one or two");
}

TEST(Commands, OptionOfOneValueGivenTooOftenNamesItsValues) {
  struct Case {
    CommandLine line;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases{
      {{"sweep", "--threads", "2", "--threads", "3"},
       "--threads is given twice (2 and 3): give it once"},
      {{"run", "--series", "a", "--series", "b", "--series", "c"},
       "--series is given 3 times (a, b and c): give it once"},
      {{"sensitivity", "--samples", "8", "--samples", "16", "--vary", "air.density=1:1.2"},
       "--samples is given twice (8 and 16): give it once"},
      // --set and --vary may repeat.
      {{"run", "--set", "a=1", "--set", "b=2", "--series", "x", "--series", "y"},
       "--series is given twice (x and y): give it once"},
  };
  for (const Case& c : cases) {
    CLI::App app;
    const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
    std::vector<std::string> reversed(c.line.rbegin(), c.line.rend());
    // The parse has to fail first: givenTooOften then reads the repeated values from the app that
    // threw, in the order typed despite the reversal.
    EXPECT_THROW(app.parse(reversed), CLI::ParseError) << c.line.front();
    EXPECT_EQ(givenTooOften(app), c.message) << c.line.front();
  }
}

TEST(Commands, RepeatableOptionsAreNeverGivenTooOften) {
  CLI::App app;
  const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
  std::vector<std::string> line{"sweep", "--set", "a=1", "--set", "b=2", "--vary", "x=1:2:2",
                                "--vary", "y=1:2:2"};
  // A throw here would fail the test, so the nullopt below is the answer after a successful parse.
  app.parse(std::vector<std::string>(line.rbegin(), line.rend()));
  EXPECT_EQ(givenTooOften(app), std::nullopt);
}

}  // namespace
