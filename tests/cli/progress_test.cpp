// The progress line on a stream in memory, timed by a clock that the test
// moves: its text, its throttle to one line in 200 ms, and how it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace {

using vtol::study::Progress;
using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A stream whose bytes the test reads back, and a clock it sets.
class FakeTerminal {
 public:
  // The order of the fields matters: buffer_ and size_ get their initial values before stream_
  // opens, so those values cannot overwrite what open_memstream stores through the two pointers.
  FakeTerminal() : stream_(open_memstream(&buffer_, &size_)) {}
  // The stream must be closed first, since fclose still writes to the buffer; the buffer itself
  // belongs to the caller of open_memstream and is freed here.
  ~FakeTerminal() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  // The clock reads now_ through this at each call, so at() also moves the time of a Progress
  // already made. The terminal must outlive it.
  Progress progress(bool enabled, std::optional<std::uint64_t> total) {
    return Progress(enabled, total, stream_, [this] { return now_; });
  }
  void at(std::chrono::milliseconds sinceStart) { now_ = Time{} + sinceStart; }
  // What was drawn since the last call.
  std::string drawn() {
    // buffer_ and size_ are valid only after a flush, and a later write may move the buffer, hence
    // the copy.
    std::fflush(stream_);
    std::string all(buffer_, size_);
    std::string fresh = all.substr(read_);
    read_ = all.size();
    return fresh;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
  Time now_{};
  std::size_t read_ = 0;
};

// The escape erases from the cursor to the end of the line, so that a shorter text leaves no tail
// of a longer one.
std::string line(const std::string& text) { return "\r" + text + "  \033[K"; }

TEST(Progress, TextGivesDoneTotalRateAndTimeLeft) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint64_t done;
    std::chrono::milliseconds elapsed;
    std::string text;
  };
  // The time left comes from the unrounded rate: 1 design in 10 s shows as 0 per second, yet 599
  // more at 0.1 per second take 5990 s, or 1 h 39 min with the 50 s dropped.
  const std::vector<Case> cases{
      {100, 50, 1000ms, "50 / 100 designs, 50 per second, 1 s left"},
      {1000, 10, 1000ms, "10 / 1000 designs, 10 per second, 1 min 39 s left"},
      {100000, 10, 1000ms, "10 / 100000 designs, 10 per second, 2 h 46 min left"},
      {100, 100, 2000ms, "100 / 100 designs, 50 per second, 0 s left"},
      {600, 1, 10000ms, "1 / 600 designs, 0 per second, 1 h 39 min left"},
      {std::nullopt, 7, 1000ms, "7 designs, 7 per second"},
      // No rate yet: no time left either.
      {100, 0, 1000ms, "0 / 100 designs, 0 per second"},
  };
  for (const Case& c : cases) {
    FakeTerminal terminal;
    Progress progress = terminal.progress(true, c.total);
    terminal.at(c.elapsed);
    progress.show(c.done);
    EXPECT_EQ(terminal.drawn(), line(c.text)) << c.text;
  }
}

TEST(Progress, DrawsAtMostEvery200MsUnlessFinal) {
  FakeTerminal terminal;
  Progress progress = terminal.progress(true, std::nullopt);
  struct Step {
    std::chrono::milliseconds at;
    std::uint64_t done;
    bool final;
    bool draws;
  };
  // The interval runs from the start and then from the last line drawn, final ones included: after
  // the draw at 401 ms, 500 ms is too early and 601 ms is just in time.
  const std::vector<Step> steps{
      {0ms, 0, false, false},   {199ms, 1, false, false}, {200ms, 2, false, true},
      {300ms, 3, false, false}, {399ms, 4, false, false}, {400ms, 5, false, true},
      {401ms, 6, true, true},   {500ms, 7, false, false}, {601ms, 8, false, true},
  };
  for (const Step& s : steps) {
    terminal.at(s.at);
    progress.show(s.done, s.final);
    const std::string drawn = terminal.drawn();
    EXPECT_EQ(!drawn.empty(), s.draws) << s.at.count() << " ms";
    if (s.draws) {
      // Searching backwards from position 0 can match only there, so this tests how the text
      // starts.
      EXPECT_EQ(drawn.rfind("\r" + std::to_string(s.done) + " designs", 0), 0u) << drawn;
    }
  }
}

TEST(Progress, EndLeavesAFinishedCountAndClearsAnUnfinishedLine) {
  struct Case {
    bool enabled;
    bool showBefore;
    bool finished;
    std::string ending;
  };
  const std::vector<Case> cases{
      // A finished one draws its count, however quickly it finished.
      {true, false, true, line("4 / 4 designs, 4 per second, 0 s left") + "\n"},
      {true, true, true, line("4 / 4 designs, 4 per second, 0 s left") + "\n"},
      {true, true, false, "\r\033[K"},
      // Nothing drawn, nothing to clear.
      {true, false, false, ""},
      {false, true, true, ""},
      {false, true, false, ""},
  };
  for (const Case& c : cases) {
    FakeTerminal terminal;
    Progress progress = terminal.progress(c.enabled, 4);
    if (c.showBefore) {
      terminal.at(500ms);
      progress.show(2);
      // Drops the line of show(2), so that the check below sees only what end() writes.
      terminal.drawn();
    }
    terminal.at(1000ms);
    progress.end(4, c.finished);
    EXPECT_EQ(terminal.drawn(), c.ending)
        << c.enabled << c.showBefore << c.finished;
  }
}

}  // namespace
