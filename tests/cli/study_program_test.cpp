// Runs the built vtol-study as a separate process: defaults, run, its JSON
// and series, and what it does with bad input and lost output.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/simulate.h"
#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using vtol::test::readFile;
using vtol::test::spawnProgram;
using vtol::test::splitLines;
using vtol::test::expectSameText;
using vtol::test::bits;
using vtol::test::operator+;

namespace fs = std::filesystem;
using vtol::study::RunResult;
using vtol::study::SeriesRow;

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using vtol::test::Result;

// Each test has a directory of its own, removed with everything in it. Input
// files and series go to work/; the program's own streams are kept apart, so
// that work/ shows exactly what a run left behind.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vtol-study-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Starts vtol-study; stdout goes to stdoutPath, or to a file run() reads
  // back. The signals that end a program are at their defaults and unblocked,
  // whatever the test runner has done to them.
  pid_t start(const std::vector<std::string>& args, const char* stdoutPath = nullptr) {
    const std::string outPath = (root_ / "stdout").string();
    return spawnProgram(VTOL_STUDY, args, stdoutPath != nullptr ? stdoutPath : outPath,
                        (root_ / "stderr").string());
  }

  // Whether a temporary output file in work_ holds rows yet: the run is past
  // making it and arranging its removal on a signal.
  bool temporaryFileHasRows() const {
    for (const auto& e : fs::directory_iterator(work_)) {
      std::error_code ignored;
      if (e.path().filename().string().rfind(".vtol-study.", 0) == 0 &&
          fs::file_size(e.path(), ignored) > 0 && !ignored) {
        return true;
      }
    }
    return false;
  }

  // Runs vtol-study; stdout goes to stdoutPath, or to a file that is read back.
  Result run(const std::vector<std::string>& args, const char* stdoutPath = nullptr) {
    return vtol::test::resultOf(start(args, stdoutPath),
                                stdoutPath == nullptr ? root_ / "stdout" : fs::path(),
                                root_ / "stderr");
  }

  // As start and run, with the child set up as given.
  pid_t startWith(const std::vector<std::string>& args, const vtol::test::ChildSetup& setup) {
    std::string program = VTOL_STUDY;
    // Another user may not reach the build folder (one in a home folder of
    // mode 700), so it runs a copy in the test's own folder.
    if (setup.user) {
      const fs::path copy = root_ / "vtol-study";
      if (!fs::exists(copy)) fs::copy_file(VTOL_STUDY, copy);
      program = copy.string();
    }
    return vtol::test::spawnProgramWith(program, args, (root_ / "stdout").string(),
                                        (root_ / "stderr").string(), setup);
  }
  Result runWith(const std::vector<std::string>& args, const vtol::test::ChildSetup& setup) {
    return vtol::test::resultOf(startWith(args, setup), root_ / "stdout", root_ / "stderr");
  }

  // A run that must succeed without a word on standard error.
  std::string output(const std::vector<std::string>& args) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // The path with {stdout} replaced by the file standard output goes to.
  std::string expandStdout(const std::string& path) const {
    return path == "{stdout}" ? (root_ / "stdout").string() : path;
  }

  std::set<std::string> leftInWork() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
  fs::path work_;
};

// --- defaults ---------------------------------------------------------------

// The printed defaults, fed back, are the built-in aircraft in every output.
TEST_F(Program, DefaultsFedBackGiveTheBuiltInRunExactly) {
  const std::string file = (work_ / "defaults.toml").string();
  writeFile(file, output({"defaults"}));
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--json"}, {"--series", "-"}}) {
    SCOPED_TRACE(mode.empty() ? "summary" : mode[0]);
    std::vector<std::string> fromFile{"run", file};
    fromFile.insert(fromFile.end(), mode.begin(), mode.end());
    std::vector<std::string> builtIn{"run"};
    builtIn.insert(builtIn.end(), mode.begin(), mode.end());
    expectSameText(output(fromFile), output(builtIn));
  }
}

