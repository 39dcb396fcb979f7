#pragma once

// The one pool of worker threads behind every parallel loop of the library:
// it starts the workers, no more than the cores, captures the first
// exception one of them throws and rethrows it on the calling thread, and
// stops them all through one flag, which their runs read as their cancel
// flag. What a worker computes is the caller's; the pool only runs it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vtol::study {

// The most worker threads a caller may ask for.
inline constexpr unsigned kMaxThreads = 4096;

// How often the calling thread polls while it waits for the workers.
inline constexpr auto kPollEvery = std::chrono::milliseconds(50);

// The cores this process may run on.
unsigned availableCores();

// threads, at least 1 and no more than availableCores(): a worker more than
// the cores only takes turns with the others.
unsigned cappedThreads(unsigned threads);

// How far a pool's work has gone: designs (or tasks) done, and how many
// there are in all where that is known before the work ends.
struct ProgressReport {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
};

// What the calling thread does while it waits for the workers.
struct Poll {
  // Told how far the work has gone as the wait begins, so that a display
  // can start then, every kPollEvery until every worker has ended, and once
  // more after, so that the last report counts all that was done. Runs on
  // the calling thread; what it throws ends the wait, with the pool stopped.
  // May be empty.
  std::function<void(const ProgressReport&)> progress;
  // Asked every kPollEvery until the pool stops; false stops it. May be
  // empty.
  std::function<bool()> keepGoing;
  // What progress reports as done, which the work counts up; forEach counts
  // its tasks where this is null, with their count as the total.
  const std::atomic<std::uint64_t>* done = nullptr;
  std::optional<std::uint64_t> total;

  void report() const {
    if (progress) progress({done != nullptr ? done->load() : 0, total});
  }
};

class Workers {
 public:
  // wake, when given, is called each time the pool is stopped, on the thread
  // that stops it (the caller's, or a worker's that threw, with none of the
  // worker's locks held), so that a caller waiting on a condition of its own
  // wakes up and sees stopping(). It must not throw.
  explicit Workers(std::function<void()> wake = {});
  // Stops the workers still running and waits for them.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts threads workers, or availableCores() where that is fewer, each
  // running work(stopping()) once; call it once. A worker's exception stops
  // the pool and is kept for join(), except Cancelled, which is how a run
  // ends once stopping() is set. Throws std::runtime_error, naming the count, when a thread cannot
  // be started, with the pool stopped; join() or the destructor then waits
  // for the workers that did start.
  void start(unsigned threads, std::function<void(const std::atomic<bool>&)> work);

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  const std::atomic<bool>& stopping() const { return stop_; }
  void stop() noexcept;

  // Waits on the calling thread until every worker has ended, polling as
  // poll asks. Returns false when poll's keepGoing stopped the pool. What
  // poll's callbacks throw stops the pool and is thrown from here.
  bool wait(const Poll& poll);

  // Waits for every worker, then rethrows the first exception one threw.
  void join();

 private:
  void run();

  std::function<void()> wake_;
  std::function<void(const std::atomic<bool>&)> work_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // running_ and failure_
  std::condition_variable ended_;
  unsigned running_ = 0;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// Runs task(i, stopping) once for each i below count, each on one worker
// from its start to its end, on up to `threads` workers (no more than
// cappedThreads(threads), nor than count), while the calling thread polls.
// A task that stores only at its own index, from its index alone, gives the
// same results on any thread count. Once the pool stops, no further task
// starts. Progress counts the tasks that ended, of count, unless poll has a
// count of its own. Returns false when poll's keepGoing stopped it; rethrows
// the first exception a task threw, and Workers::start's when a thread
// cannot start.
bool forEach(std::size_t count, unsigned threads,
             const std::function<void(std::size_t, const std::atomic<bool>&)>& task,
             const Poll& poll);

}  // namespace vtol::study
