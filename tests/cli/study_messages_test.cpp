// Runs the built vtol-study as a separate process: its messages for bad
// input, and lost output, full disks and file-size limits.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/study_program_support.h"
#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;

// --- Bad input --------------------------------------------------------------

struct BadInput {
  const char* name;
  const char* file;  // the aircraft file's text, or nullptr for none
  std::vector<std::string> args;  // after "run"; {file} and {dir} are replaced
  std::string message;            // after "vtol-study: "; {file} and {dir} replaced
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class Rejects : public Program, public ::testing::WithParamInterface<BadInput> {};

std::string expand(std::string text, const std::string& file, const std::string& dir) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{file}", file}, {"{dir}", dir}}) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  return text;
}

// Exit status 2, one line on standard error, nothing on standard output, and
// no series file, finished or not, left behind.
TEST_P(Rejects, BadInputWithOneLineAndNothingElse) {
  const BadInput& c = GetParam();
  const std::string file = (work_ / "aircraft.toml").string();
  if (c.file != nullptr) writeFile(file, c.file);
  std::vector<std::string> args{"run"};
  for (const std::string& a : c.args) args.push_back(expand(a, file, work_.string()));
  const bool seriesGiven = std::find(c.args.begin(), c.args.end(), "--series") != c.args.end();
  if (!seriesGiven) args.insert(args.end(), {"--series", (work_ / "series.csv").string()});

  const Result r = run(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: " + expand(c.message, file, work_.string()) + "\n");
  std::set<std::string> expected;
  if (c.file != nullptr) expected.insert("aircraft.toml");
  EXPECT_EQ(leftInWork(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Rejects,
    ::testing::Values(
        BadInput{"SyntaxError", "[air\ndensity = 1\n", {"{file}"},
                 "{file}:1:5: TOML syntax error: Error while parsing table header: expected ']', "
                 "saw '\\n'"},
        // The parser quotes what it saw, here the line end itself.
        BadInput{"SyntaxErrorAtALineEnd", "airframe.mass = t\n", {"{file}"},
                 "{file}:1:18: TOML syntax error: Error while parsing boolean: expected 'true', "
                 "saw 't\\x0a'"},
        BadInput{"DuplicateKey", "[airframe]\nmass = 1\nmass = 2\n", {"{file}"},
                 "{file}:3:8: TOML syntax error: Error while parsing key-value pair: cannot "
                 "redefine existing integer 'mass'"},
        BadInput{"UnknownKey", "[airframe]\nmass = 30\nwingarea = 2\n", {"{file}"},
                 "{file}:3:1: unknown key 'airframe.wingarea'; did you mean 'airframe.wing_area'?"},
        BadInput{"KeyOutsideItsTable", "mass = 30\n", {"{file}"},
                 "{file}:1:1: unknown key 'mass'; did you mean 'airframe.mass'?"},
        BadInput{"UnknownKeyWithALineFeed", "[air]\n\"dens\\nity\" = 1\n", {"{file}"},
                 "{file}:2:1: unknown key 'air.dens\\x0aity'; did you mean 'air.density'?"},
        BadInput{"String", "[airframe]\nmass = \"heavy\"\n", {"{file}"},
                 "{file}:2:8: airframe.mass: expected a number, found a string"},
        BadInput{"TableForAKey", "[airframe.mass]\nkg = 3\n", {"{file}"},
                 "{file}:1:1: airframe.mass: expected a number, found a table"},
        BadInput{"ValueForATable", "air = 3\n", {"{file}"},
                 "{file}:1:7: air: expected a table, found an integer"},
        // A float is taken when whole (4.0), as --set and a design file take it.
        BadInput{"FractionForAnInteger", "[rotors]\ncount = 4.5\n", {"{file}"},
                 "{file}:2:9: rotors.count = 4.5: must be an integer"},
        BadInput{"Infinite", "[airframe]\nmass = inf\n", {"{file}"},
                 "{file}:2:8: airframe.mass = inf: is not a finite number"},
        BadInput{"NotANumber", "[forward_thrust]\nc1 = nan\n", {"{file}"},
                 "{file}:2:6: forward_thrust.c1 = nan: is not a finite number"},
        BadInput{"ZeroDensity", "[air]\ndensity = 0.0\n", {"{file}"},
                 "{file}:2:11: air.density = 0: must be greater than 0"},
        BadInput{"NegativeGravity", "[air]\ngravity = -9.81\n", {"{file}"},
                 "{file}:2:11: air.gravity = -9.81: must be greater than 0"},
        BadInput{"ZeroMass", "[airframe]\nmass = 0\n", {"{file}"},
                 "{file}:2:8: airframe.mass = 0: must be greater than 0"},
        BadInput{"NegativeWing", "[airframe]\nwing_area = -1.2\n", {"{file}"},
                 "{file}:2:13: airframe.wing_area = -1.2: must be greater than 0"},
        BadInput{"NoRotors", "[rotors]\ncount = 0\n", {"{file}"},
                 "{file}:2:9: rotors.count = 0: must be an integer from 1 to 2147483647"},
        BadInput{"TooManyRotors", "[rotors]\ncount = 2147483648\n", {"{file}"},
                 "{file}:2:9: rotors.count = 2147483648: must be an integer from 1 to 2147483647"},
        BadInput{"ZeroDiameter", "[rotors]\ndiameter = 0.0\n", {"{file}"},
                 "{file}:2:12: rotors.diameter = 0: must be greater than 0"},
        BadInput{"NegativePowerFactor", "[rotors]\npower_factor = -0.5\n", {"{file}"},
                 "{file}:2:16: rotors.power_factor = -0.5: must be greater than 0"},
        BadInput{"ZeroStep", "[run]\nstep = 0.0\n", {"{file}"},
                 "{file}:2:8: run.step = 0: must be greater than 0"},
        BadInput{"TooManySteps", "[run]\nmax_steps = 10000001\n", {"{file}"},
                 "{file}:2:13: run.max_steps = 10000001: must be an integer from 1 to 10000000"},
        BadInput{"NoSteps", "[run]\nmax_steps = 0\n", {"{file}"},
                 "{file}:2:13: run.max_steps = 0: must be an integer from 1 to 10000000"},
        BadInput{"ZeroSpeedLimit", "[run]\nmax_speed = 0.0\n", {"{file}"},
                 "{file}:2:13: run.max_speed = 0: must be greater than 0"},
        // The first fault of the file is the one named.
        BadInput{"FirstFaultNamed", "[run]\nstep = 0.0\n[air]\ndensity = -1.0\n", {"{file}"},
                 "{file}:2:8: run.step = 0: must be greater than 0"},
        BadInput{"MissingFile", nullptr, {"{dir}/none.toml"},
                 "cannot read {dir}/none.toml: No such file or directory"},
        BadInput{"DirectoryForFile", nullptr, {"{dir}"}, "cannot read {dir}: Is a directory"},
        BadInput{"SetWithoutEquals", nullptr, {"--set", "airframe.mass"},
                 "--set airframe.mass: expected KEY=VALUE"},
        BadInput{"SetUnknownKey", nullptr, {"--set", "airframe.mas=3"},
                 "--set airframe.mas=3: unknown key 'airframe.mas'; did you mean 'airframe.mass'?"},
        BadInput{"SetWord", nullptr, {"--set", "airframe.mass=heavy"},
                 "--set airframe.mass=heavy: 'heavy' is not a number"},
        BadInput{"SetEmpty", nullptr, {"--set", "airframe.mass="},
                 "--set airframe.mass=: '' is not a number"},
        BadInput{"SetTrailingText", nullptr, {"--set", "airframe.mass=25kg"},
                 "--set airframe.mass=25kg: '25kg' is not a number"},
        BadInput{"SetOverflow", nullptr, {"--set", "airframe.mass=1e400"},
                 "--set airframe.mass=1e400: '1e400' overflows a double"},
        BadInput{"SetUnderflow", nullptr, {"--set", "airframe.mass=1e-400"},
                 "--set airframe.mass=1e-400: '1e-400' underflows a double"},
        BadInput{"SetNegativeUnderflow", nullptr, {"--set", "forward_thrust.c1=-0.001e-399"},
                 "--set forward_thrust.c1=-0.001e-399: '-0.001e-399' underflows a double"},
        BadInput{"SetTwoSigns", nullptr, {"--set", "airframe.mass=+-1"},
                 "--set airframe.mass=+-1: '+-1' is not a number"},
        // The key ends at the first '=': the rest is the value.
        BadInput{"SetValueWithAnEquals", nullptr, {"--set", "airframe.mass=2=3"},
                 "--set airframe.mass=2=3: '2=3' is not a number"},
        BadInput{"SetATable", nullptr, {"--set", "rotors=4"},
                 "--set rotors=4: unknown key 'rotors': rotors is a table; did you mean "
                 "'rotors.count', 'rotors.diameter' or 'rotors.power_factor'?"},
        BadInput{"SetANameNearNoKey", nullptr, {"--set", "n_rotors=4"},
                 "--set n_rotors=4: unknown key 'n_rotors'"},
        BadInput{"FileKeyNearNoKey", "[airframe]\nweight = 30\n", {"{file}"},
                 "{file}:2:1: unknown key 'airframe.weight'"},
        // What would reorder or hide the message's text is shown byte by byte.
        BadInput{"SetKeyWithARightToLeftOverride", nullptr, {"--set", "air.dens\xe2\x80\xaeity=1"},
                 "--set air.dens\\xe2\\x80\\xaeity=1: unknown key 'air.dens\\xe2\\x80\\xaeity'"},
        BadInput{"SetValueWithAC1Control", nullptr, {"--set", "airframe.mass=3\xc2\x9b" "2J"},
                 "--set airframe.mass=3\\xc2\\x9b2J: '3\\xc2\\x9b2J' is not a number"},
        BadInput{"SetValueWithAnInvalidByte", nullptr, {"--set", "airframe.mass=3\x9b" "2J"},
                 "--set airframe.mass=3\\x9b2J: '3\\x9b2J' is not a number"},
        BadInput{"SetKeyInUtf8KeptAsIs", nullptr, {"--set", "airframe.m\xc3\xa4ss=3"},
                 "--set airframe.m\xc3\xa4ss=3: unknown key 'airframe.m\xc3\xa4ss'; did you mean "
                 "'airframe.mass'?"},
        BadInput{"SetWithoutTheDot", nullptr, {"--set", "airframe_mass=3"},
                 "--set airframe_mass=3: unknown key 'airframe_mass'; did you mean 'airframe.mass'?"},
        // drag.c0, c1 and c2 are all one edit away: the first in the table wins.
        BadInput{"SetTieGoesToTheFirstKey", nullptr, {"--set", "drag.c3=1"},
                 "--set drag.c3=1: unknown key 'drag.c3'; did you mean 'drag.c0'?"},
        BadInput{"FileUnderflow", "[airframe]\nmass = 1e-400\n", {"{file}"},
                 "{file}:2:8: airframe.mass = 1e-400: underflows a double"},
        BadInput{"FileUnderflowWithUnderscores", "[forward_thrust]\nc1 = -1_0e-400\n", {"{file}"},
                 "{file}:2:6: forward_thrust.c1 = -1_0e-400: underflows a double"},
        // toml++ refuses it itself, pointing past it; the message points at
        // the value, as for 1e-400.
        BadInput{"FileOverflow", "[airframe]\nmass = 1e309\n", {"{file}"},
                 "{file}:2:8: '1e309' overflows a double"},
        BadInput{"FileNegativeOverflow", "[airframe]\nmass = -1e309\n", {"{file}"},
                 "{file}:2:8: '1e309' overflows a double"},
        BadInput{"QuotedTableAndKey", "\"air.density\" = 1.5\n", {"{file}"},
                 "{file}:1:1: key 'air.density' must be written as 'density' in table [air]"},
        BadInput{"IntegerEchoedInItsDigits", "[rotors]\ncount = 9223372036854775807\n", {"{file}"},
                 "{file}:2:9: rotors.count = 9223372036854775807: must be an integer from 1 to "
                 "2147483647"},
        BadInput{"UnknownKeyWithADel", "[air]\n\"dens\\u007Fity\" = 1\n", {"{file}"},
                 "{file}:2:1: unknown key 'air.dens\\x7fity'; did you mean 'air.density'?"},
        BadInput{"FirstOfTwoFaultsOnALine", "airframe = { mass = 0, wing_area = 0 }\n", {"{file}"},
                 "{file}:1:21: airframe.mass = 0: must be greater than 0"},
        BadInput{"EndlessFile", nullptr, {"/dev/zero"}, "cannot read /dev/zero: larger than 1 MiB"},
        BadInput{"EmptyAircraftPath", nullptr, {""}, "an empty path for the aircraft file"},
        BadInput{"EmptySeriesPath", nullptr, {"--series", ""}, "an empty path for --series"},
        BadInput{"SetInfinite", nullptr, {"--set", "airframe.mass=inf"},
                 "--set airframe.mass=inf: airframe.mass is not a finite number"},
        BadInput{"SetFraction", nullptr, {"--set", "rotors.count=2.5"},
                 "--set rotors.count=2.5: rotors.count must be an integer"},
        BadInput{"SetOutOfRange", nullptr, {"--set", "run.step=-0.05"},
                 "--set run.step=-0.05: run.step must be greater than 0"},
        // --set is read after a good file, and its fault is named.
        BadInput{"SetAfterFile", "[airframe]\nmass = 30\n", {"{file}", "--set", "air.gravity=0"},
                 "--set air.gravity=0: air.gravity must be greater than 0"},
        BadInput{"SeriesInMissingDirectory", nullptr, {"--series", "{dir}/none/series.csv"},
                 "cannot write {dir}/none/series.csv: No such file or directory"},
        BadInput{"SeriesIsADirectory", nullptr, {"--series", "{dir}"},
                 "cannot write {dir}: Is a directory"},
        BadInput{"SeriesAndJsonOnStdout", nullptr, {"--series", "-", "--json"},
                 "--series - and --json would both write to standard output"}),
    [](const auto& p) { return std::string(p.param.name); });

// A file the program may not read. Root reads any file, so there is nothing
// to check as root.
TEST_F(Program, RejectsAnUnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may read any file";
  const std::string file = (work_ / "aircraft.toml").string();
  writeFile(file, "[airframe]\nmass = 30\n");
  fs::permissions(file, fs::perms::none);
  const Result r = run({"run", file});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: cannot read " + file + ": Permission denied\n");
}

// --- Lost output ----------------------------------------------------------------

struct LostCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostOutput : public Program, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostOutput, IsAFailureToWrite) {
  const Result r = run(GetParam().args, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vtol-study: write error: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(
    FullDisk, LostOutput,
    ::testing::Values(LostCase{"Defaults", {"defaults"}}, LostCase{"Summary", {"run"}},
                      LostCase{"Help", {"run", "--help"}},
                      LostCase{"Json", {"run", "--json"}},
                      LostCase{"Series", {"run", "--series", "-"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Output that grows past a file-size limit raises SIGXFSZ, at its default
// as a shell leaves it: the program must report the failed write instead of
// dying of the signal, and leave no temporary file.
struct FileSizeCase {
  const char* name;
  std::vector<std::string> args;  // {series} is a file in work/
  std::string message;            // after "vtol-study: "
};

void PrintTo(const FileSizeCase& c, std::ostream* os) { *os << c.name; }

class FileTooLarge : public Program, public ::testing::WithParamInterface<FileSizeCase> {};

TEST_P(FileTooLarge, IsAFailureToWrite) {
  const FileSizeCase& c = GetParam();
  const std::string series = (work_ / "series.csv").string();
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "{series}" ? series : a);
  vtol::test::ChildSetup setup;
  setup.limits.push_back({RLIMIT_FSIZE, 4096});
  const Result r = runWith(args, setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vtol-study: " + expand(c.message, series, work_.string()) + "\n");
  EXPECT_EQ(leftInWork(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Limit, FileTooLarge,
    ::testing::Values(FileSizeCase{"SeriesFile", {"run", "--series", "{series}"},
                                   "cannot write {file}: File too large"},
                      FileSizeCase{"SeriesOnStandardOutput", {"run", "--series", "-"},
                                   "write error: File too large"}),
    [](const auto& p) { return std::string(p.param.name); });

// A run that never ends on its own stops at the first write that fails,
// instead of computing its ten million steps first. The work is bounded by
// the child's own CPU time, which a loaded machine does not stretch: the ten
// million steps take 1.8 s of it in a Release build (time(1) of the run
// without --series), and more in any other; the first rows take a few
// milliseconds.
TEST_F(Program, SeriesToAFullDiskStopsAtTheFirstFailedWrite) {
  const pid_t pid = start({"run", "--set", "lift.c0=0", "--set", "lift.c1=0", "--set",
                           "run.max_speed=1e300", "--set", "run.max_steps=10000000", "--series",
                           "-"},
                          "/dev/full");
  ASSERT_GT(pid, 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(root_ / "stderr"), "vtol-study: write error: No space left on device\n");
  EXPECT_LT(vtol::test::cpuSeconds(usage), 0.5) << "seconds of CPU time";
}

// An aircraft file is read up to 1 MiB: one byte more is refused before
// it is parsed.
TEST_F(Program, AircraftFileOfAtMostOneMebibyte) {
  const fs::path file = work_ / "aircraft.toml";
  const std::string head = "[airframe]\nmass = 30\n";
  std::string text = head + std::string((std::size_t{1} << 20) - head.size() - 1, '#') + "\n";
  writeFile(file, text);
  EXPECT_NE(output({"run", file.string()}), "");
  writeFile(file, text + "\n");
  const Result r = run({"run", file.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vtol-study: cannot read " + file.string() + ": larger than 1 MiB\n");
}

// A word that is no subcommand is named, with the ones there are.
TEST_F(Program, NamesAnUnknownSubcommand) {
  const Result r = run({"bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: unknown subcommand 'bogus'; expected defaults, run, sweep, optimize, front, "
            "stats, sensitivity or report\n");
}

// An option of one value given more than once is named, with what it was
// given, in every command, whatever its place among the other arguments.
TEST_F(Program, NamesAnOptionOfOneValueGivenTwice) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"sweep", "--threads", "2", "--threads", "3", "--vary", "airframe.mass=20,30"},
       "--threads is given twice (2 and 3): give it once"},
      {{"sweep", "--vary", "airframe.mass=20:30", "--sample", "sobol:4", "--sample", "lhs:4",
        "--sample", "random:4"},
       "--sample is given 3 times (sobol:4, lhs:4 and random:4): give it once"},
      {{"run", "--series", "a.csv", "--series", "b.csv"}, "--series is given twice (a.csv and b.csv): give it once"},
      {{"optimize", "--minimize", "time", "--vary", "airframe.mass=20:30", "--minimize", "transition_energy"},
       "--minimize is given twice (time and transition_energy): give it once"},
      {{"sensitivity", "--samples", "8", "--samples", "16", "--vary", "airframe.mass=20:30"},
       "--samples is given twice (8 and 16): give it once"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vtol-study: " + c.says + "\n");
  }
  // Flags may repeat, and options that may repeat still do.
  EXPECT_EQ(run({"run", "--json", "--json"}).status, 0);
  EXPECT_EQ(run({"run", "--set", "airframe.mass=30", "--set", "airframe.mass=31"}).status, 0);
}

}  // namespace
