#include "study/sweep.h"

#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

#include "study/aircraft_file.h"
#include "study/numbers.h"
#include "study/output.h"
#include "study/simulate.h"

namespace vtol::study {

namespace {

std::atomic<bool> interrupted{false};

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

std::uint64_t Axis::size() const { return listed.empty() ? count : listed.size(); }

double Axis::value(std::uint64_t i) const {
  if (!listed.empty()) return listed[i];
  if (i == 0) return from;
  if (i + 1 == count) return to;
  // An integer key's values are whole steps apart, which makeGrid checks, and
  // exact: they stay far below 2^53.
  if (key->integer) return from + static_cast<double>(i) * ((to - from) / static_cast<double>(count - 1));
  // Each step of this rounds monotonically in i, so the values never leave
  // the ends' order; the clamp keeps the last rounding of the sum from
  // stepping past an end, which only the ends' checks bound.
  const double v = from + (to - from) * (static_cast<double>(i) / static_cast<double>(count - 1));
  return std::clamp(v, std::min(from, to), std::max(from, to));
}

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
    if (!v) throw InputError(where + notANumber(text));
    return *v;
  };
  if (values.find(':') != std::string_view::npos) {
    const std::vector<std::string_view> parts = split(values, ':');
    if (parts.size() != 3) throw InputError(where + "expected FROM:TO:COUNT");
    axis.from = number(parts[0]);
    axis.to = number(parts[1]);
    const std::optional<WholeNumber> count = parseWholeNumber(parts[2]);
    if (!count) throw InputError(where + "COUNT '" + printable(parts[2]) + "' is not an integer");
    if (count->tooLarge) {
      throw InputError(where + "COUNT '" + printable(parts[2]) +
                       "' is too large: at most 18446744073709551615");
    }
    if (count->value < 1) throw InputError(where + "COUNT must be at least 1");
    axis.count = count->value;
    if (axis.count == 1 && axis.from != axis.to) {
      throw InputError(where + "one value cannot run from FROM to a different TO");
    }
  } else {
    for (const std::string_view part : split(values, ',')) axis.listed.push_back(number(part));
  }
  return axis;
}

namespace {

void checkValue(const Axis& axis, double v, std::string_view option) {
  if (const auto problem = problemWith(*axis.key, v)) {
    throw InputError(std::string(option) + ": " + axis.key->fullName() + " = " + shown(v) + ": " +
                     *problem);
  }
}

// Neighbouring values of a range from FROM to a different TO must differ as
// doubles. Each value is within a few units in the last place of the larger
// end from its exact place, and the values never fall as i grows, so a step
// wider than four such units keeps every neighbour apart; a step at or below
// that is refused, even where its values might still differ. FROM = TO
// repeats one design on purpose.
void checkSpacing(const Axis& axis, std::string_view option) {
  const std::string where = std::string(option) + ": " + axis.key->fullName() + "=" + shown(axis.from) + ":" +
                            shown(axis.to) + ":" + std::to_string(axis.count) + ": ";
  const double span = axis.to - axis.from;
  if (!std::isfinite(span)) throw InputError(where + "the range is wider than a double holds");
  const double larger = std::max(std::fabs(axis.from), std::fabs(axis.to));
  const double unit = std::nextafter(larger, std::numeric_limits<double>::infinity()) - larger;
  const double step = std::fabs(span) / static_cast<double>(axis.count - 1);
  if (!(step > 4.0 * unit)) {
    throw InputError(where + "COUNT is too large: neighbouring values would be equal as doubles");
  }
}

}  // namespace

Grid makeGrid(std::vector<Axis> axes, std::string_view option) {
  Grid grid;
  for (std::size_t a = 0; a < axes.size(); ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      if (axes[b].key == axes[a].key) {
        throw InputError(std::string(option) + ": " + axes[a].key->fullName() + " is varied twice");
      }
    }
    if (__builtin_mul_overflow(grid.size, axes[a].size(), &grid.size)) {
      throw InputError(std::string(option) +
                       ": the grid has more than 18446744073709551615 designs");
    }
  }
  // A key's validity does not depend on the other keys, so checking the
  // values of each axis checks every design of the grid. A range's values
  // lie between its ends, which the checks bound from either side.
  for (const Axis& axis : axes) {
    if (!axis.listed.empty()) {
      for (const double v : axis.listed) checkValue(axis, v, option);
      continue;
    }
    checkValue(axis, axis.from, option);
    checkValue(axis, axis.to, option);
    if (axis.count > 1 && !axis.key->integer && axis.from != axis.to) checkSpacing(axis, option);
    // An integer key's ends are integers now, and its values are whole
    // steps apart only when COUNT - 1 divides the span.
    if (axis.key->integer && axis.count > 1) {
      const auto span = static_cast<std::uint64_t>(std::fabs(axis.to - axis.from));
      if (span % (axis.count - 1) != 0) {
        throw InputError(std::string(option) + ": " + axis.key->fullName() + ": " +
                         std::to_string(axis.count) +
                         " values from " + shown(axis.from) + " to " + shown(axis.to) +
                         " are not all integers");
      }
    }
  }
  grid.axes = std::move(axes);
  return grid;
}

