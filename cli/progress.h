#pragma once

// The progress line that a long command draws on a terminal: designs done,
// their rate and the time left.

#include <chrono>
#include <cstdint>
#include <optional>

namespace vtol::study {

class Progress {
 public:
  // Draws nothing unless enabled. total is the count of designs, when known.
  Progress(bool enabled, std::optional<std::uint64_t> total);

  // Redraws the line for done designs, at most every 200 ms unless final.
  void show(std::uint64_t done, bool final = false);
  // Once the work ends: a finished one leaves its last count and a line end,
  // however quickly it finished; any other has its line cleared.
  void end(std::uint64_t done, bool finished);

 private:
  bool enabled_;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_;
  bool shown_ = false;
};

}  // namespace vtol::study
