// The worker pool: each task runs once with its result at its own index,
// no more threads start than the cores, a worker's exception reaches the
// caller and stops the others, the caller's stop ends the work within a task
// a worker, and the caller polls for progress while it waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "designs/workers.h"
#include "tests/threads_support.h"
#include "study/simulate.h"

namespace {

using namespace vtol::study;

using vtol::test::aloneInTheProcess;
using vtol::test::kHangGuard;
using vtol::test::threadsOfThisProcess;

// A count that threads raise and wait on, up to the hang guard.
class Counter {
 public:
  void add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++n_;
    changed_.notify_all();
  }
  std::size_t value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return n_;
  }
  // True when the count reached n within the guard.
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return n_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t n_ = 0;
};

struct Failure {
  std::size_t task;
};

// Every task runs once, and what it stores at its index is the same for
// every thread count, one worker or far more than the cores.
TEST(Workers, EachTaskRunsOnceWithItsResultAtItsIndex) {
  const std::size_t count = 5000;
  std::vector<std::uint64_t> expected(count);
  for (std::size_t i = 0; i < count; ++i) expected[i] = std::uint64_t{i} * i + 7;
  for (const unsigned threads : {0u, 1u, 2u, 3u, 64u, kMaxThreads}) {
    std::vector<std::uint64_t> out(count, 0);
    std::vector<std::atomic<int>> runs(count);
    const auto task = [&](std::size_t i, const std::atomic<bool>&) {
      out[i] = std::uint64_t{i} * i + 7;
      runs[i].fetch_add(1);
    };
    EXPECT_TRUE(forEach(count, threads, task, {})) << threads << " threads";
    EXPECT_EQ(out, expected) << threads << " threads";
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(runs[i].load(), 1) << "task " << i << ", " << threads << " threads";
    }
  }
}

TEST(Workers, NoTaskNoWorkerAndNoPoll) {
  bool polled = false;
  Poll poll;
  poll.keepGoing = [&] {
    polled = true;
    return true;
  };
  EXPECT_TRUE(forEach(0, 4, [](std::size_t, const std::atomic<bool>&) { FAIL(); }, poll));
  EXPECT_FALSE(polled);
}

struct CapCase {
  const char* name;
  unsigned threads;
  bool cores;            // the cores bind: availableCores() workers
  unsigned workers = 0;  // else this many
};

// The threads that start, counted in /proc while every worker waits for the
// stop, so that none can have ended.
TEST(Workers, StartsNoMoreThreadsThanAskedOrTheCores) {
  const unsigned cores = availableCores();
  const CapCase cases[] = {
      {"none", 0, false, 0},
      {"one", 1, false, 1},
      {"the most allowed", kMaxThreads, true},
      {"a few more than the cores", cores + 3, true},
      {"the cores", cores, true},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned want = c.cores ? cores : c.workers;
    ASSERT_TRUE(aloneInTheProcess());
    Counter waiting;
    std::mutex mutex;
    std::condition_variable stopped;
    Workers workers([&] {
      std::lock_guard<std::mutex> lock(mutex);
      stopped.notify_all();
    });
    workers.start(c.threads, [&](const std::atomic<bool>& stopping) {
      waiting.add();
      std::unique_lock<std::mutex> lock(mutex);
      stopped.wait_for(lock, kHangGuard, [&] { return stopping.load(); });
    });
    EXPECT_EQ(workers.size(), want);
    ASSERT_TRUE(waiting.waitFor(want));
    EXPECT_EQ(threadsOfThisProcess(), 1 + want);
    workers.stop();
    EXPECT_NO_THROW(workers.join());
    EXPECT_EQ(waiting.value(), want);
  }
}

// forEach starts no more workers than tasks, so a few tasks asked of every
// core use as many threads as there are tasks.
TEST(Workers, ForEachStartsNoMoreWorkersThanTasks) {
  if (availableCores() < 2) GTEST_SKIP() << "one core: one worker whatever the tasks";
  std::mutex mutex;
  std::set<std::thread::id> ids;
  Counter arrived;
  const auto task = [&](std::size_t, const std::atomic<bool>&) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ids.insert(std::this_thread::get_id());
    }
    arrived.add();
    // Both tasks hold their worker until the other has come, so each runs
    // on a worker of its own.
    EXPECT_TRUE(arrived.waitFor(2));
  };
  EXPECT_TRUE(forEach(2, kMaxThreads, task, {}));
  EXPECT_EQ(ids.size(), 2u);
}

