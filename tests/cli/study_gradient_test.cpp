// vtol-study run --gradient as a separate process: the table and the JSON
// against each other and against the run computed here, every key of "all",
// the refusals, the other outputs unchanged beside it, and the derivatives
// against central differences of run --json.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/columns.h"
#include "study/gradient.h"
#include "study/keys.h"
#include "study/numbers.h"
#include "study/simulate.h"
#include "tests/cli/study_program_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;
using nlohmann::ordered_json;
using vtol::study::Key;
using vtol::study::ResultColumn;

// The aircraft of the settings, as the program reads them.
vtol::Aircraft aircraftOf(const std::vector<std::string>& settings) {
  vtol::Aircraft a = vtol::builtIn;
  vtol::study::applySettings(settings, a);
  return a;
}

std::vector<std::string> withSettings(std::vector<std::string> args,
                                      const std::vector<std::string>& settings) {
  for (const std::string& s : settings) args.insert(args.end(), {"--set", s});
  return args;
}

// The columns that must have a row: a derivative and a value in the run.
std::vector<std::string> rowsOf(const vtol::Aircraft& aircraft) {
  const vtol::study::RunResult run = vtol::study::simulate(aircraft);
  std::vector<std::string> rows;
  for (const ResultColumn& c : vtol::study::resultColumns()) {
    if (vtol::study::hasGradient(c) && !std::isnan(c.value(run))) rows.emplace_back(c.name);
  }
  return rows;
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    const std::size_t end = line.find(' ', i);
    fields.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? line.size() : end;
  }
  return fields;
}

// The aircraft of the cases: each way a run may end with values, and tables.
struct GradientCase {
  const char* name;
  std::vector<std::string> settings;
  std::string keys;  // the text of --gradient
};

void PrintTo(const GradientCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kTables = {"schedule.speeds=[0,10,20,25]",
                                          "schedule.alpha=[-0.07,-0.03,0.05,0.1]",
                                          "forward_thrust.speeds=[0,10,20,30]",
                                          "forward_thrust.thrust=[40,32,26,22]"};

const GradientCase kCases[] = {
    {"BuiltIn", {}, "airframe.mass,rotors.diameter,schedule.a0"},
    {"OneKey", {}, "air.density"},
    {"AllKeys", {}, "all"},
    // No transition: its columns and rotors_idle_time have no row.
    {"StepLimit", {"run.max_steps=100"}, "airframe.mass,forward_thrust.horizontal"},
    {"SpeedLimit", {"run.max_speed=19.52"}, "lift.c1,drag.c0"},
    {"Tables", kTables, "all"},
    {"KnotsInTheirOrder", kTables, "forward_thrust.thrust.1,schedule.alpha.3,airframe.mass"},
};

class Gradient : public Program, public ::testing::WithParamInterface<GradientCase> {
 protected:
  std::vector<std::string> keyNames() const {
    const GradientCase& c = GetParam();
    std::vector<std::string> names;
    if (c.keys == "all") {
      for (const Key* k : vtol::study::keysOf(aircraftOf(c.settings))) {
        if (!k->integer) names.push_back(k->fullName());
      }
      return names;
    }
    for (std::size_t i = 0;;) {
      const std::size_t comma = c.keys.find(',', i);
      names.push_back(c.keys.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
      if (comma == std::string::npos) return names;
      i = comma + 1;
    }
  }
};

// The JSON: every field of the run without it, in place, then "gradient"
// with a member for each column that has a derivative (null where the run has
// no value), each with a member per key in the order given.
TEST_P(Gradient, JsonAddsTheGradientLastWithEveryColumnAndKey) {
  const GradientCase& c = GetParam();
  const ordered_json plain = ordered_json::parse(output(withSettings({"run", "--json"}, c.settings)));
  ordered_json with = ordered_json::parse(
      output(withSettings({"run", "--json", "--gradient", c.keys}, c.settings)));
  ASSERT_EQ(with.back(), with["gradient"]);
  const ordered_json gradient = with["gradient"];
  with.erase("gradient");
  EXPECT_EQ(with.dump(), plain.dump());

  const std::vector<std::string> rows = rowsOf(aircraftOf(c.settings));
  const std::vector<std::string> keys = keyNames();
  std::vector<std::string> columns;
  for (const auto& [column, perKey] : gradient.items()) {
    columns.push_back(column);
    const bool hasRow = std::find(rows.begin(), rows.end(), column) != rows.end();
    if (!hasRow) {
      EXPECT_TRUE(perKey.is_null()) << column;
      continue;
    }
    std::vector<std::string> named;
    for (const auto& [key, value] : perKey.items()) {
      named.push_back(key);
      EXPECT_TRUE(value.is_number()) << column << " " << key;
    }
    EXPECT_EQ(named, keys) << column;
  }
  std::vector<std::string> expected;
  for (const ResultColumn& col : vtol::study::resultColumns()) {
    if (vtol::study::hasGradient(col)) expected.emplace_back(col.name);
  }
  EXPECT_EQ(columns, expected);
}

// The table: the summary as it was, a blank line, then tables of at most
// 100 characters a line, each of a row per column with a value and the next
// keys, whose cells read back as the JSON's doubles.
TEST_P(Gradient, TableFollowsTheSummaryWithTheJsonsDoubles) {
  const GradientCase& c = GetParam();
  const std::string summary = output(withSettings({"run"}, c.settings));
  const std::string text = output(withSettings({"run", "--gradient", c.keys}, c.settings));
  ASSERT_EQ(text.substr(0, summary.size()), summary);
  const ordered_json gradient = ordered_json::parse(
      output(withSettings({"run", "--json", "--gradient", c.keys}, c.settings)))["gradient"];

  const std::vector<std::string> rows = rowsOf(aircraftOf(c.settings));
  const std::vector<std::string> lines = splitLines(text.substr(summary.size()));
  std::vector<std::string> keysSeen;
  std::size_t i = 0;
  while (i < lines.size()) {
    ASSERT_EQ(lines[i], "") << "a blank line before each table";
    ASSERT_LT(i + 1 + rows.size(), lines.size() + 1);
    const std::vector<std::string> header = fieldsOf(lines[i + 1]);
    ASSERT_GE(header.size(), 2u);
    EXPECT_EQ(header[0], "d(row)/d(key)");
    const std::vector<std::string> keys(header.begin() + 1, header.end());
    keysSeen.insert(keysSeen.end(), keys.begin(), keys.end());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::string& line = lines[i + 2 + r];
      if (keys.size() > 1) {
        EXPECT_LE(line.size(), 100u) << line;
      }
      const std::vector<std::string> cells = fieldsOf(line);
      ASSERT_EQ(cells.size(), keys.size() + 1) << line;
      EXPECT_EQ(cells[0], rows[r]);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const ordered_json& want = gradient[rows[r]][keys[k]];
        if (want.is_null()) {
          EXPECT_EQ(cells[k + 1], "nan");
        } else {
          const std::optional<double> got = vtol::study::parseNumber(cells[k + 1]);
          ASSERT_TRUE(got) << cells[k + 1];
          EXPECT_EQ(bits(*got), bits(want.get<double>())) << rows[r] << " " << keys[k];
        }
      }
    }
    i += 2 + rows.size();
  }
  EXPECT_EQ(keysSeen, keyNames());
}

