// Runs the built vtol-study sweep as a separate process and checks its CSV
// against single runs, against itself over thread counts and shards, and its
// refusals of bad input.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/csv_support.h"
#include "tests/process_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

namespace {

using vtol::test::readFile;
using vtol::test::spawnProgram;
using vtol::test::splitLines;
using vtol::test::firstDifference;
using vtol::test::bits;
using vtol::test::expectSame;
using vtol::test::lineCount;
using vtol::test::number;
using vtol::test::operator+;
using vtol::test::splitFields;

namespace fs = std::filesystem;

using vtol::test::TempDir;

// Starts vtol-study with standard output and standard error in files (or
// on another descriptor's path).
pid_t start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  return spawnProgram(VTOL_STUDY, args, out.string(), err.string());
}

// As start, in a child whose files may grow to limit bytes only: a write past
// it raises SIGXFSZ, left at its default as a shell leaves it.
pid_t startWithFileSizeLimit(const std::vector<std::string>& args, const fs::path& out,
                             const fs::path& err, rlim_t limit) {
  vtol::test::ChildSetup setup;
  setup.limits.push_back({RLIMIT_FSIZE, limit});
  return vtol::test::spawnProgramWith(VTOL_STUDY, args, out.string(), err.string(), setup);
}

using vtol::test::exitStatus;
using vtol::test::expectRefused;
using vtol::test::Result;

Result study(const std::vector<std::string>& args) { return vtol::test::runProgram(VTOL_STUDY, args); }

// A successful sweep's CSV; standard error is no terminal, so it stays empty.
std::string sweep(const std::vector<std::string>& args) {
  std::vector<std::string> all{"sweep"};
  all.insert(all.end(), args.begin(), args.end());
  const Result r = study(all);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// A grid with every outcome: a schedule that overflows the angle diverges at
// once, a large step diverges, a step of 20 s overshoots to a speed below
// zero (reversed), a low speed limit stops before the wing takes the weight,
// a short step limit stops before either, and the built-in schedule makes the
// transition; two rotor counts move the energy. The --set is there to check
// the base aircraft is the one varied.
const std::vector<std::string> kMixedGrid{
    "--set", "airframe.wing_area=1.25",  "--vary", "schedule.a3=1e300,7e-06",
    "--vary", "run.max_speed=10,1e300", "--vary", "run.step=0.05,20,100",
    "--vary", "run.max_steps=100,600",  "--vary", "rotors.count=2:4:2"};

TEST(SweepRows, EqualRunJsonOfTheSameDesign) {
  const std::vector<std::string> lines = splitLines(sweep(kMixedGrid));
  ASSERT_EQ(lines.size(), 1u + 48u);
  const std::vector<std::string> header = splitFields(lines[0]);
  const std::size_t varied = 5;
  ASSERT_EQ(header.size(), varied + 15);
  const std::vector<std::string> results{"time",  "speed",    "distance", "energy"};

  std::set<std::string> outcomes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::vector<std::string> f = splitFields(lines[i]);
    ASSERT_EQ(f.size(), header.size());
    std::vector<std::string> args{"run", "--json", "--set", "airframe.wing_area=1.25"};
    for (std::size_t k = 0; k < varied; ++k) {
      args.push_back("--set");
      args.push_back(header[k] + "=" + f[k]);
    }
    const Result r = study(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);

    for (std::size_t k = 0; k < varied; ++k) {
      const std::size_t dot = header[k].find('.');
      expectSame(f[k], j["aircraft"][header[k].substr(0, dot)][header[k].substr(dot + 1)],
                 header[k]);
    }
    EXPECT_EQ(f[varied], j["outcome"].get<std::string>());
    EXPECT_EQ(f[varied + 1], std::to_string(j["steps"].get<int>()));
    for (std::size_t k = 0; k < results.size(); ++k) {
      expectSame(f[varied + 2 + k], j[results[k]], results[k]);
    }
    const nlohmann::json& t = j["transition"];
    for (std::size_t k = 0; k < results.size(); ++k) {
      expectSame(f[varied + 6 + k], t.is_null() ? nlohmann::json() : t[results[k]],
                 "transition " + results[k]);
    }
    expectSame(f[varied + 10], j["rotors_idle_time"], "rotors_idle_time");
    expectSame(f[varied + 11], j["peak_power"], "peak_power");
    expectSame(f[varied + 12], j["alpha_max"], "alpha_max");
    expectSame(f[varied + 13], j["alpha_min"], "alpha_min");
    expectSame(f[varied + 14], j["acceleration_max"], "acceleration_max");
    outcomes.insert(f[varied]);
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"diverged", "reversed", "speed_limit", "step_limit",
                                             "transition"}));
}

// Large enough for many blocks per thread, with every outcome but diverged
// spread through it.
const std::vector<std::string> kLargeGrid{
    "--vary", "airframe.mass=15:40:40", "--vary", "rotors.diameter=0.3:0.6:25",
    "--vary", "run.max_speed=19.6,25"};

class SweepThreads : public ::testing::TestWithParam<int> {};

TEST_P(SweepThreads, GiveTheBytesOfOneThread) {
  const std::string one = sweep(kLargeGrid + std::vector<std::string>{"--threads", "1"});
  ASSERT_EQ(splitLines(one).size(), 1u + 2000u);
  const std::string many =
      sweep(kLargeGrid + std::vector<std::string>{"--threads", std::to_string(GetParam())});
  EXPECT_TRUE(many == one) << firstDifference(many, one);
}

