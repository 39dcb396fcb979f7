#include "methods/stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kDroppedBits = 52 - 10;  // the significand's bits below a bucket's

std::uint64_t bitsOf(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double fromBits(std::uint64_t b) {
  double v = 0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Ordered as the values: 0 for zero, the magnitude's leading bits (plus one)
// with the value's sign for any other. A double's bits, read as an integer,
// grow with its magnitude.
std::int64_t bucketOf(double v) {
  if (v == 0) return 0;
  const auto magnitude = static_cast<std::int64_t>((bitsOf(std::fabs(v)) >> kDroppedBits) + 1);
  return v < 0 ? -magnitude : magnitude;
}

double midpointOf(std::int64_t bucket) {
  if (bucket == 0) return 0.0;
  const auto top = static_cast<std::uint64_t>(bucket < 0 ? -bucket : bucket) - 1;
  const double low = fromBits(top << kDroppedBits);
  const double high = fromBits((top + 1) << kDroppedBits);
  const double mid = std::isfinite(high) ? low + (high - low) / 2 : low;
  return bucket < 0 ? -mid : mid;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t comma = line.find(',');
    out.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    line = line.substr(comma + 1);
  }
}

}  // namespace

void Quantiles::add(double v) {
  ++count_;
  if (buckets_.empty() && values_.size() < kExact) {
    values_.push_back(v);
    sorted_ = false;
    return;
  }
  if (!values_.empty()) {
    for (const double kept : values_) ++buckets_[bucketOf(kept)];
    values_ = std::vector<double>();
  }
  ++buckets_[bucketOf(v)];
}

double Quantiles::orderStatistic(std::uint64_t rank) const {
  if (buckets_.empty()) return values_[static_cast<std::size_t>(rank)];
  std::uint64_t seen = 0;
  for (const auto& [bucket, count] : buckets_) {
    seen += count;
    if (rank < seen) return midpointOf(bucket);
  }
  return midpointOf(buckets_.rbegin()->first);
}

double Quantiles::at(double p, double least, double greatest) const {
  if (count_ == 0) return kNaN;
  if (!sorted_) {
    std::sort(values_.begin(), values_.end());
    sorted_ = true;
  }
  const double h = p * static_cast<double>(count_ - 1);
  const auto lo = static_cast<std::uint64_t>(std::floor(h));
  const std::uint64_t hi = std::min(lo + 1, count_ - 1);
  const double a = std::clamp(orderStatistic(lo), least, greatest);
  const double b = std::clamp(orderStatistic(hi), least, greatest);
  return a + (h - static_cast<double>(lo)) * (b - a);
}

SweepStatistics::SweepStatistics(std::string source) : source_(std::move(source)) {}

void SweepStatistics::fail(const std::string& problem) const {
  throw InputError(source_ + ":" + std::to_string(line_) + ": " + problem);
}

void SweepStatistics::readHeader(std::string_view line) {
  const std::vector<std::string_view> fields = fieldsOf(line);
  const auto outcome = std::find(fields.begin(), fields.end(), "outcome");
  if (outcome == fields.end()) {
    fail("not a sweep's CSV: its header has no outcome column (a file of designs alone? run "
         "it with vtol-study sweep --designs)");
  }
  outcomeField_ = static_cast<std::size_t>(outcome - fields.begin());
  for (std::size_t i = 0; i < outcomeField_; ++i) {
    const Key* key = findKey(fields[i]);
    if (key == nullptr) fail("not a sweep's CSV: header field " + std::to_string(i + 1) + ": " +
                             unknownKeyMessage(fields[i]));
    if (std::find(names_.begin(), names_.end(), fields[i]) != names_.end()) {
      fail("not a sweep's CSV: " + key->fullName() + " is in the header twice");
    }
    names_.push_back(key->fullName());
    Column c;
    c.integer = key->integer;
    columns_.push_back(std::move(c));
  }
  std::vector<std::string> expected{"steps"};
  for (const ResultColumn& c : resultColumns()) expected.push_back(c.header());
  const std::size_t results = fields.size() - outcomeField_ - 1;
  for (std::size_t i = 0; i < std::max(results, expected.size()); ++i) {
    const std::string_view found = i < results ? fields[outcomeField_ + 1 + i] : "";
    const std::string_view want = i < expected.size() ? std::string_view(expected[i]) : "";
    if (found != want) {
      fail("not a sweep's CSV: after outcome, expected " +
           (want.empty() ? std::string("the end of the header") : "'" + std::string(want) + "'") +
           ", found " + (found.empty() ? std::string("the end") : "'" + printable(found) + "'"));
    }
    Column c;
    c.integer = i == 0;
    names_.push_back(expected[i]);
    columns_.push_back(std::move(c));
  }
  fields_ = fields.size();
}

void SweepStatistics::add(std::string_view line) {
  ++line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line_ == 1) {
    readHeader(line);
    return;
  }
  const std::vector<std::string_view> fields = fieldsOf(line);
  if (fields.size() != fields_) {
    fail("expected " + std::to_string(fields_) + " fields, as the header has, found " +
         std::to_string(fields.size()));
  }
  const std::string_view outcome = fields[outcomeField_];
  std::optional<std::size_t> code;
  for (std::size_t o = 0; o < std::size(kOutcomes); ++o) {
    if (outcome == name(kOutcomes[o])) code = o;
  }
  if (!code) fail("unknown outcome '" + printable(outcome) + "'");
  // Checked whole before any is counted, so that a refused row adds nothing.
  std::vector<std::optional<double>> values(columns_.size());
  for (std::size_t c = 0, f = 0; c < columns_.size(); ++c, ++f) {
    if (f == outcomeField_) ++f;
    const std::string_view text = fields[f];
    const bool isKey = c < outcomeField_;
    if (text.empty()) {
      if (isKey || columns_[c].integer) fail(names_[c] + ": an empty field");
      continue;
    }
    const std::optional<double> v = parseNumber(text);
    if (!v || !std::isfinite(*v)) fail(names_[c] + ": " + notANumber(text));
    if (columns_[c].integer && *v != std::floor(*v)) {
      fail(names_[c] + ": '" + printable(text) + "' is not an integer");
    }
    values[c] = *v;
  }
  ++counts_.designs;
  ++counts_.outcomes[*code];
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (!values[c]) continue;
    const double v = *values[c];
    Column& col = columns_[c];
    ++col.count;
    const double delta = v - col.mean;
    col.mean += delta / static_cast<double>(col.count);
    col.m2 += delta * (v - col.mean);
    col.min = col.count == 1 ? v : std::min(col.min, v);
    col.max = col.count == 1 ? v : std::max(col.max, v);
    col.quantiles.add(v);
  }
}

SweepSummary SweepStatistics::summary() const {
  if (line_ == 0) throw InputError(source_ + ": empty: not a sweep's CSV");
  SweepSummary s = counts_;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const Column& col = columns_[c];
    ColumnSummary out;
    out.name = names_[c];
    out.count = col.count;
    const bool any = col.count > 0;
    out.mean = any ? col.mean : kNaN;
    out.sd = col.count > 1 ? std::sqrt(col.m2 / static_cast<double>(col.count - 1)) : kNaN;
    out.min = any ? col.min : kNaN;
    out.max = any ? col.max : kNaN;
    out.p5 = col.quantiles.at(0.05, col.min, col.max);
    out.p50 = col.quantiles.at(0.5, col.min, col.max);
    out.p95 = col.quantiles.at(0.95, col.min, col.max);
    if (!col.quantiles.exact()) s.exactPercentiles = false;
    s.columns.push_back(std::move(out));
  }
  return s;
}

}  // namespace vtol::study
