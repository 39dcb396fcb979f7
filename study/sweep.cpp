/*
 * Turns command-line axes into a grid of aircraft designs, simulates one shard of them on several
 * threads and writes one CSV row per design in grid order. Each axis text becomes an Axis through
 * parseAxis, and makeGrid must then check the axes before Grid::design can turn an index into an
 * aircraft. runSweep drives the rest: workers claim blocks of indices and format their rows, while
 * the calling thread takes finished blocks in order and writes them. A SIGINT sets one
 * process-wide flag that the workers, the waiting writer and the write itself look at, so a sweep
 * can end early with whole threads joined.
 */
#include "study/sweep.h"

#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "study/aircraft_file.h"
#include "study/numbers.h"
#include "study/output.h"
#include "study/simulate.h"

namespace vtol::study {

namespace {

// Global because a signal handler receives no context; runSweep clears it before each sweep.
std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) { interrupted.store(true); }

// The whole text must be digits: "12x" stops short of the end, "-1" does not parse as unsigned,
// and a number beyond 64 bits gives an error code, so each returns nothing.
std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t v = 0;
  const char* const end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return v;
}

// Empty parts are kept: "1,,2" gives three parts and an empty text gives one, so the result is
// never empty. The parts are views into the caller's characters and must not outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

// A non-empty list takes precedence; count matters only for a range.
std::uint64_t Axis::size() const { return listed.empty() ? count : listed.size(); }

// Needs i < size(). Both ends are returned as given, free of rounding, and the i == 0 test also
// keeps a range of one value away from the division by count - 1.
double Axis::value(std::uint64_t i) const {
  if (!listed.empty()) return listed[i];
  if (i == 0) return from;
  if (i + 1 == count) return to;
  // An integer key's values are whole steps apart, which makeGrid checks, and
  // exact: they stay far below 2^53.
  if (key->integer) return from + static_cast<double>(i) * ((to - from) / static_cast<double>(count - 1));
  // Scales a fraction of the span, which also serves a falling range: 10:0:5 at i = 1 gives 10 +
  // (-10) * 0.25 = 7.5.
  return from + (to - from) * (static_cast<double>(i) / static_cast<double>(count - 1));
}

// Checks only the form of the argument; whether the key accepts the values is left to makeGrid.
Axis parseAxis(std::string_view argument) {
  const std::string where = "--vary " + printable(argument) + ": ";
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos) {
    throw InputError(where + "expected KEY=FROM:TO:COUNT or KEY=V1,V2,...");
  }
  Axis axis;
  const std::string_view name = argument.substr(0, eq);
  axis.key = findKey(name);
  if (axis.key == nullptr) {
    throw InputError(where + unknownKeyMessage(name));
  }
  const std::string_view values = argument.substr(eq + 1);
  const auto number = [&](std::string_view text) {
    const std::optional<double> v = parseNumber(text);
    if (!v) throw InputError(where + "'" + printable(text) + "' is not a number");
    return *v;
  };
  // One colon anywhere selects the range form, so "1,2:3" fails for having two parts rather than
  // being read as a list.
  if (values.find(':') != std::string_view::npos) {
    const std::vector<std::string_view> parts = split(values, ':');
    if (parts.size() != 3) throw InputError(where + "expected FROM:TO:COUNT");
    axis.from = number(parts[0]);
    axis.to = number(parts[1]);
    const std::optional<std::uint64_t> count = parseCount(parts[2]);
    if (!count) throw InputError(where + "COUNT '" + printable(parts[2]) + "' is not an integer");
    if (*count < 1) throw InputError(where + "COUNT must be at least 1");
    axis.count = *count;
    // A single value is FROM, so a different TO would silently never be reached.
    if (axis.count == 1 && axis.from != axis.to) {
      throw InputError(where + "one value cannot run from FROM to a different TO");
    }
  } else {
    // split returns at least one part, so listed ends up non-empty, which is what marks the axis
    // as a list for size() and value().
    for (const std::string_view part : split(values, ',')) axis.listed.push_back(number(part));
  }
  return axis;
}

namespace {

void checkValue(const Axis& axis, double v) {
  if (const auto problem = problemWith(*axis.key, v)) {
    throw InputError("--vary: " + axis.key->fullName() + " = " + shown(v) + ": " + *problem);
  }
}

}  // namespace

