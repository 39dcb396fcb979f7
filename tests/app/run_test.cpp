// Runs the built program as a separate process and checks what it writes.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/locale_needed.h"
#include "tests/process_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

namespace {

using vtol::test::readFile;
using vtol::test::Result;
using vtol::test::splitLines;
using vtol::test::TempDir;

// Where the program's standard output goes.
enum class Out { File, DevFull, Closed };

// A file-size limit raises SIGXFSZ once the file would grow past it. The
// signal is left at its default, as a shell leaves it, so that the program
// itself must keep it from ending the run.
Result runProgram(Out where, const std::vector<std::string>& args = {},
                  const std::vector<std::string>& env = {}, bool inheritEnv = true,
                  rlim_t fileSizeLimit = RLIM_INFINITY) {
  vtol::test::ChildSetup setup;
  std::vector<std::string> environment;
  if (inheritEnv) {
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  setup.environment = environment;
  if (where == Out::DevFull) setup.files.push_back({1, "/dev/full", O_WRONLY});
  if (where == Out::Closed) setup.closed.push_back(1);
  if (fileSizeLimit != RLIM_INFINITY) setup.limits.push_back({RLIMIT_FSIZE, fileSizeLimit});
  return vtol::test::runProgram(VTOL_PROGRAM, args, setup);
}

// Compares line by line so that a mismatch names its first differing line.
void expectSameTrace(const std::string& actual, const std::string& expected) {
  const std::vector<std::string> a = splitLines(actual);
  const std::vector<std::string> e = splitLines(expected);
  for (std::size_t i = 0; i < a.size() && i < e.size(); ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << "first difference at line " << i + 1 << "\n  expected: " << e[i]
                    << "\n  actual:   " << a[i];
      return;
    }
  }
  EXPECT_EQ(a.size(), e.size()) << "line counts differ";
  EXPECT_EQ(actual, expected) << "same lines, different bytes (line ends?)";
}

struct Invocation {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  bool inheritEnv;
  const char* locale;  // one the case needs on the machine, or null
};

void PrintTo(const Invocation& c, std::ostream* os) { *os << c.name; }

class WholeRun : public ::testing::TestWithParam<Invocation> {};

TEST_P(WholeRun, PrintsTheExpectedTraceAndSucceeds) {
  const Invocation& c = GetParam();
  if (c.locale != nullptr) VTOL_NEED_LOCALE(c.locale);
  const Result run = runProgram(Out::File, c.args, c.env, c.inheritEnv);
  ASSERT_NE(run.status, -1) << "did not exit";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  expectSameTrace(run.out, readFile(VTOL_EXPECTED_TRACE));
}

// Nothing from outside the program changes the run.
INSTANTIATE_TEST_SUITE_P(
    Program, WholeRun,
    ::testing::Values(Invocation{"Plain", {}, {}, true, nullptr},
                      Invocation{"WithArguments", {"--help", "*", "-v", "30"}, {}, true, nullptr},
                      Invocation{"WithLocale", {}, {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"}, true,
                                 "de_DE.UTF-8"},
                      Invocation{"WithEmptyEnvironment", {}, {}, false, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// Pins the expected file to the figures the model is known to produce, so a
// regenerated file cannot drift unnoticed.
TEST(ExpectedTrace, HoldsTheKnownCheckpoints) {
  const std::vector<std::string> lines = splitLines(readFile(VTOL_EXPECTED_TRACE));
  ASSERT_EQ(lines.size(), 320u * 9u + 1u);
  EXPECT_EQ(lines[0], "alpha -4.239888 Cx 0.033240 Cz 0.125689");
  EXPECT_EQ(lines[1], "vel 0.000000 thrust 248.877325 drag 0.000000 lift 0.000000 ");
  EXPECT_EQ(lines[8], "t 0.000000 a 1.932285 v 0.096625 x 0.002416 w 103.675093");
  // Each step: four evaluations of two lines, then the step line.
  for (std::size_t step = 0; step < 320; ++step) {
    const std::size_t first = step * 9;
    for (std::size_t k = 0; k < 8; k += 2) {
      ASSERT_EQ(lines[first + k].rfind("alpha ", 0), 0u) << "line " << first + k + 1;
      ASSERT_EQ(lines[first + k + 1].rfind("vel ", 0), 0u) << "line " << first + k + 2;
    }
    ASSERT_EQ(lines[first + 8].rfind("t ", 0), 0u) << "line " << first + 9;
  }
  // The fourth evaluation's lift on the last two steps: below, then above Q.
  EXPECT_NE(lines[319 * 9 - 2].find(" lift 244.553018 "), std::string::npos) << lines[319 * 9 - 2];
  EXPECT_NE(lines[320 * 9 - 2].find(" lift 245.992350 "), std::string::npos) << lines[320 * 9 - 2];
  EXPECT_EQ(lines[2879], "t 15.950000 a 0.568501 v 19.550108 x 191.526682 w 19762.020801");
  EXPECT_EQ(lines[2880], "alpha 2.796448 v 19.550108 x 191.526682 w 19762.020801");
}

struct WriteFailure {
  const char* name;
  Out where;
  const char* message;
  bool limitBelowTrace;  // a file-size limit one byte short of the whole trace
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class LostOutput : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(LostOutput, IsReportedAsAFailure) {
  const WriteFailure& c = GetParam();
  rlim_t limit = RLIM_INFINITY;
  if (c.limitBelowTrace) limit = static_cast<rlim_t>(readFile(VTOL_EXPECTED_TRACE).size() - 1);
  const Result run = runProgram(c.where, {}, {}, true, limit);
  ASSERT_NE(run.status, -1) << "did not exit";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Program, LostOutput,
    ::testing::Values(
        WriteFailure{"FullDisk", Out::DevFull,
                     "vtol-transition: write error: No space left on device\n", false},
        WriteFailure{"ClosedOutput", Out::Closed,
                     "vtol-transition: write error: Bad file descriptor\n", false},
        // Everything but the last byte fits, so only the flush in the final
        // fclose fails: the stream's error flag is clear until then.
        WriteFailure{"FileTooLargeAtTheFinalFlush", Out::File,
                     "vtol-transition: write error: File too large\n", true}),
    [](const auto& p) { return std::string(p.param.name); });

// A reader that stops early ends the program by SIGPIPE, as with other tools.
TEST(Program, StopsQuietlyWhenTheReaderGoesAway) {
  // Both ends close on exec, so that the child holds the write end at its
  // standard output alone, and no read end that would keep the pipe read.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const TempDir dir;
  const std::string errPath = (dir.path() / "stderr").string();
  const pid_t pid = vtol::test::spawnProgramWith(
      VTOL_PROGRAM, {}, "/dev/fd/" + std::to_string(fds[1]), errPath, {});
  ASSERT_GT(pid, 0);
  close(fds[1]);

  char first[16];
  ASSERT_GT(read(fds[0], first, sizeof first), 0);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(readFile(errPath), "");
}

}  // namespace
