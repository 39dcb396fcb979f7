#include "cli/progress.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace vtol::study {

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

}  // namespace

Progress::Progress(bool enabled, std::optional<std::uint64_t> total, std::FILE* stream, Clock clock)
    : enabled_(enabled),
      total_(total),
      stream_(stream),
      clock_(std::move(clock)),
      start_(clock_()),
      lastShown_(start_) {}

void Progress::show(std::uint64_t done, bool final) {
  if (!enabled_) return;
  const auto now = clock_();
  if (!final && now - lastShown_ < std::chrono::milliseconds(200)) return;
  lastShown_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
  std::string text = std::to_string(done);
  if (total_) text += " / " + std::to_string(*total_);
  text += " designs";
  char buf[64];
  std::snprintf(buf, sizeof buf, ", %.0f per second", rate);
  text += buf;
  if (total_ && rate > 0) {
    text += ", " + duration(static_cast<double>(*total_ - done) / rate) + " left";
  }
  std::fprintf(stream_, "\r%s  \033[K", text.c_str());
  std::fflush(stream_);
  shown_ = true;
}

void Progress::end(std::uint64_t done, bool finished) {
  // A finished sweep leaves its last count, also one too quick to have drawn
  // any line before; one that did not finish clears what it drew.
  if (finished && enabled_) {
    show(done, true);
    std::fputs("\n", stream_);
  } else if (shown_) {
    std::fputs("\r\033[K", stream_);
  }
}

}  // namespace vtol::study
