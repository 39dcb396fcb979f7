// Runs the built vtol-study as a separate process: a series into a FIFO, and
// runs interrupted by a signal or ignoring one. They wait on the child as it
// runs, so CTest runs them alone (the label timing).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/study_program_support.h"
#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;

// A series to a FIFO goes through it to its reader, and the FIFO stays.
TEST_F(Program, SeriesToAFifoGoesToItsReader) {
  const fs::path fifo = work_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  // Held open for writing until the run is over, so that the reader ends
  // with the run even when the program never opens the FIFO.
  const int keeper = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(keeper, 0) << std::strerror(errno);
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  std::string got;
  std::thread drain([&] {
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  const Result r = run({"run", "--set", "run.max_steps=3", "--series", fifo.string()});
  close(keeper);
  drain.join();
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, output({"run", "--set", "run.max_steps=3", "--series", "-"}));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "the FIFO was replaced";
  EXPECT_EQ(leftInWork(), std::set<std::string>{"fifo"});
}

// A run that would go on for ten million steps without lift, ended by a
// signal while its series is being written: no series, finished or not, is
// left, and the program ends by that signal.
class SeriesInterrupted : public Program, public ::testing::WithParamInterface<int> {};

TEST_P(SeriesInterrupted, LeavesNoFile) {
  const int sig = GetParam();
  const pid_t pid =
      start({"run", "--set", "run.max_steps=10000000", "--set", "run.max_speed=1e300", "--set",
             "lift.c0=0", "--set", "lift.c1=0", "--series", (work_ / "series.csv").string()});
  ASSERT_GE(pid, 0);
  // Interrupted once rows reach the temporary file; a limit only against a
  // hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  while (!temporaryFileHasRows()) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    kill(pid, sig);
    waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(ended) << "the run ended before the signal: " << readFile(root_ / "stderr");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
      << "status " << status << ": " << readFile(root_ / "stderr");
  EXPECT_EQ(leftInWork(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SeriesInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) {
                           return std::string(p.param == SIGINT    ? "SIGINT"
                                              : p.param == SIGTERM ? "SIGTERM"
                                                                   : "SIGHUP");
                         });

// A SIGHUP or SIGINT the caller ignores (nohup, a background job) stays
// ignored while the series is written: the run finishes and keeps its file.
class SeriesIgnoredSignal : public Program, public ::testing::WithParamInterface<int> {};

TEST_P(SeriesIgnoredSignal, LetsTheRunFinish) {
  const int sig = GetParam();
  vtol::test::ChildSetup setup;
  setup.ignored.push_back(sig);
  const fs::path series = work_ / "series.csv";
  const std::vector<std::string> args{"run", "--set", "lift.c0=0", "--set", "lift.c1=0",
                                      "--set", "run.max_speed=1e300", "--set",
                                      "run.max_steps=500000", "--series", series.string()};
  const pid_t pid = startWith(args, setup);
  ASSERT_GE(pid, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  while (!temporaryFileHasRows() && !ended && std::chrono::steady_clock::now() < limit) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(ended) << "the run ended before the signal: " << readFile(root_ / "stderr");
  kill(pid, sig);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(root_ / "stderr");
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
  EXPECT_EQ(splitLines(readFile(series)).size(), 2u + 500000u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SeriesIgnoredSignal, ::testing::Values(SIGHUP, SIGINT),
                         [](const auto& p) { return std::string(p.param == SIGHUP ? "SIGHUP" : "SIGINT"); });

}  // namespace
