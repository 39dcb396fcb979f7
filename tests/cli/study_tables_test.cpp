// Tables and knot keys through vtol-study itself: flat tables against the
// polynomials they equal, and the refusals of bad tables and of knot keys
// in every command that takes a key, each with exit status 2.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/study_program_support.h"

namespace {

using namespace vtol::test;

const std::vector<std::string> kTable{"--set", "schedule.speeds=[0,5,10,15,20,25]", "--set",
                                      "schedule.alpha=[-0.07,-0.06,-0.03,0,0.05,0.1]"};

// The command, the table's two --set arguments, then the rest.
std::vector<std::string> withTable(std::vector<std::string> command, const std::vector<std::string>& rest) {
  command.insert(command.end(), kTable.begin(), kTable.end());
  command.insert(command.end(), rest.begin(), rest.end());
  return command;
}

// The JSON of a run holds every result whole; its aircraft differs, as one
// gives a table and the other the keys it replaces, so the results alone are
// compared: everything before "aircraft".
std::string results(const std::string& json) { return json.substr(0, json.find("\"aircraft\"")); }

// A flat table of each value runs as the polynomial of that constant.
TEST_F(Program, FlatTablesRunAsTheirPolynomials) {
  for (const char* alpha : {"-0.074", "0.05", "-0.15", "0"}) {
    SCOPED_TRACE(alpha);
    const std::string a(alpha);
    const std::string tabled =
        output({"run", "--json", "--set", "schedule.speeds=[2,9.5,30]", "--set",
                "schedule.alpha=[" + a + "," + a + "," + a + "]"});
    const std::string cubic = output({"run", "--json", "--set", "schedule.a0=" + a, "--set",
                                      "schedule.a1=0", "--set", "schedule.a2=0", "--set",
                                      "schedule.a3=0"});
    EXPECT_EQ(results(tabled), results(cubic));
  }
  for (const char* thrust : {"30", "12.5", "45"}) {
    SCOPED_TRACE(thrust);
    const std::string t(thrust);
    const std::string file = (work_ / "thrust.toml").string();
    writeFile(file, "[forward_thrust]\nspeeds = [0, 40]\nthrust = [" + t + ", " + t + "]\n");
    const std::string tabled = output({"run", file, "--json"});
    const std::string constant =
        output({"run", "--json", "--set", "forward_thrust.horizontal=" + t, "--set",
                "forward_thrust.c0=" + t, "--set", "forward_thrust.c1=0", "--set",
                "forward_thrust.c2=0"});
    EXPECT_EQ(results(tabled), results(constant));
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // the whole of standard error
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class TableRefusals : public Program, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TableRefusals, ExitTwoWithOneLine) {
  const Refusal& c = GetParam();
  // A file of the case's own, where one is named.
  writeFile(work_ / "bad.toml", "[schedule]\nspeeds = [0, 10, 5]\nalpha = [0, 0.1, 0.2]\n");
  writeFile(work_ / "designs.csv", "schedule.alpha.6\n0.1\n");
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "FILE" ? (work_ / "bad.toml").string()
                                                     : a == "DESIGNS" ? (work_ / "designs.csv").string()
                                                                      : a);
  const Result r = run(args);
  EXPECT_EQ(r.status, 2);
  std::string expected = c.message;
  const std::string file = (work_ / "bad.toml").string();
  if (expected.rfind("FILE", 0) == 0) expected = file + expected.substr(4);
  EXPECT_EQ(r.err, "vtol-study: " + expected + "\n");
  EXPECT_EQ(r.out, "");
}

const std::string kPastTheEnd =
    "schedule.alpha.6: the angle table has 6 knots, schedule.alpha.0 to schedule.alpha.5";

INSTANTIATE_TEST_SUITE_P(
    Tables, TableRefusals,
    ::testing::Values(
        Refusal{"FileOutOfOrder", {"run", "FILE"},
                "FILE:2:18: schedule.speeds[2] = 5: the speeds must be strictly increasing, and "
                "schedule.speeds[1] = 10 comes before it"},
        Refusal{"SetKnot", withTable({"run"}, {"--set", "schedule.alpha.6=0"}),
                "--set schedule.alpha.6=0: " + kPastTheEnd},
        Refusal{"GridKnot",
                withTable({"sweep"}, {"--vary", "schedule.alpha.6=0:1:2"}),
                kPastTheEnd},
        Refusal{"SampleKnot",
                withTable({"sweep"}, {"--sample", "sobol:4", "--vary", "schedule.alpha.6=0:1"}),
                kPastTheEnd},
        Refusal{"UncertainKnot",
                withTable({"sweep"}, {"--sample", "lhs:4", "--vary",
                                             "schedule.alpha.6=normal:0:0.01"}),
                kPastTheEnd},
        Refusal{"DesignFileKnot",
                withTable({"sweep"}, {"--designs", "DESIGNS"}), kPastTheEnd},
        Refusal{"OptimizeKnot",
                withTable({"optimize"}, {"--minimize", "transition_energy", "--vary",
                                             "schedule.alpha.6=-0.2:0.2"}),
                "--vary: " + kPastTheEnd},
        Refusal{"SensitivityKnot",
                withTable({"sensitivity"}, {"--samples", "256", "--vary", "schedule.alpha.6=0:0.1",
                                             "--vary", "airframe.mass=20:30"}),
                kPastTheEnd},
        Refusal{"KnotWithoutATable", {"sweep", "--vary", "forward_thrust.thrust.0=10:20:3"},
                "forward_thrust.thrust.0: the aircraft has no thrust table (forward_thrust.speeds "
                "and forward_thrust.thrust)"},
        Refusal{"CubicOverATable",
                withTable({"sweep"}, {"--vary", "schedule.a1=0:0.01:2"}),
                "schedule.a1: the aircraft's angle is the table schedule.alpha (6 knots), which "
                "replaces schedule.a0 to a3: give one or the other"}),
    [](const auto& p) { return std::string(p.param.name); });

// A knot key varies its knot: the grid's rows are the runs of the table with
// that knot set.
TEST_F(Program, AGridOverAKnotRunsTheTableWithThatKnot) {
  const std::string rows =
      output(withTable({"sweep"}, {"--vary", "schedule.alpha.3=0.05"}));
  const std::string single = output(withTable({"run", "--json"}, {"--set", "schedule.alpha.3=0.05"}));
  const std::string tableRun = output(withTable({"run", "--json"}, {}));
  EXPECT_NE(results(single), results(tableRun));
  // The sweep's transition time is the run's, to the last digit.
  const std::string field = "\"time\": ";
  const std::size_t at = single.find(field, single.find("\"transition\": {"));
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + field.size();
  const std::string time = single.substr(from, single.find(',', from) - from);
  EXPECT_NE(rows.find("," + time + ","), std::string::npos) << rows << "\n" << single;
}

}  // namespace
