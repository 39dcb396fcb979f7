// The batch engine: how many workers it starts, how large its blocks are,
// what it costs under many threads, and how it ends when the caller stops it
// or its source fails.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "designs/batch.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "tests/cpu_time_support.h"
#include "tests/threads_support.h"

namespace {

using namespace vtol::study;

using vtol::test::aloneInTheProcess;
using vtol::test::cpuSecondsOfThisProcess;
using vtol::test::cpuSecondsOfThisThread;
using vtol::test::kHangGuard;
using vtol::test::threadsOfThisProcess;

const Key* massKey() { return findKey("airframe.mass"); }

// The built-in aircraft stopped after one step, so that a design costs
// microseconds.
vtol::Aircraft oneStep() {
  vtol::Aircraft a = vtol::builtIn;
  a.run.maxSteps = 1;
  return a;
}

// count designs of masses from 20 kg up, a little apart.
Designs masses(std::uint64_t count) {
  Designs d;
  d.keys = {massKey()};
  d.count = count;
  d.next = [i = std::uint64_t{0}, count](std::size_t n, double* values) mutable {
    std::size_t made = 0;
    for (; made < n && i < count; ++made, ++i) values[made] = 20 + static_cast<double>(i % 1000) * 1e-3;
    return made;
  };
  return d;
}

// A flag one thread raises and another waits for, up to the hang guard.
class Flag {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    up_ = true;
    changed_.notify_all();
  }
  // True when raised within the guard.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return up_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool up_ = false;
};

struct WorkerCase {
  const char* name;
  unsigned threads;
  std::uint64_t designs;
  unsigned workers;  // with the cores this process may use counted as `cores`
  bool allCores;     // workers is then the cores
};

// No more workers than the cores this process may use, nor than there are
// blocks. They are counted while the first one waits in the source, so that
// none can have ended.
TEST(Batch, StartsNoMoreWorkersThanCoresOrBlocks) {
  const unsigned cores = availableCores();
  const std::vector<WorkerCase> cases = {
      {"one thread", 1, 1000, 1, false},
      {"a thousand threads asked", 1024, 100000, 0, true},
      {"the most threads asked", 4096, 100000, 0, true},
      {"one design", 8, 1, 1, false},
      {"17 designs on two threads", 2, 17, std::min(2u, cores), false},
      {"a design a thread", 2, 2, std::min(2u, cores), false},
  };
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(aloneInTheProcess());
    Designs d = masses(c.designs);
    Flag counted;
    d.next = [next = d.next, &counted, first = true](std::size_t n, double* values) mutable {
      if (first && !counted.wait()) ADD_FAILURE() << "never counted";
      first = false;
      return next(n, values);
    };
    std::optional<std::size_t> workers;
    BatchCallbacks callbacks;
    callbacks.started = [&] {
      workers = threadsOfThisProcess() - 1;
      counted.raise();
      return true;
    };
    callbacks.take = [](Block&) { return true; };
    EXPECT_TRUE(runBatch(oneStep(), d, c.threads, callbacks));
    EXPECT_EQ(workers, c.allCores ? cores : c.workers);
  }
}

// A small batch of long designs is shared out in at least four blocks a
// worker, or in blocks of one design, so that no worker idles for long while
// another finishes a large block, and the first rows come early.
TEST(Batch, CutsASmallBatchIntoFourBlocksAWorker) {
  struct BlockCase {
    unsigned threads;
    std::uint64_t designs;
    std::size_t largest;  // designs in the largest block
  };
  for (const BlockCase& c : {BlockCase{2, 40, 5}, BlockCase{1, 3, 1}, BlockCase{1, 200, 16},
                             BlockCase{2, 7, 1}}) {
    if (c.threads > availableCores()) continue;
    SCOPED_TRACE(std::to_string(c.designs) + " designs on " + std::to_string(c.threads));
    std::size_t blocks = 0, largest = 0;
    BatchCallbacks callbacks;
    callbacks.take = [&](Block& block) {
      ++blocks;
      largest = std::max(largest, block.size);
      return true;
    };
    EXPECT_TRUE(runBatch(oneStep(), masses(c.designs), c.threads, callbacks));
    EXPECT_EQ(largest, c.largest);
    EXPECT_EQ(blocks, (c.designs + c.largest - 1) / c.largest);
  }
}

