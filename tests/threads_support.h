#pragma once

// The threads of this test process, for the tests that count what a pool
// starts.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace vtol::test {

// Only against a hang: a wait that passes it has failed.
inline constexpr auto kHangGuard = std::chrono::seconds(20);

inline std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A thread that was joined can stay listed for a moment while the kernel
// ends it; wait until this thread is the process's only one.
inline bool aloneInTheProcess() {
  const auto limit = std::chrono::steady_clock::now() + kHangGuard;
  while (threadsOfThisProcess() != 1) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vtol::test