INSTANTIATE_TEST_SUITE_P(Counts, SweepThreads, ::testing::Values(2, 7, 64),
                         [](const auto& p) { return std::to_string(p.param) + "_threads"; });

TEST(SweepOutput, FileHoldsTheBytesOfStandardOutput) {
  const TempDir dir;
  const std::string file = (dir.path() / "sweep.csv").string();
  const std::string out = sweep(kLargeGrid);
  EXPECT_EQ(sweep(kLargeGrid + std::vector<std::string>{"--output", file}), "");
  const std::string written = readFile(file);
  EXPECT_TRUE(written == out) << firstDifference(written, out);
}

std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".vtol-study.", 0) == 0) found.push_back(name);
  }
  return found;
}

class SweepOutputFails : public ::testing::TestWithParam<bool> {};

// The sweep's CSV is far larger than the child may write: the write fails
// after the first few rows, and the file named is left as it was.
TEST_P(SweepOutputFails, LeavesTheFileAsItWas) {
  const bool existed = GetParam();
  const TempDir dir;
  const fs::path file = dir.path() / "sweep.csv";
  const std::string old = "rows of an earlier sweep\n";
  if (existed) std::ofstream(file, std::ios::binary) << old;
  const pid_t pid = startWithFileSizeLimit(
      std::vector<std::string>{"sweep", "--output", file.string()} + kLargeGrid,
      dir.path() / "out", dir.path() / "err", 4096);
  EXPECT_EQ(exitStatus(pid), 1);
  const std::string err = readFile(dir.path() / "err");
  EXPECT_EQ(err.rfind("vtol-study: cannot write " + file.string() + ": ", 0), 0u) << err;
  EXPECT_EQ(readFile(dir.path() / "out"), "");
  if (existed) {
    EXPECT_EQ(readFile(file), old);
  } else {
    EXPECT_FALSE(fs::exists(file)) << "a part of the sweep was left behind";
  }
  EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, SweepOutputFails, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "existing_file" : "new_file"; });

struct ShardCase {
  std::string name;
  std::vector<std::string> grid;
  int shards;
  friend std::ostream& operator<<(std::ostream& o, const ShardCase& c) { return o << c.name; }
};

class SweepShards : public ::testing::TestWithParam<ShardCase> {};

// Shard 1 whole, then the others without their header, is the full sweep.
TEST_P(SweepShards, ConcatenateToTheFullSweep) {
  const ShardCase& c = GetParam();
  const std::string full = sweep(c.grid);
  const std::string header = full.substr(0, full.find('\n') + 1);
  std::string joined;
  for (int k = 1; k <= c.shards; ++k) {
    const std::string part = sweep(
        c.grid + std::vector<std::string>{"--shard", std::to_string(k) + "/" + std::to_string(c.shards)});
    ASSERT_EQ(part.substr(0, header.size()), header) << "shard " << k;
    joined += k == 1 ? part : part.substr(header.size());
  }
  EXPECT_TRUE(joined == full) << firstDifference(joined, full);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepShards,
    ::testing::Values(ShardCase{"one_shard", kLargeGrid, 1}, ShardCase{"two_shards", kLargeGrid, 2},
                      ShardCase{"seven_uneven_shards", kLargeGrid, 7},
                      ShardCase{"more_shards_than_designs", {"--vary", "airframe.mass=20:30:5"}, 8}),
    [](const auto& p) { return p.param.name; });

TEST(SweepGrid, FirstVaryIsSlowestAndRangesIncludeTheirEnds) {
  const std::vector<std::string> lines = splitLines(sweep(
      {"--vary", "rotors.count=2,6", "--vary", "lift.c0=0.3:0.9:3", "--vary", "airframe.mass=20,25"}));
  ASSERT_EQ(lines.size(), 1u + 12u);
  EXPECT_EQ(lines[0].rfind("rotors.count,lift.c0,airframe.mass,outcome,", 0), 0u) << lines[0];

  std::vector<std::vector<double>> got;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = splitFields(lines[i]);
    got.push_back({number(f[0]), number(f[1]), number(f[2])});
  }
  std::size_t row = 0;
  for (const double count : {2.0, 6.0}) {
    for (std::size_t c0 = 0; c0 < 3; ++c0) {
      for (const double mass : {20.0, 25.0}) {
        SCOPED_TRACE(lines[row + 1]);
        EXPECT_EQ(got[row][0], count);
        EXPECT_EQ(got[row][2], mass);
        // The middle value is the midpoint up to a rounding; the ends are
        // the very numbers given, though 0.3 + (0.9 - 0.3) rounds to
        // 0.9000000000000001.
        const double want = c0 == 0 ? 0.3 : c0 == 2 ? 0.9 : 0.6;
        if (c0 == 1) {
          EXPECT_NEAR(got[row][1], want, 1e-15);
        } else {
          EXPECT_EQ(got[row][1], want);
        }
        ++row;
      }
    }
  }
}

// An integer key is written as its digits, as it would be given to --set.
TEST(SweepGrid, IntegerKeysAreWrittenInDigits) {
  const std::vector<std::string> lines = splitLines(sweep({"--vary", "run.max_steps=1:10000000:2"}));
  ASSERT_EQ(lines.size(), 1u + 2u);
  EXPECT_EQ(splitFields(lines[1])[0], "1");
  EXPECT_EQ(splitFields(lines[2])[0], "10000000");
}

struct RangeCase {
  std::string vary;
  std::vector<std::string> values;  // the column as written: the shortest form of each double
  friend std::ostream& operator<<(std::ostream& o, const RangeCase& c) { return o << c.vary; }
};

class SweepRange : public ::testing::TestWithParam<RangeCase> {};