// Thousands of threads asked for run a batch in about the CPU time of one
// worker: no more workers than cores, blocks of at least 16 designs while
// there are enough for every worker, and a block taken wakes one worker, not
// all. Before, 4096 threads made blocks of one design, each waking every
// waiting worker: 1.5 s of CPU on 15 cores for 20,000 one-step designs that
// take 6 ms on one thread: a cost of the designs times the workers. What the
// workers cost now besides the designs is mostly the kernel's (thread starts,
// futex waits and, under AddressSanitizer, page faults of its quarantined
// heap taken by many threads at once), which grows with the machine's load:
// in the sanitizers' Debug build on a loaded 15-core machine, 20,000 designs
// took 0.48 s on many workers against 0.05-0.08 s on one. So the batch is ten
// times that, for the designs to outweigh that cost, and the bound is a
// multiple of one worker's time, which the fault would exceed many times.
TEST(Batch, ManyThreadsCostAboutTheCpuOfOne) {
  const std::uint64_t count = 200000;
  const auto cpuOf = [&](unsigned threads, std::size_t& blocks) {
    blocks = 0;
    BatchCallbacks callbacks;
    callbacks.take = [&](Block&) {
      ++blocks;
      return true;
    };
    const double before = cpuSecondsOfThisProcess();
    EXPECT_TRUE(runBatch(oneStep(), masses(count), threads, callbacks));
    return cpuSecondsOfThisProcess() - before;
  };
  std::size_t blocks = 0;
  const double one = cpuOf(1, blocks);
  const double many = cpuOf(4096, blocks);
  EXPECT_LT(many, 3 * one + 0.25) << "one thread: " << one << " s";
  EXPECT_LE(blocks, (count + 15) / 16);
}

long voluntarySwitchesOfThisProcess() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// While the calling thread is slower than the workers, they fill every slot
// and wait for one to free. Taking a block frees one slot and must wake the
// one worker waiting for it: each wake of a worker that finds nothing to do
// is a voluntary context switch more. Waking every worker a block made about
// ten such switches a block on 15 cores, against one now.
TEST(Batch, ATakenBlockWakesOneWaitingWorker) {
  const unsigned cores = availableCores();
  if (cores < 8) GTEST_SKIP() << "with " << cores << " cores too few workers wait to tell one from all";
  std::size_t blocks = 0;
  BatchCallbacks callbacks;
  callbacks.take = [&](Block&) {
    ++blocks;
    // Busy for 50 us of its own CPU time, not asleep, so that the calling
    // thread adds no switches of its own, and a thread taken off its core
    // by the load of the machine still does the same work.
    const double until = cpuSecondsOfThisThread() + 50e-6;
    while (cpuSecondsOfThisThread() < until) {
    }
    return true;
  };
  const long before = voluntarySwitchesOfThisProcess();
  EXPECT_TRUE(runBatch(oneStep(), masses(20000), cores, callbacks));
  const long switches = voluntarySwitchesOfThisProcess() - before;
  EXPECT_LE(switches, 4 * static_cast<long>(blocks) + 100) << blocks << " blocks";
}

// A source that fails after the caller has stopped the batch is not the
// caller's error: the batch was stopped, so it returns false and throws
// nothing.
TEST(Batch, ASourceErrorAfterAStopIsNotThrown) {
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stopped by take" : "every block taken");
    Flag thrown;
    Designs d;
    d.keys = {massKey()};
    d.next = [&, calls = 0](std::size_t, double* values) mutable {
      if (calls++ == 0) {
        values[0] = 25;
        return std::size_t{1};
      }
      thrown.raise();
      throw InputError("designs:2: a bad row");
    };
    BatchCallbacks callbacks;
    callbacks.take = [&](Block&) {
      if (!stopFirst) return true;
      EXPECT_TRUE(thrown.wait());
      return false;
    };
    if (stopFirst) {
      EXPECT_FALSE(runBatch(oneStep(), d, 1, callbacks));
    } else {
      EXPECT_THROW(runBatch(oneStep(), d, 1, callbacks), InputError);
    }
  }
}

