#pragma once

// Starting a built program for the end-to-end tests.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace vtol::test {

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

}  // namespace vtol::test