// Value i of FROM:TO:COUNT is FROM + (TO - FROM) * (i / (COUNT - 1)), with the
// ends as given: FROM + i * ((TO - FROM) / (COUNT - 1)) rounds differently in
// the last place, which these ranges show.
TEST_P(SweepRange, HoldsTheExactDoublesOfItsFormula) {
  const std::vector<std::string> lines = splitLines(sweep({"--vary", GetParam().vary}));
  std::vector<std::string> column;
  for (std::size_t i = 1; i < lines.size(); ++i) column.push_back(splitFields(lines[i])[0]);
  EXPECT_EQ(column, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepRange,
    ::testing::Values(
        RangeCase{"airframe.mass=20:30:7",
                  {"20", "21.666666666666668", "23.333333333333332", "25", "26.666666666666664",
                   "28.333333333333336", "30"}},
        RangeCase{"airframe.wing_area=0.1:0.3:11",
                  {"0.1", "0.12000000000000001", "0.14", "0.16", "0.18", "0.2",
                   "0.21999999999999997", "0.24", "0.26", "0.28", "0.3"}},
        RangeCase{"run.step=0.05:0.01:5",
                  {"0.05", "0.04", "0.030000000000000002", "0.020000000000000004", "0.01"}}));

// A COUNT just within the spacing a double can tell apart: the designs next
// to each end lie inside the range and apart from it.
TEST(SweepGrid, HugeCountsKeepTheirValuesInsideTheRange) {
  const std::string count = "281474976710656";  // 2^48
  const std::vector<std::string> grid{"--vary", "airframe.mass=1:2:" + count};
  const auto valueOfShard = [&](const std::string& k) {
    const std::vector<std::string> lines =
        splitLines(sweep(grid + std::vector<std::string>{"--shard", k + "/" + count}));
    EXPECT_EQ(lines.size(), 2u);
    return lines.size() == 2 ? number(splitFields(lines[1])[0]) : 0.0;
  };
  EXPECT_EQ(valueOfShard("1"), 1.0);
  const double second = valueOfShard("2");
  EXPECT_GT(second, 1.0);
  EXPECT_LT(second, 1.0 + 1e-13);
  const double nextToLast = valueOfShard("281474976710655");
  EXPECT_LT(nextToLast, 2.0);
  EXPECT_GT(nextToLast, 2.0 - 1e-13);
  EXPECT_EQ(valueOfShard(count), 2.0);
}

struct BadInput {
  std::string name;
  std::vector<std::string> args;  // after "sweep"
  std::string says;               // part of the message
  friend std::ostream& operator<<(std::ostream& o, const BadInput& c) { return o << c.name; }
};

class SweepBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(SweepBadInput, RefusedWithOneLineAndNoRows) {
  const BadInput& c = GetParam();
  expectRefused(study(std::vector<std::string>{"sweep"} + c.args), c.says);

  const TempDir dir;
  const fs::path file = dir.path() / "sweep.csv";
  expectRefused(study(std::vector<std::string>{"sweep", "--output", file.string()} + c.args), c.says);
  EXPECT_FALSE(fs::exists(file)) << "an output file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepBadInput,
    ::testing::Values(
        BadInput{"unknown_key", {"--vary", "airframe.mas=20:30:3"}, "--vary airframe.mas=20:30:3"},
        BadInput{"unknown_key_set", {"--set", "rotor.count=3", "--vary", "airframe.mass=20,30"},
                 "rotor.count"},
        BadInput{"no_equals", {"--vary", "airframe.mass"}, "--vary airframe.mass"},
        BadInput{"two_parts", {"--vary", "airframe.mass=20:30"}, "--vary airframe.mass=20:30"},
        BadInput{"four_parts", {"--vary", "airframe.mass=20:30:3:4"}, "airframe.mass=20:30:3:4"},
        BadInput{"not_a_number", {"--vary", "airframe.mass=twenty:30:3"}, "twenty"},
        BadInput{"empty_value", {"--vary", "airframe.mass=20,,30"}, "airframe.mass=20,,30"},
        BadInput{"nothing_listed", {"--vary", "airframe.mass="}, "airframe.mass="},
        BadInput{"fractional_count", {"--vary", "airframe.mass=20:30:2.5"}, "2.5"},
        BadInput{"negative_count", {"--vary", "airframe.mass=20:30:-1"}, "-1"},
        BadInput{"count_beyond_64_bits",
                 {"--vary", "airframe.mass=20:30:18446744073709551616"},
                 "COUNT '18446744073709551616' is too large"},
        BadInput{"count_beyond_what_doubles_tell_apart",
                 {"--vary", "airframe.mass=0.5:1:9007199254740993"}, "equal as doubles"},
        BadInput{"neighbours_one_double_apart",
                 {"--vary", "airframe.mass=1:1.0000000000000002:3"}, "equal as doubles"},
        BadInput{"span_beyond_a_double",
                 {"--vary", "forward_thrust.horizontal=-1e308:1e308:3"}, "wider than a double"},
        BadInput{"shard_beyond_64_bits",
                 {"--vary", "airframe.mass=20,30", "--shard", "1/18446744073709551616"},
                 "at most 18446744073709551615"},
        BadInput{"count_zero", {"--vary", "airframe.mass=20:30:0"}, "COUNT"},
        BadInput{"one_value_two_ends", {"--vary", "airframe.mass=20:30:1"}, "airframe.mass=20:30:1"},
        BadInput{"mass_from_minus_5", {"--vary", "airframe.mass=-5:30:8"}, "airframe.mass = -5"},
        BadInput{"mass_to_minus_5", {"--vary", "airframe.mass=20:-5:2"}, "airframe.mass = -5"},
        BadInput{"mass_listed_zero", {"--vary", "airframe.mass=20,0"}, "airframe.mass = 0"},
        BadInput{"invalid_in_a_later_axis",
                 {"--vary", "airframe.mass=20,30", "--vary", "run.step=0.05,-0.05"}, "run.step"},
        BadInput{"fractional_rotor_count", {"--vary", "rotors.count=2,2.5"}, "rotors.count"},
        BadInput{"rotor_count_range_off_the_integers", {"--vary", "rotors.count=1:2:3"},
                 "rotors.count"},
        BadInput{"max_steps_range_from_0", {"--vary", "run.max_steps=0:600:3"}, "run.max_steps"},
        // A COUNT far past the span between the ends steps by fractions.
        BadInput{"rotor_count_range_of_huge_count",
                 {"--vary", "rotors.count=1:3:1000000000000000000"}, "are not all integers"},
        BadInput{"line_feed_in_vary", {"--vary", "airframe.ma\nss=20:30:3"},
                 "--vary airframe.ma\\x0ass=20:30:3"},
        BadInput{"infinite_value", {"--vary", "airframe.mass=20,inf"}, "airframe.mass"},
        BadInput{"same_key_twice",
                 {"--vary", "airframe.mass=20,30", "--vary", "lift.c0=0.5,0.6", "--vary",
                  "airframe.mass=1:2:2"},
                 "airframe.mass"},
        BadInput{"grid_size_overflows",
                 {"--vary", "airframe.mass=20:30:4294967296", "--vary",
                  "rotors.diameter=0.3:0.6:4294967296"},
                 "--vary"},
        BadInput{"shard_0", {"--vary", "airframe.mass=20,30", "--shard", "0/3"}, "--shard 0/3"},
        BadInput{"shard_past_n", {"--vary", "airframe.mass=20,30", "--shard", "4/3"}, "--shard 4/3"},
        BadInput{"shard_of_0", {"--vary", "airframe.mass=20,30", "--shard", "0/0"}, "--shard 0/0"},
        BadInput{"shard_without_n", {"--vary", "airframe.mass=20,30", "--shard", "2"}, "--shard 2"},
        BadInput{"shard_negative", {"--vary", "airframe.mass=20,30", "--shard", "-1/3"}, "--shard"},
        BadInput{"nothing_varied", {"--set", "airframe.mass=20"}, "--vary"},
        BadInput{"threads_0", {"--vary", "airframe.mass=20,30", "--threads", "0"}, "--threads"},
        // Not read as 1000 and then found in range or out of it.
        BadInput{"threads_not_an_integer", {"--vary", "airframe.mass=20,30", "--threads", "1e3"},
                 "--threads: '1e3' is not an integer"},
        // An empty --shard is not taken as no --shard.
        BadInput{"shard_empty", {"--vary", "airframe.mass=20,30", "--shard", ""}, "expected K/N"},
        BadInput{"vary_underflows", {"--vary", "airframe.mass=20,1e-400"},
                 "'1e-400' underflows a double"},
        BadInput{"vary_range_overflows", {"--vary", "airframe.mass=20:1e309:3"},
                 "'1e309' overflows a double"}),
    [](const auto& p) { return p.param.name; });

// Designs of 300,000 steps that never take the weight on the wing (no lift
// at all) nor reach the speed limit: each takes a good fraction of a second,
// so the sweep is interrupted in the middle of its designs.
const std::vector<std::string> kSlowGrid{
    "--set", "lift.c0=0", "--set", "lift.c1=0", "--set", "run.max_speed=1e300",
    "--set", "run.max_steps=300000", "--vary", "airframe.mass=20:30:40"};
constexpr std::uint64_t kSlowGridSize = 40;

// Polls until ready() or the child ends, with a limit only against a hang,
// then sends SIGINT and returns the exit status.
template <typename Ready>
int interruptWhen(pid_t pid, Ready&& ready) {
  if (pid < 0) return -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "vtol-study never got there";
      break;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "vtol-study ended before the interrupt";
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGINT);
  return exitStatus(pid);
}

