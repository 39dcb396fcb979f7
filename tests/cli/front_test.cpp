// vtol-study front: its table, JSON and CSV hold the same points; it exits 3
// with nothing feasible, 2 for bad input, and 130 on Ctrl-C with the points
// it finished.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cpu_time_support.h"
#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;

// Runs the built vtol-study program as a child process and checks its front command from outside,
// by exit status, stdout, stderr and the CSV it writes. start spawns the program with its output
// sent to two files in a fresh temporary directory, finish collects that process's result from
// them, and run does both. The two file names are the same for every start, so one program has to
// end before the next starts. The interruption test calls start and finish apart, to send a signal
// in between.
class FrontProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and root_ is set only
    // once the directory exists.
    std::string pattern = ::testing::TempDir() + "vtol-front-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  pid_t start(const std::vector<std::string>& args) {
    return spawnProgram(VTOL_STUDY, args, (root_ / "out").string(), (root_ / "err").string());
  }
  Result finish(pid_t pid) { return resultOf(pid, root_ / "out", root_ / "err"); }
  Result run(const std::vector<std::string>& args) { return finish(start(args)); }

  fs::path root_;
};

// Stays above kEnergyTime, which copies it while the file's globals are initialized, in the order
// they are written.
const std::vector<std::string> kBox{"--vary", "schedule.a0=-0.3:0.1", "--vary",
                                    "schedule.a1=-0.01:0.03", "--constraint", "alpha_max<=15",
                                    "--constraint", "alpha_min>=-15"};
const std::vector<std::string> kEnergyTime =
    std::vector<std::string>{"front", "--minimize", "transition_energy", "--minimize",
                             "transition_time", "--points", "5", "--threads", "2"} + kBox;

// A final newline adds no empty entry: "a\nb\n" gives two, which the count of CSV rows against
// points relies on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The table, the JSON and the CSV give the same points, each in its form.
TEST_F(FrontProgram, TableJsonAndCsvHoldTheSamePoints) {
  const Result table = run(kEnergyTime);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "");
  const Result json = run(kEnergyTime + std::vector<std::string>{"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string csvPath = (root_ / "front.csv").string();
  const Result csv = run(kEnergyTime + std::vector<std::string>{"--output", csvPath});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "");
  std::ifstream file(csvPath);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  const nlohmann::json j = nlohmann::json::parse(json.out);
  const std::vector<std::string> rows = lines(written);
  const std::vector<std::string> shown = lines(table.out);
  ASSERT_EQ(rows.size(), j["points"].size() + 1);
  EXPECT_EQ(rows[0].substr(0, 63), "point,schedule.a0,schedule.a1,outcome,steps,time(s),speed(m/s),");
  EXPECT_EQ(shown[0], "front of transition_energy (minimize) against transition_time (minimize)");
  EXPECT_EQ(j["objectives"][1]["column"], "transition_time");
  for (std::size_t i = 0; i < j["points"].size(); ++i) {
    const nlohmann::json& p = j["points"][i];
    SCOPED_TRACE(i);
    // The CSV's row begins with the point and its keys in shortest form,
    // and the table's row shows the same numbers.
    std::ostringstream a0, a1;
    a0 << p["x"]["schedule.a0"].dump();
    a1 << p["x"]["schedule.a1"].dump();
    const std::string begins = p["point"].dump() + "," + a0.str() + "," + a1.str() + ",transition,";
    EXPECT_EQ(rows[i + 1].substr(0, begins.size()), begins);
    // Four lines come before the table's points, so with five points their rows are shown[4] to
    // shown[8]. Only a0 is looked up here, anywhere in the row.
    EXPECT_NE(shown[4 + i].find(a0.str()), std::string::npos) << shown[4 + i];
    // The two ends of the front carry no bound: of five points, 0 and 4 have null and 1 to 3 a
    // value.
    EXPECT_EQ(p["bound"].is_null(), i == 0 || i + 1 == j["points"].size());
  }
  EXPECT_NE(table.out.find("5 of 5 points on the front\n"), std::string::npos) << table.out;
}

