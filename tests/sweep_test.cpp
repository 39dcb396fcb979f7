// Runs the built vtol-study sweep as a separate process and checks its CSV
// against single runs, against itself over thread counts and shards, and its
// refusals of bad input.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using vtol::test::Argv;
using vtol::test::readFile;
using vtol::test::spawnProgram;
using vtol::test::splitLines;
using vtol::test::firstDifference;

namespace fs = std::filesystem;

// Keeps empty fields: an empty field is a value the design does not have.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = line.find(',', from);
    fields.push_back(line.substr(from, at - from));
    if (at == std::string::npos) return fields;
    from = at + 1;
  }
}

// Tests run in parallel, each in a directory of its own, removed with it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "vtol-sweep-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Starts vtol-study with standard output and standard error in files (or
// on another descriptor's path).
pid_t start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  return spawnProgram(VTOL_STUDY, args, out.string(), err.string());
}

// As start, in a child whose files may grow to limit bytes only: a write past
// it fails with EFBIG, and SIGXFSZ is ignored so that the write reports it
// instead of the signal ending the program. posix_spawn sets no limits, so
// this forks.
pid_t startWithFileSizeLimit(const std::vector<std::string>& args, const fs::path& out,
                             const fs::path& err, rlim_t limit) {
  Argv argv(VTOL_STUDY, args);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // Between fork and exec only async-signal-safe calls.
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
      _exit(126);
    }
    const rlimit fileSize{limit, limit};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
      _exit(126);
    }
    execve(VTOL_STUDY, argv.get(), environ);
    _exit(127);
  }
  return pid;
}

// Waits for the child, killing it after a limit far beyond any normal run so
// that a hang fails the test instead of stalling the suite.
int exitStatus(pid_t pid) {
  if (pid < 0) return -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "vtol-study did not finish; killed";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  ADD_FAILURE() << "vtol-study ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return -1;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

Result study(const std::vector<std::string>& args) {
  const TempDir dir;
  Result r;
  r.status = exitStatus(start(args, dir.path() / "out", dir.path() / "err"));
  r.out = readFile(dir.path() / "out");
  r.err = readFile(dir.path() / "err");
  return r;
}

// A successful sweep's CSV; standard error is no terminal, so it stays empty.
std::string sweep(const std::vector<std::string>& args) {
  std::vector<std::string> all{"sweep"};
  all.insert(all.end(), args.begin(), args.end());
  const Result r = study(all);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double number(const std::string& field) {
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  EXPECT_TRUE(!field.empty() && *end == '\0') << "'" << field << "' is not a number";
  return v;
}

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A CSV field against the JSON value of the same quantity: empty for null,
// else the same double, bit for bit.
void expectSame(const std::string& field, const nlohmann::json& value, const std::string& what) {
  if (value.is_null()) {
    EXPECT_EQ(field, "") << what;
  } else {
    EXPECT_EQ(bits(number(field)), bits(value.get<double>()))
        << what << ": sweep " << field << ", run " << value.dump();
  }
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
  ASSERT_EQ(header.size(), varied + 12);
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

struct BadInput {
  std::string name;
  std::vector<std::string> args;  // after "sweep"
  std::string says;               // part of the message
  friend std::ostream& operator<<(std::ostream& o, const BadInput& c) { return o << c.name; }
};

class SweepBadInput : public ::testing::TestWithParam<BadInput> {};

void expectRefused(const Result& r, const std::string& says) {
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vtol-study: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
}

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
                 {"--vary", "airframe.mass=20:30:18446744073709551616"}, "18446744073709551616"},
        BadInput{"count_zero", {"--vary", "airframe.mass=20:30:0"}, "COUNT"},
        BadInput{"one_value_two_ends", {"--vary", "airframe.mass=20:30:1"}, "airframe.mass=20:30:1"},
        BadInput{"mass_from_minus_5", {"--vary", "airframe.mass=-5:30:8"}, "airframe.mass = -5"},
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
        BadInput{"threads_0", {"--vary", "airframe.mass=20,30", "--threads", "0"}, "--threads"}),
    [](const auto& p) { return p.param.name; });

// Designs of 300,000 steps that never take the weight on the wing (no lift
// at all) nor reach the speed limit: each takes a good fraction of a second,
// so the sweep is interrupted in the middle of its designs.
const std::vector<std::string> kSlowGrid{
    "--set", "lift.c0=0", "--set", "lift.c1=0", "--set", "run.max_speed=1e300",
    "--set", "run.max_steps=300000", "--vary", "airframe.mass=20:30:40"};
constexpr std::uint64_t kSlowGridSize = 40;

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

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

struct ProgressCase {
  std::string name;
  bool terminal;
  bool quiet;
  friend std::ostream& operator<<(std::ostream& o, const ProgressCase& c) { return o << c.name; }
};

class SweepProgress : public ::testing::TestWithParam<ProgressCase> {};

// A terminal on standard error shows a progress line; a file or --quiet
// shows nothing. The line is drawn with the first rows written 200 ms or
// more into the sweep, so the silent cases are stopped only after a row
// written 400 ms in; the terminal case once the line is there.
TEST_P(SweepProgress, OnlyOnATerminalAndNotQuiet) {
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
  const fs::path out = dir.path() / "out";
  std::vector<std::string> args = std::vector<std::string>{"sweep", "--threads", "1"} + kSlowGrid;
  if (c.quiet) args.push_back("--quiet");

  const auto started = std::chrono::steady_clock::now();
  std::size_t rowsAt400ms = SIZE_MAX;
  const int status = interruptWhen(start(args, out, err), [&] {
    if (c.terminal && !c.quiet) return readShown().find(" designs") != std::string::npos;
    const std::size_t rows = lineCount(readFile(out));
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
  if (c.terminal && !c.quiet) {
    EXPECT_NE(shown.find(" / " + std::to_string(kSlowGridSize) + " designs"), std::string::npos)
        << shown;
  } else {
    EXPECT_EQ(shown, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepProgress,
    ::testing::Values(ProgressCase{"file", false, false}, ProgressCase{"file_quiet", false, true},
                      ProgressCase{"terminal", true, false},
                      ProgressCase{"terminal_quiet", true, true}),
    [](const auto& p) { return p.param.name; });

}  // namespace
