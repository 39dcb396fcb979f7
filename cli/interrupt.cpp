#include "cli/interrupt.h"

#include <pthread.h>

namespace vtol::study {

std::atomic<bool> interrupted{false};

namespace {

pthread_t writingThread;

// A SIGINT may reach any thread. The one that writes the rows must see it,
// for a write that waits on a stalled reader returns only when interrupted,
// so a worker that catches it passes it on.
extern "C" void onInterrupt(int) {
  interrupted.store(true);
  if (pthread_equal(pthread_self(), writingThread) == 0) pthread_kill(writingThread, SIGINT);
}

}  // namespace

InterruptHandler::InterruptHandler() {
  interrupted.store(false);
  writingThread = pthread_self();
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write that waits on a slow reader returns, so that the
  // interrupt is noticed there too.
  action.sa_flags = 0;
  sigaction(SIGINT, nullptr, &previous_);
  interruptible_ = previous_.sa_handler != SIG_IGN;
  if (interruptible_) sigaction(SIGINT, &action, nullptr);
}

InterruptHandler::~InterruptHandler() {
  if (interruptible_) sigaction(SIGINT, &previous_, nullptr);
}

}  // namespace vtol::study
