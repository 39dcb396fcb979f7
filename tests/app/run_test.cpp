// Runs the built program as a separate process and checks what it writes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include "tests/text_support.h"

extern char** environ;

namespace {

using vtol::test::readFile;
using vtol::test::splitLines;

// Tests run in parallel, each with its own files; a whole trace is 149 KB, so
// they go when the test is done with them.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "vtol-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a directory from " << pattern;
    } else {
      path_ = pattern;
    }
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool made() const { return !path_.empty(); }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Where the program's standard output goes.
enum class Out { File, DevFull, Closed };

struct Outcome {
  int status = -1;  // as from waitpid
  std::string out;
  std::string err;
};

// A file-size limit raises SIGXFSZ once the file would grow past it. The
// signal is left at its default, as a shell leaves it, so that the program
// itself must keep it from ending the run.
Outcome runProgram(Out where, const std::vector<std::string>& args = {},
                   const std::vector<std::string>& env = {}, bool inheritEnv = true,
                   rlim_t fileSizeLimit = RLIM_INFINITY) {
  Outcome run;
  const TempDir dir;
  if (!dir.made()) return run;
  const std::string outPath = dir.file("stdout");
  const std::string errPath = dir.file("stderr");

  std::vector<std::string> argStore{VTOL_PROGRAM};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  if (inheritEnv) {
    for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  }
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork";
    return run;
  }
  if (pid == 0) {
    // Between fork and exec only async-signal-safe calls.
    int out = -1;
    if (where == Out::File) out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (where == Out::DevFull) out = open("/dev/full", O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || (where != Out::Closed && out < 0)) _exit(126);
    if (where == Out::Closed) {
      close(1);
    } else if (dup2(out, 1) < 0) {
      _exit(126);
    }
    if (dup2(err, 2) < 0) _exit(126);
    if (out > 2) close(out);
    if (err > 2) close(err);
    if (fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || sigaction(SIGXFSZ, &byDefault, nullptr) != 0) {
        _exit(126);
      }
    }
    execve(VTOL_PROGRAM, argv.data(), envp.data());
    _exit(127);
  }
  waitpid(pid, &run.status, 0);
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) >= 126) {
    ADD_FAILURE() << "cannot start " << VTOL_PROGRAM << " (status " << WEXITSTATUS(run.status)
                  << ")";
  }
  if (where == Out::File) run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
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
  const Outcome run = runProgram(Out::File, c.args, c.env, c.inheritEnv);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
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
  const Outcome run = runProgram(c.where, {}, {}, true, limit);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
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
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const TempDir dir;
  ASSERT_TRUE(dir.made());
  const std::string errPath = dir.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipeOnly);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  char* argv[] = {const_cast<char*>(VTOL_PROGRAM), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VTOL_PROGRAM, &actions, &attr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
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