TEST_F(FrontProgram, WithNothingFeasibleExitsThree) {
  // This joins the box's alpha_min>=-15. A design's largest alpha is no less than its smallest, so
  // it cannot be at most -40 as well, and every design fails.
  const Result r = run(kEnergyTime + std::vector<std::string>{"--constraint", "alpha_max<=-40"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^vtol-study: no feasible design among the \d+ run: )")))
      << r.err;
}

// The name becomes the end of the test's name, where gtest takes only letters, digits and
// underscores.
struct BadInput {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // the whole line on stderr, without "vtol-study: "
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class FrontRefuses : public FrontProgram, public ::testing::WithParamInterface<BadInput> {};

TEST_P(FrontRefuses, BadInputWithExitTwoAndOneLine) {
  const Result r = run(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: " + GetParam().message + "\n");
}

const std::vector<std::string> kFront{"front", "--minimize", "transition_energy"};

// kFront holds one objective, so most cases add a second to get past that check. The first case
// shows that a unit suffix and the opposite direction do not make a column a different one. The
// count 2e1 is refused although it equals 20, since --points takes a whole number in plain digits.
INSTANTIATE_TEST_SUITE_P(
    Front, FrontRefuses,
    ::testing::Values(
        BadInput{"one_column_twice",
                 kFront + std::vector<std::string>{"--maximize", "transition_energy(J)"} + kBox,
                 "both objectives are transition_energy: a front trades two different columns"},
        BadInput{"one_objective", kFront + kBox,
                 "expected two objectives, the first optimized at every point and the second "
                 "bounded: give --minimize or --maximize COLUMN twice, not 1 times"},
        BadInput{"three_objectives",
                 kFront + std::vector<std::string>{"--minimize", "peak_power", "--maximize",
                                                   "transition_speed"} + kBox,
                 "expected two objectives, the first optimized at every point and the second "
                 "bounded: give --minimize or --maximize COLUMN twice, not 3 times"},
        BadInput{"one_point",
                 kFront + std::vector<std::string>{"--minimize", "peak_power", "--points", "1"} + kBox,
                 "--points 1: expected a whole number from 2 to 1000"},
        BadInput{"points_not_a_number",
                 kFront + std::vector<std::string>{"--minimize", "peak_power", "--points", "2e1"} + kBox,
                 "--points 2e1: expected a whole number from 2 to 1000"},
        BadInput{"no_box", kFront + std::vector<std::string>{"--minimize", "peak_power"},
                 "no key to vary: give --vary KEY=FROM:TO"},
        BadInput{"a_distribution",
                 kFront + std::vector<std::string>{"--minimize", "peak_power", "--vary",
                                                   "schedule.a0=normal:0:0.1"},
                 "--vary: schedule.a0: the search varies a key over a box FROM:TO, not a "
                 "distribution"}),
    [](const auto& p) { return p.param.name; });

// Ctrl-C once the first point is found, well before the last: the points
// finished so far, and 130. The moment is set by the CPU time of a front of
// its two ends alone, which the front runs first.
TEST_F(FrontProgram, InterruptedWritesThePointsSoFarWith130) {
  const std::vector<std::string> objectives{"--minimize", "peak_power", "--minimize",
                                            "transition_energy"};
  const pid_t calibration =
      start(std::vector<std::string>{"front", "--threads", "1", "--points", "2"} + objectives +
            kBox);
  ASSERT_GT(calibration, 0);
  int status = 0;
  struct rusage used {};
  // wait4 gives the resource use of this one child and also reaps it, so finish must not be called
  // for it.
  ASSERT_EQ(wait4(calibration, &status, 0, &used), calibration);
  const double first = cpuSeconds(used);

  const pid_t pid = start(std::vector<std::string>{"front", "--threads", "1"} + objectives + kBox);
  // A pid of -1 passed to kill would signal every process the user may signal, so a failed start
  // has to stop here.
  ASSERT_GT(pid, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  // If the two ends took 0.4 s of CPU time, the signal goes out at 0.6 s. CPU time, unlike the
  // clock, hardly moves with the load on the machine; the clock only limits the wait.
  while (cpuSecondsSoFar(pid) < 1.5 * first) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never got going";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGINT);
  const Result r = finish(pid);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out.substr(0, 20), "front of peak_power ");
  EXPECT_NE(r.out.find("\n    1  1997.2"), std::string::npos) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(^vtol-study: interrupted: the (\d+) points of the front finished so far\n$)")))
      << r.err;
  EXPECT_GE(std::stoi(m[1]), 1);
  // The run gives no --points, so it uses the program's default count. Fewer than 21 finished
  // points shows that the signal cut the front short.
  EXPECT_LT(std::stoi(m[1]), 21);
}

}  // namespace