Grid makeGrid(std::vector<Axis> axes) {
  Grid grid;
  for (std::size_t a = 0; a < axes.size(); ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      // Keys are compared by address. Two axes on one key would set the same value in
      // Grid::design, the earlier axis overwriting the later one.
      if (axes[b].key == axes[a].key) {
        throw InputError("--vary: " + axes[a].key->fullName() + " is varied twice");
      }
    }
    // The builtin stores the product and returns true when it does not fit, so design indices stay
    // within 64 bits.
    if (__builtin_mul_overflow(grid.size, axes[a].size(), &grid.size)) {
      throw InputError("--vary: the grid has more than 18446744073709551615 designs");
    }
  }
  // A key's validity does not depend on the other keys, so checking the
  // values of each axis checks every design of the grid. A range's values
  // lie between its ends, which the checks bound from either side.
  for (const Axis& axis : axes) {
    if (!axis.listed.empty()) {
      for (const double v : axis.listed) checkValue(axis, v);
      continue;
    }
    checkValue(axis, axis.from);
    checkValue(axis, axis.to);
    // An integer key's ends are integers now, and its values are whole
    // steps apart only when COUNT - 1 divides the span.
    if (axis.key->integer && axis.count > 1) {
      // The absolute value allows falling ranges. From 10 to 20, 3 values pass (10 % 2 = 0, steps
      // of 5) and 4 values fail (10 % 3 = 1). A count of 1 is excluded above because it would
      // divide by zero.
      const auto span = static_cast<std::uint64_t>(std::fabs(axis.to - axis.from));
      if (span % (axis.count - 1) != 0) {
        throw InputError("--vary: " + axis.key->fullName() + ": " + std::to_string(axis.count) +
                         " values from " + shown(axis.from) + " to " + shown(axis.to) +
                         " are not all integers");
      }
    }
  }
  grid.axes = std::move(axes);
  return grid;
}

// Reads i as a mixed-radix number whose last axis is the lowest digit, so the last axis varies
// fastest. With axes of 2 and 3 values, i = 4 gives index 4 % 3 = 1 on the last axis, then 4 / 3 =
// 1 on the first.
Aircraft Grid::design(const Aircraft& base, std::uint64_t i) const {
  Aircraft a = base;
  for (std::size_t k = axes.size(); k-- > 0;) {
    const std::uint64_t n = axes[k].size();
    axes[k].key->set(a, axes[k].value(i % n));
    i /= n;
  }
  return a;
}

// Needs 1 <= k <= n. The first size % n shards get one design more, and each shard starts where
// the one before ends: 10 designs in 3 shards give [0, 4), [4, 7) and [7, 10). With more shards
// than designs the last ones are empty.
Shard shardOf(std::uint64_t size, std::uint64_t k, std::uint64_t n) {
  const std::uint64_t base = size / n;
  const std::uint64_t extra = size % n;
  const auto start = [&](std::uint64_t j) { return base * j + std::min(j, extra); };
  return {start(k - 1), start(k)};
}

// The checks here establish what shardOf needs: a nonzero N and K within 1 to N. A second slash,
// as in "1/2/3", is left in the N part and fails to parse.
std::pair<std::uint64_t, std::uint64_t> parseShard(std::string_view text) {
  const std::string where = "--shard " + printable(text) + ": ";
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) throw InputError(where + "expected K/N");
  const auto k = parseCount(text.substr(0, slash));
  const auto n = parseCount(text.substr(slash + 1));
  if (!k || !n) throw InputError(where + "expected K/N with whole numbers");
  if (*n < 1 || *k < 1 || *k > *n) throw InputError(where + "K must be from 1 to N");
  return {*k, *n};
}

namespace {

// An integer key in digits, as it is given ("10000000", not "1e+07").
std::string keyValue(const Key& key, const Aircraft& a) {
  const double v = key.get(a);
  return key.integer ? std::to_string(static_cast<long long>(v)) : shortest(v);
}

}  // namespace

// The columns must stay in the order in which appendSweepRow writes its fields.
std::string sweepHeader(const Grid& grid) {
  std::string h;
  for (const Axis& a : grid.axes) {
    h += a.key->fullName();
    h += ',';
  }
  h += "outcome,steps,time(s),speed(m/s),distance(m),energy(J),transition_time(s),"
       "transition_speed(m/s),transition_distance(m),transition_energy(J),"
       "rotors_idle_time(s),peak_power(W)\n";
  return h;
}

// The run comes before anything is appended, so a Cancelled thrown by simulate leaves out without
// a partial row.
void appendSweepRow(std::string& out, const Grid& grid, std::uint64_t i, const Aircraft& base,
                    const std::atomic<bool>* cancel) {
  const Aircraft a = grid.design(base, i);
  const RunResult r = simulate(a, {}, cancel);
  // The key columns are read back from the simulated aircraft, not from the axis, so they show
  // what the run used.
  for (const Axis& axis : grid.axes) {
    out += keyValue(*axis.key, a);
    out += ',';
  }
  out += name(r.outcome);
  out += ',';
  out += std::to_string(r.steps);
  // Writes the comma first, as the steps before it end without one.
  const auto field = [&](double v) {
    out += ',';
    out += shortest(v);
  };
  field(r.end.time);
  field(r.end.speed);
  field(r.end.distance);
  field(r.end.energy);
  if (r.transition) {
    field(r.transition->time);
    field(r.transition->speed);
    field(r.transition->distance);
    field(r.transition->energy);
  } else {
    // Four empty fields, one for each transition column, keep the later columns aligned.
    out += ",,,,";
  }
  if (r.rotorsIdleTime) {
    field(*r.rotorsIdleTime);
  } else {
    out += ',';
  }
  field(r.peakPower);
  out += '\n';
}

