#pragma once

// Ctrl-C for a command that runs or writes many designs: SIGINT sets a flag
// that the work polls, so that it stops with its output whole up to a row.

#include <signal.h>

#include <atomic>

namespace vtol::study {

// Set by SIGINT while an InterruptHandler lives.
extern std::atomic<bool> interrupted;

// SIGINT sets interrupted for as long as it lives, on this thread: the thread
// that writes the output, to which a worker that catches the signal passes
// it on. A SIGINT the caller ignores (a job started in the background) stays
// ignored.
class InterruptHandler {
 public:
  InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;
  ~InterruptHandler();

 private:
  struct sigaction previous_ {};
  bool interruptible_ = false;
};

}  // namespace vtol::study
