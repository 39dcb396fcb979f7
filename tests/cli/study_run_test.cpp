// Runs the built vtol-study as a separate process: defaults, and run's
// summary, JSON and series against the run computed here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/simulate.h"
#include "tests/cli/study_program_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;
using vtol::study::RunResult;
using vtol::study::SeriesRow;

namespace fs = std::filesystem;

// --- defaults ---------------------------------------------------------------

// The printed defaults, fed back, are the built-in aircraft in every output.
TEST_F(Program, DefaultsFedBackGiveTheBuiltInRunExactly) {
  // The printed defaults go to a file untouched, so the program's own output has to parse as its
  // own input. Both sides of each comparison are runs of the built program, and no expected
  // numbers are kept here.
  const std::string file = (work_ / "defaults.toml").string();
  writeFile(file, output({"defaults"}));
  // The first entry is written out as a vector because the type of the braced list is deduced from
  // it; the bare braces after it then convert to that type. The empty entry adds no option and
  // gives the summary.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--json"}, {"--series", "-"}}) {
    // The empty mode has no element 0, so it needs a name of its own in the trace.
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
    // Comment and blank lines carry no key. The unit checked below is in a comment at the end of
    // the key's own line, so this doesn't skip it.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // In "[rotors]" the bracket closes at index 7, so 6 characters from index 1 give "rotors".
      // That name holds for the key lines that follow, up to the next header.
      table = line.substr(1, line.find(']') - 1);
      continue;
    }
    // The key ends at the first space: under [rotors], a line starting "count = " gives
    // "rotors.count", the dotted form that findKey and --set take.
    const std::string name = table + "." + line.substr(0, line.find(' '));
    const vtol::study::Key* key = vtol::study::findKey(name);
    // Fatal, because the key is dereferenced below.
    ASSERT_NE(key, nullptr) << line;
    // insert reports false in second when the name is already there, which catches a key printed
    // twice.
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    if (!key->unit.empty()) {
      // The ", " after the unit keeps a short unit from matching the start of a longer one: "# m,
      // " is not found in "# m/s, ".
      EXPECT_NE(line.find("# " + std::string(key->unit) + ", "), std::string::npos) << line;
    }
  }
  // Each name seen is a known key and is counted once, so equal sizes mean that no key of the
  // table is left out.
  EXPECT_EQ(seen.size(), vtol::study::keys().size());
  // What the power factor means against momentum theory and a real rotor.
  EXPECT_NE(text.find("0.7071"), std::string::npos);
  EXPECT_NE(text.find("figure of merit FM"), std::string::npos);
}

// --- run ----------------------------------------------------------------------

// The readable summary, whole, for each way a run ends.
struct SummaryCase {
  const char* name;
  // Each entry is one KEY=VALUE argument and gets a --set of its own.
  std::vector<std::string> settings;
  std::string text;
};

// GoogleTest finds this overload through the type's namespace and shows the case by its name;
// without it a failure would print the struct's raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

// Program is already a fixture, so the parameter comes in through WithParamInterface, which adds
// GetParam without a second fixture base.
class Summary : public Program, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(Summary, GivesEveryLineOfTheRun) {
  const SummaryCase& c = GetParam();
  std::vector<std::string> args{"run"};
  for (const std::string& s : c.settings) args.insert(args.end(), {"--set", s});
  expectSameText(output(args), c.text);
}

