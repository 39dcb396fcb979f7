#include "designs/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vtol::study {

namespace {

constexpr std::uint64_t kNoBlock = std::numeric_limits<std::uint64_t>::max();
constexpr auto kPollEvery = std::chrono::milliseconds(50);
// About this many blocks a worker, so that the workers end close together.
constexpr std::uint64_t kBlocksPerThread = 64;
constexpr std::uint64_t kMaxBlock = 256;
// The fewest designs a block holds while every worker still gets a few
// blocks: a block of one design would cost a lock, a slot and a wakeup a
// design, but a small batch of long designs cut into too few blocks leaves
// workers idle while one finishes, and its first rows late.
constexpr std::uint64_t kMinBlock = 16;
constexpr std::uint64_t kFewestBlocksPerThread = 4;

// Written so that no count near 2^64 wraps.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// Blocks are made by the workers, each block by one, and taken by the calling
// thread in order. At most `slots` finished blocks wait to be taken, so memory
// grows with the thread count, not with the batch.
class Engine {
 public:
  Engine(const Aircraft& base, const Designs& designs, unsigned threads,
         const BatchCallbacks& callbacks)
      : base_(base), designs_(designs), callbacks_(callbacks) {
    // A worker more than the cores only takes turns with the others, and
    // each one adds blocks, slots and wakeups.
    threads_ = std::clamp(threads, 1u, availableCores());
    blockSize_ = kMaxBlock;
    if (designs.count) {
      const std::uint64_t count = *designs.count;
      const std::uint64_t even = count / (std::uint64_t{threads_} * kBlocksPerThread);
      const std::uint64_t floor =
          std::min(kMinBlock, ceilDiv(count, std::uint64_t{threads_} * kFewestBlocksPerThread));
      blockSize_ = std::clamp(std::max(even, floor), std::uint64_t{1}, kMaxBlock);
      // The block count binds only where there are fewer designs than
      // workers, whose blocks are of one design each.
      threads_ = static_cast<unsigned>(std::min<std::uint64_t>(threads_, ceilDiv(count, blockSize_)));
    }
    const std::size_t slots = std::size_t{std::max(threads_, 1u)} * 4;
    slots_.resize(slots);
    slotFree_ = std::vector<std::condition_variable>(slots);
  }

  bool run() {
    std::vector<std::thread> workers;
    bool complete = true;
    try {
      startWorkers(workers);
      if (callbacks_.started && !callbacks_.started()) complete = false;
      for (std::uint64_t b = 0; complete && threads_ > 0; ++b) {
        Block block;
        const Taken taken = take(b, block);
        if (taken == Taken::End) break;
        if (taken == Taken::Stopped || !callbacks_.take(block)) {
          complete = false;
          break;
        }
      }
    } catch (...) {
      stopAll();
      for (std::thread& w : workers) w.join();
      throw;
    }
    stopAll();
    for (std::thread& w : workers) w.join();
    if (failure_) std::rethrow_exception(failure_);
    if (complete && sourceError_) std::rethrow_exception(sourceError_);
    return complete;
  }

 private:
  enum class Taken { Ready, End, Stopped };

  struct Slot {
    std::uint64_t index = kNoBlock;
    Block block;
  };

  void startWorkers(std::vector<std::thread>& workers) {
    try {
      for (unsigned i = 0; i < threads_; ++i) workers.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      stopAll();
      for (std::thread& w : workers) w.join();
      workers.clear();
      throw std::runtime_error("cannot start " + std::to_string(threads_) +
                               (threads_ == 1 ? " thread: " : " threads: ") + e.code().message());
    }
  }

  // The next block's designs, in order; false once there are no more.
  bool produce(Block& block, std::uint64_t& index) {
    std::lock_guard<std::mutex> produceLock(produceMutex_);
    if (sourceDone_ || cancel_.load()) return false;
    const std::size_t width = designs_.keys.size();
    block.values.resize(static_cast<std::size_t>(blockSize_) * width);
    std::size_t n = 0;
    try {
      n = designs_.next(static_cast<std::size_t>(blockSize_), block.values.data());
    } catch (...) {
      endAt(nextBlock_, std::current_exception());
      return false;
    }
    if (n == 0) {
      endAt(nextBlock_, nullptr);
      return false;
    }
    block.values.resize(n * width);
    block.first = nextDesign_;
    block.size = n;
    index = nextBlock_++;
    nextDesign_ += n;
    return true;
  }

