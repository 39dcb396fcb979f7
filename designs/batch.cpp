#include "designs/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "designs/workers.h"
#include "study/aircraft_file.h"

namespace vtol::study {

std::optional<std::string> variedTwice(const std::vector<const Key*>& keys) {
  for (std::size_t a = 0; a < keys.size(); ++a) {
    if (std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(a), keys[a]) !=
        keys.begin() + static_cast<std::ptrdiff_t>(a)) {
      return keys[a]->fullName() + " is varied twice";
    }
  }
  return std::nullopt;
}

namespace {

constexpr std::uint64_t kNoBlock = std::numeric_limits<std::uint64_t>::max();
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
      : base_(base), designs_(designs), callbacks_(callbacks), path_(lanePath()),
        workers_([this] { wake(); }) {
    // Each worker adds blocks, slots and wakeups.
    threads_ = cappedThreads(threads);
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
    bool complete = true;
    try {
      workers_.start(threads_, [this](const std::atomic<bool>& stopping) { work(stopping); });
      if (callbacks_.progress) callbacks_.progress({0, designs_.count});
      if (callbacks_.started && !callbacks_.started()) complete = false;
      for (std::uint64_t b = 0; complete && threads_ > 0; ++b) {
        Block block;
        const Taken taken = take(b, block);
        if (taken == Taken::End) break;
        if (taken == Taken::Stopped || !callbacks_.take(block)) {
          complete = false;
          break;
        }
        taken_ += block.size;
      }
    } catch (...) {
      // What this thread threw comes first; the pool's destructor waits for
      // the workers.
      stopAll();
      throw;
    }
    stopAll();
    workers_.join();
    if (callbacks_.progress) callbacks_.progress({taken_, designs_.count});
    if (complete && sourceError_) std::rethrow_exception(sourceError_);
    return complete;
  }

 private:
  enum class Taken { Ready, End, Stopped };

  struct Slot {
    std::uint64_t index = kNoBlock;
    Block block;
  };

  // The next block's designs, in order; false once there are no more.
  bool produce(Block& block, std::uint64_t& index) {
    std::lock_guard<std::mutex> produceLock(produceMutex_);
    if (sourceDone_ || workers_.stopping().load()) return false;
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
    simulateAll(aircraft.data(), block.size, block.results.data(), &workers_.stopping(), path_);
  }

  // A run cut short by the stop ends in Cancelled, which the pool takes as
  // the end of this worker; any other exception stops the pool.
  void work(const std::atomic<bool>& stopping) {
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
          lock, [&] { return stopping.load() || index < written_ + slots_.size(); });
      if (stopping.load()) return;
      Slot& s = slots_[index % slots_.size()];
      s.index = index;
      s.block = std::move(block);
      if (index == awaited_) blockReady_.notify_one();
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
      if (workers_.stopping().load()) return Taken::Stopped;
      if (b >= end_) return Taken::End;
      awaited_ = b;
      blockReady_.wait_for(lock, kPollEvery);
      awaited_ = kNoBlock;
      if (!poll(lock)) return Taken::Stopped;
    }
    return poll(lock) ? Taken::Ready : Taken::Stopped;
  }

  bool poll(std::unique_lock<std::mutex>& lock) {
    if (!callbacks_.keepGoing && !callbacks_.progress) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPoll_ < kPollEvery) return true;
    lastPoll_ = now;
    lock.unlock();
    if (callbacks_.progress) callbacks_.progress({taken_, designs_.count});
    const bool go = !callbacks_.keepGoing || callbacks_.keepGoing();
    lock.lock();
    return go;
  }

  // Ends the workers' runs within a few thousand steps, and their waits.
  void stopAll() noexcept {
    workers_.stop();
    if (designs_.stop) designs_.stop();
  }

  // The pool's stop, seen by whoever waits on a condition here: the flag is
  // set before this takes the lock, so no wait misses it.
  void wake() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    blockReady_.notify_one();
    for (std::condition_variable& c : slotFree_) c.notify_all();
  }

  const Aircraft& base_;
  const Designs& designs_;
  const BatchCallbacks& callbacks_;
  LanePath path_;  // the lanes' engine, chosen before any thread starts
  std::uint64_t blockSize_ = 1;
  unsigned threads_ = 1;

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
  std::uint64_t taken_ = 0;       // designs taken, the calling thread's alone
  std::exception_ptr sourceError_;
  std::chrono::steady_clock::time_point lastPoll_ = std::chrono::steady_clock::now();
  // Last, so that its workers are stopped and joined before the members
  // they use are destroyed.
  Workers workers_;
};

}  // namespace

bool runBatch(const Aircraft& base, const Designs& designs, unsigned threads,
              const BatchCallbacks& callbacks) {
  checkKeysApply(designs.keys, base);
  Engine engine(base, designs, threads, callbacks);
  return engine.run();
}

void ResultColumns::store(std::size_t i, const RunResult& r) const {
  outcome[i] = static_cast<std::uint8_t>(r.outcome);
  steps[i] = r.steps;
  for (std::size_t k = 0; k < kResultColumns; ++k) values[k][i] = resultColumns()[k].value(r);
}

}  // namespace vtol::study