// The figures hang together, so a change to the model or the step moves many at once. A step is
// 0.05 s: 320 steps end at 16 s, and the transition at 15.974213 s lies inside the last one. Total
// energy is rotor plus propulsor energy: 19762.020801 + 8527.089177 = 28289.109978 J. SpeedLimit
// has the same rotor energy as Transition because both end after the rotors idle at 15.931385 s.
// DivergedPower ends with a negative speed too, yet counts as diverged: a value that is not finite
// comes before a reversal.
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
                    "peak acceleration 1.932721 m/s^2\n"
                    "propulsor energy  8527.089177 J at the transition, 8545.393694 J at the end\n"
                    "total energy      28289.109978 J at the transition, 28307.414495 J at the end\n"},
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
                    "peak acceleration 1.932721 m/s^2\n"
                    "propulsor energy  8509.910993 J at the end\n"
                    "total energy      28271.931794 J at the end\n"},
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
                    "peak acceleration 1.932721 m/s^2\n"
                    "propulsor energy  1884.317646 J at the end\n"
                    "total energy      11933.034880 J at the end\n"},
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
                    "peak acceleration 3.989053e+298 m/s^2\n"
                    "propulsor energy  nan J at the end\n"
                    "total energy      nan J at the end\n"},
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
                    "peak acceleration 1.932721 m/s^2\n"
                    "propulsor energy  14.836986 J at the end\n"
                    "total energy      nan J at the end\n"},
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
                    "peak acceleration 2.192405e+196 m/s^2\n"
                    "propulsor energy  nan J at the end\n"
                    "total energy      nan J at the end\n"},
        // A thrust backwards takes no power of the propulsor.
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
                    "peak acceleration -11.229508 m/s^2\n"
                    "propulsor energy  0.000000 J at the end\n"
                    "total energy      103.688970 J at the end\n"}),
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

// Must return void, since ASSERT_TRUE returns from the function it is in. A fatal failure here
// therefore leaves only this helper, and the calling test goes on to its next field.
void expectNumber(const nlohmann::ordered_json& j, double expected, const std::string& what) {
  // JSON has no notation for nan or infinity, so null is the one form accepted for them.
  if (!std::isfinite(expected)) {
    EXPECT_TRUE(j.is_null()) << what << ": " << j;
    return;
  }
  // Fatal, because get<double> throws on a value that is not a number.
  ASSERT_TRUE(j.is_number()) << what << ": " << j;
  // No tolerance: the printed digits have to read back as the very double computed in this
  // process.
  EXPECT_EQ(bits(j.get<double>()), bits(expected)) << what << ": " << j << " instead of "
                                                   << expected;
}