// A task's exception reaches the caller as it was thrown, and stops the
// tasks already running on the other workers; none starts after it.
TEST(Workers, AnExceptionReachesTheCallerAndStopsTheOthers) {
  const unsigned workers = cappedThreads(4);
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> sawStop{0};
  Counter running;
  const auto task = [&](std::size_t i, const std::atomic<bool>& stopping) {
    started.fetch_add(1);
    if (i == 0) {
      // Once every worker holds a task, so that the stop reaches them.
      EXPECT_TRUE(running.waitFor(workers - 1));
      throw Failure{i};
    }
    running.add();
    const auto limit = std::chrono::steady_clock::now() + kHangGuard;
    while (!stopping.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    if (stopping.load()) sawStop.fetch_add(1);
  };
  try {
    forEach(100000, workers, task, {});
    ADD_FAILURE() << "no exception";
  } catch (const Failure& f) {
    EXPECT_EQ(f.task, 0u);
  }
  EXPECT_EQ(started.load(), workers);
  EXPECT_EQ(sawStop.load(), workers - 1);
}

// A worker's exception wakes the caller's own waits through wake, as the
// batch engine's slots need, and join rethrows the first one.
TEST(Workers, AWorkersExceptionWakesTheCallerAndJoinRethrowsIt) {
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  Workers workers([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++wakes;
    woken.notify_all();
  });
  workers.start(1, [](const std::atomic<bool>&) { throw std::runtime_error("the source broke"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(woken.wait_for(lock, kHangGuard, [&] { return wakes > 0; }));
  }
  EXPECT_TRUE(workers.stopping().load());
  try {
    workers.join();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the source broke");
  }
}

// A run that ends in Cancelled once the pool stops is no failure.
TEST(Workers, ARunCancelledByTheStopIsNoFailure) {
  Workers workers;
  Counter started;
  workers.start(1, [&](const std::atomic<bool>& stopping) {
    started.add();
    const auto limit = std::chrono::steady_clock::now() + kHangGuard;
    while (!stopping.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    throw Cancelled{};
  });
  ASSERT_TRUE(started.waitFor(1));
  workers.stop();
  EXPECT_NO_THROW(workers.join());
}

// keepGoing's false stops the work: each worker ends the task it holds, and
// no other task starts. Every task waits for the stop, so that it comes
// while each worker holds one, however slow the machine; a worker that went
// on past the stop would run every task left, at once.
TEST(Workers, TheCallersStopEndsTheWorkWithinATaskAWorker) {
  const unsigned workers = cappedThreads(4);
  const std::size_t count = 100000;
  Counter asked;
  std::atomic<std::size_t> ran{0};
  std::atomic<std::size_t> ranAtStop{0};
  Poll poll;
  poll.keepGoing = [&] {
    ranAtStop = ran.load();
    asked.add();
    return false;
  };
  const auto task = [&](std::size_t, const std::atomic<bool>& stopping) {
    const auto limit = std::chrono::steady_clock::now() + kHangGuard;
    while (!stopping.load() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(stopping.load());
    ran.fetch_add(1);
  };
  EXPECT_FALSE(forEach(count, workers, task, poll));
  EXPECT_EQ(asked.value(), 1u) << "keepGoing is asked no more once it stopped the work";
  EXPECT_EQ(ranAtStop.load(), 0u);
  EXPECT_LE(ran.load(), workers);
  EXPECT_GE(ran.load(), 1u);
}

struct ProgressCase {
  const char* name;
  bool keepGoing;  // what keepGoing answers
};

// Progress is reported as the wait begins, at each poll until the last
// worker ends, also after keepGoing has stopped the work, and once more after
// it: each task here ends only after three reports. keepGoing is asked with
// each report but the first and the last until it says stop.
TEST(Workers, ProgressIsReportedUntilTheLastWorkerEnds) {
  const ProgressCase cases[] = {{"going on", true}, {"stopped at the first poll", false}};
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned workers = cappedThreads(3);
    const std::size_t count = 2 * std::size_t{workers};
    Counter progress;
    Counter asked;
    Poll poll;
    poll.progress = [&](const ProgressReport&) { progress.add(); };
    poll.keepGoing = [&] {
      asked.add();
      return c.keepGoing;
    };
    std::atomic<std::size_t> ran{0};
    const auto task = [&](std::size_t, const std::atomic<bool>&) {
      EXPECT_TRUE(progress.waitFor(3));
      ran.fetch_add(1);
    };
    EXPECT_EQ(forEach(count, workers, task, poll), c.keepGoing);
    EXPECT_GE(progress.value(), 3u);
    if (c.keepGoing) {
      EXPECT_EQ(ran.load(), count);
      EXPECT_EQ(asked.value() + 2, progress.value());
    } else {
      EXPECT_LE(ran.load(), workers);
      EXPECT_EQ(asked.value(), 1u);
    }
  }
}

struct CountCase {
  const char* name;
  std::size_t tasks;
  unsigned workers;
  bool ownCount;  // the work counts its designs, 3 a task, with no total
};

// The poll's reports never go back, and the last one counts everything that
// was done: the tasks, of their count, or what the work counted itself. Each
// task waits for a report, so that there are reports while the work goes on.
TEST(Workers, ProgressRisesToTheTotal) {
  const CountCase cases[] = {{"one task", 1, 1, false},
                             {"more tasks than workers", 12, 3, false},
                             {"the work's own count", 8, 2, true}};
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> designs{0};
    std::vector<ProgressReport> reports;
    Counter reported;
    Poll poll;
    poll.progress = [&](const ProgressReport& r) {
      reports.push_back(r);
      reported.add();
    };
    if (c.ownCount) poll.done = &designs;
    const auto task = [&](std::size_t, const std::atomic<bool>&) {
      const std::size_t seen = reported.value();
      EXPECT_TRUE(reported.waitFor(seen + 1));
      designs.fetch_add(3);
    };
    EXPECT_TRUE(forEach(c.tasks, c.workers, task, poll));
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].done, reports[i - 1].done) << "report " << i;
      EXPECT_EQ(reports[i].total, reports[0].total);
    }
    const ProgressReport& last = reports.back();
    if (c.ownCount) {
      EXPECT_EQ(last.done, 3 * c.tasks);
      EXPECT_FALSE(last.total);
    } else {
      EXPECT_EQ(last.done, c.tasks);
      EXPECT_EQ(last.total, std::optional<std::uint64_t>(c.tasks));
    }
  }
}

}  // namespace