void Grid::values(std::uint64_t i, double* out) const {
  for (std::size_t k = axes.size(); k-- > 0;) {
    const std::uint64_t n = axes[k].size();
    out[k] = axes[k].value(i % n);
    i /= n;
  }
}

Shard shardOf(std::uint64_t size, std::uint64_t k, std::uint64_t n) {
  const std::uint64_t base = size / n;
  const std::uint64_t extra = size % n;
  const auto start = [&](std::uint64_t j) { return base * j + std::min(j, extra); };
  return {start(k - 1), start(k)};
}

std::pair<std::uint64_t, std::uint64_t> parseShard(std::string_view text) {
  const std::string where = "--shard " + printable(text) + ": ";
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) throw InputError(where + "expected K/N");
  const auto k = parseWholeNumber(text.substr(0, slash));
  const auto n = parseWholeNumber(text.substr(slash + 1));
  if (!k || !n) throw InputError(where + "expected K/N with whole numbers");
  if (k->tooLarge || n->tooLarge) {
    throw InputError(where + "K and N must be at most 18446744073709551615");
  }
  if (n->value < 1 || k->value < 1 || k->value > n->value) {
    throw InputError(where + "K must be from 1 to N");
  }
  return {k->value, n->value};
}

namespace {

// An integer key in digits, as it is given ("10000000", not "1e+07").
void appendValue(std::string& out, const Key& key, double v) {
  out += key.integer ? std::to_string(static_cast<long long>(v)) : shortest(v);
}

}  // namespace

Designs gridDesigns(const Grid& grid, Shard shard) {
  Designs d;
  for (const Axis& a : grid.axes) d.keys.push_back(a.key);
  d.count = shard.last - shard.first;
  d.next = [&grid, i = shard.first, last = shard.last](std::size_t n, double* values) mutable {
    std::size_t made = 0;
    for (; made < n && i < last; ++made, ++i) grid.values(i, values + made * grid.axes.size());
    return made;
  };
  return d;
}

Designs sampleDesigns(const Sample& sample, Shard shard) {
  // Designs::next is a std::function, which must be copyable.
  auto sampler = std::make_shared<Sampler>(sample, shard.first, shard.last);
  Designs d;
  d.keys = sampler->keys();
  d.count = shard.last - shard.first;
  d.next = [sampler](std::size_t n, double* values) { return sampler->next(n, values); };
  return d;
}

Designs fileDesigns(DesignFileReader reader,
                    std::optional<std::pair<std::uint64_t, std::uint64_t>> shard) {
  auto file = std::make_shared<DesignFileReader>(std::move(reader));
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  Designs d;
  d.keys = file->keys();
  std::uint64_t left = UINT64_MAX;
  if (file->rereadable()) {
    const std::uint64_t count = file->check();
    const Shard part = shard ? shardOf(count, shard->first, shard->second) : Shard{0, count};
    file->skip(part.first);
    left = part.last - part.first;
    d.count = left;
  } else if (shard) {
    throw InputError("--shard " + std::to_string(shard->first) + "/" +
                     std::to_string(shard->second) + ": a stream (" + file->name() +
                     ") cannot be read twice, so its designs cannot be counted to divide them: "
                     "give --designs a regular file");
  } else {
    file->stopWhen([stopping] { return stopping->load() || interrupted.load(); });
  }
  d.next = [file, left](std::size_t n, double* values) mutable {
    const std::size_t got = file->next(static_cast<std::size_t>(std::min<std::uint64_t>(n, left)), values);
    left -= got;
    return got;
  };
  d.stop = [stopping] { stopping->store(true); };
  return d;
}

namespace {

// Whether the text of --vary is a sampled range, KEY=FROM:TO: one colon
// after the key. Anything else is read as a grid's axis.
bool isRange(std::string_view argument) {
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view values = argument.substr(eq + 1);
  return std::count(values.begin(), values.end(), ':') == 1;
}

// gridDesigns reads the grid by reference; the designs here hold it, so that
// they can be returned without it.
Designs ownedGridDesigns(Grid grid, std::optional<std::pair<std::uint64_t, std::uint64_t>> shard) {
  auto owned = std::make_shared<const Grid>(std::move(grid));
  const Shard part = shard ? shardOf(owned->size, shard->first, shard->second) : Shard{0, owned->size};
  Designs d = gridDesigns(*owned, part);
  d.next = [owned, next = std::move(d.next)](std::size_t n, double* values) mutable {
    return next(n, values);
  };
  return d;
}

}  // namespace