// Every key of the table, once, in the file that documents them.
TEST_F(Program, DefaultsGiveEveryKeyWithItsUnit) {
  const std::string text = output({"defaults"});
  std::string table;
  std::set<std::string> seen;
  for (const std::string& line : splitLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      table = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::string name = table + "." + line.substr(0, line.find(' '));
    const vtol::study::Key* key = vtol::study::findKey(name);
    ASSERT_NE(key, nullptr) << line;
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    if (!key->unit.empty()) {
      EXPECT_NE(line.find("# " + std::string(key->unit) + ", "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(seen.size(), vtol::study::keys().size());
  // What the power factor means against momentum theory and a real rotor.
  EXPECT_NE(text.find("0.7071"), std::string::npos);
  EXPECT_NE(text.find("figure of merit FM"), std::string::npos);
}

// --- run ----------------------------------------------------------------------

// The readable summary, whole, for each way a run ends.
struct SummaryCase {
  const char* name;
  std::vector<std::string> settings;
  std::string text;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class Summary : public Program, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(Summary, GivesEveryLineOfTheRun) {
  const SummaryCase& c = GetParam();
  std::vector<std::string> args{"run"};
  for (const std::string& s : c.settings) args.insert(args.end(), {"--set", s});
  expectSameText(output(args), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Summary,
    ::testing::Values(
        SummaryCase{"Transition", {},
                    "outcome           transition\n"
                    "steps             320, ending at 16.000000 s\n"
                    "transition time   15.974213 s\n"
                    "speed             19.535426 m/s\n"
                    "distance          191.022730 m\n"
                    "rotor energy      19762.020801 J\n"
                    "rotors first idle 15.931385 s\n"
                    "peak rotor power  2073.565222 W\n"
                    "angle of attack   -4.239888 to 2.796448 deg\n"
                    "peak acceleration 1.932721 m/s^2\n"},
        // The ends of the speed and step limits are those of vtol-transition's
        // step lines at t 15.90 and 4.95. The rotors idle inside the last
        // step, which the speed limit ends.
        SummaryCase{"SpeedLimit", {"run.max_speed=19.52"},
                    "outcome           speed_limit\n"
                    "steps             319, ending at 15.950000 s\n"
                    "transition time   none\n"
                    "speed at the end  19.521599 m/s\n"
                    "distance          190.549889 m\n"
                    "rotor energy      19762.020801 J\n"
                    "rotors first idle 15.931385 s\n"
                    "peak rotor power  2073.565222 W\n"
                    "angle of attack   -4.239888 to 2.772236 deg\n"
                    "peak acceleration 1.932721 m/s^2\n"},
        SummaryCase{"StepLimit", {"run.max_steps=100"},
                    "outcome           step_limit\n"
                    "steps             100, ending at 5.000000 s\n"
                    "transition time   none\n"
                    "speed at the end  9.064386 m/s\n"
                    "distance          23.373552 m\n"
                    "rotor energy      10048.717234 J\n"
                    "rotors first idle never\n"
                    "peak rotor power  2073.565222 W\n"
                    "angle of attack   -4.239888 to -2.961401 deg\n"
                    "peak acceleration 1.932721 m/s^2\n"},
        SummaryCase{"Diverged", {"forward_thrust.horizontal=1e300"},
                    "outcome           diverged\n"
                    "steps             1, ending at 0.050000 s\n"
                    "transition time   none\n"
                    "speed at the end  nan m/s\n"
                    "distance          nan m\n"
                    "rotor energy      nan J\n"
                    "rotors first idle never\n"
                    "peak rotor power  2073.565222 W\n"
                    "angle of attack   -4.239888 to -4.239888 deg\n"
                    "peak acceleration 3.989053e+298 m/s^2\n"},
        SummaryCase{"DivergedPower", {"rotors.power_factor=1e308", "airframe.wing_area=1e6"},
                    "outcome           diverged\n"
                    "steps             1, ending at 0.050000 s\n"
                    "transition time   none\n"
                    "speed at the end  -0.118743 m/s\n"
                    "distance          0.002000 m\n"
                    "rotor energy      nan J\n"
                    "rotors first idle never\n"
                    "peak rotor power  inf W\n"
                    "angle of attack   -4.242477 to -4.239888 deg\n"
                    "peak acceleration 1.932721 m/s^2\n"},
        // A value of 1e15 or more in six decimals of an exponent form, not
        // its 299 digits.
        SummaryCase{"HugePower", {"forward_thrust.c0=1e200"},
                    "outcome           diverged\n"
                    "steps             1, ending at 0.050000 s\n"
                    "transition time   none\n"
                    "speed at the end  nan m/s\n"
                    "distance          nan m\n"
                    "rotor energy      nan J\n"
                    "rotors first idle never\n"
                    "peak rotor power  1.066051e+298 W\n"
                    "angle of attack   -4.239888 to -4.239888 deg\n"
                    "peak acceleration 2.192405e+196 m/s^2\n"},
        SummaryCase{"Reversed", {"forward_thrust.horizontal=-300"},
                    "outcome           reversed\n"
                    "steps             1, ending at 0.050000 s\n"
                    "transition time   none\n"
                    "speed at the end  -0.561509 m/s\n"
                    "distance          -0.014038 m\n"
                    "rotor energy      103.688970 J\n"
                    "rotors first idle never\n"
                    "peak rotor power  2073.863030 W\n"
                    "angle of attack   -4.249865 to -4.239888 deg\n"
                    "peak acceleration -11.229508 m/s^2\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Each JSON number is the run's double, and a value that is not finite null.
struct JsonCase {
  const char* name;
  std::string file;  // "" for none
  std::vector<std::string> settings;
  bool fileLast = false;  // the file given after the --set arguments
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class Json : public Program, public ::testing::WithParamInterface<JsonCase> {};

void expectNumber(const nlohmann::json& j, double expected, const std::string& what) {
  if (!std::isfinite(expected)) {
    EXPECT_TRUE(j.is_null()) << what << ": " << j;
    return;
  }
  ASSERT_TRUE(j.is_number()) << what << ": " << j;
  EXPECT_EQ(bits(j.get<double>()), bits(expected)) << what << ": " << j << " instead of "
                                                   << expected;
}

TEST_P(Json, CarriesTheRunsDoubles) {
  const JsonCase& c = GetParam();
  std::vector<std::string> args{"run"};
  vtol::Aircraft a = vtol::builtIn;
  if (!c.file.empty()) {
    const std::string path = (work_ / "aircraft.toml").string();
    writeFile(path, c.file);
    if (!c.fileLast) args.push_back(path);
    a = vtol::study::parseAircraft(c.file, path, a);
  }
  for (const std::string& s : c.settings) {
    args.insert(args.end(), {"--set", s});
    vtol::study::applySetting(s, a);
  }
  if (c.fileLast) args.push_back((work_ / "aircraft.toml").string());
  args.push_back("--json");
  const RunResult r = vtol::study::simulate(a);
  const nlohmann::json j = nlohmann::json::parse(output(args));

  std::vector<std::string> fields;
  for (const auto& [k, v] : j.items()) fields.push_back(k);
  EXPECT_EQ(fields, (std::vector<std::string>{"acceleration_max", "aircraft", "alpha_max",
                                              "alpha_min", "distance", "energy", "outcome",
                                              "peak_power", "rotors_idle_time", "speed", "steps",
                                              "time", "transition"}));
  EXPECT_EQ(j.at("outcome"), std::string(name(r.outcome)));
  EXPECT_EQ(j.at("steps"), r.steps);
  expectNumber(j.at("time"), r.end.time, "time");
  expectNumber(j.at("speed"), r.end.speed, "speed");
  expectNumber(j.at("distance"), r.end.distance, "distance");
  expectNumber(j.at("energy"), r.end.energy, "energy");
  expectNumber(j.at("peak_power"), r.peakPower, "peak_power");
  expectNumber(j.at("alpha_max"), r.alphaMax, "alpha_max");
  expectNumber(j.at("alpha_min"), r.alphaMin, "alpha_min");
  expectNumber(j.at("acceleration_max"), r.accelerationMax, "acceleration_max");
  if (r.rotorsIdleTime) {
    expectNumber(j.at("rotors_idle_time"), *r.rotorsIdleTime, "rotors_idle_time");
  } else {
    EXPECT_TRUE(j.at("rotors_idle_time").is_null());
  }
  if (r.transition) {
    const nlohmann::json& t = j.at("transition");
    ASSERT_EQ(t.size(), 4u) << t;
    expectNumber(t.at("time"), r.transition->time, "transition.time");
    expectNumber(t.at("speed"), r.transition->speed, "transition.speed");
    expectNumber(t.at("distance"), r.transition->distance, "transition.distance");
    expectNumber(t.at("energy"), r.transition->energy, "transition.energy");
  } else {
    EXPECT_TRUE(j.at("transition").is_null());
  }
  std::size_t count = 0;
  for (const auto& [table, entries] : j.at("aircraft").items()) {
    for (const auto& [key, value] : entries.items()) {
      const vtol::study::Key* k = vtol::study::findKey(table + "." + key);
      ASSERT_NE(k, nullptr) << table << "." << key;
      EXPECT_EQ(value.is_number_integer(), k->integer) << k->fullName() << ": " << value;
      expectNumber(value, k->get(a), k->fullName());
      ++count;
    }
  }
  EXPECT_EQ(count, vtol::study::keys().size());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Json,
    ::testing::Values(
        JsonCase{"BuiltIn", "", {}},
        // --set overrides the file, and the last --set of a key wins.
        JsonCase{"SettingsOverTheFile",
                 "[airframe]\nmass = 30\nwing_area = 1.5\n",
                 {"airframe.mass=40", "airframe.mass=27.5"}},
        // --set takes one argument: the file after it is still the file.
        JsonCase{"FileAfterASetting", "[airframe]\nwing_area = 1.5\n", {"airframe.mass=30"}, true},
        JsonCase{"NoTransition", "", {"run.max_steps=100"}},
        JsonCase{"RotorsIdleAtRest", "", {"schedule.a0=0.5", "forward_thrust.c0=600"}},
        JsonCase{"Diverged", "", {"forward_thrust.horizontal=1e300"}},
        JsonCase{"DivergedPower", "", {"rotors.power_factor=1e308", "airframe.wing_area=1e6"}},
        // Rotors idle at rest, then pushed backwards by a nose-up attitude.
        JsonCase{"Reversed", "", {"schedule.a0=2"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The series: the header, then the rest row and one row per step, each field
// the shortest text of the run's double and empty where it is not finite.
struct SeriesCase {
  const char* name;
  std::vector<std::string> settings;
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class Series : public Program, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(Series, HoldsEveryRowOfTheRun) {
  const SeriesCase& c = GetParam();
  vtol::Aircraft a = vtol::builtIn;
  std::vector<std::string> args{"run"};
  for (const std::string& s : c.settings) {
    args.insert(args.end(), {"--set", s});
    vtol::study::applySetting(s, a);
  }
  std::vector<SeriesRow> rows;
  vtol::study::simulate(a, [&](const SeriesRow& row) { rows.push_back(row); });

  const std::string path = (work_ / "series.csv").string();
  std::vector<std::string> toFile = args;
  toFile.insert(toFile.end(), {"--series", path});
  const std::string summary = output(toFile);
  EXPECT_EQ(summary.rfind("outcome ", 0), 0u) << summary;
  const std::string csv = readFile(path);
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
  std::vector<std::string> toStdout = args;
  toStdout.insert(toStdout.end(), {"--series", "-"});
  expectSameText(output(toStdout), csv);

  const std::vector<std::string> lines = splitLines(csv);
  ASSERT_EQ(lines.size(), rows.size() + 1);
  EXPECT_EQ(lines[0],
            "t(s),v(m/s),x(m),w(J),acceleration(m/s^2),alpha(deg),lift(N),drag(N),thrust(N),"
            "power(W)");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SeriesRow& row = rows[i];
    const double expected[10] = {row.state.time,  row.state.speed, row.state.distance,
                                 row.state.energy, row.model.acc,  vtol::degrees(row.model.alphaj),
                                 row.model.lift,  row.model.drag,  row.model.thrust,
                                 row.model.power};
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(lines[i + 1]);
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (lines[i + 1].back() == ',') fields.emplace_back();
    ASSERT_EQ(fields.size(), 10u) << "row " << i << ": " << lines[i + 1];
    for (int k = 0; k < 10; ++k) {
      const std::string& f = fields[static_cast<std::size_t>(k)];
      if (!std::isfinite(expected[k])) {
        EXPECT_EQ(f, "") << "row " << i << " field " << k;
        continue;
      }
      char* end = nullptr;
      const double v = std::strtod(f.c_str(), &end);
      ASSERT_TRUE(!f.empty() && *end == '\0') << "row " << i << " field " << k << ": " << f;
      ASSERT_EQ(bits(v), bits(expected[k])) << "row " << i << " field " << k << ": " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Series,
                         ::testing::Values(SeriesCase{"BuiltIn", {}},
                                           SeriesCase{"Diverged",
                                                      {"forward_thrust.horizontal=1e300"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// An integer key takes a whole value written as a float on every path: a
// file, --set, and both at once give the run of the integer.
TEST_F(Program, IntegerKeysTakeAWholeFloatFromAFileAndFromSet) {
  const fs::path whole = work_ / "whole.toml";
  const fs::path asFloat = work_ / "float.toml";
  writeFile(whole, "[rotors]\ncount = 6\n[run]\nmax_steps = 300\n");
  writeFile(asFloat, "[rotors]\ncount = 6.0\n[run]\nmax_steps = 3e2\n");
  const std::string expected = output({"run", "--json", whole.string()});
  ASSERT_NE(expected.find("\"count\": 6,"), std::string::npos) << expected;
  ASSERT_NE(expected.find("\"step_limit\""), std::string::npos) << expected;
  EXPECT_EQ(output({"run", "--json", asFloat.string()}), expected);
  EXPECT_EQ(output({"run", "--json", "--set", "rotors.count=6.0", "--set", "run.max_steps=3.0e2"}),
            expected);
}

// A series replaces a file already there, whole.
TEST_F(Program, SeriesReplacesAnOlderFile) {
  const std::string path = (work_ / "series.csv").string();
  writeFile(path, std::string(100000, 'x'));
  output({"run", "--set", "run.max_steps=3", "--series", path});
  EXPECT_EQ(splitLines(readFile(path)).size(), 5u);
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
}

// A series given as a symbolic link, or as a file of its own mode, goes into
// the file, which keeps its mode, and the link stays a link.
struct SeriesTargetCase {
  const char* name;
  const char* given;   // the path given to --series, in work/
  const char* target;  // the file it names, in work/
  const char* link;    // what `given` links to, or nullptr when it is the file
};

void PrintTo(const SeriesTargetCase& c, std::ostream* os) { *os << c.name; }

class SeriesTarget : public Program, public ::testing::WithParamInterface<SeriesTargetCase> {};

TEST_P(SeriesTarget, IsWrittenAndKeepsItsModeAndLink) {
  const SeriesTargetCase& c = GetParam();
  const fs::path target = work_ / c.target;
  fs::create_directories(target.parent_path());
  writeFile(target, "an older series\n");
  // A mode that no usual umask gives a new file.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::permissions(target, mode);
  const fs::path given = work_ / c.given;
  if (c.link != nullptr) fs::create_symlink(c.link, given);

  output({"run", "--set", "run.max_steps=3", "--series", given.string()});
  const std::string series = output({"run", "--set", "run.max_steps=3", "--series", "-"});
  EXPECT_EQ(readFile(target), series);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, mode);
  if (c.link != nullptr) {
    ASSERT_TRUE(fs::is_symlink(given)) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(given), c.link);
  }
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(work_)) {
    files.insert(e.path().lexically_relative(work_).string());
  }
  std::set<std::string> expected{c.given, c.target};
  if (fs::path(c.target).has_parent_path()) expected.insert(fs::path(c.target).parent_path());
  EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SeriesTarget,
    ::testing::Values(SeriesTargetCase{"FileOfItsOwnMode", "series.csv", "series.csv", nullptr},
                      SeriesTargetCase{"LinkToAFile", "link.csv", "series.csv", "series.csv"},
                      SeriesTargetCase{"LinkIntoAnotherDirectory", "link.csv", "sub/series.csv",
                                       "sub/series.csv"}),
    [](const auto& p) { return std::string(p.param.name); });

// A chain of links to a file that does not exist yet makes that file, and
// the links stay links.
TEST_F(Program, SeriesThroughLinksToNoFileYetMakesTheFile) {
  fs::create_directories(work_ / "sub");
  const fs::path given = work_ / "link.csv";
  fs::create_symlink("middle.csv", given);
  fs::create_symlink("sub/series.csv", work_ / "middle.csv");
  output({"run", "--set", "run.max_steps=3", "--series", given.string()});
  ASSERT_TRUE(fs::is_symlink(given)) << "the first link was replaced";
  ASSERT_TRUE(fs::is_symlink(work_ / "middle.csv")) << "the second link was replaced";
  EXPECT_EQ(readFile(work_ / "sub" / "series.csv"),
            output({"run", "--set", "run.max_steps=3", "--series", "-"}));
}

// Any path that leads to standard output is "-": only the series is
// written there, and with --json it is refused, instead of the summary or
// the JSON landing among the rows. {stdout} is the file standard output was
// redirected to, by its own name.
class SeriesToStandardOutput : public Program, public ::testing::WithParamInterface<const char*> {};

TEST_P(SeriesToStandardOutput, CountsAsDash) {
  const std::string path = expandStdout(GetParam());
  const std::vector<std::string> run3{"run", "--set", "run.max_steps=3"};
  const std::string series = output(run3 + std::vector<std::string>{"--series", "-"});
  EXPECT_EQ(output(run3 + std::vector<std::string>{"--series", path}), series);
  const Result r = run(run3 + std::vector<std::string>{"--series", path, "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: --series - and --json would both write to standard output\n");
  EXPECT_EQ(leftInWork(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, SeriesToStandardOutput,
                         ::testing::Values("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                           "{stdout}"),
                         [](const auto& p) {
                           std::string name;
                           for (const char* c = p.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A regular file reached through /proc or a descriptor is replaced whole,
// as by its own name: no tail of the old, longer file is left after the
// series.
struct OverAFileCase {
  const char* name;
  std::string path;  // {dir}: the work directory; {root}: /proc/self/root
  bool onDescriptor3;  // the file also open for writing at descriptor 3
};

void PrintTo(const OverAFileCase& c, std::ostream* os) { *os << c.name; }

class SeriesOverAFile : public Program, public ::testing::WithParamInterface<OverAFileCase> {};

TEST_P(SeriesOverAFile, ReplacesItWhole) {
  const OverAFileCase& c = GetParam();
  const fs::path file = work_ / "p.csv";
  std::string old;
  for (int i = 1; i <= 100000; ++i) old += std::to_string(i) + "\n";
  writeFile(file, old);
  std::string path = c.path;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"{dir}", work_.string()}, {"{root}", "/proc/self/root"}}) {
    if (const std::size_t at = path.find(from); at != std::string::npos) path.replace(at, from.size(), to);
  }
  vtol::test::ChildSetup setup;
  if (c.onDescriptor3) setup.files.push_back({3, file.string(), O_WRONLY | O_APPEND});
  const Result r = runWith({"run", "--series", path}, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  expectSameText(readFile(file), output({"run", "--series", "-"}));
  EXPECT_EQ(leftInWork(), std::set<std::string>{"p.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SeriesOverAFile,
    ::testing::Values(OverAFileCase{"ThroughProc", "{root}{dir}/p.csv", false},
                      OverAFileCase{"ThroughADescriptor", "/dev/fd/3", true},
                      OverAFileCase{"ThroughProcSelfFd", "/proc/self/fd/3", true}),
    [](const auto& p) { return std::string(p.param.name); });

// A file the program has open only for reading is its input: refused
// before anything is written, and left as it was.
struct InputCase {
  const char* name;
  const char* path;
  int fd;  // where the file is open for reading
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class SeriesOverAnInput : public Program, public ::testing::WithParamInterface<InputCase> {};

TEST_P(SeriesOverAnInput, IsRefused) {
  const InputCase& c = GetParam();
  const fs::path file = work_ / "input.txt";
  writeFile(file, "what the caller feeds in\n");
  vtol::test::ChildSetup setup;
  if (c.fd == 0) {
    setup.in = file.string();
  } else {
    setup.files.push_back({c.fd, file.string(), O_RDONLY});
  }
  const Result r = runWith({"run", "--series", c.path}, setup);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: cannot write " + std::string(c.path) +
                       ": it is open for reading as input\n");
  EXPECT_EQ(readFile(file), "what the caller feeds in\n");
  EXPECT_EQ(leftInWork(), std::set<std::string>{"input.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SeriesOverAnInput,
    ::testing::Values(InputCase{"DevStdin", "/dev/stdin", 0}, InputCase{"DevFd3", "/dev/fd/3", 3},
                      InputCase{"ProcSelfFd0", "/proc/self/fd/0", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A new series file gets the mode the umask leaves of 666.
TEST_F(Program, NewSeriesFileTakesTheUmask) {
  vtol::test::ChildSetup setup;
  setup.mask = 077;
  const fs::path file = work_ / "series.csv";
  const Result r = runWith({"run", "--set", "run.max_steps=3", "--series", file.string()}, setup);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A file the user may not write is not replaced, though its directory may
// be written. Root may write anything, so the run is made as nobody.
TEST_F(Program, RefusesAFileTheUserMayNotWrite) {
  const auto user = vtol::test::unprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user nobody, to run as someone checked";
  fs::permissions(root_, fs::perms::all);
  fs::permissions(work_, fs::perms::all);
  if (!vtol::test::reachableBy(*user, work_.string())) {
    GTEST_SKIP() << "nobody cannot reach " << work_.string()
                 << ": a folder above it is closed to other users; give TMPDIR one that is not";
  }
  const fs::path file = work_ / "series.csv";
  writeFile(file, "kept\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  vtol::test::ChildSetup setup;
  setup.user = user;
  const Result r = runWith({"run", "--series", file.string()}, setup);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vtol-study: cannot write " + file.string() + ": Permission denied\n");
  EXPECT_EQ(readFile(file), "kept\n");
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
}

// A file replaced keeps its owner and group, which root may give it back:
// another user's file stays theirs, not root's.
TEST_F(Program, SeriesReplacingAnotherUsersFileKeepsItsOwnerAndGroup) {
  const auto user = vtol::test::unprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user nobody, to give the file to someone else";
  const fs::path file = work_ / "series.csv";
  writeFile(file, "theirs\n");
  ASSERT_EQ(chown(file.c_str(), user->first, user->second), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  output({"run", "--set", "run.max_steps=3", "--series", file.string()});
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user->first);
  EXPECT_EQ(info.st_gid, user->second);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(file), output({"run", "--set", "run.max_steps=3", "--series", "-"}));
}

// A file with another name elsewhere is refused rather than parted from it,
// through any path to it; both names keep the old contents.
struct HardLinkCase {
  const char* name;
  std::vector<std::string> args;  // {file} is the file given, which has a second link
  friend std::ostream& operator<<(std::ostream& o, const HardLinkCase& c) { return o << c.name; }
};

class HardLinkedOutput : public Program, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinkedOutput, IsRefusedAndKeptUnderBothNames) {
  const fs::path file = work_ / "out.csv";
  const fs::path other = work_ / "other.csv";
  const fs::path symlink = work_ / "link.csv";
  writeFile(file, "kept\n");
  fs::create_hard_link(file, other);
  fs::create_symlink("out.csv", symlink);
  for (const fs::path& given : {file, symlink}) {
    SCOPED_TRACE(given.string());
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(a == "{file}" ? given.string() : a);
    const Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vtol-study: cannot write " + given.string() +
                         ": it has 2 hard links, which replacing it would break\n");
    EXPECT_EQ(readFile(file), "kept\n");
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_EQ(leftInWork(), (std::set<std::string>{"out.csv", "other.csv", "link.csv"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, HardLinkedOutput,
    ::testing::Values(HardLinkCase{"series", {"run", "--series", "{file}"}},
                      HardLinkCase{"sweep", {"sweep", "--vary", "airframe.mass=20,30", "--output", "{file}"}},
                      HardLinkCase{"write_designs",
                                   {"sweep", "--vary", "airframe.mass=20,30", "--write-designs",
                                    "--output", "{file}"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct OverwriteCase {
  const char* name;
  std::vector<std::string> args;  // {file} is the aircraft file, {link} a link to it
  friend std::ostream& operator<<(std::ostream& o, const OverwriteCase& c) { return o << c.name; }
};

class AircraftFileAsOutput : public Program, public ::testing::WithParamInterface<OverwriteCase> {};

// The aircraft file is read and closed before any output opens, so an output
// that names it, by any path, would replace it: refused, the file kept.
TEST_P(AircraftFileAsOutput, IsRefusedAndKept) {
  const fs::path file = work_ / "ac.toml";
  writeFile(file, "[airframe]\nmass = 30\n");
  fs::create_symlink(file, work_ / "link.toml");
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    args.push_back(a == "{file}" ? file.string() : a == "{link}" ? (work_ / "link.toml").string() : a);
  }
  const Result r = run(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(": it is the aircraft file, read as input\n"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(file), "[airframe]\nmass = 30\n");
  EXPECT_EQ(leftInWork(), (std::set<std::string>{"ac.toml", "link.toml"}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AircraftFileAsOutput,
    ::testing::Values(
        OverwriteCase{"RunSeries", {"run", "{file}", "--series", "{file}"}},
        OverwriteCase{"RunSeriesThroughALink", {"run", "{link}", "--series", "{file}"}},
        OverwriteCase{"SweepOutput", {"sweep", "{file}", "--vary", "airframe.mass=20,30", "--output", "{link}"}},
        OverwriteCase{"WriteDesignsOutput",
                      {"sweep", "{file}", "--vary", "airframe.mass=20,30", "--write-designs",
                       "--output", "{file}"}}),
    [](const auto& p) { return std::string(p.param.name); });

// A series to a FIFO goes through it to its reader, and the FIFO stays.
TEST_F(Program, SeriesToAFifoGoesToItsReader) {
  const fs::path fifo = work_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  // Held open for writing until the run is over, so that the reader ends
  // with the run even when the program never opens the FIFO.
  const int keeper = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(keeper, 0) << std::strerror(errno);
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  std::string got;
  std::thread drain([&] {
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  const Result r = run({"run", "--set", "run.max_steps=3", "--series", fifo.string()});
  close(keeper);
  drain.join();
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, output({"run", "--set", "run.max_steps=3", "--series", "-"}));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "the FIFO was replaced";
  EXPECT_EQ(leftInWork(), std::set<std::string>{"fifo"});
}

// A run that would go on for ten million steps without lift, ended by a
// signal while its series is being written: no series, finished or not, is
// left, and the program ends by that signal.
class SeriesInterrupted : public Program, public ::testing::WithParamInterface<int> {};

TEST_P(SeriesInterrupted, LeavesNoFile) {
  const int sig = GetParam();
  const pid_t pid =
      start({"run", "--set", "run.max_steps=10000000", "--set", "run.max_speed=1e300", "--set",
             "lift.c0=0", "--set", "lift.c1=0", "--series", (work_ / "series.csv").string()});
  ASSERT_GE(pid, 0);
  // Interrupted once rows reach the temporary file; a limit only against a
  // hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  while (!temporaryFileHasRows()) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    kill(pid, sig);
    waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(ended) << "the run ended before the signal: " << readFile(root_ / "stderr");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
      << "status " << status << ": " << readFile(root_ / "stderr");
  EXPECT_EQ(leftInWork(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SeriesInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) {
                           return std::string(p.param == SIGINT    ? "SIGINT"
                                              : p.param == SIGTERM ? "SIGTERM"
                                                                   : "SIGHUP");
                         });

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
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  EXPECT_LT(cpu, 0.5) << "seconds of CPU time";
}

// A SIGHUP or SIGINT the caller ignores (nohup, a background job) stays
// ignored while the series is written: the run finishes and keeps its file.
class SeriesIgnoredSignal : public Program, public ::testing::WithParamInterface<int> {};

TEST_P(SeriesIgnoredSignal, LetsTheRunFinish) {
  const int sig = GetParam();
  vtol::test::ChildSetup setup;
  setup.ignored.push_back(sig);
  const fs::path series = work_ / "series.csv";
  const std::vector<std::string> args{"run", "--set", "lift.c0=0", "--set", "lift.c1=0",
                                      "--set", "run.max_speed=1e300", "--set",
                                      "run.max_steps=500000", "--series", series.string()};
  const pid_t pid = startWith(args, setup);
  ASSERT_GE(pid, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  while (!temporaryFileHasRows() && !ended && std::chrono::steady_clock::now() < limit) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(ended) << "the run ended before the signal: " << readFile(root_ / "stderr");
  kill(pid, sig);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(root_ / "stderr");
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
  EXPECT_EQ(splitLines(readFile(series)).size(), 2u + 500000u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SeriesIgnoredSignal, ::testing::Values(SIGHUP, SIGINT),
                         [](const auto& p) { return std::string(p.param == SIGHUP ? "SIGHUP" : "SIGINT"); });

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
  EXPECT_EQ(r.err, "vtol-study: unknown subcommand 'bogus'; expected defaults, run, sweep, optimize, stats, "
            "sensitivity or report\n");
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
