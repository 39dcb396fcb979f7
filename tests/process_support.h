#pragma once

// Starting a built program for the end-to-end tests.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>
#include <pwd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/cpu_time_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

extern char** environ;

namespace vtol::test {

// Arguments joined, for the tests that build a command from a base and an
// addition.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A program's argument vector and the strings it points into.
class Argv {
 public:
  Argv(const std::string& program, const std::vector<std::string>& args) : store_{program} {
    store_.insert(store_.end(), args.begin(), args.end());
    for (std::string& a : store_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
  }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> store_;
  std::vector<char*> pointers_;
};

// Starts program with standard input from /dev/null and standard output and
// error into the files named (a descriptor's path, /dev/fd/N, will do), and
// with SIGINT, SIGTERM and SIGHUP at their defaults and unblocked whatever
// the test runner has done to them, so that a test can end it by a signal.
// Returns its pid, or -1 after adding a failure.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, ending;
  sigemptyset(&none);
  sigemptyset(&ending);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &ending);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  Argv argv(program, args);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.get(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

// What the child of spawnProgramWith is given beyond spawnProgram's.
struct ChildSetup {
  std::string in = "/dev/null";  // standard input
  off_t inOffset = 0;            // where standard input is read from, as after a shell's read
  // Files opened at other descriptors, as a shell's 3<FILE or 3>FILE.
  struct Open {
    int fd;
    std::string path;
    int flags;
  };
  std::vector<Open> files;
  std::vector<std::pair<int, rlim_t>> limits;  // resource, soft and hard limit
  std::optional<int> cpu;                      // the one CPU it may run on
  std::optional<mode_t> mask;                  // its umask
  std::optional<std::pair<uid_t, gid_t>> user;  // run as this user and group
  // Ignored as a caller may ignore them; SIGINT, SIGTERM, SIGHUP, SIGPIPE and
  // SIGXFSZ are otherwise at their defaults, and no signal is blocked.
  std::vector<int> ignored;
  std::vector<int> closed;  // descriptors closed after the others are placed, as a shell's 1>&-
  // Its whole environment, NAME=VALUE each, in place of this process's.
  std::optional<std::vector<std::string>> environment;
};

// nobody and nogroup, to whom root can give up its rights in a child, so
// that a test sees the permission checks root skips; nothing when this
// process is not root or the system has no such user.
inline std::optional<std::pair<uid_t, gid_t>> unprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* user = getpwnam("nobody");
  const group* grp = getgrnam("nogroup");
  if (user == nullptr || grp == nullptr) return std::nullopt;
  return std::make_pair(user->pw_uid, grp->gr_gid);
}

// Whether user may reach path: search every folder on the way to it. A test
// folder under a TMPDIR inside a private folder (a home of mode 700, a
// mktemp -d) is out of reach of any other user, whatever its own mode.
inline bool reachableBy(const std::pair<uid_t, gid_t>& user, const std::string& path) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user.second) != 0 || setuid(user.first) != 0) _exit(2);
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// As spawnProgram, through fork, so that the child can be given limits, a
// CPU, a umask, a user, ignored signals, closed descriptors and an
// environment. Returns its pid, or -1 after adding a failure; a child that
// cannot be set up exits 126.
inline pid_t spawnProgramWith(const std::string& program, const std::vector<std::string>& args,
                              const std::string& out, const std::string& err,
                              const ChildSetup& setup) {
  Argv argv(program, args);
  std::vector<char*> envp;
  if (setup.environment) {
    for (const std::string& e : *setup.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** const env = setup.environment ? envp.data() : environ;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (setup.cpu) CPU_SET(*setup.cpu, &cpus);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
    return -1;
  }
  if (pid != 0) return pid;
  // Between fork and exec only async-signal-safe calls.
  const auto place = [](int fd, const char* path, int flags) {
    const int opened = open(path, flags, 0644);
    if (opened < 0) _exit(126);
    if (opened != fd && (dup2(opened, fd) < 0 || close(opened) != 0)) _exit(126);
  };
  place(0, setup.in.c_str(), O_RDONLY);
  if (setup.inOffset != 0 && lseek(0, setup.inOffset, SEEK_SET) != setup.inOffset) _exit(126);
  place(1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  place(2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  for (const ChildSetup::Open& f : setup.files) place(f.fd, f.path.c_str(), f.flags);
  for (const int fd : setup.closed) close(fd);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    action.sa_handler = SIG_DFL;
    for (const int ignored : setup.ignored) {
      if (ignored == sig) action.sa_handler = SIG_IGN;
    }
    if (sigaction(sig, &action, nullptr) != 0) _exit(126);
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) _exit(126);
  for (const auto& [resource, value] : setup.limits) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  if (setup.cpu && sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
  if (setup.mask) umask(*setup.mask);
  if (setup.user) {
    if (setgroups(0, nullptr) != 0 || setgid(setup.user->second) != 0 ||
        setuid(setup.user->first) != 0) {
      _exit(126);
    }
  }
  execve(program.c_str(), argv.get(), env);
  _exit(127);
}

// The CPU time, user and system over all its threads, that a child not yet
// waited for has used so far: fields 14 and 15 of /proc/PID/stat, counted
// after the name in parentheses, which may itself hold spaces. Nothing once
// the file cannot be read.
inline double cpuSecondsSoFar(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How a child ended.
struct Ending {
  int status = -1;          // exit status, or -1 when the program did not exit
  double cpuSeconds = 0.0;  // the CPU time, user and system, it used in all
};

// Waits for the child, killing it after a limit far beyond any normal run so
// that a hang fails the test instead of stalling the suite.
inline Ending endingOf(pid_t pid) {
  Ending e;
  if (pid < 0) return e;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not finish; killed";
      return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  e.cpuSeconds = cpuSeconds(usage);
  if (WIFEXITED(status)) {
    e.status = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "the program ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return e;
}

// endingOf's exit status alone.
inline int exitStatus(pid_t pid) { return endingOf(pid).status; }

// What a program left when it ended.
struct Result {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Waits for the child as exitStatus does and reads back the files its
// standard output and error went to; out stays empty when its path is, for a
// child whose output went elsewhere. Nothing is read of a child that did not
// start.
inline Result resultOf(pid_t pid, const std::filesystem::path& out,
                       const std::filesystem::path& err) {
  Result r;
  if (pid < 0) return r;
  r.status = exitStatus(pid);
  if (!out.empty()) r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

// Runs program to its end, set up as spawnProgramWith sets it up, with its
// standard output and error in files of a folder of its own.
inline Result runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ChildSetup& setup = {}) {
  const TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path err = dir.path() / "err";
  return resultOf(spawnProgramWith(program, args, out.string(), err.string(), setup), out, err);
}

// A refusal of vtol-study's: status 2, nothing on standard output, and one
// line on standard error, under the program's name, that says says.
inline void expectRefused(const Result& r, const std::string& says) {
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vtol-study: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
}

}  // namespace vtol::test
