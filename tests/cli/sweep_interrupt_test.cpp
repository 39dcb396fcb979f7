// Runs the built vtol-study sweep as a separate process and interrupts it:
// its rows and status after a SIGINT to the process or to a worker, in a
// design or in a write to a stalled reader, signals it was told to ignore,
// and the workers it starts. They wait on the running sweep, so CTest runs
// them alone (the label timing).

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/sweep_support.h"
#include "tests/process_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;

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

// The CPU time a sweep of kEndlessGrid may still use once interrupted, its
// exit included. Its two workers have each just begun a design of 2 s of CPU
// time when the header is out, so a sweep that stopped only between designs
// would use about 4 s more; a load on the machine stretches the wall time of
// the interrupt but not this.
constexpr double kCpuSecondsAfterTheInterrupt = 1.0;

// A SIGINT stops designs in the middle of their run, not only between them.
TEST(SweepInterrupt, StopsLongDesignsWithinASecondOfCpuTime) {
  const TempDir dir;
  const pid_t pid = start(std::vector<std::string>{"sweep", "--threads", "2"} + kEndlessGrid,
                          dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(headerWritten(pid, dir.path() / "out")) << readFile(dir.path() / "err");
  const double before = cpuSecondsSoFar(pid);
  kill(pid, SIGINT);
  const Ending ended = endingOf(pid);
  EXPECT_EQ(ended.status, 130) << readFile(dir.path() / "err");
  EXPECT_LT(ended.cpuSeconds - before, kCpuSecondsAfterTheInterrupt);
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
  const double before = cpuSecondsSoFar(pid);
  ASSERT_EQ(syscall(SYS_tgkill, pid, worker, SIGINT), 0) << std::strerror(errno);
  const Ending ended = endingOf(pid);
  EXPECT_EQ(ended.status, 130) << readFile(dir.path() / "err");
  EXPECT_LT(ended.cpuSeconds - before, kCpuSecondsAfterTheInterrupt);
  const std::string out = readFile(dir.path() / "out");
  EXPECT_EQ(out.back(), '\n');
}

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

// The system call a thread of pid is in, from /proc: -1 while it runs,
// nothing when the file cannot be read (no /proc, or no right to it).
std::optional<long> systemCallOf(pid_t pid, pid_t thread) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/syscall");
  std::string first;
  if (!(in >> first)) return std::nullopt;
  if (first == "running") return -1;
  return std::stol(first);
}

// How the wait for a sweep to stall on the reader of its pipe ended.
enum class Stall { Stalled, Unreadable, Never };

// Waits until the sweep's writing thread, the main one, is inside write with
// rows already in the pipe that fd reads: then it is waiting on the reader,
// however slowly a loaded machine got it there. The limit is only against a
// hang.
Stall waitForTheStall(pid_t pid, int fd) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int queued = 0;
    ioctl(fd, FIONREAD, &queued);
    const std::optional<long> call = systemCallOf(pid, pid);
    if (!call) return Stall::Unreadable;
    if (queued > 0 && *call == SYS_write) return Stall::Stalled;
  }
  return Stall::Never;
}

// Reads the pipe to its end, then closes it.
std::string drain(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return got;
}

// Nobody reads the pipe the rows go to, so the sweep waits in a write when
// it is interrupted; it must end then, with only complete rows in the pipe.
// The SIGINT goes to the process, or to a worker thread while the writing
// thread waits in its write: the worker passes it on, or nothing would end
// that write.
class SweepStalledReader : public ::testing::TestWithParam<bool> {};

TEST_P(SweepStalledReader, InterruptEndsItWithCompleteRows) {
  const bool toAWorker = GetParam();
  const TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
  // The child opens the pipe's write end through its own descriptor table,
  // before exec closes the inherited descriptor.
  const pid_t pid = start(std::vector<std::string>{"sweep", "--threads", "2"} + kMillionGrid,
                          "/dev/fd/" + std::to_string(fds[1]), dir.path() / "err");
  close(fds[1]);
  ASSERT_GT(pid, 0);
  const Stall stall = waitForTheStall(pid, fds[0]);
  std::vector<pid_t> workers;
  for (const pid_t tid : threadsOf(pid)) {
    if (tid != pid) workers.push_back(tid);
  }
  if (stall != Stall::Stalled || workers.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    if (stall == Stall::Unreadable) GTEST_SKIP() << "/proc/PID/task/TID/syscall cannot be read here";
    FAIL() << "the sweep never stalled on its reader";
  }
  if (toAWorker) {
    ASSERT_EQ(syscall(SYS_tgkill, pid, workers.front(), SIGINT), 0) << std::strerror(errno);
  } else {
    ASSERT_EQ(kill(pid, SIGINT), 0) << std::strerror(errno);
  }
  const int status = exitStatus(pid);
  const std::string got = drain(fds[0]);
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

INSTANTIATE_TEST_SUITE_P(SentTo, SweepStalledReader, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "a_worker" : "the_process"; });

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
// The header is written once the workers have started, so the threads are
// counted then, however slowly a loaded machine starts them.
TEST(SweepThreads, NoMoreThanThereAreBlocks) {
  const TempDir dir;
  const pid_t pid = start({"sweep", "--threads", "64", "--set", "lift.c0=0", "--set", "lift.c1=0",
                           "--set", "run.max_speed=1e300", "--set", "run.max_steps=10000000",
                           "--vary", "airframe.mass=20,30"},
                          dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(headerWritten(pid, dir.path() / "out")) << readFile(dir.path() / "err");
  const std::size_t threads = threadsOf(pid).size();
  kill(pid, SIGINT);
  EXPECT_EQ(exitStatus(pid), 130);
  EXPECT_EQ(threads, 3u) << "the main thread and two workers";
}

}  // namespace