  void endAt(std::uint64_t index, std::exception_ptr error) {
    sourceDone_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = index;
    sourceError_ = std::move(error);
    blockReady_.notify_one();
  }

  // The block's designs run in lanes, several in lockstep on this thread.
  void compute(Block& block) {
    const std::size_t width = designs_.keys.size();
    std::vector<Aircraft> aircraft(block.size, base_);
    for (std::size_t j = 0; j < block.size; ++j) {
      for (std::size_t k = 0; k < width; ++k) {
        designs_.keys[k]->set(aircraft[j], block.values[j * width + k]);
      }
    }
    block.results.resize(block.size);
    simulateAll(aircraft.data(), block.size, block.results.data(), &cancel_);
  }

  void work() {
    try {
      for (;;) {
        Block block;
        std::uint64_t index = 0;
        if (!produce(block, index)) return;
        compute(block);
        if (callbacks_.made) callbacks_.made(block);
        std::unique_lock<std::mutex> lock(mutex_);
        // The slot frees when block index - slots is taken, which wakes only
        // the worker waiting on that slot: one at most, as fewer workers
        // than slots hold a block each.
        slotFree_[index % slots_.size()].wait(
            lock, [&] { return stop_ || index < written_ + slots_.size(); });
        if (stop_) return;
        Slot& s = slots_[index % slots_.size()];
        s.index = index;
        s.block = std::move(block);
        if (index == awaited_) blockReady_.notify_one();
      }
    } catch (const Cancelled&) {
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      cancel_.store(true);
      blockReady_.notify_one();
      for (std::condition_variable& c : slotFree_) c.notify_all();
    }
  }

  // Waits for block b. keepGoing is asked at least every kPollEvery, also
  // while blocks come quickly, and never with the lock held.
  Taken take(std::uint64_t b, Block& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[b % slots_.size()];
    for (;;) {
      if (s.index == b) {
        block = std::move(s.block);
        s.block = Block();
        s.index = kNoBlock;
        written_ = b + 1;
        slotFree_[b % slots_.size()].notify_one();
        break;
      }
      if (stop_) return Taken::Stopped;
      if (b >= end_) return Taken::End;
      awaited_ = b;
      blockReady_.wait_for(lock, kPollEvery);
      awaited_ = kNoBlock;
      if (!poll(lock)) return Taken::Stopped;
    }
    return poll(lock) ? Taken::Ready : Taken::Stopped;
  }

  bool poll(std::unique_lock<std::mutex>& lock) {
    if (!callbacks_.keepGoing) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPoll_ < kPollEvery) return true;
    lastPoll_ = now;
    lock.unlock();
    const bool go = callbacks_.keepGoing();
    lock.lock();
    return go;
  }

  // Ends the workers' runs within a few thousand steps, and their waits.
  void stopAll() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      cancel_.store(true);
      for (std::condition_variable& c : slotFree_) c.notify_all();
    }
    if (designs_.stop) designs_.stop();
  }

  const Aircraft& base_;
  const Designs& designs_;
  const BatchCallbacks& callbacks_;
  std::uint64_t blockSize_ = 1;
  unsigned threads_ = 1;
  std::atomic<bool> cancel_{false};

  std::mutex produceMutex_;  // the source and what follows it
  bool sourceDone_ = false;
  std::uint64_t nextBlock_ = 0;
  std::uint64_t nextDesign_ = 0;

  std::mutex mutex_;  // the slots and what follows
  std::condition_variable blockReady_;  // the calling thread's, for block awaited_
  std::vector<std::condition_variable> slotFree_;  // one a slot
  std::vector<Slot> slots_;
  std::uint64_t awaited_ = kNoBlock;  // the block the calling thread waits for
  std::uint64_t written_ = 0;
  std::uint64_t end_ = kNoBlock;  // the number of blocks, once the source has ended
  bool stop_ = false;
  std::exception_ptr failure_;
  std::exception_ptr sourceError_;
  std::chrono::steady_clock::time_point lastPoll_ = std::chrono::steady_clock::now();
};

}  // namespace

bool runBatch(const Aircraft& base, const Designs& designs, unsigned threads,
              const BatchCallbacks& callbacks) {
  Engine engine(base, designs, threads, callbacks);
  return engine.run();
}

void ResultColumns::store(std::size_t i, const RunResult& r) const {
  outcome[i] = static_cast<std::uint8_t>(r.outcome);
  steps[i] = r.steps;
  for (std::size_t k = 0; k < kResultColumns; ++k) values[k][i] = resultColumns()[k].value(r);
}

unsigned availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace vtol::study
