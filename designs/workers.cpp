/*
 * Runs one callable on several threads and steers them through a shared stop flag. start launches
 * the threads, wait polls on the calling thread until the running count is zero, and join collects
 * the threads and rethrows the first stored exception. forEach takes these steps in that order
 * around a shared index counter.
 */
#include "designs/workers.h"

#include <sched.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "study/simulate.h"

namespace vtol::study {

unsigned availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // Reached when the affinity call fails, as where the kernel's mask is larger than cpu_set_t;
  // this count may itself be 0.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

unsigned cappedThreads(unsigned threads) { return std::clamp(threads, 1u, availableCores()); }

Workers::Workers(std::function<void()> wake) : wake_(std::move(wake)) {}

Workers::~Workers() {
  stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void Workers::start(unsigned threads, std::function<void(const std::atomic<bool>&)> work) {
  work_ = std::move(work);
  const unsigned n = std::min(threads, availableCores());
  threads_.reserve(n);
  try {
    for (unsigned i = 0; i < n; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the thread exists, since a worker that ended first would otherwise
        // decrement an unsigned zero.
        ++running_;
      }
      try {
        threads_.emplace_back([this] { run(); });
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        throw;
      }
    }
  } catch (const std::system_error& e) {
    stop();
    throw std::runtime_error("cannot start " + std::to_string(n) +
                             (n == 1 ? " thread: " : " threads: ") + e.code().message());
  }
}

void Workers::run() {
  try {
    work_(stop_);
  } catch (const Cancelled&) {
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    // Outside the lock, because stop calls wake_, which is the caller's code.
    stop();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  ended_.notify_all();
}

void Workers::stop() noexcept {
  stop_.store(true);
  if (wake_) wake_();
}

bool Workers::wait(const Poll& poll) {
  bool stopped = false;
  try {
    poll.report();
  } catch (...) {
    stop();
    throw;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_ > 0) {
    ended_.wait_for(lock, kPollEvery);
    if (running_ == 0) break;
    lock.unlock();
    try {
      poll.report();
      // Not asked once the pool has stopped, so after a worker's failure wait still returns true
      // and the exception comes from join.
      if (poll.keepGoing && !stop_.load() && !poll.keepGoing()) {
        stopped = true;
        stop();
      }
    } catch (...) {
      stop();
      throw;
    }
    lock.lock();
  }
  lock.unlock();
  poll.report();
  return !stopped;
}

void Workers::join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Read without the mutex: the joined threads can no longer write it.
  if (failure_) std::rethrow_exception(failure_);
}

bool forEach(std::size_t count, unsigned threads,
             const std::function<void(std::size_t, const std::atomic<bool>&)>& task,
             const Poll& poll) {
  if (count == 0) return true;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> ended{0};
  Poll counted = poll;
  if (counted.done == nullptr) {
    counted.done = &ended;
    counted.total = count;
  }
  // Declared after the counters its threads use by reference, so that if wait throws, the
  // destructor joins them before the counters go.
  Workers workers;
  // With 4 cores, 8 threads asked and 3 tasks, this starts 3 workers.
  workers.start(static_cast<unsigned>(std::min<std::size_t>(cappedThreads(threads), count)),
                [&](const std::atomic<bool>& stopping) {
                  // fetch_add hands each index to one worker; an index claimed after the stop is
                  // dropped without running.
                  for (std::size_t i; (i = next.fetch_add(1)) < count && !stopping.load();) {
                    task(i, stopping);
                    ended.fetch_add(1);
                  }
                });
  const bool go = workers.wait(counted);
  workers.join();
  return go;
}

}  // namespace vtol::study
