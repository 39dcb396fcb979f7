#pragma once

// The fixture of the end-to-end tests of vtol-study's run, its series and its
// messages: a folder of each test's own, and vtol-study started into it.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/process_support.h"

namespace vtol::test {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test has a directory of its own, removed with everything in it. Input
// files and series go to work/; the program's own streams are kept apart, so
// that work/ shows exactly what a run left behind.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vtol-study-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Starts vtol-study; stdout goes to stdoutPath, or to a file run() reads
  // back. The signals that end a program are at their defaults and unblocked,
  // whatever the test runner has done to them.
  pid_t start(const std::vector<std::string>& args, const char* stdoutPath = nullptr) {
    const std::string outPath = (root_ / "stdout").string();
    return spawnProgram(VTOL_STUDY, args, stdoutPath != nullptr ? stdoutPath : outPath,
                        (root_ / "stderr").string());
  }

  // Whether a temporary output file in work_ holds rows yet: the run is past
  // making it and arranging its removal on a signal.
  bool temporaryFileHasRows() const {
    for (const auto& e : fs::directory_iterator(work_)) {
      std::error_code ignored;
      if (e.path().filename().string().rfind(".vtol-study.", 0) == 0 &&
          fs::file_size(e.path(), ignored) > 0 && !ignored) {
        return true;
      }
    }
    return false;
  }

  // Runs vtol-study; stdout goes to stdoutPath, or to a file that is read back.
  Result run(const std::vector<std::string>& args, const char* stdoutPath = nullptr) {
    return vtol::test::resultOf(start(args, stdoutPath),
                                stdoutPath == nullptr ? root_ / "stdout" : fs::path(),
                                root_ / "stderr");
  }

  // As start and run, with the child set up as given.
  pid_t startWith(const std::vector<std::string>& args, const vtol::test::ChildSetup& setup) {
    std::string program = VTOL_STUDY;
    // Another user may not reach the build folder (one in a home folder of
    // mode 700), so it runs a copy in the test's own folder.
    if (setup.user) {
      const fs::path copy = root_ / "vtol-study";
      if (!fs::exists(copy)) fs::copy_file(VTOL_STUDY, copy);
      program = copy.string();
    }
    return vtol::test::spawnProgramWith(program, args, (root_ / "stdout").string(),
                                        (root_ / "stderr").string(), setup);
  }
  Result runWith(const std::vector<std::string>& args, const vtol::test::ChildSetup& setup) {
    return vtol::test::resultOf(startWith(args, setup), root_ / "stdout", root_ / "stderr");
  }

  // A run that must succeed without a word on standard error.
  std::string output(const std::vector<std::string>& args) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // The path with {stdout} replaced by the file standard output goes to.
  std::string expandStdout(const std::string& path) const {
    return path == "{stdout}" ? (root_ / "stdout").string() : path;
  }

  std::set<std::string> leftInWork() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
  fs::path work_;
};

}  // namespace vtol::test