class SweepInterrupt : public ::testing::TestWithParam<bool> {};

TEST_P(SweepInterrupt, LeavesCompleteRowsOfTheGridsOrderAndStatus130) {
  const bool toFile = GetParam();
  const TempDir dir;
  const fs::path csv = dir.path() / "sweep.csv";
  std::vector<std::string> args = std::vector<std::string>{"sweep", "--threads", "2"} + kSlowGrid;
  if (toFile) args = args + std::vector<std::string>{"--output", csv.string()};
  const pid_t pid = start(args, toFile ? dir.path() / "out" : csv, dir.path() / "err");
  // --output is written under a temporary name beside the file until the
  // sweep ends; what has been written so far is there.
  const auto temporaryFiles = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind(".vtol-study.", 0) == 0) found.push_back(e.path());
    }
    return found;
  };
  const auto writtenSoFar = [&] {
    if (!toFile) return readFile(csv);
    const std::vector<fs::path> found = temporaryFiles();
    return found.empty() ? std::string() : readFile(found.front());
  };
  // Once the header and a row are out, the sweep is under way.
  ASSERT_EQ(interruptWhen(pid, [&] { return lineCount(writtenSoFar()) >= 2; }), 130)
      << readFile(dir.path() / "err");
  EXPECT_TRUE(temporaryFiles().empty()) << "the interrupted sweep's rows stay in a temporary file";

  const std::string got = readFile(csv);
  const std::size_t rows = lineCount(got) - 1;
  ASSERT_GE(rows, 1u);
  ASSERT_LT(rows, kSlowGridSize) << "the sweep finished before the interrupt";
  ASSERT_EQ(got.back(), '\n') << "the last row is cut short";
  // The first shard of size / rows shards holds at least the rows written.
  const std::string want = sweep(
      kSlowGrid + std::vector<std::string>{"--shard", "1/" + std::to_string(kSlowGridSize / rows)});
  ASSERT_GE(want.size(), got.size());
  EXPECT_TRUE(want.compare(0, got.size(), got) == 0)
      << firstDifference(got, want.substr(0, got.size()));
}