Designs sweepDesigns(const SweepRequest& request) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> shard;
  if (request.shard) shard = parseShard(*request.shard);

  if (request.designsFile) {
    if (!request.varied.empty()) {
      throw InputError("--designs and --vary: a design file names its own keys; give the others "
                       "with --set");
    }
    if (request.sample) throw InputError("--designs and --sample: give one source of designs");
    if (request.seed) {
      throw InputError("--seed " + printable(*request.seed) +
                       ": a seed is for --sample lhs:N or random:N, not --designs");
    }
    if (request.designsFile->empty()) throw InputError("an empty path for --designs");
    return fileDesigns(DesignFileReader(*request.designsFile), shard);
  }

  // The first --vary of each form, to name both where they are mixed.
  const auto range = std::find_if(request.varied.begin(), request.varied.end(),
                                  [](const std::string& v) { return isRange(v); });
  const auto axis = std::find_if(request.varied.begin(), request.varied.end(),
                                 [](const std::string& v) { return !isRange(v); });
  if (range != request.varied.end() && axis != request.varied.end()) {
    throw InputError("--vary " + printable(*range) + " is a sampled range and --vary " +
                     printable(*axis) +
                     " a grid's axis: give every --vary as KEY=FROM:TO with --sample, or every "
                     "one with a COUNT or a list for a grid");
  }

  if (request.sample) {
    const SampleSize size = parseSampleSize(*request.sample);
    std::uint64_t seed = 0;
    if (request.seed) {
      seed = parseSeed(*request.seed);
      if (size.method == Method::sobol) {
        throw InputError("--seed " + printable(*request.seed) +
                         ": sobol's points are fixed and take no seed; a seed is for lhs and "
                         "random");
      }
    }
    std::vector<Range> ranges;
    for (const std::string& v : request.varied) ranges.push_back(parseRange(v));
    const Sample sample = makeSample(size, seed, std::move(ranges));
    return sampleDesigns(sample, shard ? shardOf(sample.count, shard->first, shard->second)
                                       : Shard{0, sample.count});
  }

  if (request.seed) {
    throw InputError("--seed " + printable(*request.seed) +
                     ": a seed is for --sample lhs:N or random:N");
  }
  if (request.varied.empty()) {
    throw InputError("nothing to sweep: give --vary KEY=FROM:TO:COUNT (or KEY=V1,V2,...) for a "
                     "grid, --sample METHOD:N with --vary KEY=FROM:TO, or --designs FILE");
  }
  if (range != request.varied.end()) {
    throw InputError("--vary " + printable(*range) +
                     ": a range without COUNT is sampled: add --sample METHOD:N (sobol, lhs or "
                     "random), or give KEY=FROM:TO:COUNT for a grid");
  }
  std::vector<Axis> axes;
  for (const std::string& v : request.varied) axes.push_back(parseAxis(v));
  return ownedGridDesigns(makeGrid(std::move(axes)), shard);
}

std::string designsHeader(const std::vector<const Key*>& keys) {
  std::string h;
  for (const Key* k : keys) {
    if (!h.empty()) h += ',';
    h += k->fullName();
  }
  h += '\n';
  return h;
}

std::string sweepHeader(const std::vector<const Key*>& keys) {
  std::string h;
  for (const Key* k : keys) {
    h += k->fullName();
    h += ',';
  }
  h += "outcome,steps,time(s),speed(m/s),distance(m),energy(J),transition_time(s),"
       "transition_speed(m/s),transition_distance(m),transition_energy(J),"
       "rotors_idle_time(s),peak_power(W)\n";
  return h;
}

void appendSweepRow(std::string& out, const std::vector<const Key*>& keys, const double* values,
                    const RunResult& r) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    appendValue(out, *keys[k], values[k]);
    out += ',';
  }
  out += name(r.outcome);
  out += ',';
  out += std::to_string(r.steps);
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

// Whole seconds, minutes and hours in a double, which holds any time left a
// rate can give: the count of designs fits in 64 bits, the rate may be tiny.
std::string duration(double seconds) {
  char buf[64];
  if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.0f s", std::floor(seconds));
  } else if (seconds < 3600) {
    std::snprintf(buf, sizeof buf, "%.0f min %02.0f s", std::floor(seconds / 60),
                  std::floor(std::fmod(seconds, 60)));
  } else {
    std::snprintf(buf, sizeof buf, "%.0f h %02.0f min", std::floor(seconds / 3600),
                  std::floor(std::fmod(seconds, 3600) / 60));
  }
  return buf;
}