// The series beside the derivatives: the same bytes as without them.
TEST_P(Gradient, SeriesIsTheSameBesideIt) {
  const GradientCase& c = GetParam();
  const std::string plain = (work_ / "plain.csv").string();
  const std::string with = (work_ / "with.csv").string();
  const std::string summary = output(withSettings({"run", "--series", plain}, c.settings));
  const std::string text =
      output(withSettings({"run", "--series", with, "--gradient", c.keys}, c.settings));
  EXPECT_EQ(readFile(with), readFile(plain));
  EXPECT_EQ(text.substr(0, summary.size()), summary);
  EXPECT_GT(text.size(), summary.size());
}

INSTANTIATE_TEST_SUITE_P(Runs, Gradient, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Bad --gradient: status 2, one line naming the argument and the key, nothing
// on standard output, and no series file.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GradientRefusal : public Program, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(GradientRefusal, SaysWhyAndWritesNothing) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> args{"run", "--series", (work_ / "series.csv").string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result r = run(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vtol-study: " + c.message + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(leftInWork().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GradientRefusal,
    ::testing::Values(
        RefusalCase{"Unknown", {"--gradient", "airframe.mas"},
                    "--gradient airframe.mas: unknown key 'airframe.mas'; did you mean "
                    "'airframe.mass'?"},
        RefusalCase{"UnknownAmongOthers", {"--gradient", "airframe.mass,bogus"},
                    "--gradient airframe.mass,bogus: unknown key 'bogus'"},
        RefusalCase{"Integer", {"--gradient", "air.density,rotors.count"},
                    "--gradient air.density,rotors.count: " +
                        *vtol::study::gradientRefusal(*vtol::study::findKey("rotors.count"))},
        RefusalCase{"KnotWithoutTable", {"--gradient", "schedule.alpha.0"},
                    "--gradient schedule.alpha.0: " +
                        *vtol::study::keyProblem(*vtol::study::findKey("schedule.alpha.0"),
                                                 vtol::builtIn)},
        RefusalCase{"ReplacedByTable",
                    {"--set", "schedule.speeds=[0,20]", "--set", "schedule.alpha=[0,0.1]",
                     "--gradient", "schedule.a0"},
                    "--gradient schedule.a0: " +
                        *vtol::study::keyProblem(
                            *vtol::study::findKey("schedule.a0"),
                            aircraftOf({"schedule.speeds=[0,20]", "schedule.alpha=[0,0.1]"}))},
        RefusalCase{"KnotPastTheEnd",
                    {"--set", "schedule.speeds=[0,20]", "--set", "schedule.alpha=[0,0.1]",
                     "--gradient", "schedule.alpha.2"},
                    "--gradient schedule.alpha.2: " +
                        *vtol::study::keyProblem(
                            *vtol::study::findKey("schedule.alpha.2"),
                            aircraftOf({"schedule.speeds=[0,20]", "schedule.alpha=[0,0.1]"}))},
        RefusalCase{"Twice", {"--gradient", "airframe.mass,rotors.diameter,airframe.mass"},
                    "--gradient airframe.mass,rotors.diameter,airframe.mass: airframe.mass is "
                    "named twice"},
        RefusalCase{"EmptyName", {"--gradient", "airframe.mass,"},
                    "--gradient airframe.mass,: an empty key name"},
        RefusalCase{"Empty", {"--gradient", ""},
                    "an empty --gradient: name its keys, KEY,KEY,..., or all"},
        RefusalCase{"AllIsNoKeyInAList", {"--gradient", "all,airframe.mass"},
                    "--gradient all,airframe.mass: unknown key 'all'"},
        RefusalCase{"GivenTwice", {"--gradient", "airframe.mass", "--gradient", "air.density"},
                    "--gradient is given twice (airframe.mass and air.density): give it once"}),
    [](const auto& p) { return std::string(p.param.name); });

