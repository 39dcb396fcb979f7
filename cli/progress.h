#pragma once

// The progress line that a long command draws on a terminal: designs done,
// their rate and the time left.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

namespace vtol::study {

class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Draws nothing unless enabled. total is the count of designs, when known.
  // The line goes to stream, timed by clock: other than standard error and
  // the steady clock only for its tests.
  Progress(bool enabled, std::optional<std::uint64_t> total, std::FILE* stream = stderr,
           Clock clock = std::chrono::steady_clock::now);

  // Redraws the line for done designs, at most every 200 ms unless final.
  void show(std::uint64_t done, bool final = false);
  // Once the work ends: a finished one leaves its last count and a line end,
  // however quickly it finished; any other has its line cleared.
  void end(std::uint64_t done, bool finished);

 private:
  bool enabled_;
  std::optional<std::uint64_t> total_;
  std::FILE* stream_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_;
  bool shown_ = false;
};

}  // namespace vtol::study
