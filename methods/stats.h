#pragma once

// Statistics of a sweep's CSV, read a line at a time: for each column the
// count of values, mean, standard deviation, minimum, percentiles and
// maximum, and the count of each outcome.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "study/simulate.h"

namespace vtol::study {

// Welford's running mean and sum of squared deviations from it, in the order
// the values come: a sweep's column in stats, a design's conditions in the
// robust search, so that the two agree bit for bit.
struct Moments {
  std::uint64_t count = 0;
  double mean = 0, m2 = 0;

  void add(double v) {
    ++count;
    const double delta = v - mean;
    mean += delta / static_cast<double>(count);
    m2 += delta * (v - mean);
  }

  // The standard deviation, divided by count - 1; NaN below two values.
  double sd() const;
};

// Percentiles of a stream of values. The first kExact values are kept, and
// their percentiles are exact; past them, every value goes into buckets of
// the leading 10 bits of its significand (a bucket's width is at most 2^-10
// of its least value), so that memory grows with the span of the values'
// magnitudes, never with their count (at most 1,024 buckets per power of 2
// spanned, 16 bytes each and a map node's overhead). A bucket stands for its
// midpoint, so that an order statistic is within 2^-11 (0.05 %) of its true
// value, relative to it.
class Quantiles {
 public:
  static constexpr std::size_t kExact = std::size_t{1} << 16;

  // integers: every value is a whole number, and then so is each order
  // statistic: past kExact values, the one whole number of a bucket at most
  // 1 wide (exact, below 2,048 in magnitude), or the midpoint of a wider one
  // (its width a power of two from 2 up, its ends whole and even).
  explicit Quantiles(bool integers = false) : integers_(integers) {}

  void add(double v);

  // The p-th quantile, p in [0, 1], linear between the order statistics
  // around rank p (n - 1), as NumPy's and pandas's default; NaN when there is
  // no value. Past kExact values, each order statistic is its bucket's
  // midpoint, held inside [least, greatest].
  double at(double p, double least, double greatest) const;

  bool exact() const { return buckets_.empty(); }

 private:
  double orderStatistic(std::uint64_t rank) const;

  bool integers_;
  std::uint64_t count_ = 0;
  mutable std::vector<double> values_;  // sorted in at() while exact
  mutable bool sorted_ = true;
  std::map<std::int64_t, std::uint64_t> buckets_;
};

// One column's statistics: NaN where there is no value (the standard
// deviation, divided by n - 1, needs two).
struct ColumnSummary {
  std::string name;  // as vtol-study sweep heads it: "airframe.mass", "transition_time(s)"
  std::uint64_t count = 0;
  double mean = 0, sd = 0, min = 0, p5 = 0, p50 = 0, p95 = 0, max = 0;
  // Why the standard deviation is NaN though the column has the two values
  // it needs: the SD itself passes the largest double (values of both signs
  // near it). The mean always fits, as it lies between the least and the
  // greatest value. Empty otherwise.
  std::string missing;
};

struct SweepSummary {
  std::uint64_t designs = 0;
  std::array<std::uint64_t, std::size(kOutcomes)> outcomes{};  // by kOutcomes' index
  std::vector<ColumnSummary> columns;  // the keys, steps, then the result columns
  bool exactPercentiles = true;
};

// A sweep's CSV, fed in order, as bytes cut anywhere (read) or as lines
// (add). The header must be a sweep's: known keys, each once, then outcome,
// steps and every result column, in the order vtol-study sweep writes them;
// each row must have a field for each, a known outcome, and numbers (empty
// for a result without a value). What pandas's to_csv writes of the Python
// module's frames is a sweep's CSV too: the result columns may be named
// without their units ("time" for "time(s)"), a first column with an empty
// name is an index and is passed over, and any field may be quoted. A
// leading byte-order mark and blank lines are passed over. Mean and
// standard deviation are Welford's, in row order.
class SweepStatistics {
 public:
  // The longest line taken: a sweep's row is far shorter, and a file without
  // line ends (a binary one) would otherwise be held whole.
  static constexpr std::size_t kLongestLine = std::size_t{1} << 20;

  // designsHint, when given, ends the refusal of a file of designs without
  // results: how the front end that reads it runs such a file.
  explicit SweepStatistics(std::string source, std::string designsHint = "");

  // The next bytes of the file, which may end inside a line: its start is
  // kept for the next call. Throws InputError "source:line: problem".
  void read(std::string_view bytes);

  // The next line, without its line end. Throws InputError "source:line:
  // problem".
  void add(std::string_view line);

  // At the end of the file. Throws InputError when no header was read (an
  // empty file), and when the bytes read end inside a line: a file cut
  // short.
  SweepSummary summary() const;

  // The lines fed so far.
  std::uint64_t lines() const { return line_; }

 private:
  struct Column {
    explicit Column(bool integers) : integer(integers), quantiles(integers) {}
    bool integer;  // a key that takes integers, or steps
    std::size_t field = 0;  // its field in a row
    Moments plain;
    // The same sums over the values times 2^-kScale: exact scaling, whose
    // differences and squares stay finite for any finite values. Used where
    // the plain sums overflow, so that every other column keeps its bytes.
    double scaledMean = 0, scaledM2 = 0;
    double min = 0, max = 0;
    Quantiles quantiles;
  };
  [[noreturn]] void fail(const std::string& problem) const;
  void readHeader();  // from fields_

  // The fields of a line, each without the quotes around it; fail()s on a
  // quote that does not close, or that closes before the field's end.
  void split(std::string_view line);

  std::string source_;
  std::string designsHint_;
  std::uint64_t line_ = 0;
  std::string partial_;  // the start of a line that read() has not seen end
  std::vector<std::string_view> fields_;  // split()'s, into the line it split
  std::vector<std::string> names_;  // every numeric column's, as vtol-study sweep writes it
  std::size_t outcomeField_ = 0;
  std::size_t fieldCount_ = 0;  // the header's; 0 until it is read
  std::vector<Column> columns_;
  SweepSummary counts_;
};

}  // namespace vtol::study