// Counts the processors this process may run on, which an affinity mask can make fewer than the
// machine has. If that fails, the hardware count is used, and 1 when that is unknown (0).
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

namespace {

// Rows are made in blocks, each by one worker, and written by the calling
// thread in block order. At most `slots` finished blocks wait to be written,
// so memory grows with the thread count, not with the grid.
class OrderedSweep {
 public:
  OrderedSweep(const Aircraft& base, const Grid& grid, const SweepOptions& options)
      : base_(base), grid_(grid), first_(options.shard.first), last_(options.shard.last),
        threads_(options.threads) {
    const std::uint64_t designs = last_ - first_;
    // Aims at 64 blocks per thread, so that uneven run lengths balance out, within 1 to 256
    // designs per block. 10000 designs on 8 threads give 10000 / 512 = 19 per block and 527
    // blocks, the last holding 6. An empty shard gives no blocks, and only the header is written.
    blockSize_ = std::clamp<std::uint64_t>(designs / (std::uint64_t{threads_} * 64), 1, 256);
    blocks_ = (designs + blockSize_ - 1) / blockSize_;
    slots_.resize(std::size_t{threads_} * 4);
  }

  // Calls write with the header, once the workers have started, then with
  // each block's rows in order. Returns whether every block was written;
  // false when interrupted.
  template <typename Write, typename Progress>
  bool run(const std::string& header, Write&& write, Progress&& progress) {
    // Declared outside the try so that the handler can join whatever threads did start; destroying
    // a joinable std::thread ends the process.
    std::vector<std::thread> workers;
    bool complete = true;
    try {
      startWorkers(workers);
      complete = write(header);
      for (std::uint64_t b = 0; complete && b < blocks_; ++b) {
        std::string text;
        if (!take(b, text) || !write(text)) {
          complete = false;
          break;
        }
        progress(std::min(last_ - first_, (b + 1) * blockSize_), false);
      }
    } catch (...) {
      // Must precede the joins: a worker waiting for a free slot would otherwise never return.
      stopAll();
      for (std::thread& w : workers) w.join();
      throw;
    }
    stopAll();
    for (std::thread& w : workers) w.join();
    // Read without the lock, since every worker has been joined. A worker's failure is thrown here
    // instead of being reported as an interrupted sweep.
    if (failure_) std::rethrow_exception(failure_);
    return complete;
  }

 private:
  struct Slot {
    // UINT64_MAX marks an empty slot; block numbers stay below it.
    std::uint64_t block = UINT64_MAX;
    std::string text;
  };

