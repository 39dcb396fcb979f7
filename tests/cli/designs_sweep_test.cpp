// Runs the built vtol-study sweep over samples and design files as a
// separate process: its output against itself over threads and shards,
// against single runs and against the designs it writes alone, and its
// refusals and its handling of a stream that fails or stalls.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/csv_support.h"
#include "tests/process_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;



// A pipe whose read end a child takes as standard input, and whose write end
// the test feeds from a thread of its own, so that a child that stops reading
// neither blocks the test nor, with SIGPIPE blocked in that thread, ends it.
class Feed {
 public:
  Feed() {
    if (pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  ~Feed() {
    closeWriteEnd();
    if (fds_[0] >= 0) close(fds_[0]);
  }
  // The path a child opens its standard input at, before exec closes ours.
  std::string path() const { return "/dev/fd/" + std::to_string(fds_[0]); }
  // Once the child holds the read end, ours would only keep the pipe open.
  void started() {
    close(fds_[0]);
    fds_[0] = -1;
  }
  void write(const std::string& text) {
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread([fd = fds_[1], text] {
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
  }
  void closeWriteEnd() {
    if (writer_.joinable()) writer_.join();
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};


// Runs vtol-study with standard input from a file (by default /dev/null)
// or, when pipe is given, from a pipe that carries its text.
Result study(const std::vector<std::string>& args, const std::string& in = "/dev/null",
             const std::optional<std::string>& pipe = std::nullopt) {
  const TempDir dir;
  vtol::test::ChildSetup setup;
  setup.in = in;
  Feed feed;
  if (pipe) setup.in = feed.path();
  const pid_t pid = vtol::test::spawnProgramWith(VTOL_STUDY, args, (dir.path() / "out").string(),
                                                 (dir.path() / "err").string(), setup);
  if (pipe) {
    feed.started();
    feed.write(*pipe);
    feed.closeWriteEnd();
  }
  return vtol::test::resultOf(pid, dir.path() / "out", dir.path() / "err");
}

std::string sweep(const std::vector<std::string>& args, const std::string& in = "/dev/null") {
  const Result r = study(std::vector<std::string>{"sweep"} + args, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// The key columns of a sweep's output: its first `keys` fields, line by line.
std::string keyColumns(const std::string& csv, std::size_t keys) {
  std::string out;
  for (const std::string& line : splitLines(csv)) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < keys; ++k) at = line.find(',', at) + 1;
    out += line.substr(0, at - 1) + "\n";
  }
  return out;
}

// A design file of 1,500 designs over three keys, written as a user or a
// spreadsheet might: blank lines, spaces, CRLF, a byte order mark, values in
// forms other than the shortest, some designs too heavy for the transition.
std::string designFile() {
  std::string text = "\xEF\xBB\xBF airframe.mass , rotors.diameter,schedule.a0\r\n\n";
  for (int i = 0; i < 1500; ++i) {
    char row[128];
    std::snprintf(row, sizeof row, "%.17g,\t%.3e , %g%s\n", 15.0 + 0.021 * i,
                  0.3 + 0.0002 * (i % 997), -0.09 + 0.00002 * i, i % 7 == 0 ? "\r" : "");
    text += row;
    if (i % 100 == 0) text += "   \n";
  }
  return text;
}

// The sources of designs, each as the arguments that ask for it; a file
// source names the design file written into the test's directory.
struct Source {
  std::string name;
  std::vector<std::string> args;
  std::size_t keys;
  friend std::ostream& operator<<(std::ostream& o, const Source& s) { return o << s.name; }
};

const std::vector<std::string> kRanges{"--vary", "airframe.mass=15:45", "--vary",
                                       "rotors.diameter=0.3:0.7", "--vary", "schedule.a0=-0.1:0"};

std::vector<std::string> withFile(const Source& s, const TempDir& dir) {
  if (s.name != "file") return s.args;
  return {"--designs", dir.file("designs.csv", designFile()).string()};
}

const Source kFile{"file", {}, 3};
const Source kSobol{"sobol", std::vector<std::string>{"--sample", "sobol:1500"} + kRanges, 3};
const Source kLhs{"lhs", std::vector<std::string>{"--sample", "lhs:1500", "--seed", "7"} + kRanges, 3};
const Source kRandom{"random",
                     std::vector<std::string>{"--sample", "random:1500", "--seed", "18446744073709551615"} +
                         kRanges,
                     3};

// Uncertain keys: each design's value is a distribution's inverse CDF.
const std::vector<std::string> kDistributions{
    "--vary", "airframe.mass=normal:30:6:15:45", "--vary", "rotors.diameter=triangular:0.3:0.4:0.7",
    "--vary", "lift.c1=lognormal:6.1:0.5"};
const Source kUncertainSobol{"uncertain_sobol",
                             std::vector<std::string>{"--sample", "sobol:1500"} + kDistributions, 3};
const Source kUncertainLhs{
    "uncertain_lhs", std::vector<std::string>{"--sample", "lhs:1500", "--seed", "2"} + kDistributions, 3};

class DesignsThreads : public ::testing::TestWithParam<Source> {};

TEST_P(DesignsThreads, GiveTheBytesOfOneThread) {
  const TempDir dir;
  const std::vector<std::string> args = withFile(GetParam(), dir);
  const std::string one = sweep(args + std::vector<std::string>{"--threads", "1"});
  ASSERT_EQ(lineCount(one), 1u + 1500u);
  for (const std::string threads : {"2", "7"}) {
    const std::string many = sweep(args + std::vector<std::string>{"--threads", threads});
    EXPECT_TRUE(many == one) << threads << " threads: " << firstDifference(many, one);
  }
}

class DesignsShards : public ::testing::TestWithParam<Source> {};

// Shard 1 whole, then the others without their header, is the full sweep.
TEST_P(DesignsShards, ConcatenateToTheFullSweep) {
  const TempDir dir;
  const std::vector<std::string> args = withFile(GetParam(), dir);
  const std::string full = sweep(args);
  const std::string header = full.substr(0, full.find('\n') + 1);
  for (const int shards : {3, 7}) {
    std::string joined;
    for (int k = 1; k <= shards; ++k) {
      const std::string part = sweep(
          args + std::vector<std::string>{"--shard", std::to_string(k) + "/" + std::to_string(shards)});
      ASSERT_EQ(part.substr(0, header.size()), header) << "shard " << k;
      joined += k == 1 ? part : part.substr(header.size());
    }
    EXPECT_TRUE(joined == full) << shards << " shards: " << firstDifference(joined, full);
  }
}

const auto sourceName = [](const auto& p) { return p.param.name; };
INSTANTIATE_TEST_SUITE_P(Sources, DesignsThreads,
                         ::testing::Values(kFile, kSobol, kLhs, kRandom, kUncertainSobol,
                                           kUncertainLhs),
                         sourceName);
INSTANTIATE_TEST_SUITE_P(Sources, DesignsShards,
                         ::testing::Values(kFile, kSobol, kLhs, kRandom, kUncertainSobol,
                                           kUncertainLhs),
                         sourceName);

// Every row against run --json of its design, with the --set of the base.
void expectRowsEqualRuns(const std::string& csv, const std::vector<std::string>& base) {
  const std::vector<std::string> lines = splitLines(csv);
  ASSERT_GE(lines.size(), 2u);
  const std::vector<std::string> header = splitFields(lines[0]);
  const std::size_t keys = header.size() - 19;
  const std::vector<std::string> results{"time", "speed", "distance", "energy"};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::vector<std::string> f = splitFields(lines[i]);
    ASSERT_EQ(f.size(), header.size());
    std::vector<std::string> args = std::vector<std::string>{"run", "--json"} + base;
    for (std::size_t k = 0; k < keys; ++k) args = args + std::vector<std::string>{"--set", header[k] + "=" + f[k]};
    const Result r = study(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    for (std::size_t k = 0; k < keys; ++k) {
      const std::size_t dot = header[k].find('.');
      expectSame(f[k], j["aircraft"][header[k].substr(0, dot)][header[k].substr(dot + 1)], header[k]);
    }
    EXPECT_EQ(f[keys], j["outcome"].get<std::string>());
    EXPECT_EQ(f[keys + 1], std::to_string(j["steps"].get<int>()));
    const nlohmann::json& t = j["transition"];
    for (std::size_t k = 0; k < results.size(); ++k) {
      expectSame(f[keys + 2 + k], j[results[k]], results[k]);
      expectSame(f[keys + 6 + k], t.is_null() ? nlohmann::json() : t[results[k]], "transition " + results[k]);
    }
    expectSame(f[keys + 10], j["rotors_idle_time"], "rotors_idle_time");
    expectSame(f[keys + 11], j["peak_power"], "peak_power");
    expectSame(f[keys + 12], j["alpha_max"], "alpha_max");
    expectSame(f[keys + 13], j["alpha_min"], "alpha_min");
    expectSame(f[keys + 14], j["acceleration_max"], "acceleration_max");
    expectSame(f[keys + 15], j["propulsor_energy"], "propulsor_energy");
    expectSame(f[keys + 16], t.is_null() ? nlohmann::json() : t["propulsor_energy"],
               "transition propulsor_energy");
    expectSame(f[keys + 17], j["total_energy"], "total_energy");
    expectSame(f[keys + 18], t.is_null() ? nlohmann::json() : t["total_energy"],
               "transition total_energy");
  }
}

// Designs given in digits that are not the shortest form of their double,
// an integer key, and a heavy design that reaches the step limit.
TEST(DesignsRows, OfAFileEqualRunJson) {
  const TempDir dir;
  const fs::path file = dir.file("d.csv",
                                 "rotors.count,airframe.mass,lift.c0\n"
                                 "4,25.000000000000000001,0.5776\n"
                                 "6,2.2e1,0.57760000000000001\n"
                                 "3,60,0.6\n"
                                 "2,0.33333333333333331e2,5.1e-1\n");
  const std::vector<std::string> base{"--set", "airframe.wing_area=1.25"};
  const std::string csv = sweep(std::vector<std::string>{"--designs", file.string()} + base);
  ASSERT_EQ(lineCount(csv), 5u);
  EXPECT_EQ(splitLines(csv)[1].rfind("4,25,0.5776,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",step_limit,"), std::string::npos) << csv;
  expectRowsEqualRuns(csv, base);
}

TEST(DesignsRows, OfASampleEqualRunJson) {
  const std::vector<std::string> base{"--set", "run.max_speed=22"};
  const std::string csv =
      sweep(std::vector<std::string>{"--sample", "lhs:6", "--seed", "3", "--vary",
                                     "airframe.mass=35:15", "--vary", "forward_thrust.horizontal=20:40"} +
            base);
  ASSERT_EQ(lineCount(csv), 7u);
  expectRowsEqualRuns(csv, base);
}

TEST(DesignsRows, OfUncertainKeysEqualRunJson) {
  const std::vector<std::string> base{"--set", "run.max_speed=22"};
  const std::string csv = sweep(
      std::vector<std::string>{"--sample", "lhs:6", "--seed", "3"} + kDistributions + base);
  ASSERT_EQ(lineCount(csv), 7u);
  expectRowsEqualRuns(csv, base);
}

struct RoundTrip {
  std::string name;
  std::vector<std::string> args;  // after "sweep"
  friend std::ostream& operator<<(std::ostream& o, const RoundTrip& c) { return o << c.name; }
};

class DesignsWritten : public ::testing::TestWithParam<RoundTrip> {};

// The designs written alone are the key columns of the sweep, header too,
// and fed back with --designs give the same sweep, byte for byte.
TEST_P(DesignsWritten, AreTheSweepsKeyColumnsAndGiveItBack) {
  const TempDir dir;
  std::vector<std::string> args = GetParam().args;
  if (GetParam().name == "file") args = {"--designs", dir.file("in.csv", designFile()).string()};
  const std::string swept = sweep(args);
  const std::size_t keys = splitFields(splitLines(swept).at(0)).size() - 19;
  const fs::path written = dir.path() / "designs.csv";
  EXPECT_EQ(sweep(args + std::vector<std::string>{"--write-designs", "--output", written.string()}), "");
  const std::string designs = readFile(written);
  EXPECT_TRUE(designs == keyColumns(swept, keys)) << firstDifference(designs, keyColumns(swept, keys));
  const std::string again = sweep({"--designs", written.string()});
  EXPECT_TRUE(again == swept) << firstDifference(again, swept);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DesignsWritten,
    ::testing::Values(
        RoundTrip{"grid",
                  {"--vary", "rotors.count=2:6:3", "--vary", "airframe.mass=15:35:7", "--vary",
                   "lift.c0=0.5,0.55"}},
        RoundTrip{"sobol", std::vector<std::string>{"--sample", "sobol:300"} + kRanges},
        RoundTrip{"lhs", std::vector<std::string>{"--sample", "lhs:300", "--seed", "11"} + kRanges},
        RoundTrip{"random", std::vector<std::string>{"--sample", "random:300", "--seed", "5"} + kRanges},
        RoundTrip{"sample_shard", std::vector<std::string>{"--sample", "sobol:300", "--shard", "2/3"} + kRanges},
        RoundTrip{"uncertain", std::vector<std::string>{"--sample", "sobol:300"} + kDistributions},
        RoundTrip{"file", {}}),
    sourceName);

// The designs alone from a stream: its rows, as the sweep would write their
// key columns.
TEST(DesignsWritten, FromAStreamAreItsRowsInTheShortestForm) {
  const Result r = study({"sweep", "--write-designs", "--designs", "-"}, "/dev/null",
                         std::string("run.max_steps, airframe.mass\n600 , 25.0\n1e3,0.1e2\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "run.max_steps,airframe.mass\n600,25\n1000,10\n");
}

struct BadInput {
  std::string name;
  std::vector<std::string> args;  // after "sweep"; DESIGNS is the design file's path
  std::string file;               // the design file's text
  std::string says;               // part of the message
  bool pipe = false;              // the design file comes through a pipe on standard input
  friend std::ostream& operator<<(std::ostream& o, const BadInput& c) { return o << c.name; }
};

class DesignsBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(DesignsBadInput, RefusedWithOneLineAndNoRows) {
  const BadInput& c = GetParam();
  const TempDir dir;
  const std::string designs = dir.file("designs.csv", c.file).string();
  std::vector<std::string> args{"sweep"};
  for (const std::string& a : c.args) args.push_back(a == "DESIGNS" ? designs : a);
  const auto run = [&](const std::vector<std::string>& all) {
    return c.pipe ? study(all, "/dev/null", c.file) : study(all);
  };
  std::string says = c.says;
  if (const std::size_t at = says.find("DESIGNS"); at != std::string::npos) says.replace(at, 7, designs);
  expectRefused(run(args), says);

  const fs::path out = dir.path() / "sweep.csv";
  expectRefused(run(args + std::vector<std::string>{"--output", out.string()}), says);
  EXPECT_FALSE(fs::exists(out)) << "an output file was left behind";
  expectRefused(run(args + std::vector<std::string>{"--write-designs"}), says);
}

const std::string kGood = "airframe.mass,lift.c0\n20,0.5\n25,0.6\n";
const std::vector<std::string> kMass{"--vary", "airframe.mass=20:30"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DesignsBadInput,
    ::testing::Values(
        BadInput{"unknown_key", {"--designs", "DESIGNS"}, "airframe.mas\n20\n",
                 "DESIGNS:1: column 1: unknown key 'airframe.mas'; did you mean 'airframe.mass'?"},
        BadInput{"key_twice", {"--designs", "DESIGNS"}, "lift.c0,airframe.mass,lift.c0\n1,2,3\n",
                 "DESIGNS:1: column 3: lift.c0 is named twice (also column 1)"},
        BadInput{"no_header", {"--designs", "DESIGNS"}, "\n  \n",
                 "DESIGNS: no header: the file has no line naming the keys"},
        BadInput{"empty_column", {"--designs", "DESIGNS"}, "airframe.mass,,lift.c0\n",
                 "DESIGNS:1: column 2: no key named"},
        BadInput{"too_few_fields", {"--designs", "DESIGNS"}, kGood + "30\n",
                 "DESIGNS:4: the row has 1 field, the header 2 (no value for lift.c0)"},
        BadInput{"too_many_fields", {"--designs", "DESIGNS"}, kGood + "30,0.5,1\n",
                 "DESIGNS:4: the row has 3 fields, the header 2"},
        BadInput{"not_a_number", {"--designs", "DESIGNS"}, kGood + "30,abc\n",
                 "DESIGNS:4: lift.c0: 'abc' is not a number"},
        BadInput{"invalid_value", {"--designs", "DESIGNS"}, kGood + "-5,0.5\n",
                 "DESIGNS:4: airframe.mass = -5: must be greater than 0"},
        BadInput{"missing_file", {"--designs", "/nonexistent/d.csv"}, "",
                 "cannot read /nonexistent/d.csv: No such file or directory"},
        BadInput{"empty_path", {"--designs", ""}, "", "an empty path for --designs"},
        BadInput{"sample_of_0", std::vector<std::string>{"--sample", "sobol:0"} + kMass, "",
                 "--sample sobol:0: N must be at least 1"},
        BadInput{"sample_count_not_a_number", std::vector<std::string>{"--sample", "lhs:1e3"} + kMass,
                 "", "N must be a whole number"},
        BadInput{"sample_without_count", std::vector<std::string>{"--sample", "sobol"} + kMass, "",
                 "expected sobol:N, lhs:N or random:N"},
        BadInput{"unknown_method", std::vector<std::string>{"--sample", "halton:8"} + kMass, "",
                 "unknown method 'halton': expected sobol, lhs or random"},
        BadInput{"integer_key", {"--sample", "sobol:8", "--vary", "rotors.count=2:6"}, "",
                 "rotors.count takes integers only"},
        BadInput{"from_equals_to", {"--sample", "sobol:8", "--vary", "airframe.mass=20:20"}, "",
                 "FROM equals TO: give one value with --set instead"},
        BadInput{"invalid_end", {"--sample", "sobol:8", "--vary", "airframe.mass=-5:20"}, "",
                 "--vary: airframe.mass = -5: must be greater than 0"},
        BadInput{"count_in_a_sampled_range", {"--sample", "sobol:8", "--vary", "airframe.mass=20:30:4"},
                 "", "a sampled range takes no COUNT"},
        BadInput{"key_sampled_twice",
                 std::vector<std::string>{"--sample", "random:8", "--vary", "airframe.mass=1:2"} + kMass,
                 "", "--vary: airframe.mass is varied twice"},
        BadInput{"sample_without_vary", {"--sample", "sobol:8"}, "",
                 "--sample: no --vary KEY=FROM:TO: a sample needs a key"},
        BadInput{"bad_seed", std::vector<std::string>{"--sample", "lhs:8", "--seed", "-1"} + kMass, "",
                 "--seed -1: expected a whole number from 0 to 18446744073709551615"},
        BadInput{"seed_beyond_64_bits",
                 std::vector<std::string>{"--sample", "random:8", "--seed", "18446744073709551616"} + kMass,
                 "", "--seed 18446744073709551616: expected a whole number"},
        BadInput{"seed_of_sobol", std::vector<std::string>{"--sample", "sobol:8", "--seed", "1"} + kMass,
                 "", "--seed 1: sobol's points are fixed and take no seed"},
        BadInput{"seed_without_sample", {"--seed", "1", "--vary", "airframe.mass=20,30"}, "",
                 "--seed 1: a seed is for --sample lhs:N or random:N"},
        BadInput{"unknown_distribution", {"--sample", "sobol:8", "--vary", "airframe.mass=weibull:2:3"},
                 "", "--vary airframe.mass=weibull:2:3: unknown distribution 'weibull': expected "
                     "normal, lognormal, triangular or uniform"},
        BadInput{"normal_of_one_number", {"--sample", "sobol:8", "--vary", "airframe.mass=normal:25"},
                 "", "expected normal:MEAN:SD or normal:MEAN:SD:LOW:HIGH, found 1 number"},
        BadInput{"normal_of_three_numbers",
                 {"--sample", "sobol:8", "--vary", "airframe.mass=normal:25:1:20"}, "",
                 "found 3 numbers"},
        BadInput{"triangular_of_two_numbers",
                 {"--sample", "sobol:8", "--vary", "airframe.mass=triangular:20:30"}, "",
                 "expected triangular:LOW:MODE:HIGH, found 2 numbers"},
        BadInput{"sd_of_0", {"--sample", "sobol:8", "--vary", "airframe.mass=normal:25:0"}, "",
                 "SD must be greater than 0"},
        BadInput{"negative_sd", {"--sample", "sobol:8", "--vary", "airframe.mass=lognormal:25:-1"}, "",
                 "SD must be greater than 0"},
        BadInput{"truncation_low_above_high",
                 {"--sample", "sobol:8", "--vary", "airframe.mass=normal:25:1:30:20"}, "",
                 "LOW must be below HIGH"},
        BadInput{"triangular_low_equals_high",
                 {"--sample", "sobol:8", "--vary", "airframe.mass=triangular:20:20:20"}, "",
                 "LOW must be below HIGH"},
        BadInput{"mode_outside", {"--sample", "sobol:8", "--vary", "airframe.mass=triangular:20:31:30"},
                 "", "MODE must lie in [LOW, HIGH]"},
        BadInput{"distribution_on_an_integer_key",
                 {"--sample", "sobol:8", "--vary", "rotors.count=normal:4:1"}, "",
                 "rotors.count takes integers only"},
        BadInput{"normal_below_0", {"--sample", "lhs:8", "--vary", "airframe.mass=normal:5:1"}, "",
                 "--vary airframe.mass=normal:5:1: can give -3.2"},
        BadInput{"truncated_below_0",
                 {"--sample", "lhs:8", "--vary", "airframe.mass=normal:5:1:-1:10"}, "",
                 "LOW -1: airframe.mass must be greater than 0"},
        BadInput{"triangular_from_0",
                 {"--sample", "lhs:8", "--vary", "airframe.mass=triangular:0:5:10"}, "",
                 "LOW 0: airframe.mass must be greater than 0"},
        BadInput{"lognormal_mean_below_0",
                 {"--sample", "lhs:8", "--vary", "schedule.a0=lognormal:-0.07:0.01"}, "",
                 "a lognormal's MEAN must be greater than 0"},
        BadInput{"parameter_not_a_number",
                 {"--sample", "lhs:8", "--vary", "airframe.mass=normal:25:x"}, "",
                 "'x' is not a number"},
        BadInput{"truncation_beyond_the_tail",
                 {"--sample", "lhs:8", "--vary", "airframe.mass=normal:25:1:100:200"}, "",
                 "[LOW, HIGH] holds none of the distribution"},
        BadInput{"lognormal_far_narrower_than_its_mean",
                 {"--sample", "lhs:5", "--vary", "airframe.mass=lognormal:25:1e-300:20:30"}, "",
                 "--vary airframe.mass=lognormal:25:1e-300:20:30: SD 1e-300 is too small beside "
                 "MEAN 25 for a double to show more than one value"},
        BadInput{"lognormal_below_the_least_normal_double",
                 {"--sample", "lhs:5", "--vary", "schedule.a0=lognormal:1e-200:1e-8"}, "",
                 "--vary schedule.a0=lognormal:1e-200:1e-8: can give 0 (at a probability of "
                 "2^-53), below the least normal double (2.2e-308), where a double keeps too few "
                 "digits"},
        BadInput{"threads_twice", std::vector<std::string>{"--threads", "2", "--threads", "3"} + kMass,
                 "", "--threads is given twice (2 and 3): give it once"},
        BadInput{"distribution_without_sample", {"--vary", "airframe.mass=normal:25:1"}, "",
                 "a range without COUNT is sampled: add --sample"},
        BadInput{"uniform_with_count_without_sample",
                 {"--vary", "airframe.mass=uniform:20:30:5"}, "",
                 "--vary airframe.mass=uniform:20:30:5: a uniform is sampled and takes no COUNT: "
                 "give uniform:LOW:HIGH with --sample METHOD:N (sobol, lhs or random), or "
                 "KEY=FROM:TO:COUNT for a grid"},
        BadInput{"range_without_sample", kMass, "",
                 "--vary airframe.mass=20:30: a range without COUNT is sampled: add --sample"},
        BadInput{"range_beside_a_grid_axis",
                 std::vector<std::string>{"--vary", "lift.c0=0.5:0.6:3"} + kMass, "",
                 "--vary airframe.mass=20:30 is a sampled range and --vary lift.c0=0.5:0.6:3 a "
                 "grid's axis"},
        BadInput{"range_beside_a_list_in_a_sample",
                 std::vector<std::string>{"--sample", "sobol:8", "--vary", "lift.c0=0.5,0.6"} + kMass,
                 "", "is a sampled range and --vary lift.c0=0.5,0.6 a grid's axis"},
        BadInput{"designs_with_vary",
                 std::vector<std::string>{"--designs", "DESIGNS", "--vary", "lift.c0=0.5,0.6"}, kGood,
                 "--designs and --vary"},
        BadInput{"designs_with_sample",
                 std::vector<std::string>{"--designs", "DESIGNS", "--sample", "sobol:8"}, kGood,
                 "--designs and --sample"},
        BadInput{"designs_with_seed", {"--designs", "DESIGNS", "--seed", "3"}, kGood,
                 "--seed 3: a seed is for --sample lhs:N or random:N, not --designs"},
        BadInput{"shard_of_a_pipe", {"--designs", "-", "--shard", "1/2"}, kGood,
                 "--shard 1/2: a stream (standard input) cannot be read twice", true},
        BadInput{"bad_header_through_a_pipe", {"--designs", "-"}, "airframe.mass,drag\n20,1\n",
                 "standard input:1: column 2: unknown key 'drag': drag is a table; did you mean "
                 "'drag.c0', 'drag.c1' or 'drag.c2'?",
                 true}),
    [](const auto& p) { return p.param.name; });

// What stands before a bad row of a stream: 1,000 designs, the last of them
// part of the block that holds the bad row, so the block's good rows come
// first.
const std::string kStreamHead = [] {
  std::string text = "airframe.mass,rotors.diameter\n";
  for (int i = 0; i < 1000; ++i) {
    text += std::to_string(15 + i % 21) + "," + std::to_string(0.3 + 0.0003 * i) + "\n";
  }
  return text;
}();
const std::string kStreamTail = "25,-0.4\n" + kStreamHead.substr(kStreamHead.find('\n') + 1);

class DesignsStreamBadRow : public ::testing::TestWithParam<bool> {};

// A stream's designs run as they arrive: a bad row ends the sweep with
// status 2, after exactly the complete rows of the designs before it.
TEST_P(DesignsStreamBadRow, EndsTheSweepAfterTheRowsBeforeIt) {
  const bool writeDesignsOnly = GetParam();
  const TempDir dir;
  const std::vector<std::string> only =
      writeDesignsOnly ? std::vector<std::string>{"--write-designs"} : std::vector<std::string>{};
  const std::string before =
      sweep(std::vector<std::string>{"--designs", dir.file("head.csv", kStreamHead).string()} + only);
  ASSERT_EQ(lineCount(before), 1001u);
  const std::vector<std::string> args =
      std::vector<std::string>{"sweep", "--threads", "3", "--designs", "-"} + only;
  const std::string message =
      "vtol-study: standard input:1002: rotors.diameter = -0.4: must be greater than 0\n";

  const Result r = study(args, "/dev/null", kStreamHead + kStreamTail);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, message);
  EXPECT_TRUE(r.out == before) << firstDifference(r.out, before);

  // --output keeps the rows as standard output does.
  const fs::path out = dir.path() / "sweep.csv";
  const Result toFile = study(args + std::vector<std::string>{"--output", out.string()}, "/dev/null",
                              kStreamHead + kStreamTail);
  EXPECT_EQ(toFile.status, 2);
  EXPECT_EQ(toFile.err, message);
  const std::string kept = readFile(out);
  EXPECT_TRUE(kept == before) << firstDifference(kept, before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, DesignsStreamBadRow, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "write_designs" : "sweep"; });

// The same designs from a regular file are checked to the end first: the bad
// row leaves no row at all, also as standard input.
TEST(DesignsFileBadRow, LeavesNoRows) {
  const TempDir dir;
  const fs::path file = dir.file("d.csv", kStreamHead + kStreamTail);
  for (const bool asStandardInput : {false, true}) {
    SCOPED_TRACE(asStandardInput ? "standard input" : "path");
    const Result r = asStandardInput ? study({"sweep", "--designs", "-"}, file.string())
                                     : study({"sweep", "--designs", file.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vtol-study: " + (asStandardInput ? std::string("standard input") : file.string()) +
                         ":1002: rotors.diameter = -0.4: must be greater than 0\n");
  }
}

// A stream whose first row is bad: the sweep has written its header, and the
// designs written alone are its key columns, so they have it too.
TEST(DesignsStreamBadRow, FirstLeavesTheHeaderOfTheSweepsKeyColumns) {
  const std::string text = "airframe.mass,rotors.diameter\n25,-0.4\n";
  const std::string message =
      "vtol-study: standard input:2: rotors.diameter = -0.4: must be greater than 0\n";
  const Result swept = study({"sweep", "--designs", "-"}, "/dev/null", text);
  EXPECT_EQ(swept.status, 2);
  EXPECT_EQ(swept.err, message);
  const Result written = study({"sweep", "--write-designs", "--designs", "-"}, "/dev/null", text);
  EXPECT_EQ(written.status, 2);
  EXPECT_EQ(written.err, message);
  EXPECT_EQ(written.out, "airframe.mass,rotors.diameter\n");
  EXPECT_EQ(written.out, keyColumns(swept.out, 2));
}

// A regular file as standard input is read from where its offset stands, as
// a shell that read its first line leaves it, also after the check to its
// end and the return from there.
TEST(DesignsFromStandardInput, ReadFromItsOffsetNotItsStart) {
  const TempDir dir;
  const std::string skipped = "a line the caller read first\n";
  std::string designs = "airframe.mass,rotors.diameter\n";
  for (int i = 0; i < 3000; ++i) designs += std::to_string(15 + i % 21) + ",0." + std::to_string(30 + i % 40) + "\n";
  const fs::path file = dir.file("d.csv", skipped + designs);
  const std::string want = sweep({"--designs", dir.file("alone.csv", designs).string()});
  vtol::test::ChildSetup setup;
  setup.in = file.string();
  setup.inOffset = static_cast<off_t>(skipped.size());
  const pid_t pid = vtol::test::spawnProgramWith(VTOL_STUDY, {"sweep", "--designs", "-"},
                                                 (dir.path() / "out").string(),
                                                 (dir.path() / "err").string(), setup);
  EXPECT_EQ(exitStatus(pid), 0) << readFile(dir.path() / "err");
  const std::string got = readFile(dir.path() / "out");
  EXPECT_TRUE(got == want) << firstDifference(got, want);
}

// A line past the limit is refused having read little more than the limit,
// however long it runs on: here 384 MiB without a line end, in a sparse file
// that takes no disk, after a good row. The memory is the child's peak
// resident size, which a reader holding the whole line would raise past it.
TEST(DesignsFile, ALinePastTheLimitIsRefusedWithoutReadingItWhole) {
  const TempDir dir;
  const fs::path file = dir.file("d.csv", "airframe.mass\n20\n1");
  constexpr std::uintmax_t kLength = std::uintmax_t{384} << 20;
  fs::resize_file(file, kLength);
  for (const bool asStandardInput : {false, true}) {
    SCOPED_TRACE(asStandardInput ? "standard input" : "path");
    vtol::test::ChildSetup setup;
    if (asStandardInput) setup.in = file.string();
    const pid_t pid = vtol::test::spawnProgramWith(
        VTOL_STUDY, {"sweep", "--designs", asStandardInput ? "-" : file.string()},
        (dir.path() / "out").string(), (dir.path() / "err").string(), setup);
    ASSERT_GT(pid, 0);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(readFile(dir.path() / "err"),
              "vtol-study: " + (asStandardInput ? std::string("standard input") : file.string()) +
                  ":3: a line longer than 1048576 bytes\n");
    // ru_maxrss is in KiB.
    EXPECT_LT(usage.ru_maxrss, 128L << 10) << "KiB at the peak";
  }
}

// A stream that stops sending, its writer still there: the designs that
// arrived run without waiting for a block to fill, and an interrupt then ends
// the sweep, or the writing of its designs, promptly, with their rows.
class DesignsStalledStream : public ::testing::TestWithParam<bool> {};

TEST_P(DesignsStalledStream, InterruptEndsItWithTheRowsOfTheBlocksRead) {
  const bool writeDesignsOnly = GetParam();
  const TempDir dir;
  const std::vector<std::string> only =
      writeDesignsOnly ? std::vector<std::string>{"--write-designs"} : std::vector<std::string>{};
  const std::vector<std::string> lines = splitLines(
      sweep(std::vector<std::string>{"--designs", dir.file("head.csv", kStreamHead).string()} + only));
  ASSERT_EQ(lines.size(), 1001u);
  std::string want;
  for (const std::string& l : lines) want += l + "\n";

  Feed feed;
  vtol::test::ChildSetup setup;
  setup.in = feed.path();
  const fs::path out = dir.path() / "out";
  const pid_t pid = vtol::test::spawnProgramWith(
      VTOL_STUDY, std::vector<std::string>{"sweep", "--threads", "2", "--designs", "-"} + only,
      out.string(), (dir.path() / "err").string(), setup);
  feed.started();
  feed.write(kStreamHead);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readFile(out).size() < want.size()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the designs never came out";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The stream's write end stays open until the sweep has ended, so a sweep
  // that waited for more designs would never end; one that ended spent
  // little CPU time on it, which a loaded machine does not raise.
  const double before = vtol::test::cpuSecondsSoFar(pid);
  kill(pid, SIGINT);
  const vtol::test::Ending ended = vtol::test::endingOf(pid);
  EXPECT_EQ(ended.status, 130) << readFile(dir.path() / "err");
  EXPECT_LT(ended.cpuSeconds - before, 1.0);
  feed.closeWriteEnd();
  EXPECT_EQ(readFile(dir.path() / "err"), "");
  const std::string got = readFile(out);
  EXPECT_TRUE(got == want) << firstDifference(got, want);
}

INSTANTIATE_TEST_SUITE_P(Outputs, DesignsStalledStream, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "write_designs" : "sweep"; });

// A program that feeds designs one at a time, each after the last one's row
// came back, as an optimiser would: every design runs as it arrives.
TEST(DesignsStream, RunsEachDesignAsItArrives) {
  const TempDir dir;
  Feed feed;
  vtol::test::ChildSetup setup;
  setup.in = feed.path();
  const fs::path out = dir.path() / "out";
  const pid_t pid = vtol::test::spawnProgramWith(
      VTOL_STUDY, {"sweep", "--threads", "2", "--designs", "-"}, out.string(),
      (dir.path() / "err").string(), setup);
  feed.started();
  feed.write("airframe.mass\n");
  for (const std::string mass : {"25", "30", "20"}) {
    feed.write(mass + "\n");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(out).find("\n" + mass + ",") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no row for " << mass << " yet";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  feed.closeWriteEnd();
  EXPECT_EQ(exitStatus(pid), 0) << readFile(dir.path() / "err");
  EXPECT_EQ(lineCount(readFile(out)), 4u);
}

// A stream has no total to show: the progress line on a terminal counts the
// designs done and their rate, without " / N" or a time left.
TEST(DesignsProgress, OfAStreamShowsTheCountAndRate) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string terminal = ptsname(master);
  // Held open so the terminal keeps what the sweep wrote after it exits.
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::string shown;
  const auto readShown = [&] {
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
    return shown;
  };

  const TempDir dir;
  Feed feed;
  vtol::test::ChildSetup setup;
  setup.in = feed.path();
  const pid_t pid = vtol::test::spawnProgramWith(
      VTOL_STUDY, {"sweep", "--threads", "2", "--designs", "-"}, (dir.path() / "out").string(),
      terminal, setup);
  feed.started();
  // A block now and a block later: the line is drawn as a block is written
  // 200 ms or more into the sweep, so the later one draws it.
  const std::vector<std::string> lines = splitLines(kStreamHead);
  std::string first = lines[0] + "\n", second;
  for (std::size_t i = 1; i <= 512; ++i) (i <= 256 ? first : second) += lines[i] + "\n";
  feed.write(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  feed.write(second);
  // Under load the first block may be written 200 ms in and drawn alone, and
  // a poll of the pool may draw the line before any block is done ("0
  // designs"): so the wait is for a line that counts a block.
  const std::regex counted("\r(256|512) designs, [0-9]+ per second  \x1b\\[K");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::regex_search(readShown(), counted)) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no progress line of a block: " << shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGINT);
  EXPECT_EQ(exitStatus(pid), 130);
  feed.closeWriteEnd();
  readShown();
  close(slave);
  close(master);
  EXPECT_EQ(shown.find(" / "), std::string::npos) << shown;
  EXPECT_EQ(shown.find(" left"), std::string::npos) << shown;
}

}  // namespace