INSTANTIATE_TEST_SUITE_P(Outputs, SweepInterrupt, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "output_file" : "stdout"; });

// An empty --output names no file: refused, not taken as standard output.
TEST(SweepOutput, EmptyPathIsRefused) {
  expectRefused(study({"sweep", "--vary", "airframe.mass=20,30", "--output", ""}),
                "an empty path for --output");
}

// Designs that never end on their own: no lift, no speed limit and ten
// million steps, two seconds each.
const std::vector<std::string> kEndlessGrid{
    "--set", "lift.c0=0", "--set", "lift.c1=0", "--set", "run.max_speed=1e300",
    "--set", "run.max_steps=10000000", "--vary", "airframe.mass=20:30:8"};

// Waits until the sweep has written its header, which it does once its
// workers have started; false if it ended first or never got there.
bool headerWritten(pid_t pid, const fs::path& out) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lineCount(readFile(out)) < 1) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The threads of a running process, by /proc/PID/task.
std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> ids;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ids.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
  }
  return ids;
}

// A SIGINT stops designs in the middle of their run, not only between them.
TEST(SweepInterrupt, StopsLongDesignsWithinASecond) {
  const TempDir dir;
  const pid_t pid = start(std::vector<std::string>{"sweep", "--threads", "2"} + kEndlessGrid,
                          dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(headerWritten(pid, dir.path() / "out")) << readFile(dir.path() / "err");
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  EXPECT_EQ(exitStatus(pid), 130) << readFile(dir.path() / "err");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  EXPECT_EQ(lineCount(readFile(dir.path() / "out")), 1u) << "a design of 2 s finished";
}

// Without --threads the sweep runs one worker per CPU it may use, not per
// CPU of the machine.
TEST(SweepThreadCount, FollowsTheCpuAffinity) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mine)) ++cpu;
  const TempDir dir;
  vtol::test::ChildSetup setup;
  setup.cpu = cpu;
  const pid_t pid = vtol::test::spawnProgramWith(
      VTOL_STUDY, std::vector<std::string>{"sweep"} + kEndlessGrid, (dir.path() / "out").string(),
      (dir.path() / "err").string(), setup);
  ASSERT_TRUE(headerWritten(pid, dir.path() / "out")) << readFile(dir.path() / "err");
  const std::size_t threads = threadsOf(pid).size();
  kill(pid, SIGINT);
  EXPECT_EQ(exitStatus(pid), 130);
  EXPECT_EQ(threads, 2u) << "the main thread and one worker";
}