// Builds the same aircraft twice, as arguments for the program and as the object a for simulate in
// this process, then compares the two runs field by field. A change to how one side is built needs
// the same change on the other.
TEST_P(Json, CarriesTheRunsDoubles) {
  const JsonCase& c = GetParam();
  std::vector<std::string> args{"run"};
  vtol::Aircraft a = vtol::builtIn;
  if (!c.file.empty()) {
    const std::string path = (work_ / "aircraft.toml").string();
    writeFile(path, c.file);
    if (!c.fileLast) args.push_back(path);
    // The file is applied to a before the settings, which gives --set the last word: in
    // SettingsOverTheFile the mass goes from 30 to 40 to 27.5, while the wing area stays at the
    // file's 1.5.
    a = vtol::study::parseAircraft(c.file, path, a);
  }
  for (const std::string& s : c.settings) {
    args.insert(args.end(), {"--set", s});
    vtol::study::applySetting(s, a);
  }
  // Added after the loop so that the path directly follows a --set and its value. The file was
  // already applied to a above, before the settings, whatever its place among the arguments. The
  // case that uses this sets different keys in the file and in --set, so it tests how arguments
  // are told apart, not which one wins.
  if (c.fileLast) args.push_back((work_ / "aircraft.toml").string());
  args.push_back("--json");
  const RunResult r = vtol::study::simulate(a);
  // ordered_json keeps the fields in the order of the text; the plain json type would sort them by
  // name, and the order check below would say nothing about the output.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(output(args));

  // In the order written: the propulsor's fields after those of a run
  // without them.
  std::vector<std::string> fields;
  for (const auto& [k, v] : j.items()) fields.push_back(k);
  // Comparing the whole list also fails on a field that is added or missing, so a new field has to
  // be entered here.
  EXPECT_EQ(fields, (std::vector<std::string>{"outcome", "steps", "time", "speed", "distance",
                                              "energy", "transition", "rotors_idle_time",
                                              "peak_power", "alpha_max", "alpha_min",
                                              "acceleration_max", "aircraft", "propulsor_energy",
                                              "total_energy"}));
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
  expectNumber(j.at("propulsor_energy"), r.end.propulsorEnergy, "propulsor_energy");
  // The program prints no separate measurement here: the total has to equal this sum to the last
  // bit.
  expectNumber(j.at("total_energy"), r.end.energy + r.end.propulsorEnergy, "total_energy");
  // Asks whether there is a time at all, not whether it is nonzero: rotors idle at 0 s must appear
  // as the number 0, not as null.
  if (r.rotorsIdleTime) {
    expectNumber(j.at("rotors_idle_time"), *r.rotorsIdleTime, "rotors_idle_time");
  } else {
    EXPECT_TRUE(j.at("rotors_idle_time").is_null());
  }
  // The state at the transition is an object of its own, apart from the end of the run: the
  // built-in run crosses at 15.974213 s but ends at 16 s. Without a transition the field is still
  // there, as null.
  if (r.transition) {
    const nlohmann::ordered_json& t = j.at("transition");
    std::vector<std::string> names;
    for (const auto& [k, v] : t.items()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"time", "speed", "distance", "energy",
                                               "propulsor_energy", "total_energy"}));
    expectNumber(t.at("time"), r.transition->time, "transition.time");
    expectNumber(t.at("speed"), r.transition->speed, "transition.speed");
    expectNumber(t.at("distance"), r.transition->distance, "transition.distance");
    expectNumber(t.at("energy"), r.transition->energy, "transition.energy");
    expectNumber(t.at("propulsor_energy"), r.transition->propulsorEnergy,
                 "transition.propulsor_energy");
    expectNumber(t.at("total_energy"), r.transition->energy + r.transition->propulsorEnergy,
                 "transition.total_energy");
  } else {
    EXPECT_TRUE(j.at("transition").is_null());
  }
  std::size_t count = 0;
  // The aircraft is nested as in the file, table then key, so the two names are joined with a dot
  // to look the key up.
  for (const auto& [table, entries] : j.at("aircraft").items()) {
    for (const auto& [key, value] : entries.items()) {
      const vtol::study::Key* k = vtol::study::findKey(table + "." + key);
      ASSERT_NE(k, nullptr) << table << "." << key;
      // The parser keeps 6 and 6.0 apart as integer and float, so this requires integer keys to be
      // written without a decimal point and the others to be written as floats.
      EXPECT_EQ(value.is_number_integer(), k->integer) << k->fullName() << ": " << value;
      expectNumber(value, k->get(a), k->fullName());
      ++count;
    }
  }
  // Every entry counted was a known key, so an equal count means the JSON describes the whole
  // aircraft, including keys that were never set.
  EXPECT_EQ(count, vtol::study::keys().size());
}

// Between them the cases reach both forms of the optional fields. NoTransition stops after 100
// steps, with the transition and the idle time both null. Diverged makes the speed and distance
// null, while DivergedPower keeps those finite and makes the peak power null.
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

