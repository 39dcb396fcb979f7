// Runs the built vtol-study sweep as a separate process with a
// pseudo-terminal on its standard error: when the progress line shows, what
// it says and what it leaves. They wait on the running sweep, so CTest runs
// them alone (the label timing).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/sweep_support.h"
#include "tests/process_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;

// Where the rows go.
enum class Rows { File, Terminal, OutputOption };

struct ProgressCase {
  std::string name;
  bool terminal;  // standard error is a terminal
  bool quiet;
  Rows rows;      // File: standard output is a file; Terminal: it is the same
                  // terminal; OutputOption: --output FILE, standard output the terminal
  friend std::ostream& operator<<(std::ostream& o, const ProgressCase& c) { return o << c.name; }
};

class SweepProgress : public ::testing::TestWithParam<ProgressCase> {};

// A terminal on standard error shows a progress line, unless the rows are
// printed on a terminal too, where it would land among them; a file or
// --quiet shows nothing. The line is drawn with the first rows written 200
// ms or more into the sweep, so the silent cases are stopped only after a
// row written 400 ms after the first row was seen, which is 400 ms into the
// sweep however late a loaded machine started it; the others once the line
// is there.
TEST_P(SweepProgress, OnlyOnATerminalWithoutTheRowsAndNotQuiet) {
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
  const fs::path file = dir.path() / "out";
  const fs::path out = c.rows == Rows::File ? file : err;
  std::vector<std::string> args = std::vector<std::string>{"sweep", "--threads", "1"} + kSlowGrid;
  if (c.quiet) args.push_back("--quiet");
  if (c.rows == Rows::OutputOption) args = args + std::vector<std::string>{"--output", file.string()};
  const bool progress = c.terminal && !c.quiet && c.rows != Rows::Terminal;

  std::optional<std::chrono::steady_clock::time_point> firstRow;
  std::size_t rowsAt400ms = SIZE_MAX;
  const int status = interruptWhen(start(args, out, err), [&] {
    if (progress) return readShown().find(" designs") != std::string::npos;
    const std::size_t rows = lineCount(c.rows == Rows::Terminal ? readShown() : readFile(out));
    const auto now = std::chrono::steady_clock::now();
    if (!firstRow && rows >= 2) firstRow = now;
    if (firstRow && rowsAt400ms == SIZE_MAX && now - *firstRow > std::chrono::milliseconds(400)) {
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
  if (progress) {
    EXPECT_NE(shown.find(" / " + std::to_string(kSlowGridSize) + " designs"), std::string::npos)
        << shown;
    // An interrupted sweep clears its line: no count is left, on a line of
    // its own or not.
    const std::string cleared = "\r\033[K";
    EXPECT_TRUE(shown.size() >= cleared.size() &&
                shown.compare(shown.size() - cleared.size(), cleared.size(), cleared) == 0)
        << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  } else if (c.rows == Rows::Terminal) {
    EXPECT_EQ(shown.find("designs"), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("airframe.mass,outcome,", 0), 0u) << shown;
  } else {
    EXPECT_EQ(shown, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepProgress,
    ::testing::Values(ProgressCase{"file", false, false, Rows::File},
                      ProgressCase{"file_quiet", false, true, Rows::File},
                      ProgressCase{"terminal", true, false, Rows::File},
                      ProgressCase{"terminal_quiet", true, true, Rows::File},
                      ProgressCase{"rows_on_the_same_terminal", true, false, Rows::Terminal},
                      ProgressCase{"output_file_from_a_terminal", true, false, Rows::OutputOption}),
    [](const auto& p) { return p.param.name; });

// Reads what a pseudo-terminal on the sweep's standard error shows.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = ptsname(master_);
    // Held open so the terminal keeps what the sweep wrote after it exits.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ready() const { return slave_ >= 0; }
  const fs::path& path() const { return path_; }
  const std::string& shown() {
    char buf[4096];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) {
      shown_.append(buf, static_cast<std::size_t>(n));
    }
    return shown_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  fs::path path_;
  std::string shown_;
};

// The time left of a grid that would take millions of years is still a
// count of hours, not a wrapped integer.
TEST(SweepProgressLine, ShowsAnyTimeLeftInHours) {
  Terminal terminal;
  if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal here";
  const TempDir dir;
  const int status = interruptWhen(
      start(std::vector<std::string>{"sweep", "--threads", "1"} + kLargestGrid,
            dir.path() / "out", terminal.path()),
      [&] { return terminal.shown().find(" left") != std::string::npos; });
  EXPECT_EQ(status, 130);
  const std::string& shown = terminal.shown();
  const std::size_t at = shown.find(" / 18446744073709551615 designs, ");
  ASSERT_NE(at, std::string::npos) << shown;
  const std::string rest = shown.substr(at, shown.find(" left", at) - at);
  EXPECT_EQ(rest.find('-'), std::string::npos) << rest;
  EXPECT_NE(rest.find(" min"), std::string::npos) << rest;
  EXPECT_NE(rest.find(" h "), std::string::npos) << rest;
}

// A sweep over before the first redraw, 200 ms in, still leaves its final
// count: the last line is drawn however soon after the one before.
TEST(SweepProgressLine, AQuickSweepLeavesItsLastCountToo) {
  Terminal terminal;
  if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal here";
  const TempDir dir;
  const int status =
      exitStatus(start({"sweep", "--threads", "2", "--vary", "airframe.mass=20,30"},
                       dir.path() / "out", terminal.path()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lineCount(readFile(dir.path() / "out")), 3u);
  std::string shown = terminal.shown();
  ASSERT_GE(shown.size(), 2u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
  shown.resize(shown.size() - 2);
  const std::size_t last = shown.rfind('\r');
  ASSERT_NE(last, std::string::npos) << shown;
  EXPECT_EQ(shown.compare(last, 16, "\r2 / 2 designs, "), 0) << shown.substr(last);
}

// A sweep that finishes leaves its final count on the terminal, on a line of
// its own.
TEST(SweepProgressLine, AFinishedSweepLeavesItsLastCount) {
  Terminal terminal;
  if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal here";
  const TempDir dir;
  const int status = exitStatus(start(
      {"sweep", "--threads", "2", "--set", "lift.c0=0", "--set", "lift.c1=0", "--set",
       "run.max_speed=1e300", "--set", "run.max_steps=2000000", "--vary", "airframe.mass=20:30:4"},
      dir.path() / "out", terminal.path()));
  EXPECT_EQ(status, 0);
  // The terminal writes a line end as "\r\n".
  std::string shown = terminal.shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
  shown.resize(shown.size() - 2);
  const std::size_t last = shown.rfind('\r');
  ASSERT_NE(last, std::string::npos) << shown;
  EXPECT_EQ(shown.compare(last, 16, "\r4 / 4 designs, "), 0) << shown.substr(last);
}

}  // namespace