// A SIGINT may be caught by any thread; one sent to a worker ends the sweep as
// one sent to the process does.
TEST(SweepInterrupt, SentToAWorkerThreadEndsTheSweep) {
  const TempDir dir;
  const pid_t pid = start(std::vector<std::string>{"sweep", "--threads", "2"} + kEndlessGrid,
                          dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(headerWritten(pid, dir.path() / "out")) << readFile(dir.path() / "err");
  pid_t worker = -1;
  for (const pid_t tid : threadsOf(pid)) {
    if (tid != pid) worker = tid;
  }
  ASSERT_NE(worker, -1);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(syscall(SYS_tgkill, pid, worker, SIGINT), 0) << std::strerror(errno);
  EXPECT_EQ(exitStatus(pid), 130) << readFile(dir.path() / "err");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  const std::string out = readFile(dir.path() / "out");
  EXPECT_EQ(out.back(), '\n');
}

struct LimitCase {
  std::string name;
  std::vector<std::string> args;
  std::string says;  // the start of standard error
  std::vector<std::pair<int, rlim_t>> limits;  // beyond the address space's
  friend std::ostream& operator<<(std::ostream& o, const LimitCase& c) { return o << c.name; }
};

class SweepBeyondTheMachine : public ::testing::TestWithParam<LimitCase> {};

// Threads or memory that cannot be had are the machine's fault, not the
// input's: status 1, said as such, under an address space of 512 MiB.
TEST_P(SweepBeyondTheMachine, IsAFailureSaidAsSuch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit leaves";
#endif
#endif
  const TempDir dir;
  vtol::test::ChildSetup setup;
  setup.limits.push_back({RLIMIT_AS, rlim_t{512} << 20});
  setup.limits.insert(setup.limits.end(), GetParam().limits.begin(), GetParam().limits.end());
  const pid_t pid = vtol::test::spawnProgramWith(VTOL_STUDY, GetParam().args,
                                                 (dir.path() / "out").string(),
                                                 (dir.path() / "err").string(), setup);
  EXPECT_EQ(exitStatus(pid), 1);
  const std::string err = readFile(dir.path() / "err");
  EXPECT_EQ(err.rfind(GetParam().says, 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
  EXPECT_EQ(readFile(dir.path() / "out"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepBeyondTheMachine,
    ::testing::Values(
        // A thread's stack is as large as the stack limit: 1 GiB, more than
        // the address space left. (No more threads start than the cores, so
        // a large --threads cannot exhaust it.)
        LimitCase{"threads",
                  {"sweep", "--threads", "1", "--vary", "airframe.mass=20:30:4096"},
                  "vtol-study: cannot start 1 thread: ",
                  {{RLIMIT_STACK, rlim_t{1} << 30}}},
        // A Latin hypercube keeps four bytes a design and key: 4 GB here.
        LimitCase{"memory",
                  {"sweep", "--sample", "lhs:1000000000", "--vary", "airframe.mass=1:2",
                   "--write-designs"},
                  "vtol-study: out of memory",
                  {}}),
    [](const auto& p) { return p.param.name; });

struct IgnoredSignalCase {
  std::string name;
  int signal;
  bool toFile;
  friend std::ostream& operator<<(std::ostream& o, const IgnoredSignalCase& c) { return o << c.name; }
};

class SweepIgnoredSignal : public ::testing::TestWithParam<IgnoredSignalCase> {};

// A signal the caller ignores, as a shell does for a background job or
// nohup does, stays ignored: the sweep finishes every row.
TEST_P(SweepIgnoredSignal, LetsTheSweepFinish) {
  const IgnoredSignalCase& c = GetParam();
  const TempDir dir;
  const fs::path csv = dir.path() / "sweep.csv";
  std::vector<std::string> args = std::vector<std::string>{"sweep", "--threads", "2"} + kSlowGrid;
  if (c.toFile) args = args + std::vector<std::string>{"--output", csv.string()};
  vtol::test::ChildSetup setup;
  setup.ignored.push_back(c.signal);
  const fs::path out = c.toFile ? dir.path() / "out" : csv;
  const pid_t pid =
      vtol::test::spawnProgramWith(VTOL_STUDY, args, out.string(), (dir.path() / "err").string(), setup);
  // Once a row is out, the sweep's own handling of signals is in place.
  const auto rowsSoFar = [&] {
    if (!c.toFile) return lineCount(readFile(csv));
    const std::vector<std::string> found = temporaryFilesIn(dir.path());
    return found.empty() ? std::size_t{0} : lineCount(readFile(dir.path() / found.front()));
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rowsSoFar() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the sweep never got under way";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, c.signal);
  EXPECT_EQ(exitStatus(pid), 0) << readFile(dir.path() / "err");
  EXPECT_EQ(lineCount(readFile(csv)), 1u + kSlowGridSize);
  EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepIgnoredSignal,
    ::testing::Values(IgnoredSignalCase{"sigint_stdout", SIGINT, false},
                      IgnoredSignalCase{"sigint_output_file", SIGINT, true},
                      IgnoredSignalCase{"sighup_stdout", SIGHUP, false},
                      IgnoredSignalCase{"sighup_output_file", SIGHUP, true}),
    [](const auto& p) { return p.param.name; });

// A grid of a million quick designs, whose rows fill a pipe in moments.
const std::vector<std::string> kMillionGrid{"--vary", "airframe.mass=20:30:1000", "--vary",
                                            "rotors.diameter=0.4:0.6:1000"};
constexpr std::uint64_t kMillionGridSize = 1000000;

// Nobody reads the pipe the rows go to, so the sweep waits in a write when
// it is interrupted; it must end then, with only complete rows in the pipe.
TEST(SweepStalledReader, InterruptEndsItWithCompleteRows) {
  const TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
  // The child opens the pipe's write end through its own descriptor table,
  // before exec closes the inherited descriptor.
  const pid_t pid = start(std::vector<std::string>{"sweep"} + kMillionGrid,
                          "/dev/fd/" + std::to_string(fds[1]), dir.path() / "err");
  close(fds[1]);
  const auto queued = [&] {
    int n = 0;
    ioctl(fds[0], FIONREAD, &n);
    return n;
  };
  // A million designs' rows are far more than a pipe holds, and a few
  // hundred fill it: half a second after the first are in, the sweep is
  // waiting on the reader.
  std::chrono::steady_clock::time_point firstRows{};
  const int status = interruptWhen(pid, [&] {
    if (queued() == 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (firstRows == std::chrono::steady_clock::time_point{}) firstRows = now;
    return now - firstRows > std::chrono::milliseconds(500);
  });
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  ASSERT_EQ(status, 130) << readFile(dir.path() / "err");

  ASSERT_GE(lineCount(got), 1u);
  const std::size_t rows = lineCount(got) - 1;
  ASSERT_LT(rows, kMillionGridSize);
  ASSERT_EQ(got.back(), '\n') << "the last row is cut short";
  const std::string want = sweep(
      kMillionGrid +
      std::vector<std::string>{"--shard", "1/" + std::to_string(kMillionGridSize / std::max<std::size_t>(rows, 1))});
  ASSERT_GE(want.size(), got.size());
  EXPECT_TRUE(want.compare(0, got.size(), got) == 0)
      << firstDifference(got, want.substr(0, got.size()));
}

// The system call a thread of pid is in, from /proc: -1 while it runs,
// nothing when the file cannot be read (no /proc, or no right to it).
std::optional<long> systemCallOf(pid_t pid, pid_t thread) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/syscall");
  std::string first;
  if (!(in >> first)) return std::nullopt;
  if (first == "running") return -1;
  return std::stol(first);
}

// As above, but the SIGINT reaches a worker thread while the writing thread
// waits in its write: the worker passes it on, or nothing would end that
// write.
TEST(SweepStalledReader, InterruptOfAWorkerEndsItWithCompleteRows) {
  const TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
  const pid_t pid = start(std::vector<std::string>{"sweep", "--threads", "2"} + kMillionGrid,
                          "/dev/fd/" + std::to_string(fds[1]), dir.path() / "err");
  close(fds[1]);
  ASSERT_GT(pid, 0);
  // The writing thread is the main one; it is waiting on the reader once it
  // is inside write with rows already in the pipe.
  int queued = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool stalled = false;
  bool readable = true;
  while (!stalled && readable && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ioctl(fds[0], FIONREAD, &queued);
    const std::optional<long> call = systemCallOf(pid, pid);
    readable = call.has_value();
    stalled = queued > 0 && call == SYS_write;
  }
  std::vector<pid_t> workers;
  for (const pid_t tid : threadsOf(pid)) {
    if (tid != pid) workers.push_back(tid);
  }
  if (!stalled || workers.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    if (!readable) GTEST_SKIP() << "/proc/PID/task/TID/syscall cannot be read here";
    FAIL() << "the sweep never stalled on its reader";
  }
  ASSERT_EQ(syscall(SYS_tgkill, pid, workers.front(), SIGINT), 0) << std::strerror(errno);
  const int status = exitStatus(pid);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  ASSERT_EQ(status, 130) << readFile(dir.path() / "err");
  ASSERT_GE(lineCount(got), 1u);
  EXPECT_LT(lineCount(got) - 1, kMillionGridSize);
  EXPECT_EQ(got.back(), '\n') << "the last row is cut short";
}

// The help names --threads's argument as N, and its range in words, not as
// the checks' own descriptions (":INTEGER:UINT in [1 - 4096]").
TEST(SweepHelp, GivesTheThreadsRangeInWords) {
  const Result r = study({"sweep", "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string threads;
  for (const std::string& line : splitLines(r.out)) {
    if (line.find("--threads") != std::string::npos) threads = line;
  }
  EXPECT_EQ(threads.rfind("  --threads N ", 0), 0u) << threads;
  EXPECT_NE(threads.find("worker threads, 1 to 4096"), std::string::npos) << threads;
  for (const char* fragment : {"INTEGER", "UINT", " in ["}) {
    EXPECT_EQ(r.out.find(fragment), std::string::npos) << fragment << " in\n" << r.out;
  }
}

// Where the rows go.
enum class Rows { File, Terminal, OutputOption };

struct ProgressCase {
  std::string name;
  bool terminal;  // standard error is a terminal
  bool quiet;
  Rows rows;      // File: standard output is a file; Terminal: it is the same
                  // terminal; OutputOption: --output FILE, standard output the terminal
  friend std::ostream& operator<<(std::ostream& o, const ProgressCase& c) { return o << c.name; }
};

class SweepProgress : public ::testing::TestWithParam<ProgressCase> {};

// A terminal on standard error shows a progress line, unless the rows are
// printed on a terminal too, where it would land among them; a file or
// --quiet shows nothing. The line is drawn with the first rows written 200
// ms or more into the sweep, so the silent cases are stopped only after a
// row written 400 ms in; the others once the line is there.
TEST_P(SweepProgress, OnlyOnATerminalWithoutTheRowsAndNotQuiet) {
  const ProgressCase& c = GetParam();
  const TempDir dir;
  fs::path err = dir.path() / "err";
  int master = -1, slave = -1;
  if (c.terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      if (master >= 0) close(master);
      GTEST_SKIP() << "no pseudo-terminal here";
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    err = ptsname(master);
    // Held open so the terminal keeps what the sweep wrote after it exits.
    slave = open(err.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
  }
  std::string shown;
  const auto readShown = [&] {
    if (!c.terminal) return readFile(err);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
      shown.append(buf, static_cast<std::size_t>(n));
    }
    return shown;
  };
  const fs::path file = dir.path() / "out";
  const fs::path out = c.rows == Rows::File ? file : err;
  std::vector<std::string> args = std::vector<std::string>{"sweep", "--threads", "1"} + kSlowGrid;
  if (c.quiet) args.push_back("--quiet");
  if (c.rows == Rows::OutputOption) args = args + std::vector<std::string>{"--output", file.string()};
  const bool progress = c.terminal && !c.quiet && c.rows != Rows::Terminal;

  const auto started = std::chrono::steady_clock::now();
  std::size_t rowsAt400ms = SIZE_MAX;
  const int status = interruptWhen(start(args, out, err), [&] {
    if (progress) return readShown().find(" designs") != std::string::npos;
    const std::size_t rows = lineCount(c.rows == Rows::Terminal ? readShown() : readFile(out));
    if (rowsAt400ms == SIZE_MAX && std::chrono::steady_clock::now() - started >
                                       std::chrono::milliseconds(400)) {
      rowsAt400ms = rows;
    }
    return rows > rowsAt400ms;
  });
  shown = readShown();
  if (c.terminal) {
    close(slave);
    close(master);
  }
  EXPECT_EQ(status, 130) << shown;
  if (progress) {
    EXPECT_NE(shown.find(" / " + std::to_string(kSlowGridSize) + " designs"), std::string::npos)
        << shown;
    // An interrupted sweep clears its line: no count is left, on a line of
    // its own or not.
    const std::string cleared = "\r\033[K";
    EXPECT_TRUE(shown.size() >= cleared.size() &&
                shown.compare(shown.size() - cleared.size(), cleared.size(), cleared) == 0)
        << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  } else if (c.rows == Rows::Terminal) {
    EXPECT_EQ(shown.find("designs"), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("airframe.mass,outcome,", 0), 0u) << shown;
  } else {
    EXPECT_EQ(shown, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepProgress,
    ::testing::Values(ProgressCase{"file", false, false, Rows::File},
                      ProgressCase{"file_quiet", false, true, Rows::File},
                      ProgressCase{"terminal", true, false, Rows::File},
                      ProgressCase{"terminal_quiet", true, true, Rows::File},
                      ProgressCase{"rows_on_the_same_terminal", true, false, Rows::Terminal},
                      ProgressCase{"output_file_from_a_terminal", true, false, Rows::OutputOption}),
    [](const auto& p) { return p.param.name; });

// 3 x 5 x 17 x 257 x 65537 times 641 x 6700417: a grid of 2^64 - 1 designs,
// whose count of blocks once wrapped to nothing run.
const std::vector<std::string> kLargestGrid{"--vary", "airframe.mass=20:30:4294967295", "--vary",
                                            "airframe.wing_area=1:2:4294967297"};

TEST(SweepGrid, OfTwoToTheSixtyFourMinusOneDesignsRuns) {
  const TempDir dir;
  const fs::path out = dir.path() / "out";
  const int status =
      interruptWhen(start(std::vector<std::string>{"sweep", "--threads", "1"} + kLargestGrid, out,
                          dir.path() / "err"),
                    [&] { return lineCount(readFile(out)) >= 3; });
  EXPECT_EQ(status, 130) << readFile(dir.path() / "err");
  const std::vector<std::string> lines = splitLines(readFile(out));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("20,1,", 0), 0u) << lines[1];
}

// Two long designs are two blocks, so 64 threads asked for start two workers.
TEST(SweepThreads, NoMoreThanThereAreBlocks) {
  const TempDir dir;
  const pid_t pid = start({"sweep", "--threads", "64", "--set", "lift.c0=0", "--set", "lift.c1=0",
                           "--set", "run.max_speed=1e300", "--set", "run.max_steps=10000000",
                           "--vary", "airframe.mass=20,30"},
                          dir.path() / "out", dir.path() / "err");
  std::size_t most = 0;
  const auto since = std::chrono::steady_clock::now();
  const int status = interruptWhen(pid, [&] {
    most = std::max(most, threadsOf(pid).size());
    return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
  });
  EXPECT_EQ(status, 130);
  EXPECT_GE(most, 2u);
  EXPECT_LE(most, 3u);
}

// Reads what a pseudo-terminal on the sweep's standard error shows.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = ptsname(master_);
    // Held open so the terminal keeps what the sweep wrote after it exits.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ready() const { return slave_ >= 0; }
  const fs::path& path() const { return path_; }
  const std::string& shown() {
    char buf[4096];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) {
      shown_.append(buf, static_cast<std::size_t>(n));
    }
    return shown_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  fs::path path_;
  std::string shown_;
};

// The time left of a grid that would take millions of years is still a
// count of hours, not a wrapped integer.
TEST(SweepProgressLine, ShowsAnyTimeLeftInHours) {
  Terminal terminal;
  if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal here";
  const TempDir dir;
  const int status = interruptWhen(
      start(std::vector<std::string>{"sweep", "--threads", "1"} + kLargestGrid,
            dir.path() / "out", terminal.path()),
      [&] { return terminal.shown().find(" left") != std::string::npos; });
  EXPECT_EQ(status, 130);
  const std::string& shown = terminal.shown();
  const std::size_t at = shown.find(" / 18446744073709551615 designs, ");
  ASSERT_NE(at, std::string::npos) << shown;
  const std::string rest = shown.substr(at, shown.find(" left", at) - at);
  EXPECT_EQ(rest.find('-'), std::string::npos) << rest;
  EXPECT_NE(rest.find(" min"), std::string::npos) << rest;
  EXPECT_NE(rest.find(" h "), std::string::npos) << rest;
}

// A sweep over before the first redraw, 200 ms in, still leaves its final
// count: the last line is drawn however soon after the one before.
TEST(SweepProgressLine, AQuickSweepLeavesItsLastCountToo) {
  Terminal terminal;
  if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal here";
  const TempDir dir;
  const int status =
      exitStatus(start({"sweep", "--threads", "2", "--vary", "airframe.mass=20,30"},
                       dir.path() / "out", terminal.path()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lineCount(readFile(dir.path() / "out")), 3u);
  std::string shown = terminal.shown();
  ASSERT_GE(shown.size(), 2u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
  shown.resize(shown.size() - 2);
  const std::size_t last = shown.rfind('\r');
  ASSERT_NE(last, std::string::npos) << shown;
  EXPECT_EQ(shown.compare(last, 16, "\r2 / 2 designs, "), 0) << shown.substr(last);
}

// A sweep that finishes leaves its final count on the terminal, on a line of
// its own.
TEST(SweepProgressLine, AFinishedSweepLeavesItsLastCount) {
  Terminal terminal;
  if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal here";
  const TempDir dir;
  const int status = exitStatus(start(
      {"sweep", "--threads", "2", "--set", "lift.c0=0", "--set", "lift.c1=0", "--set",
       "run.max_speed=1e300", "--set", "run.max_steps=2000000", "--vary", "airframe.mass=20:30:4"},
      dir.path() / "out", terminal.path()));
  EXPECT_EQ(status, 0);
  // The terminal writes a line end as "\r\n".
  std::string shown = terminal.shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
  shown.resize(shown.size() - 2);
  const std::size_t last = shown.rfind('\r');
  ASSERT_NE(last, std::string::npos) << shown;
  EXPECT_EQ(shown.compare(last, 16, "\r4 / 4 designs, "), 0) << shown.substr(last);
}

}  // namespace
