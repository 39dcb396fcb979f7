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
// Values below 2^1024 scaled by 2^-600 differ by less than 2^425, whose
// squares, summed over 2^64 rows, stay below 2^914. What the scaling rounds
// away, below 2^-474 a value, is nothing beside the spread of values that
// overflow the plain sums (beyond 1e154).
constexpr int kScale = 600;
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

// The value a bucket stands for: its midpoint; for whole numbers, the one
// whole number of a bucket at most 1 wide, or the midpoint of a wider one,
// which is whole, as its ends are multiples of its width, a power of 2 from 2
// up.
double representativeOf(std::int64_t bucket, bool integers) {
  if (bucket == 0) return 0.0;
  const auto top = static_cast<std::uint64_t>(bucket < 0 ? -bucket : bucket) - 1;
  const double low = fromBits(top << kDroppedBits);
  const double high = fromBits((top + 1) << kDroppedBits);
  double mid = std::isfinite(high) ? low + (high - low) / 2 : low;
  if (integers && high - low <= 1) mid = std::ceil(low);
  return bucket < 0 ? -mid : mid;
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

double Moments::sd() const {
  return count > 1 ? std::sqrt(m2 / static_cast<double>(count - 1)) : kNaN;
}

double Quantiles::orderStatistic(std::uint64_t rank) const {
  if (buckets_.empty()) return values_[static_cast<std::size_t>(rank)];
  std::uint64_t seen = 0;
  for (const auto& [bucket, count] : buckets_) {
    seen += count;
    if (rank < seen) return representativeOf(bucket, integers_);
  }
  return representativeOf(buckets_.rbegin()->first, integers_);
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
  const double f = h - static_cast<double>(lo);
  // Order statistics of opposite signs near the largest double differ by
  // more than a double holds; their weighted sum does not.
  return std::isfinite(b - a) ? a + f * (b - a) : a * (1 - f) + b * f;
}

SweepStatistics::SweepStatistics(std::string source, std::string designsHint)
    : source_(std::move(source)), designsHint_(std::move(designsHint)) {}

void SweepStatistics::fail(const std::string& problem) const {
  throw InputError(source_ + ":" + std::to_string(line_) + ": " + problem);
}

void SweepStatistics::split(std::string_view line) {
  fields_.clear();
  for (std::size_t start = 0;;) {
    std::size_t end = 0;
    if (start < line.size() && line[start] == '"') {
      // A quote inside is written twice; the field keeps both, as no
      // number, outcome or key holds one, so that it is refused as written.
      std::size_t close = start + 1;
      for (;; close += 2) {
        close = line.find('"', close);
        if (close == std::string_view::npos) {
          fail("field " + std::to_string(fields_.size() + 1) +
               ": a quote that does not close on its line");
        }
        if (close + 1 >= line.size() || line[close + 1] != '"') break;
      }
      end = close + 1;
      if (end < line.size() && line[end] != ',') {
        fail("field " + std::to_string(fields_.size() + 1) +
             ": text after the quote that closes it");
      }
      fields_.push_back(line.substr(start + 1, close - start - 1));
    } else {
      end = std::min(line.find(',', start), line.size());
      fields_.push_back(line.substr(start, end - start));
    }
    if (end == line.size()) return;
    start = end + 1;
  }
}

void SweepStatistics::readHeader() {
  // pandas's to_csv writes the frame's index first, under an empty name.
  const std::size_t first = !fields_.empty() && fields_[0].empty() ? 1 : 0;
  const auto outcome = std::find(fields_.begin() + static_cast<std::ptrdiff_t>(first),
                                 fields_.end(), "outcome");
  if (outcome == fields_.end()) {
    fail("not a sweep's CSV: its header has no outcome column (a file of designs alone?" +
         (designsHint_.empty() ? std::string() : " " + designsHint_) + ")");
  }
  outcomeField_ = static_cast<std::size_t>(outcome - fields_.begin());
  for (std::size_t i = first; i < outcomeField_; ++i) {
    const Key* key = findKey(fields_[i]);
    if (key == nullptr) fail("not a sweep's CSV: header field " + std::to_string(i + 1) + ": " +
                             unknownKeyMessage(fields_[i]));
    if (std::find(names_.begin(), names_.end(), fields_[i]) != names_.end()) {
      fail("not a sweep's CSV: " + key->fullName() + " is in the header twice");
    }
    names_.push_back(key->fullName());
    Column c(key->integer);
    c.field = i;
    columns_.push_back(std::move(c));
  }
  // As vtol-study sweep writes them, and as the Python module names them.
  std::vector<std::string> expected{"steps"}, bare{"steps"};
  for (const ResultColumn& c : resultColumns()) {
    expected.push_back(c.header());
    bare.emplace_back(c.name);
  }
  const std::size_t results = fields_.size() - outcomeField_ - 1;
  // A sweep written before the propulsor's energy columns were appended ends
  // just before them, and is read as the sweep it is.
  const auto appended = std::find(bare.begin(), bare.end(), "propulsor_energy");
  const std::size_t earlier = static_cast<std::size_t>(appended - bare.begin());
  const std::size_t wanted = results == earlier ? earlier : expected.size();
  for (std::size_t i = 0; i < std::max(results, wanted); ++i) {
    const std::size_t field = outcomeField_ + 1 + i;
    const std::string_view found = i < results ? fields_[field] : "";
    const std::string_view want = i < wanted ? std::string_view(expected[i]) : "";
    // Past the last column even an empty field is one too many.
    const bool past = i >= wanted;
    if (past || (found != want && found != bare[i])) {
      fail("not a sweep's CSV: after outcome, expected " +
           (past ? std::string("the end of the header") : "'" + std::string(want) + "'") +
           ", found " +
           (i >= results ? std::string("the end")
                         : found.empty() ? std::string("an empty field")
                                         : "'" + printable(found) + "'"));
    }
    Column c(i == 0);
    c.field = field;
    names_.push_back(expected[i]);
    columns_.push_back(std::move(c));
  }
  fieldCount_ = fields_.size();
}

void SweepStatistics::read(std::string_view bytes) {
  const auto tooLong = [this] {
    throw InputError(source_ + ":" + std::to_string(line_ + 1) +
                     ": a line longer than 1 MiB: not a sweep's CSV");
  };
  for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos;) {
    // Wherever the reads cut the file, as for the line still open below.
    if (partial_.size() + end > kLongestLine) tooLong();
    if (partial_.empty()) {
      add(bytes.substr(0, end));
    } else {
      partial_.append(bytes.substr(0, end));
      add(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
  partial_.append(bytes);
  if (partial_.size() > kLongestLine) tooLong();
}

void SweepStatistics::add(std::string_view line) {
  ++line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A spreadsheet saves its CSV with a byte-order mark and may leave blank
  // lines; the design file's reader takes both, so a sweep's CSV does too.
  if (line_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; })) {
    return;
  }
  split(line);
  if (fieldCount_ == 0) {
    readHeader();
    return;
  }
  if (fields_.size() != fieldCount_) {
    fail("expected " + std::to_string(fieldCount_) + " fields, as the header has, found " +
         std::to_string(fields_.size()));
  }
  const std::string_view outcome = fields_[outcomeField_];
  const std::optional<Outcome> code = outcomeNamed(outcome);
  if (!code) fail("unknown outcome '" + printable(outcome) + "'");
  // Checked whole before any is counted, so that a refused row adds nothing.
  std::vector<std::optional<double>> values(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const std::string_view text = fields_[columns_[c].field];
    const bool isKey = columns_[c].field < outcomeField_;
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
  ++counts_.outcomes[static_cast<std::size_t>(*code)];
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (!values[c]) continue;
    const double v = *values[c];
    Column& col = columns_[c];
    col.plain.add(v);
    const double scaled = std::ldexp(v, -kScale);
    const double scaledDelta = scaled - col.scaledMean;
    col.scaledMean += scaledDelta / static_cast<double>(col.plain.count);
    col.scaledM2 += scaledDelta * (scaled - col.scaledMean);
    col.min = col.plain.count == 1 ? v : std::min(col.min, v);
    col.max = col.plain.count == 1 ? v : std::max(col.max, v);
    col.quantiles.add(v);
  }
}

SweepSummary SweepStatistics::summary() const {
  if (!partial_.empty()) {
    throw InputError(source_ + ":" + std::to_string(line_ + 1) +
                     ": cut short: its last line has no line end");
  }
  if (fieldCount_ == 0) throw InputError(source_ + ": empty: not a sweep's CSV");
  SweepSummary s = counts_;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const Column& col = columns_[c];
    ColumnSummary out;
    out.name = names_[c];
    out.count = col.plain.count;
    const bool any = col.plain.count > 0;
    out.mean = any ? col.plain.mean : kNaN;
    out.sd = col.plain.sd();
    out.min = any ? col.min : kNaN;
    out.max = any ? col.max : kNaN;
    out.p5 = col.quantiles.at(0.05, col.min, col.max);
    out.p50 = col.quantiles.at(0.5, col.min, col.max);
    out.p95 = col.quantiles.at(0.95, col.min, col.max);
    if (any && !std::isfinite(out.mean)) {
      // Rounding may carry the scaled mean a unit past its bounds.
      out.mean = std::clamp(std::ldexp(col.scaledMean, kScale), col.min, col.max);
    }
    if (col.plain.count > 1 && !std::isfinite(out.sd)) {
      out.sd = std::ldexp(std::sqrt(col.scaledM2 / static_cast<double>(col.plain.count - 1)), kScale);
      if (!std::isfinite(out.sd)) {
        out.sd = kNaN;
        out.missing = "sd: its value passes the range of a double";
      }
    }
    if (!col.quantiles.exact()) s.exactPercentiles = false;
    s.columns.push_back(std::move(out));
  }
  return s;
}

}  // namespace vtol::study
