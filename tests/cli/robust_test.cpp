// Runs the built vtol-study optimize --uncertain as a separate process: its
// statistics against vtol-study stats over a sweep of the same conditions,
// its bytes over thread counts, no feasible design and its refusals.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/arguments.h"
#include "methods/robust.h"
#include "study/numbers.h"
#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;
using namespace vtol::study;

namespace fs = std::filesystem;

// Gives each test a directory of its own for the program's output and for the files a test makes,
// and removes it afterwards.
class Robust : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the string itself, so it needs a writable one, and root_ can be
    // set only after the call.
    std::string pattern = ::testing::TempDir() + "vtol-robust-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    root_ = pattern;
  }
  void TearDown() override {
    // With an error code remove_all reports a failed removal there instead of throwing, and a
    // directory left behind does not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Starts the program and collects its result in one step. Each call uses the same two files for
  // stdout and stderr, so the runs of one test must follow one another. A test that needs the
  // process while it runs calls spawnProgram and resultOf itself.
  Result run(const std::vector<std::string>& args) {
    return resultOf(spawnProgram(VTOL_STUDY, args, (root_ / "out").string(),
                                 (root_ / "err").string()),
                    root_ / "out", root_ / "err");
  }

  fs::path root_;
};

// Mass is normal with mean 25 and standard deviation 1.5, density a plain range. The same strings
// go to the program and to parseRange, so both sides describe the same distributions.
const std::string kMass = "airframe.mass=normal:25:1.5";
const std::string kDensity = "air.density=1.0:1.3";

// The two-key problem with a statistic of every kind, over few conditions.
std::vector<std::string> problem(const std::string& conditions) {
  // The order counts: the statistics are reported with the objective first and then the
  // constraints as given here, and the test below picks them by index: 0 mean, 1 prob, 2 p95, 3
  // sd. The bound on alpha_min is on a plain column and adds no entry.
  return {"optimize", "--minimize", "mean(transition_energy)", "--vary", "schedule.a0=-0.3:0.1",
          "--vary", "schedule.a1=-0.01:0.03", "--uncertain", kMass, "--uncertain", kDensity,
          "--conditions", conditions, "--constraint", "prob(transition_time>13.5)<=0.1",
          "--constraint", "p95(transition_time)<=14", "--constraint", "sd(transition_energy)<=5000",
          "--constraint", "alpha_min>=-15"};
}

// Puts T in place of the number after "in " or after the JSON key "seconds", so "in 1.25 s"
// becomes "in T s". Elapsed time differs from run to run, and without this no two outputs could be
// compared byte for byte.
std::string withoutTime(const std::string& text) {
  return std::regex_replace(text, std::regex(R"((in |"seconds": )[0-9.e+-]+)"), "$1T");
}