// The series on standard output leaves the derivatives nowhere to go.
TEST_F(Program, GradientRefusesTheSeriesOnStandardOutput) {
  const Result r = run({"run", "--series", "-", "--gradient", "airframe.mass"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vtol-study: --series - and --gradient would both write to standard output\n");
  EXPECT_EQ(r.out, "");
}

// Each derivative against the central difference of run --json's values, at
// a step of 1e-5 of the key, where the columns are smooth: the located
// transition, the energies at the fixed end and the peak power at its step.
// Rounding in the difference and its truncation stay far inside 1e-5 of the
// derivative's size; a wrong derivative, a sign or a factor off, does not.
TEST_F(Program, GradientIsTheCentralDifferenceOfTheRun) {
  const std::vector<std::string> keys = {"airframe.mass", "rotors.diameter", "air.density",
                                         "schedule.a0", "forward_thrust.horizontal"};
  const std::vector<std::string> columns = {"transition_time", "transition_speed",
                                            "transition_energy", "transition_total_energy",
                                            "energy", "propulsor_energy", "peak_power"};
  std::string list;
  for (const std::string& k : keys) list += (list.empty() ? "" : ",") + k;
  const ordered_json gradient =
      ordered_json::parse(output({"run", "--json", "--gradient", list}))["gradient"];
  const auto columnsOf = [this](const std::vector<std::string>& settings) {
    const ordered_json j = ordered_json::parse(output(withSettings({"run", "--json"}, settings)));
    return std::vector<double>{j["transition"]["time"],   j["transition"]["speed"],
                               j["transition"]["energy"], j["transition"]["total_energy"],
                               j["energy"],               j["propulsor_energy"],
                               j["peak_power"]};
  };
  const std::vector<double> values = columnsOf({});
  for (const std::string& name : keys) {
    const double x = vtol::study::findKey(name)->get(vtol::builtIn);
    const double h = 1e-5 * std::fabs(x);
    const std::vector<double> up = columnsOf({name + "=" + vtol::study::shortest(x + h)});
    const std::vector<double> down = columnsOf({name + "=" + vtol::study::shortest(x - h)});
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const double exact = gradient[columns[c]][name];
      const double difference = (up[c] - down[c]) / (2 * h);
      // The derivative's scale: itself, or the column's size per the key's.
      const double scale = std::fabs(exact) + std::fabs(values[c] / x);
      EXPECT_NEAR(difference, exact, 1e-5 * scale) << columns[c] << " by " << name;
    }
  }
}

}  // namespace
