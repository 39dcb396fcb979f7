#pragma once

// What the end-to-end tests of vtol-study sweep share: the program started
// and run, its temporary output files, and the grids that its interrupts and
// progress lines are tried on.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/process_support.h"

namespace vtol::test {

namespace fs = std::filesystem;

// Starts vtol-study with standard output and standard error in files (or
// on another descriptor's path).
inline pid_t start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  return spawnProgram(VTOL_STUDY, args, out.string(), err.string());
}

inline Result study(const std::vector<std::string>& args) { return vtol::test::runProgram(VTOL_STUDY, args); }

// A successful sweep's CSV; standard error is no terminal, so it stays empty.
inline std::string sweep(const std::vector<std::string>& args) {
  std::vector<std::string> all{"sweep"};
  all.insert(all.end(), args.begin(), args.end());
  const Result r = study(all);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

inline std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".vtol-study.", 0) == 0) found.push_back(name);
  }
  return found;
}

// Designs of 300,000 steps that never take the weight on the wing (no lift
// at all) nor reach the speed limit: each takes a good fraction of a second,
// so the sweep is interrupted in the middle of its designs.
inline const std::vector<std::string> kSlowGrid{
    "--set", "lift.c0=0", "--set", "lift.c1=0", "--set", "run.max_speed=1e300",
    "--set", "run.max_steps=300000", "--vary", "airframe.mass=20:30:40"};
inline constexpr std::uint64_t kSlowGridSize = 40;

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

// 3 x 5 x 17 x 257 x 65537 times 641 x 6700417: a grid of 2^64 - 1 designs,
// whose count of blocks once wrapped to nothing run.
inline const std::vector<std::string> kLargestGrid{"--vary", "airframe.mass=20:30:4294967295", "--vary",
                                                   "airframe.wing_area=1:2:4294967297"};

}  // namespace vtol::test
