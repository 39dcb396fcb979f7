// Runs the built vtol-study sweep as a separate process and checks its CSV
// against single runs, against itself over thread counts and shards, and its
// refusals of bad input.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/sweep_support.h"
#include "tests/csv_support.h"
#include "tests/process_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;

// As start, in a child whose files may grow to limit bytes only: a write past
// it raises SIGXFSZ, left at its default as a shell leaves it.
pid_t startWithFileSizeLimit(const std::vector<std::string>& args, const fs::path& out,
                             const fs::path& err, rlim_t limit) {
  vtol::test::ChildSetup setup;
  setup.limits.push_back({RLIMIT_FSIZE, limit});
  return vtol::test::spawnProgramWith(VTOL_STUDY, args, out.string(), err.string(), setup);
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
  ASSERT_EQ(header.size(), varied + 19);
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
    expectSame(f[varied + 15], j["propulsor_energy"], "propulsor_energy");
    expectSame(f[varied + 16], t.is_null() ? nlohmann::json() : t["propulsor_energy"],
               "transition propulsor_energy");
    expectSame(f[varied + 17], j["total_energy"], "total_energy");
    expectSame(f[varied + 18], t.is_null() ? nlohmann::json() : t["total_energy"],
               "transition total_energy");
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


// An empty --output names no file: refused, not taken as standard output.
TEST(SweepOutput, EmptyPathIsRefused) {
  expectRefused(study({"sweep", "--vary", "airframe.mass=20,30", "--output", ""}),
                "an empty path for --output");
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

}  // namespace