// Collects the rows by running simulate here, has the program write the same run to a file and to
// standard output, and then checks the text of the file against the rows.
TEST_P(Series, HoldsEveryRowOfTheRun) {
  const SeriesCase& c = GetParam();
  vtol::Aircraft a = vtol::builtIn;
  std::vector<std::string> args{"run"};
  for (const std::string& s : c.settings) {
    args.insert(args.end(), {"--set", s});
    vtol::study::applySetting(s, a);
  }
  std::vector<SeriesRow> rows;
  // The callback copies each row, so the rows outlive the call that reports them.
  vtol::study::simulate(a, [&](const SeriesRow& row) { rows.push_back(row); });

  const std::string path = (work_ / "series.csv").string();
  std::vector<std::string> toFile = args;
  toFile.insert(toFile.end(), {"--series", path});
  const std::string summary = output(toFile);
  // rfind with position 0 can match only at the start, so this is a prefix test. A series sent to
  // a file leaves the summary on standard output.
  EXPECT_EQ(summary.rfind("outcome ", 0), 0u) << summary;
  const std::string csv = readFile(path);
  // The series is the only entry in the directory, so no temporary file may stay behind.
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
  std::vector<std::string> toStdout = args;
  toStdout.insert(toStdout.end(), {"--series", "-"});
  // With "-" the output must be the series alone; a summary line among the rows would show up
  // here.
  expectSameText(output(toStdout), csv);

  const std::vector<std::string> lines = splitLines(csv);
  // One line more than the rows, for the header: the 320 steps of the built-in run give 321 rows
  // with the one at rest, and 322 lines. Fatal, because the loop below indexes lines by row.
  ASSERT_EQ(lines.size(), rows.size() + 1);
  EXPECT_EQ(lines[0],
            "t(s),v(m/s),x(m),w(J),acceleration(m/s^2),alpha(deg),lift(N),drag(N),thrust(N),"
            "power(W),propulsor_power(W),propulsor_energy(J)");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SeriesRow& row = rows[i];
    // In the order of the header's columns, which the loop below relies on. The angle is the one
    // value converted, since its column is in degrees.
    const double expected[12] = {row.state.time,  row.state.speed, row.state.distance,
                                 row.state.energy, row.model.acc,  vtol::degrees(row.model.alphaj),
                                 row.model.lift,  row.model.drag,  row.model.thrust,
                                 row.model.power, row.model.propulsorPower,
                                 row.state.propulsorEnergy};
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(lines[i + 1]);
    while (std::getline(in, field, ',')) fields.push_back(field);
    // getline yields nothing after a final comma: "1,2," gives two fields, not three. A diverged
    // run has a propulsor energy that is not finite in the last column, so its line ends that way
    // and the empty field is added by hand.
    if (lines[i + 1].back() == ',') fields.emplace_back();
    ASSERT_EQ(fields.size(), 12u) << "row " << i << ": " << lines[i + 1];
    for (int k = 0; k < 12; ++k) {
      const std::string& f = fields[static_cast<std::size_t>(k)];
      if (!std::isfinite(expected[k])) {
        EXPECT_EQ(f, "") << "row " << i << " field " << k;
        continue;
      }
      char* end = nullptr;
      const double v = std::strtod(f.c_str(), &end);
      // strtod stops at the first character it can't use, so the end pointer must be at the
      // terminator. An empty field would pass that test as well, hence the separate check.
      ASSERT_TRUE(!f.empty() && *end == '\0') << "row " << i << " field " << k << ": " << f;
      ASSERT_EQ(bits(v), bits(expected[k])) << "row " << i << " field " << k << ": " << f;
    }
  }
}

// BuiltIn covers a full run of finite values; Diverged covers the empty fields.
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
  // The run that the two float spellings are compared with. The output has to match as a whole, so
  // the JSON may not depend on which file the values came from.
  const std::string expected = output({"run", "--json", whole.string()});
  // The comma rules out "6.0" and "60", so the reference itself is known to hold an integer.
  ASSERT_NE(expected.find("\"count\": 6,"), std::string::npos) << expected;
  // Ending at the step limit shows that max_steps shaped the run, and was not merely echoed in the
  // aircraft.
  ASSERT_NE(expected.find("\"step_limit\""), std::string::npos) << expected;
  EXPECT_EQ(output({"run", "--json", asFloat.string()}), expected);
  // No file here: the two settings act on the built-in aircraft, and 3.0e2 has to be read as the
  // 300 steps of the reference.
  EXPECT_EQ(output({"run", "--json", "--set", "rotors.count=6.0", "--set", "run.max_steps=3.0e2"}),
            expected);
}

}  // namespace
