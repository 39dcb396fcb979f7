// Runs the built vtol-study optimize as a separate process: its optimum
// reproduced by run, its bytes over thread counts, Ctrl-C, no feasible
// design and its refusals of bad input.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;


class Optimize : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vtol-optimize-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  pid_t start(const std::vector<std::string>& args) {
    return vtol::test::spawnProgram(VTOL_STUDY, args, (root_ / "out").string(),
                                    (root_ / "err").string());
  }

  Result finish(pid_t pid) { return vtol::test::resultOf(pid, root_ / "out", root_ / "err"); }

  Result run(const std::vector<std::string>& args) { return finish(start(args)); }

  fs::path root_;
};

// The least-energy schedule: its optimum lies on alpha_min >= -15.
const std::vector<std::string> kLeastEnergy{
    "optimize", "--minimize", "transition_energy", "--vary", "schedule.a0=-0.3:0.1",
    "--vary", "schedule.a1=-0.01:0.03", "--constraint", "alpha_max<=15",
    "--constraint", "alpha_min>=-15"};

// The output without the time it took, the one thing that may differ
// between two searches of the same problem.
std::string withoutTime(const std::string& text) {
  return std::regex_replace(text, std::regex(R"((in |"seconds": )[0-9.e+-]+)"), "$1T");
}