pthread_t sweepThread;

// A SIGINT may reach any thread. The one that writes the rows must see it,
// for a write that waits on a stalled reader returns only when interrupted,
// so a worker that catches it passes it on.
extern "C" void onInterrupt(int) {
  interrupted.store(true);
  if (pthread_equal(pthread_self(), sweepThread) == 0) pthread_kill(sweepThread, SIGINT);
}

// SIGINT sets interrupted for as long as it lives, on this thread.
class InterruptHandler {
 public:
  InterruptHandler() {
    interrupted.store(false);
    sweepThread = pthread_self();
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write that waits on a slow reader returns, so that the
    // interrupt is noticed there too.
    action.sa_flags = 0;
    // A SIGINT the caller ignores (a job started in the background) stays
    // ignored.
    sigaction(SIGINT, nullptr, &previous_);
    interruptible_ = previous_.sa_handler != SIG_IGN;
    if (interruptible_) sigaction(SIGINT, &action, nullptr);
  }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;
  ~InterruptHandler() {
    if (interruptible_) sigaction(SIGINT, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
  bool interruptible_ = false;
};

}  // namespace

int writeDesigns(const Designs& designs, int fd, const std::string& outputName) {
  const InterruptHandler handler;
  const std::size_t width = designs.keys.size();
  constexpr std::size_t block = 256;
  std::vector<double> values(block * width);
  std::string text = designsHeader(designs.keys);
  try {
    for (;;) {
      const std::size_t n = designs.next(block, values.data());
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < width; ++k) {
          if (k > 0) text += ',';
          appendValue(text, *designs.keys[k], values[j * width + k]);
        }
        text += '\n';
      }
      // A stream's designs come out as they arrive, for a reader further
      // down a pipe.
      if (n == 0 || !designs.count || text.size() >= (1u << 16)) {
        if (!writeAll(fd, text, outputName, &interrupted)) return 130;
        text.clear();
      }
      if (n == 0) return 0;
      if (interrupted.load()) return 130;
    }
  } catch (const InputError&) {
    // The rows before a bad one of a stream are written, as a sweep's are.
    writeAll(fd, text, outputName, &interrupted);
    throw;
  } catch (const DesignFileReader::Stopped&) {
    return 130;
  }
}

int runSweep(const Aircraft& base, const Designs& designs, const SweepOptions& options, int fd,
             const std::string& outputName) {
  const InterruptHandler handler;

  const auto start = std::chrono::steady_clock::now();
  auto lastShown = start;
  bool shown = false;
  std::uint64_t done = 0;
  const auto progress = [&](bool final) {
    if (!options.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - lastShown < std::chrono::milliseconds(200)) return;
    lastShown = now;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    std::string text = std::to_string(done);
    if (designs.count) text += " / " + std::to_string(*designs.count);
    text += " designs";
    char buf[64];
    std::snprintf(buf, sizeof buf, ", %.0f per second", rate);
    text += buf;
    if (designs.count && rate > 0) {
      text += ", " + duration(static_cast<double>(*designs.count - done) / rate) + " left";
    }
    std::fprintf(stderr, "\r%s  \033[K", text.c_str());
    std::fflush(stderr);
    shown = true;
  };

  BatchCallbacks callbacks;
  callbacks.made = [&designs](Block& block) {
    const std::size_t width = designs.keys.size();
    for (std::size_t j = 0; j < block.size; ++j) {
      appendSweepRow(block.text, designs.keys, block.values.data() + j * width, block.results[j]);
    }
  };
  callbacks.started = [&] { return writeAll(fd, sweepHeader(designs.keys), outputName, &interrupted); };
  callbacks.take = [&](Block& block) {
    if (!writeAll(fd, block.text, outputName, &interrupted)) return false;
    done += block.size;
    progress(false);
    return true;
  };
  callbacks.keepGoing = [] { return !interrupted.load(); };

  bool complete = false;
  try {
    complete = runBatch(base, designs, options.threads, callbacks);
  } catch (const DesignFileReader::Stopped&) {
    // The stream's read gave up for the interrupt before the calling thread
    // saw it.
    complete = false;
  } catch (...) {
    if (shown) std::fputs("\r\033[K", stderr);
    throw;
  }
  // A finished sweep leaves its last count and rate on the terminal.
  if (complete && shown) {
    progress(true);
    std::fputs("\n", stderr);
  } else if (shown) {
    std::fputs("\r\033[K", stderr);
  }
  return complete ? 0 : 130;
}

}  // namespace vtol::study
