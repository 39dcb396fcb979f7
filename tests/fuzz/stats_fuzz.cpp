// libFuzzer target for the reader of a sweep's CSV behind vtol-study stats.
//
// The first byte chooses the size of the reads (1 to 256 bytes); the rest is
// the file. Whatever it holds, reading it in those pieces and reading it
// whole agree: both fail with the same InputError of one line, or both give
// the same statistics to the bit, and the statistics hold together: the
// outcomes add up to the designs, no column counts more values than there
// are designs, and every percentile lies between the column's least and
// greatest value.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "methods/stats.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace {

using namespace vtol::study;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

struct Read {
  std::optional<SweepSummary> summary;
  std::string error;
};

Read readIn(std::string_view text, std::size_t piece) {
  Read r;
  try {
    SweepStatistics stats("fuzz.csv");
    for (std::size_t at = 0; at < text.size(); at += piece) stats.read(text.substr(at, piece));
    r.summary = stats.summary();
  } catch (const InputError& e) {
    r.error = e.what();
    if (r.error.empty()) fail("an empty message");
    if (r.error.find('\n') != std::string::npos || r.error.find('\r') != std::string::npos) {
      fail("a message of more than one line: " + r.error);
    }
    if (printable(r.error) != r.error) fail("a message with raw unprintable text: " + r.error);
    if (r.error.rfind("fuzz.csv", 0) != 0) fail("a message without its file: " + r.error);
  }
  return r;
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Read whole = readIn(text, text.size() + 1);
  const Read pieces = readIn(text, piece);
  if (whole.error != pieces.error) {
    fail("the file read whole and in pieces of " + std::to_string(piece) +
         " disagree: " + whole.error + " / " + pieces.error);
  }
  if (!whole.summary) return 0;
  const SweepSummary& a = *whole.summary;
  const SweepSummary& b = *pieces.summary;
  if (a.designs != b.designs || a.outcomes != b.outcomes || a.columns.size() != b.columns.size() ||
      a.exactPercentiles != b.exactPercentiles) {
    fail("the file read whole and in pieces gives other counts");
  }
  std::uint64_t outcomes = 0;
  for (const std::uint64_t n : a.outcomes) outcomes += n;
  if (outcomes != a.designs) fail("the outcomes do not add up to the designs");
  for (std::size_t c = 0; c < a.columns.size(); ++c) {
    const ColumnSummary& x = a.columns[c];
    const ColumnSummary& y = b.columns[c];
    if (x.name != y.name || x.count != y.count || x.missing != y.missing || !same(x.mean, y.mean) ||
        !same(x.sd, y.sd) || !same(x.min, y.min) || !same(x.max, y.max) || !same(x.p5, y.p5) ||
        !same(x.p50, y.p50) || !same(x.p95, y.p95)) {
      fail(x.name + ": the file read whole and in pieces gives other statistics");
    }
    if (x.count > a.designs) fail(x.name + ": more values than designs");
    if (x.count == 0) continue;
    if (!(x.min <= x.max)) fail(x.name + ": its least value above its greatest");
    // Linear between two order statistics, in rounded arithmetic.
    const double slack = 0x1p-50 * std::max(std::fabs(x.min), std::fabs(x.max));
    for (const double p : {x.p5, x.p50, x.p95}) {
      if (!(p >= x.min - slack && p <= x.max + slack)) {
        fail(x.name + ": a percentile outside its values");
      }
    }
    const bool lost = !std::isfinite(x.mean) || (x.count > 1 && !std::isfinite(x.sd));
    if (lost == x.missing.empty()) fail(x.name + ": a missing mean or SD without its reason");
  }
  return 0;
}