// A source that waits for more designs (a quiet pipe) is told to stop when
// the caller stops the batch, so that the batch ends rather than waits.
TEST(Batch, StoppingTellsAWaitingSourceToStop) {
  Flag waiting, stopped;
  bool wokenByStop = false;
  Designs d;
  d.keys = {massKey()};
  d.next = [&, calls = 0](std::size_t, double* values) mutable -> std::size_t {
    if (calls++ == 0) {
      values[0] = 25;
      return 1;
    }
    waiting.raise();
    wokenByStop = stopped.wait();
    throw InputError("standard input: stopped");
  };
  d.stop = [&] { stopped.raise(); };
  BatchCallbacks callbacks;
  callbacks.take = [&](Block&) {
    EXPECT_TRUE(waiting.wait());
    return false;
  };
  EXPECT_FALSE(runBatch(oneStep(), d, 1, callbacks));
  EXPECT_TRUE(wokenByStop);
}

// keepGoing is asked at most once a poll period (50 ms), however quickly
// blocks come: it may be costly (a Python signal check takes the GIL).
// The first block is held past a period, so that every later poll is due
// for the question unless the time of the last one is kept.
TEST(Batch, AsksKeepGoingAtMostOnceAPollPeriod) {
  int asked = 0;
  std::size_t blocks = 0;
  BatchCallbacks callbacks;
  callbacks.keepGoing = [&] {
    ++asked;
    return true;
  };
  callbacks.take = [&](Block&) {
    if (blocks++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(runBatch(oneStep(), masses(20000), 1, callbacks));
  const double periods =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 0.05;
  ASSERT_GE(blocks, 50u);
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, 1 + static_cast<int>(periods)) << blocks << " blocks";
}

struct ProgressCase {
  const char* name;
  bool countKnown;
  std::size_t refusedBlock;  // the block take refuses, stopping the batch; 0 for none
};

// The designs are reported as taken: none as the workers start, then at each
// poll exactly those whose take accepted them, never fewer than before, and
// last every design taken, with the count as the total where it is known.
// The first blocks' takes wait out a poll period each, so that there are
// polls between them however fast the designs run.
TEST(Batch, ReportsTheDesignsTakenFromItsPoll) {
  const ProgressCase cases[] = {{"every design, of a known count", true, 0},
                                {"a stream of an unknown count", false, 0},
                                {"stopped by the third block's take", true, 3}};
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    Designs designs = masses(3000);
    if (!c.countKnown) designs.count.reset();
    std::uint64_t accepted = 0;
    std::size_t blocks = 0;
    std::vector<ProgressReport> reports;
    BatchCallbacks callbacks;
    callbacks.take = [&](Block& block) {
      if (++blocks == c.refusedBlock) return false;
      if (blocks <= 3) std::this_thread::sleep_for(std::chrono::milliseconds(60));
      accepted += block.size;
      return true;
    };
    callbacks.progress = [&](const ProgressReport& r) {
      EXPECT_EQ(r.done, accepted) << "report " << reports.size();
      reports.push_back(r);
    };
    EXPECT_EQ(runBatch(oneStep(), designs, 2, callbacks), c.refusedBlock == 0);
    ASSERT_GE(reports.size(), 3u) << "the start, a poll and the end";
    EXPECT_EQ(reports.front().done, 0u);
    const std::optional<std::uint64_t> total =
        c.countKnown ? std::optional<std::uint64_t>(3000) : std::nullopt;
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].done, reports[i - 1].done) << "report " << i;
    }
    for (const ProgressReport& r : reports) EXPECT_EQ(r.total, total);
    EXPECT_EQ(reports.back().done, c.refusedBlock == 0 ? 3000u : accepted);
    if (c.refusedBlock != 0) {
      EXPECT_GT(accepted, 0u);
    }
  }
}

}  // namespace