// The optimum's statistics are those of vtol-study stats over a sweep of the
// optimum in the same conditions, bit for bit, and the chance constraint's
// probability is the sweep's fraction of late transitions.
TEST_F(Robust, StatisticsAreThoseOfStatsOverASweepOfTheSameConditions) {
  const Result r = run(problem("64") + std::vector<std::string>{"--json", "--threads", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const double a0 = j["x"]["schedule.a0"];
  const double a1 = j["x"]["schedule.a1"];

  // Draws the conditions again as the program did. The ranges must stand in the order of the
  // --uncertain options, with the same count and seed, or the points would fall to other keys and
  // the exact comparisons below would fail.
  const ConditionSet conditions({parseRange(kMass, "--uncertain"), parseRange(kDensity, "--uncertain")},
                                64, kConditionsSeed);
  std::string designs = "schedule.a0,schedule.a1,airframe.mass,air.density\n";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    // One row per condition, with the optimum's a0 and a1 repeated in each. The values pass
    // through text here, so each must read back as the very same double for the statistics to
    // agree bit for bit. values(i) follows the order of the ranges: mass, then density.
    designs += shortest(a0) + "," + shortest(a1) + "," + shortest(conditions.values(i)[0]) + "," +
               shortest(conditions.values(i)[1]) + "\n";
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the sweep opens it.
  std::ofstream(root_ / "designs.csv") << designs;
  const std::string sweep = (root_ / "sweep.csv").string();
  ASSERT_EQ(run({"sweep", "--designs", (root_ / "designs.csv").string(), "--output", sweep}).status, 0);
  const Result stats = run({"stats", sweep, "--json"});
  ASSERT_EQ(stats.status, 0) << stats.err;
  const nlohmann::json s = nlohmann::json::parse(stats.out);
  // Finds a column of the stats output by its full name, unit included. A missing one is recorded
  // as a failure and gives a null value, on which the get<double>() of the callers then throws.
  const auto column = [&](const std::string& name) {
    for (const auto& c : s["columns"]) {
      if (c["column"] == name) return c;
    }
    ADD_FAILURE() << name;
    return nlohmann::json();
  };
  const nlohmann::json& u = j["uncertain"];
  EXPECT_EQ(u["conditions"], 64);
  // A condition whose outcome is anything but a transition counts as one without, so the two
  // numbers add up to the 64 rows.
  EXPECT_EQ(u["without_transition"], 64 - s["outcomes"]["transition"].get<int>());
  const nlohmann::json& entries = u["statistics"];
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["statistic"], "mean(transition_energy)");
  // These compare doubles for equality, not nearness: optimize and stats must reach the same bits
  // from the same 64 values. The objective is the first statistic, so its value appears twice in
  // the JSON and must agree there too.
  EXPECT_EQ(entries[0]["value"].get<double>(), column("transition_energy(J)")["mean"].get<double>());
  EXPECT_EQ(entries[0]["value"].get<double>(), j["objective"]["value"].get<double>());
  EXPECT_EQ(entries[2]["value"].get<double>(), column("transition_time(s)")["p95"].get<double>());
  EXPECT_EQ(entries[3]["value"].get<double>(), column("transition_energy(J)")["sd"].get<double>());
  // The late ones, counted in the sweep's rows.
  std::ifstream in(sweep);
  std::string line;
  std::getline(in, line);
  std::size_t timeField = 0;
  // Counts the header's fields up to the transition time. For the last field comma is npos, and
  // substr then stops at the end of the line, so that field is compared as well before the loop
  // ends.
  for (std::size_t at = 0, field = 0;; ++field) {
    const std::size_t comma = line.find(',', at);
    if (line.substr(at, comma - at) == "transition_time(s)") timeField = field;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  int late = 0;
  while (std::getline(in, line)) {
    std::string field = line;
    // Each pass cuts one leading field: with timeField 2, "a,b,12.9,c" becomes "b,12.9,c" and then
    // "12.9,c", and the next statement keeps "12.9".
    for (std::size_t k = 0; k < timeField; ++k) field = field.substr(field.find(',') + 1);
    field = field.substr(0, field.find(','));
    // An empty time means that the condition had no transition, which counts as breaking the limit
    // just as a late one does. The empty test must come first, since std::stod throws on an empty
    // string.
    if (field.empty() || std::stod(field) > 13.5) ++late;
  }
  EXPECT_EQ(entries[1]["breaking"], late);
  // Exact equality is fair here: dividing a small whole number by 64, a power of two, has no
  // rounding error in a double.
  EXPECT_EQ(entries[1]["probability"].get<double>(), late / 64.0);
  // Six late ones give 6/64 = 0.09375, within the limit of 0.1; seven would give 0.109375.
  EXPECT_LE(late, 6);  // floor(0.1 * 64): the constraint holds
  const double low = entries[1]["interval"][0];
  const double high = entries[1]["interval"][1];
  // The interval must enclose the fraction it was made for, whichever fraction the optimum happens
  // to have.
  EXPECT_LE(low, late / 64.0);
  EXPECT_GE(high, late / 64.0);
  EXPECT_EQ(u["check_conditions"], 16384);
  // Only a condition with a transition yields a transition time, so the values and the conditions
  // without one must together make up the whole check set.
  EXPECT_EQ(entries[1]["check"]["values"].get<int>() + u["check_without_transition"].get<int>(),
            16384);
}

TEST_F(Robust, GivesTheSameBytesOnAnyThreadCount) {
  std::string first;
  // The run on one thread sets the text that the run on three must repeat, apart from the elapsed
  // time.
  for (const char* threads : {"1", "3"}) {
    const Result r = run(problem("16") + std::vector<std::string>{"--threads", threads});
    ASSERT_EQ(r.status, 0) << r.err;
    // The keys must be listed in the order of their options, mass before density. How many
    // conditions lack a transition is left open, since it depends on the optimum found.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(\nover 16 conditions of airframe.mass, air.density \(scrambled Sobol'\), \d+ without a transition\n)")))
        << r.out;
    if (first.empty()) {
      first = withoutTime(r.out);
    } else {
      EXPECT_EQ(withoutTime(r.out), first);
    }
  }
}

TEST_F(Robust, ExitsThreeWhenNoDesignMeetsAChanceConstraint) {
  // With 8 conditions a limit of 0.01 allows floor(0.08) = 0 of them to break it, so a single
  // transition slower than 5 s, or one that fails, rules a design out.
  const Result r = run({"optimize", "--minimize", "mean(transition_energy)", "--vary",
                        "schedule.a0=-0.3:0.1", "--uncertain", kMass, "--conditions", "8",
                        "--constraint", "prob(transition_time>5)<=0.01"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  // regex_match must cover all of stderr, so any further line fails the test. The numbers are left
  // open, but the constraint has to be quoted as it was given.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(vtol-study: no feasible design among the \d+ run: prob\(transition_time>5\)<=0\.01 came closest to holding: transition_time is [0-9.e+-]+, [0-9.e+-]+ past its limit, at schedule\.a0=[0-9.e+-]+\n)")))
      << r.err;
}

// Ctrl-C during the sample's designs: exit 130, with the best feasible
// design so far or the line that says there was none yet. The signal goes
// once the search has used the CPU time of a few designs' conditions.
TEST_F(Robust, InterruptedExitsWith130) {
  // Many conditions on one thread keep the search busy long enough for the signal to arrive before
  // it ends.
  const pid_t pid = spawnProgram(VTOL_STUDY, problem("256") + std::vector<std::string>{"--threads", "1"},
                                 (root_ / "out").string(), (root_ / "err").string());
  // Without this check a failed start could reach kill() below, where a pid of 0 or -1 addresses a
  // whole group of processes instead of one.
  ASSERT_GT(pid, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  // Waits on the CPU time used, not on the clock: on a loaded machine a process may exist for a
  // while without having run much. The limit of 300 s only keeps the test from hanging.
  while (cpuSecondsSoFar(pid) < 0.2) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never got going";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGINT);
  const Result r = resultOf(pid, root_ / "out", root_ / "err");
  // By the shells' convention 130 is 128 plus 2, the number of SIGINT. Whether a feasible design
  // was found by then is a matter of timing, so the pattern accepts either ending and stdout is
  // not checked.
  EXPECT_EQ(r.status, 130);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(vtol-study: interrupted(: the best feasible design of the \d+ run so far| after \d+ designs, before any feasible one)\n)")))
      << r.err;
}

// A column named with its unit, as every objective and constraint may name
// it, is the plain column, not a statistic: the optimum is the same bytes.
TEST_F(Robust, AColumnWithItsUnitIsNoStatistic) {
  // Both runs share these options, so the spelling of the columns is all that differs between
  // them.
  const std::vector<std::string> box{"--vary", "schedule.a0=-0.3:0.1", "--vary",
                                     "schedule.a1=-0.01:0.03", "--threads", "2"};
  const Result bare = run(std::vector<std::string>{"optimize", "--minimize", "transition_energy",
                                                   "--constraint", "acceleration_max<=2.5",
                                                   "--constraint", "peak_power <= 2500"} +
                          box);
  // A unit in parentheses has the same shape as a statistic, name(...), so the parser must tell
  // "transition_energy(J)" from "mean(transition_energy)". Were it taken for a statistic, the run
  // would be refused for lack of an --uncertain key.
  const Result united = run(std::vector<std::string>{
                                "optimize", "--minimize", "transition_energy(J)", "--constraint",
                                "acceleration_max(m/s^2)<=2.5", "--constraint",
                                "peak_power(W) <= 2500"} +
                            box);
  ASSERT_EQ(bare.status, 0) << bare.err;
  ASSERT_EQ(united.status, 0) << united.err;
  // Compares only what comes before the word "constraints", because the constraints are spelled
  // differently in the two runs. Where the word is missing, find gives npos and the whole text is
  // compared.
  const auto firstLines = [](const std::string& text) { return text.substr(0, text.find("constraints")); };
  EXPECT_EQ(withoutTime(firstLines(united.out)), withoutTime(firstLines(bare.out)));
}

struct BadInput {
  std::string name;
  std::vector<std::string> args;  // after optimize --vary schedule.a0=-0.3:0.1
  std::string message;            // the whole line on stderr, without "vtol-study: "
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. It makes a failure show the case's name instead of a dump of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Takes run() and the temporary directory from Robust and adds the parameter, so each bad input is
// a test with a directory of its own.
class Refuses : public Robust, public ::testing::WithParamInterface<BadInput> {};

// The case's arguments follow a --vary of schedule.a0, which is valid by itself. The comparison
// covers all of stderr, so a changed word in a message or a second line fails.
TEST_P(Refuses, BadInputWithExitTwoAndOneLine) {
  const Result r = run(std::vector<std::string>{"optimize", "--vary", "schedule.a0=-0.3:0.1"} +
                       GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: " + GetParam().message + "\n");
}

// A sound start for the cases that add one bad option to it, so that the refusal can only come
// from that option. It copies kMass during static initialisation and must therefore stay below it
// in this file.
const std::vector<std::string> kMean{"--minimize", "mean(transition_time)", "--uncertain", kMass};

// Each case is meant to break one rule, and its message shows which check caught it. The values
// often sit right at a limit: p100, a probability of 1, or knot 4 of a table whose four knots are
// 0 to 3. 100 is a number but no power of two, while x is no number at all and gets the shorter
// message. The thrust cases set a table first, because their refusals depend on there being one.
// The case varied_and_uncertain clashes with the --vary that the test itself puts in front.
INSTANTIATE_TEST_SUITE_P(
    Robust, Refuses,
    ::testing::Values(
        BadInput{"statistic_without_uncertain_keys", {"--minimize", "mean(transition_energy)"},
                 "--uncertain: a statistic over conditions needs an uncertain key to draw them from"},
        BadInput{"uncertain_keys_without_a_statistic",
                 {"--minimize", "transition_energy", "--uncertain", kMass},
                 "--uncertain: no objective or constraint takes a statistic over the conditions "
                 "(mean, sd, pNN or prob of a column)"},
        BadInput{"conditions_not_a_power_of_two", kMean + std::vector<std::string>{"--conditions", "100"},
                 "--conditions 100: expected a power of two from 2 to 16777216, so that the "
                 "Sobol' points are balanced"},
        BadInput{"conditions_without_uncertain_keys",
                 {"--minimize", "transition_time", "--conditions", "64"},
                 "--conditions 64: no --uncertain key to draw the conditions of"},
        BadInput{"conditions_not_a_number", kMean + std::vector<std::string>{"--conditions", "x"},
                 "--conditions x: expected a power of two from 2 to 16777216"},
        BadInput{"a_gradient_method", kMean + std::vector<std::string>{"--method", "slsqp"},
                 "--method slsqp: the gradient methods search nominal problems; a statistic over "
                 "uncertain keys is searched with cobyla"},
        BadInput{"unknown_statistic",
                 {"--minimize", "median(transition_time)", "--uncertain", kMass},
                 "objective 'median(transition_time)': unknown statistic 'median': expected "
                 "mean, sd, pNN (a percentile) or prob"},
        BadInput{"percentile_of_100", {"--minimize", "p100(transition_time)", "--uncertain", kMass},
                 "objective 'p100(transition_time)': the percentile must lie between 0 and 100"},
        BadInput{"mean_and_sd_of_two_columns",
                 {"--minimize", "mean(transition_time)+2*sd(transition_energy)", "--uncertain", kMass},
                 "objective 'mean(transition_time)+2*sd(transition_energy)': mean and sd of "
                 "different columns; expected mean(C)+K*sd(C)"},
        BadInput{"probability_at_least",
                 kMean + std::vector<std::string>{"--constraint", "prob(transition_time>=13)<=0.1"},
                 "constraint 'prob(transition_time>=13)<=0.1': expected prob(COLUMN>VALUE)<=P or "
                 "prob(COLUMN<VALUE)<=P"},
        BadInput{"probability_bounded_below",
                 kMean + std::vector<std::string>{"--constraint", "prob(transition_time>13)>=0.1"},
                 "constraint 'prob(transition_time>13)>=0.1': expected prob(...)<=P: a "
                 "probability is bounded from above"},
        BadInput{"probability_of_one",
                 kMean + std::vector<std::string>{"--constraint", "prob(transition_time>13)<=1"},
                 "constraint 'prob(transition_time>13)<=1': the probability must be at least 0 "
                 "and below 1"},
        BadInput{"varied_and_uncertain",
                 {"--minimize", "mean(transition_time)", "--uncertain", "schedule.a0=normal:0:0.01"},
                 "--uncertain: schedule.a0 is both varied and uncertain: drop one"},
        BadInput{"column_with_a_wrong_unit",
                 {"--minimize", "transition_time(J)"},
                 "objective: unknown column 'transition_time(J)'; the columns are time, speed, "
                 "distance, energy, transition_time, transition_speed, transition_distance, "
                 "transition_energy, rotors_idle_time, peak_power, alpha_max, alpha_min, "
                 "acceleration_max, propulsor_energy, transition_propulsor_energy, total_energy, "
                 "transition_total_energy"},
        BadInput{"uncertain_knot_without_a_table",
                 kMean + std::vector<std::string>{"--uncertain", "schedule.alpha.2=normal:0:0.01"},
                 "--uncertain: schedule.alpha.2: the aircraft has no angle table (schedule.speeds "
                 "and schedule.alpha)"},
        BadInput{"uncertain_knot_past_the_table",
                 {"--set", "forward_thrust.speeds=[0,10,20,30]", "--set",
                  "forward_thrust.thrust=[40,32,26,22]", "--minimize", "mean(transition_time)",
                  "--uncertain", "forward_thrust.thrust.4=normal:30:1"},
                 "--uncertain: forward_thrust.thrust.4: the thrust table has 4 knots, "
                 "forward_thrust.thrust.0 to forward_thrust.thrust.3"},
        BadInput{"uncertain_key_a_table_replaces",
                 {"--set", "forward_thrust.speeds=[0,10,20,30]", "--set",
                  "forward_thrust.thrust=[40,32,26,22]", "--minimize", "mean(transition_time)",
                  "--uncertain", "forward_thrust.c1=normal:0:0.01"},
                 "--uncertain: forward_thrust.c1: the aircraft's thrust is the table "
                 "forward_thrust.thrust (4 knots), which replaces forward_thrust.horizontal and "
                 "c0 to c2: give one or the other"},
        BadInput{"malformed_distribution",
                 {"--minimize", "mean(transition_time)", "--uncertain", "airframe.mass=normal:25"},
                 "--uncertain airframe.mass=normal:25: expected normal:MEAN:SD or "
                 "normal:MEAN:SD:LOW:HIGH, found 1 number"}));

}  // namespace
