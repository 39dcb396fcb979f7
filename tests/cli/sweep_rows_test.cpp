// The sweep's rows as the command line writes them, in this process: the
// sweep command chosen from a parsed line writes to a file the header and
// the row of each design run alone, in the grid's order, whatever the
// threads; with --write-designs, the designs' key values alone.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "model/built_in.h"
#include "study/keys.h"
#include "study/rows.h"
#include "study/simulate.h"
#include "tests/temp_dir_support.h"

namespace {

using namespace vtol::study;

// What the chosen command of line returns, and the text it left at output.
struct Written {
  int status;
  std::string text;
};

Written runLine(CommandLine line, const std::string& output) {
  line.insert(line.end(), {"--quiet", "--output", output});
  CLI::App app;
  const std::vector<std::unique_ptr<Command>> commands = addCommands(app);
  app.parse(std::vector<std::string>(line.rbegin(), line.rend()));
  for (const std::unique_ptr<Command>& command : commands) {
    if (!command->chosen(line)) continue;
    const int status = command->run(line);
    std::ifstream in(output, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return {status, text.str()};
  }
  ADD_FAILURE() << "no command chosen";
  return {-1, ""};
}

// The grid of masses (slowest) and diameters, each design run on its own.
std::string expectedRows(const std::vector<double>& masses, const std::vector<double>& diameters,
                         bool designsOnly) {
  const std::vector<const Key*> keys{findKey("airframe.mass"), findKey("rotors.diameter")};
  std::string out = designsOnly ? designsHeader(keys) : sweepHeader(keys);
  for (const double m : masses) {
    for (const double d : diameters) {
      const double values[] = {m, d};
      if (designsOnly) {
        appendValue(out, *keys[0], m);
        out += ',';
        appendValue(out, *keys[1], d);
        out += '\n';
        continue;
      }
      vtol::Aircraft a = vtol::builtIn;
      keys[0]->set(a, m);
      keys[1]->set(a, d);
      appendSweepRow(out, keys, values, simulate(a));
    }
  }
  return out;
}

TEST(SweepCommandRows, EachDesignRunAloneInTheGridsOrderWhateverTheThreads) {
  const vtol::test::TempDir dir;
  const std::string output = (dir.path() / "sweep.csv").string();
  const std::string expected = expectedRows({20, 25, 30}, {0.4, 0.6}, false);
  for (const char* threads : {"1", "2", "5"}) {
    const Written w = runLine({"sweep", "--vary", "airframe.mass=20:30:3", "--vary",
                               "rotors.diameter=0.4,0.6", "--threads", threads},
                              output);
    EXPECT_EQ(w.status, 0) << threads;
    EXPECT_EQ(w.text, expected) << threads << " threads";
  }
}

TEST(SweepCommandRows, WriteDesignsGivesTheKeyValuesAlone) {
  const vtol::test::TempDir dir;
  const std::string output = (dir.path() / "designs.csv").string();
  const Written w = runLine({"sweep", "--vary", "airframe.mass=20:30:3", "--vary",
                             "rotors.diameter=0.4,0.6", "--write-designs"},
                            output);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.text, expectedRows({20, 25, 30}, {0.4, 0.6}, true));
}

// The designs written are the designs run: fed back with --designs, the
// file gives the rows of the grid.
TEST(SweepCommandRows, DesignsWrittenAndReadBackGiveTheGridsRows) {
  const vtol::test::TempDir dir;
  const std::string designs = (dir.path() / "designs.csv").string();
  const std::string output = (dir.path() / "sweep.csv").string();
  ASSERT_EQ(runLine({"sweep", "--vary", "airframe.mass=20:30:3", "--vary",
                     "rotors.diameter=0.4,0.6", "--write-designs"},
                    designs)
                .status,
            0);
  const Written w = runLine({"sweep", "--designs", designs, "--threads", "3"}, output);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.text, expectedRows({20, 25, 30}, {0.4, 0.6}, false));
}

}  // namespace