// Each method's summary: the same optimum, the sample it looked over and the
// method named on the line after the designs run.
struct MethodCase {
  std::string name;
  std::vector<std::string> args;
  int sampled;
  std::string method;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class WritesTheOptimum : public Optimize, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(WritesTheOptimum, AndItsConstraints) {
  const MethodCase& c = GetParam();
  const Result r = run(kLeastEnergy + std::vector<std::string>{"--threads", "2"} + c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  // No terminal, so no progress line.
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_GE(lines.size(), 10u) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(minimum transition_energy = 1412\d\.\d+ J)")))
      << lines[0];
  // On the limit of -15 degrees at rest, to the last digit or two.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(  --set schedule\.a0=-0\.26179938\d+)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(  --set schedule\.a1=0\.0198\d+)"))) << lines[2];
  EXPECT_EQ(lines[3], "constraints");
  EXPECT_TRUE(std::regex_match(
      lines[4], std::regex(R"(  alpha_max<=15   value 7\.0\d+ deg, margin 7\.9\d+)")))
      << lines[4];
  EXPECT_TRUE(std::regex_match(
      lines[5], std::regex(R"(  alpha_min>=-15  value -1[45]\.\d+ deg, margin [0-9.e-]+, active)")))
      << lines[5];
  EXPECT_TRUE(std::regex_match(
      lines[6], std::regex(R"(designs run (\d+) \()" + std::to_string(c.sampled) +
                           R"( sampled, \d+ in the local search\) in \d+\.\d{3} s)")))
      << lines[6];
  EXPECT_EQ(lines[7], c.method);
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "outcome           transition");
}

INSTANTIATE_TEST_SUITE_P(
    Optimize, WritesTheOptimum,
    ::testing::Values(
        MethodCase{"by_default", {}, 32, "method slsqp, along exact gradients"},
        MethodCase{"slsqp", {"--method", "slsqp"}, 32, "method slsqp, along exact gradients"},
        MethodCase{"mma", {"--method", "mma"}, 32, "method mma, along exact gradients"},
        MethodCase{"cobyla", {"--method", "cobyla"}, 512, "method cobyla, without derivatives"}),
    [](const auto& p) { return p.param.name; });

// COBYLA's search is the one it was before the gradient methods: the same
// optimum and the same designs, to the last digit.
TEST_F(Optimize, CobylaKeepsItsOptimumAndItsDesigns) {
  const Result r = run(kLeastEnergy + std::vector<std::string>{"--method", "cobyla"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_GE(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "minimum transition_energy = 14120.203070799218 J");
  EXPECT_EQ(lines[1], "  --set schedule.a0=-0.2617993877991494");
  EXPECT_EQ(lines[6].substr(0, 50), "designs run 728 (512 sampled, 216 in the local sea");
}

// The printed key values, given to run, give the optimum's run bit for bit,
// and --json holds that run's own --json object.
TEST_F(Optimize, RunWithThePrintedValuesReproducesTheOptimum) {
  const Result r = run(kLeastEnergy + std::vector<std::string>{"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> settings{"run", "--json"};
  for (const auto& [key, value] : j["x"].items()) {
    settings = settings + std::vector<std::string>{"--set", key + "=" + value.dump()};
  }
  const Result again = run(settings);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(j["run"].dump(2) + "\n", again.out);
  const nlohmann::ordered_json runJson = nlohmann::ordered_json::parse(again.out);
  EXPECT_EQ(bits(j["objective"]["value"].get<double>()),
            bits(runJson["transition"]["energy"].get<double>()));

  // The text's --set lines too.
  const Result text = run(kLeastEnergy);
  ASSERT_EQ(text.status, 0) << text.err;
  std::vector<std::string> fromText{"run", "--json"};
  for (const std::string& line : splitLines(text.out)) {
    if (line.rfind("  --set ", 0) == 0) fromText = fromText + std::vector<std::string>{"--set", line.substr(8)};
  }
  ASSERT_EQ(fromText.size(), 6u) << text.out;
  EXPECT_EQ(run(fromText).out, again.out);
}

// The total energy as objective and the propulsor's as constraint are the
// run's own values at the optimum, and the least total is no more than the
// total of the least rotor energy's schedule, which meets the same bounds.
TEST_F(Optimize, MinimizesTheTotalEnergyOfTheRun) {
  const std::vector<std::string> box(kLeastEnergy.begin() + 3, kLeastEnergy.end());
  const Result r = run(std::vector<std::string>{"optimize", "--minimize", "transition_total_energy"} + box +
                       std::vector<std::string>{"--constraint", "transition_propulsor_energy<=7000",
                                                "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
  const nlohmann::ordered_json& t = j["run"]["transition"];
  EXPECT_EQ(bits(j["objective"]["value"].get<double>()), bits(t["total_energy"].get<double>()));
  EXPECT_EQ(bits(t["total_energy"].get<double>()),
            bits(t["energy"].get<double>() + t["propulsor_energy"].get<double>()));
  EXPECT_EQ(bits(j["constraints"][2]["value"].get<double>()),
            bits(t["propulsor_energy"].get<double>()));
  EXPECT_LE(t["propulsor_energy"].get<double>(), 7000.0);

  const Result leastRotors = run(kLeastEnergy + std::vector<std::string>{"--json"});
  ASSERT_EQ(leastRotors.status, 0) << leastRotors.err;
  const nlohmann::ordered_json rotors = nlohmann::ordered_json::parse(leastRotors.out);
  const nlohmann::ordered_json& rt = rotors["run"]["transition"];
  ASSERT_LE(rt["propulsor_energy"].get<double>(), 7000.0);
  EXPECT_LE(j["objective"]["value"].get<double>(), rt["total_energy"].get<double>());
}

// --json carries each varied key's range as given, in the order of --vary,
// either end first, so that a reader can draw the landscape searched.
TEST_F(Optimize, TheJsonCarriesTheBoxAsGiven) {
  const Result r = run(std::vector<std::string>{
      "optimize", "--minimize", "transition_energy", "--vary", "schedule.a1=0.03:-0.01", "--vary",
      "schedule.a0=uniform:-0.3:0.1", "--constraint", "alpha_max<=15", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["box"].dump(), R"({"schedule.a1":[0.03,-0.01],"schedule.a0":[-0.3,0.1]})");
  std::vector<std::string> fields;
  for (const auto& [field, value] : j.items()) fields.push_back(field);
  EXPECT_EQ(fields, (std::vector<std::string>{"objective", "x", "box", "constraints", "evaluations",
                                              "sampled", "seconds", "complete", "status",
                                              "method", "run"}));
  // SLSQP's steps reached their tolerance within its budget.
  EXPECT_EQ(j["status"], "xtol_reached");
  EXPECT_EQ(j["method"], "slsqp");
}

// What runs does not depend on the thread count, so neither do the bytes.
TEST_F(Optimize, GivesTheSameBytesOnAnyThreadCount) {
  const std::vector<std::string> problem{
      "optimize", "--minimize", "transition_time", "--vary", "forward_thrust.horizontal=30:90",
      "--vary", "schedule.a0=-0.1:0.1", "--constraint", "acceleration_max<=2.5"};
  for (const bool json : {false, true}) {
    std::string first;
    for (const char* threads : {"1", "2", "15"}) {
      std::vector<std::string> args = problem + std::vector<std::string>{"--threads", threads};
      if (json) args.push_back("--json");
      const Result r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      if (first.empty()) {
        first = withoutTime(r.out);
      } else {
        EXPECT_EQ(withoutTime(r.out), first) << threads << " threads";
      }
    }
  }
}

struct Infeasible {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // a regular expression for the one line on stderr
};

void PrintTo(const Infeasible& c, std::ostream* os) { *os << c.name; }

class NoFeasibleDesign : public Optimize, public ::testing::WithParamInterface<Infeasible> {};

TEST_P(NoFeasibleDesign, ExitsThreeNamingWhatCameClosest) {
  const Result r = run(GetParam().args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().message))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Optimize, NoFeasibleDesign,
    ::testing::Values(
        Infeasible{"power_limit_out_of_reach",
                   kLeastEnergy + std::vector<std::string>{"--constraint", "peak_power<=1000"},
                   R"(vtol-study: no feasible design among the \d+ run: peak_power<=1000 came )"
                   R"(closest to holding: peak_power is [0-9.]+, [0-9.]+ past its limit, at )"
                   R"(schedule\.a0=[0-9.e-]+ schedule\.a1=[0-9.e-]+\n)"},
        Infeasible{"no_transition", kLeastEnergy + std::vector<std::string>{"--set", "run.max_speed=5"},
                   R"(vtol-study: no feasible design among the \d+ run: no design ends in a )"
                   R"(transition; the first one ran ends in speed_limit at schedule\.a0=[0-9.e-]+ )"
                   R"(schedule\.a1=[0-9.e-]+\n)"}),
    [](const auto& p) { return p.param.name; });

// Ctrl-C ends the search with 130 and the best feasible design of those run.
// Designs of forty times the built-in steps keep the sample going well past
// the moment the signal is sent, which is once the search has used the CPU
// time of twelve runs of its longest design: more than a block of the
// sample's designs (sixteen on one thread), far fewer than its 256, on a
// build of any speed. The sample's designs run in lanes, each faster than the
// run alone that sets the moment, so the steps are many enough that the
// process's start and the signal's delay stay a small part of it.
TEST_F(Optimize, InterruptedWritesTheBestSoFarWith130) {
  const std::vector<std::string> aircraft{"--set", "run.step=0.00125", "--set",
                                          "run.max_steps=24000"};
  // The longest design runs to the step limit: no lift at all.
  const pid_t calibration = start(std::vector<std::string>{"run", "--set", "lift.c0=0", "--set",
                                                           "lift.c1=0"} + aircraft);
  ASSERT_GT(calibration, 0);
  int status = 0;
  struct rusage used {};
  ASSERT_EQ(wait4(calibration, &status, 0, &used), calibration);
  const double design = vtol::test::cpuSeconds(used);

  // COBYLA's sample of 256 designs: the gradient methods' 16 are one block.
  const pid_t pid = start(std::vector<std::string>{"optimize", "--minimize", "transition_time",
                                                   "--vary", "schedule.a0=-0.3:0.1", "--threads",
                                                   "1", "--method", "cobyla"} + aircraft);
  ASSERT_GT(pid, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (vtol::test::cpuSecondsSoFar(pid) < 12 * design + 0.02) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never got going";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGINT);
  const Result r = finish(pid);
  EXPECT_EQ(r.status, 130);
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^minimum transition_time = [0-9.]+ s\n)")))
      << r.out;
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(vtol-study: interrupted: the best feasible design of the \d+ run so far\n)")))
      << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(designs run (\d+) \((\d+) sampled, 0 in)")));
  EXPECT_LT(std::stoi(m[1]), 256) << "the sample ran to its end";
}

struct BadInput {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // the whole line on stderr, without "vtol-study: "
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class Refuses : public Optimize, public ::testing::WithParamInterface<BadInput> {};

TEST_P(Refuses, BadInputWithExitTwoAndOneLine) {
  const Result r = run(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: " + GetParam().message + "\n");
}

const std::vector<std::string> kMinimize{"optimize", "--minimize", "transition_time"};
const std::vector<std::string> kVary{"--vary", "schedule.a0=-0.3:0.1"};

INSTANTIATE_TEST_SUITE_P(
    Optimize, Refuses,
    ::testing::Values(
        BadInput{"unknown_objective", std::vector<std::string>{"optimize", "--minimize", "time_to_transition"} + kVary,
                 "objective: unknown column 'time_to_transition'; the columns are time, speed, "
                 "distance, energy, transition_time, transition_speed, transition_distance, "
                 "transition_energy, rotors_idle_time, peak_power, alpha_max, alpha_min, "
                 "acceleration_max, propulsor_energy, transition_propulsor_energy, total_energy, "
                 "transition_total_energy"},
        BadInput{"unknown_key", kMinimize + std::vector<std::string>{"--vary", "schedule.a9=0:1"},
                 "--vary schedule.a9=0:1: unknown key 'schedule.a9'; did you mean 'schedule.a0'?"},
        BadInput{"integer_key", kMinimize + std::vector<std::string>{"--vary", "rotors.count=2:6"},
                 "--vary rotors.count=2:6: rotors.count takes integers only, and the search "
                 "varies a key over a continuous range"},
        BadInput{"from_equals_to", kMinimize + std::vector<std::string>{"--vary", "schedule.a0=0.1:0.1"},
                 "--vary schedule.a0=0.1:0.1: FROM equals TO: give one value with --set instead"},
        // A box mapped through an inverse CDF would be searched in
        // probability, not in the key, and the search is no statement about
        // an uncertain key.
        BadInput{"a_distribution", kMinimize + std::vector<std::string>{"--vary", "schedule.a0=normal:0:0.1"},
                 "--vary: schedule.a0: the search varies a key over a box FROM:TO, not a "
                 "distribution"},
        BadInput{"a_triangular",
                 kMinimize + std::vector<std::string>{"--vary", "airframe.mass=triangular:20:25:30"},
                 "--vary: airframe.mass: the search varies a key over a box FROM:TO, not a "
                 "distribution"},
        BadInput{"a_count", kMinimize + std::vector<std::string>{"--vary", "schedule.a0=0:1:5"},
                 "--vary schedule.a0=0:1:5: expected KEY=FROM:TO: a sampled range takes no COUNT"},
        BadInput{"no_vary", kMinimize, "no key to vary: give --vary KEY=FROM:TO"},
        BadInput{"varied_twice", kMinimize + kVary + kVary, "--vary: schedule.a0 is varied twice"},
        BadInput{"malformed_constraint", kMinimize + kVary + std::vector<std::string>{"--constraint", "alpha_max<15"},
                 "constraint 'alpha_max<15': expected COLUMN<=VALUE or COLUMN>=VALUE"},
        BadInput{"constraint_limit", kMinimize + kVary + std::vector<std::string>{"--constraint", "alpha_max<=15deg"},
                 "constraint 'alpha_max<=15deg': the limit '15deg' is not a number"},
        BadInput{"minimize_and_maximize", kMinimize + kVary + std::vector<std::string>{"--maximize", "transition_speed"},
                 "--minimize and --maximize both given: give one"},
        BadInput{"no_objective", std::vector<std::string>{"optimize"} + kVary,
                 "no objective: give --minimize COLUMN or --maximize COLUMN"},
        BadInput{"varied_and_set", kMinimize + kVary + std::vector<std::string>{"--set", "schedule.a0=0"},
                 "schedule.a0 is both varied (--vary) and set (--set schedule.a0=0): drop one"},
        BadInput{"bad_setting", kMinimize + kVary + std::vector<std::string>{"--set", "airframe.mass=-1"},
                 "--set airframe.mass=-1: airframe.mass must be greater than 0"},
        BadInput{"threads_zero", kMinimize + kVary + std::vector<std::string>{"--threads", "0"},
                 "--threads 0: expected an integer from 1 to 4096"},
        BadInput{"threads_not_a_number", kMinimize + kVary + std::vector<std::string>{"--threads", "two"},
                 "--threads two: expected an integer from 1 to 4096"},
        BadInput{"unknown_method", kMinimize + kVary + std::vector<std::string>{"--method", "bfgs"},
                 "--method bfgs: expected slsqp, mma or cobyla"},
        BadInput{"missing_file", kMinimize + kVary + std::vector<std::string>{"/nonexistent/a.toml"},
                 "cannot read /nonexistent/a.toml: No such file or directory"}),
    [](const auto& p) { return p.param.name; });

}  // namespace