  // The workers start with SIGINT blocked, so that it reaches this thread:
  // a write of it that waits on a slow reader then returns to notice it.
  void startWorkers(std::vector<std::thread>& workers) {
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // A new thread inherits the mask of its creator, so the signal is blocked before the first
    // thread is made and the old mask put back afterwards.
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    try {
      for (unsigned i = 0; i < threads_; ++i) workers.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw std::runtime_error("cannot start " + std::to_string(threads_) +
                               " threads: " + e.code().message());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void work() {
    try {
      for (;;) {
        // The atomic increment hands each block to exactly one worker, with no lock held while its
        // rows are computed.
        const std::uint64_t b = next_.fetch_add(1);
        if (b >= blocks_ || stopped()) return;
        std::string text;
        const std::uint64_t begin = first_ + b * blockSize_;
        const std::uint64_t end = std::min(last_, begin + blockSize_);
        for (std::uint64_t i = begin; i < end; ++i) {
          if (cancel_.load(std::memory_order_relaxed)) return;
          appendSweepRow(text, grid_, i, base_, &cancel_);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Slot b % size is free once block b - size has been taken. With 8 slots, block 8 shares
        // slot 0 with block 0 and waits until written_ is 1. The block the writer needs next
        // equals written_, so it always passes and the two sides cannot block each other.
        slotFree_.wait(lock, [&] { return stop_ || b < written_ + slots_.size(); });
        if (stop_) return;
        Slot& s = slots_[b % slots_.size()];
        s.block = b;
        s.text = std::move(text);
        blockReady_.notify_all();
      }
    } catch (const Cancelled&) {
    } catch (...) {
      // Keeps the first failure only, then stops the other workers and wakes both the writer and
      // those waiting for slots. Cancelled, caught above, just follows from a stop and is not
      // recorded.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      cancel_.store(true);
      blockReady_.notify_all();
      slotFree_.notify_all();
    }
  }

  // Waits for block b; false when the sweep is stopped first. Wakes now and
  // then to notice an interrupt, which a signal handler cannot signal.
  bool take(std::uint64_t b, std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[b % slots_.size()];
    // The stop flags are looked at only while the block is absent, so a block that is already
    // there is still handed over.
    while (s.block != b) {
      if (stop_ || interrupted.load()) return false;
      blockReady_.wait_for(lock, std::chrono::milliseconds(50));
    }
    text = std::move(s.text);
    // A moved-from string has unspecified contents, so the slot is given a fresh empty one.
    s.text = std::string();
    s.block = UINT64_MAX;
    written_ = b + 1;
    slotFree_.notify_all();
    return true;
  }

  bool stopped() {
    if (cancel_.load() || interrupted.load()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  // Ends the workers' runs within a few thousand steps, and their waits.
  void stopAll() {
    // Setting stop_ under the lock keeps a worker from missing the wake-up between testing its
    // condition and going to sleep. blockReady_ needs no signal, as its only waiter is the thread
    // that calls this.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cancel_.store(true);
    slotFree_.notify_all();
  }

  // Both are references, so the aircraft and the grid must outlive the sweep.
  const Aircraft& base_;
  const Grid& grid_;
  std::uint64_t first_, last_;
  unsigned threads_;
  std::uint64_t blockSize_ = 1;
  std::uint64_t blocks_ = 0;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> cancel_{false};

  // Guards slots_, written_, stop_ and failure_ while the workers run.
  std::mutex mutex_;
  std::condition_variable blockReady_;
  std::condition_variable slotFree_;
  std::vector<Slot> slots_;
  // Blocks handed to the calling thread so far; it rises in take, before the text is actually
  // written.
  std::uint64_t written_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

// From a minute up the parts are truncated, not rounded: 125 gives "2 min 05 s" and 3725 gives "1
// h 02 min".
std::string duration(double seconds) {
  char buf[32];
  if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.0f s", seconds);
  } else if (seconds < 3600) {
    std::snprintf(buf, sizeof buf, "%d min %02d s", static_cast<int>(seconds) / 60,
                  static_cast<int>(seconds) % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%d h %02d min", static_cast<int>(seconds) / 3600,
                  static_cast<int>(seconds) / 60 % 60);
  }
  return buf;
}

}  // namespace

int runSweep(const Aircraft& base, const Grid& grid, const SweepOptions& options, int fd,
             const std::string& outputName) {
  // Cleared before the handler is installed, so an interrupt of an earlier sweep does not end this
  // one.
  interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write that waits on a slow reader returns, so that the
  // interrupt is noticed there too.
  action.sa_flags = 0;
  // A SIGINT the caller ignores (a job started in the background) stays
  // ignored.
  struct sigaction previous {};
  sigaction(SIGINT, nullptr, &previous);
  const bool interruptible = previous.sa_handler != SIG_IGN;
  if (interruptible) sigaction(SIGINT, &action, nullptr);

  const auto start = std::chrono::steady_clock::now();
  auto lastShown = start;
  const std::uint64_t total = options.shard.last - options.shard.first;
  bool shown = false;
  const auto progress = [&](std::uint64_t done, bool final) {
    if (!options.progress) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one update per 200 ms; as lastShown begins at the start, a shorter sweep shows
    // nothing.
    if (!final && now - lastShown < std::chrono::milliseconds(200)) return;
    lastShown = now;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
    // The carriage return redraws the same line, and the escape sequence erases what a longer
    // previous text left behind.
    std::fprintf(stderr, "\r%llu / %llu designs, %.0f per second, %s left  \033[K",
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 rate, duration(left).c_str());
    std::fflush(stderr);
    shown = true;
  };

  bool complete = false;
  try {
    OrderedSweep sweep(base, grid, options);
    complete = sweep.run(
        sweepHeader(grid),
        [&](const std::string& text) { return writeAll(fd, text, outputName, &interrupted); },
        progress);
  } catch (...) {
    // Clears the progress line and restores the caller's SIGINT action before the exception
    // leaves.
    if (shown) std::fputs("\r\033[K", stderr);
    if (interruptible) sigaction(SIGINT, &previous, nullptr);
    throw;
  }
  if (shown) std::fputs("\r\033[K", stderr);
  if (interruptible) sigaction(SIGINT, &previous, nullptr);
  // 130 is the shell convention for a process ended by SIGINT, 128 + 2.
  return complete ? 0 : 130;
}

}  // namespace vtol::study
