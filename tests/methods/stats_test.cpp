// Statistics of a sweep's CSV, held against a brute-force computation over
// all its values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "methods/stats.h"
#include "study/aircraft_file.h"
#include "study/columns.h"
#include "study/numbers.h"

namespace {

using namespace vtol::study;

std::string header(const std::string& keys) {
  std::string h = keys + "outcome,steps";
  for (const ResultColumn& c : resultColumns()) h += "," + c.header();
  return h;
}

// NumPy's default percentile of the sorted values.
double percentile(const std::vector<double>& v, double p) {
  const double h = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(h);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

struct Brute {
  std::vector<std::vector<double>> columns;  // every value of each column
  std::array<std::uint64_t, std::size(kOutcomes)> outcomes{};
};

// rows designs of two keys, one an integer, with results spread over many
// orders of magnitude, some negative and some missing; every line is fed to
// stats and kept for the brute force.
Brute feed(SweepStatistics& stats, std::size_t rows, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  const auto unit = [&engine] { return static_cast<double>(engine() >> 11) * 0x1p-53; };
  stats.add(header("airframe.mass,rotors.count,"));
  Brute b;
  b.columns.resize(3 + kResultColumns);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t outcome = static_cast<std::size_t>(engine() % std::size(kOutcomes));
    ++b.outcomes[outcome];
    std::vector<std::string> fields;
    const double mass = 20 + 10 * unit();
    const double count = static_cast<double>(2 + engine() % 6);
    const double steps = static_cast<double>(engine() % 1000);
    std::string line = shortest(mass) + "," + std::to_string(static_cast<int>(count)) + "," +
                       std::string(name(kOutcomes[outcome])) + "," +
                       std::to_string(static_cast<int>(steps));
    b.columns[0].push_back(mass);
    b.columns[1].push_back(count);
    b.columns[2].push_back(steps);
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      line += ',';
      if (unit() < 0.1) continue;  // no value
      const double v = (c % 3 == 0 ? -1 : 1) * std::exp(12 * (unit() - 0.5)) * static_cast<double>(c + 1);
      line += shortest(v);
      b.columns[3 + c].push_back(v);
    }
    stats.add(line);
  }
  return b;
}

void expectSummary(const SweepSummary& s, const Brute& b, double percentileError) {
  ASSERT_EQ(s.columns.size(), b.columns.size());
  EXPECT_EQ(s.outcomes, b.outcomes);
  for (std::size_t c = 0; c < b.columns.size(); ++c) {
    const std::vector<double>& v = b.columns[c];
    const ColumnSummary& got = s.columns[c];
    ASSERT_EQ(got.count, v.size()) << got.name;
    double sum = 0;
    for (const double x : v) sum += x;
    const double mean = sum / static_cast<double>(v.size());
    double squares = 0;
    for (const double x : v) squares += (x - mean) * (x - mean);
    const double sd = std::sqrt(squares / static_cast<double>(v.size() - 1));
    const double scale = *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    EXPECT_NEAR(got.mean, mean, 1e-12 * scale) << got.name;
    EXPECT_NEAR(got.sd, sd, 1e-12 * sd) << got.name;
    EXPECT_EQ(got.min, *std::min_element(v.begin(), v.end())) << got.name;
    EXPECT_EQ(got.max, *std::max_element(v.begin(), v.end())) << got.name;
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const std::pair<double, double> percentiles[] = {{0.05, got.p5}, {0.5, got.p50}, {0.95, got.p95}};
    for (const auto& [p, value] : percentiles) {
      const double truth = percentile(sorted, p);
      // Linear between two order statistics, each within the error of its
      // own value.
      const auto lo = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
      const double bound = percentileError *
                           std::max(std::fabs(sorted[lo]), std::fabs(sorted[std::min(lo + 1, v.size() - 1)]));
      EXPECT_NEAR(value, truth, bound) << got.name << " p" << p;
    }
  }
}

TEST(Stats, ExactBelowTheSketchesThreshold) {
  SweepStatistics stats("small.csv");
  const Brute b = feed(stats, 3000, 1);
  const SweepSummary s = stats.summary();
  EXPECT_EQ(s.designs, 3000u);
  EXPECT_TRUE(s.exactPercentiles);
  EXPECT_EQ(s.columns[0].name, "airframe.mass");
  EXPECT_EQ(s.columns[2].name, "steps");
  EXPECT_EQ(s.columns[3].name, "time(s)");
  expectSummary(s, b, 0);
}

TEST(Stats, WithinTheSketchesErrorPastIt) {
  SweepStatistics stats("large.csv");
  const Brute b = feed(stats, Quantiles::kExact + 8000, 2);
  const SweepSummary s = stats.summary();
  EXPECT_FALSE(s.exactPercentiles);
  expectSummary(s, b, 0x1p-11);
}

TEST(Stats, AColumnWithoutValuesOrWithOneHasNoStatistics) {
  SweepStatistics stats("few.csv");
  stats.add(header(""));
  std::string row = "transition,3";
  for (std::size_t c = 0; c < kResultColumns; ++c) row += c == 0 ? ",1.5" : ",";
  stats.add(row);
  const SweepSummary s = stats.summary();
  EXPECT_EQ(s.designs, 1u);
  EXPECT_EQ(s.columns[1].count, 1u);
  EXPECT_EQ(s.columns[1].mean, 1.5);
  EXPECT_EQ(s.columns[1].p95, 1.5);
  EXPECT_TRUE(std::isnan(s.columns[1].sd));
  EXPECT_EQ(s.columns[2].count, 0u);
  EXPECT_TRUE(std::isnan(s.columns[2].mean));
  EXPECT_TRUE(std::isnan(s.columns[2].p50));
}

// What a spreadsheet or a concatenation leaves in a sweep's CSV, as the design
// file's reader takes it: a byte-order mark, blank lines anywhere, CRLF.
TEST(Stats, TakesAByteOrderMarkBlankLinesAndCrlf) {
  std::string results;
  for (std::size_t c = 0; c < kResultColumns; ++c) results += ",2";
  const std::string good = header("airframe.mass,");
  const std::string row = "25,transition,3" + results;
  const std::vector<std::string> cases[] = {
      {"\xEF\xBB\xBF" + good, row, row},
      {"", "  ", good, row, "", row, "\t"},
      {"\xEF\xBB\xBF" + good + "\r", row + "\r", "\r", row + "\r"},
  };
  for (const auto& lines : cases) {
    SweepStatistics stats("f.csv");
    for (const std::string& line : lines) stats.add(line);
    const SweepSummary s = stats.summary();
    EXPECT_EQ(s.designs, 2u);
    EXPECT_EQ(s.columns[0].name, "airframe.mass");
    EXPECT_EQ(s.columns[0].mean, 25.0);
    EXPECT_EQ(s.columns[2].mean, 2.0);
  }
  SweepStatistics blank("b.csv");
  blank.add("");
  blank.add(" ");
  EXPECT_THROW(blank.summary(), InputError);
}

// A sweep written before the propulsor's four energy columns were appended
// ends at acceleration_max: it is read, its columns those it has. A header cut
// one column sooner, or within the four, is still refused.
TEST(Stats, ReadsASweepWrittenBeforeTheEnergyColumns) {
  std::string earlier = "airframe.mass,outcome,steps";
  std::size_t count = 0;
  for (const ResultColumn& c : resultColumns()) {
    if (std::string(c.name) == "propulsor_energy") break;
    earlier += "," + c.header();
    ++count;
  }
  ASSERT_EQ(earlier.substr(earlier.size() - 23), "acceleration_max(m/s^2)");
  std::string row = "25,transition,3";
  for (std::size_t i = 0; i < count; ++i) row += "," + std::to_string(i + 1);
  SweepStatistics stats("f.csv");
  stats.add(earlier);
  stats.add(row);
  const SweepSummary s = stats.summary();
  EXPECT_EQ(s.designs, 1u);
  ASSERT_EQ(s.columns.size(), 2 + count);
  EXPECT_EQ(s.columns.back().name, "acceleration_max(m/s^2)");
  EXPECT_EQ(s.columns.back().mean, static_cast<double>(count));

  const struct {
    std::string header;
    std::string message;
  } cut[] = {
      {earlier.substr(0, earlier.rfind(',')),
       "f.csv:1: not a sweep's CSV: after outcome, expected 'acceleration_max(m/s^2)', found the end"},
      {earlier + ",propulsor_energy(J)",
       "f.csv:1: not a sweep's CSV: after outcome, expected 'transition_propulsor_energy(J)', found "
       "the end"},
  };
  for (const auto& c : cut) {
    SweepStatistics refused("f.csv");
    try {
      refused.add(c.header);
      ADD_FAILURE() << "accepted " << c.header;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Stats, RefusesWhatIsNotASweepsCsvWithItsLine) {
  std::string results;
  for (std::size_t c = 0; c < kResultColumns; ++c) results += ",1";
  const std::string good = header("airframe.mass,");
  const struct {
    std::vector<std::string> lines;
    std::string message;
  } bad[] = {
      {{"airframe.mass,rotors.diameter", "25,0.5"},
       "f.csv:1: not a sweep's CSV: its header has no outcome column (a file of designs alone? "
       "HINT)"},
      {{header("airframe.mas,")},
       "f.csv:1: not a sweep's CSV: header field 1: unknown key 'airframe.mas'; did you mean "
       "'airframe.mass'?"},
      {{header("airframe.mass,airframe.mass,")},
       "f.csv:1: not a sweep's CSV: airframe.mass is in the header twice"},
      {{"airframe.mass,outcome,steps,time(s)"},
       "f.csv:1: not a sweep's CSV: after outcome, expected 'speed(m/s)', found the end"},
      {{"outcome,steps,time(min)"},
       "f.csv:1: not a sweep's CSV: after outcome, expected 'time(s)', found 'time(min)'"},
      {{good + ",extra"}, "f.csv:1: not a sweep's CSV: after outcome, expected the end of the "
                          "header, found 'extra'"},
      // Once read past the end of its names, so an empty field past them is refused too.
      {{good + ","}, "f.csv:1: not a sweep's CSV: after outcome, expected the end of the header, "
                     "found an empty field"},
      {{good + ",,"}, "f.csv:1: not a sweep's CSV: after outcome, expected the end of the header, "
                      "found an empty field"},
      {{"outcome,steps,,speed(m/s)"},
       "f.csv:1: not a sweep's CSV: after outcome, expected 'time(s)', found an empty field"},
      {{good, "25,transition,3" + results, "25,transition,3"},
       "f.csv:3: expected " + std::to_string(3 + kResultColumns) +
           " fields, as the header has, found 3"},
      {{good, "25,landed,3" + results}, "f.csv:2: unknown outcome 'landed'"},
      {{good, ",transition,3" + results}, "f.csv:2: airframe.mass: an empty field"},
      {{good, "25,transition,3.5" + results}, "f.csv:2: steps: '3.5' is not an integer"},
      {{good, "25,transition," + results}, "f.csv:2: steps: an empty field"},
      {{good, "25,transition,3,abc" + results.substr(2)},
       "f.csv:2: time(s): 'abc' is not a number"},
      {{good, "25,transition,3,inf" + results.substr(2)},
       "f.csv:2: time(s): 'inf' is not a number"},
  };
  for (const auto& b : bad) {
    SweepStatistics stats("f.csv", "HINT");
    std::string message = "(accepted)";
    try {
      for (const std::string& line : b.lines) stats.add(line);
    } catch (const InputError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, b.message);
  }
  SweepStatistics empty("e.csv");
  EXPECT_THROW(empty.summary(), InputError);
  // Without a front end's hint the question stands alone.
  SweepStatistics plain("d.csv");
  try {
    plain.add("airframe.mass");
    ADD_FAILURE() << "a header without outcome was taken";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "d.csv:1: not a sweep's CSV: its header has no outcome column (a file "
                           "of designs alone?)");
  }
}

}  // namespace

namespace {

// The 65,536th value is still kept; the next one starts the sketch.
TEST(Quantiles, ExactUpToTheThresholdAndASketchPastIt) {
  for (const std::size_t n : {Quantiles::kExact - 1, Quantiles::kExact, Quantiles::kExact + 1}) {
    Quantiles q;
    for (std::size_t i = 0; i < n; ++i) q.add(static_cast<double>(i) + 0.1);
    EXPECT_EQ(q.exact(), n <= Quantiles::kExact) << n;
  }
}

// Whole numbers in a sketch: below 2,048 a bucket holds one of them, so each
// order statistic is exact; above, it is a whole number within 2^-11.
TEST(Quantiles, OrderStatisticsOfIntegersInASketchAreIntegers) {
  const struct {
    double from;
    std::size_t spread;
    double error;
  } cases[] = {{0, 700, 0}, {-2047, 4095, 0}, {1e6, 5000, 0x1p-11}, {-3e12, 100000, 0x1p-11}};
  for (const auto& c : cases) {
    std::mt19937_64 engine(7);
    Quantiles q(true);
    std::vector<double> all;
    for (std::size_t i = 0; i < Quantiles::kExact + 1000; ++i) {
      const double v = c.from + static_cast<double>(engine() % c.spread);
      q.add(v);
      all.push_back(v);
    }
    ASSERT_FALSE(q.exact());
    std::sort(all.begin(), all.end());
    const std::size_t last = all.size() - 1;
    // Ranks that fall on one order statistic, so that the percentile is it.
    for (const std::size_t rank : {std::size_t{0}, std::size_t{1}, last / 2, last - 7, last}) {
      const double p = static_cast<double>(rank) / static_cast<double>(last);
      const double got = q.at(p, all.front(), all.back());
      EXPECT_EQ(got, std::floor(got)) << c.from << " rank " << rank;
      EXPECT_NEAR(got, all[rank], c.error * std::fabs(all[rank])) << c.from << " rank " << rank;
    }
  }
}

// Values whose differences, or squared deviations, no double holds: the mean
// or the SD has no value, and the summary says why; the percentiles between
// the two ends stay finite.
// Huge values whose plain sums overflow still have their mean and SD where
// those fit a double (the expected values computed in exact rational
// arithmetic); only an SD past the largest double is missing. Before, the
// plain sums' overflow was given as the reason for a mean and an SD that fit.
TEST(Stats, GivesTheMeanAndSdOfHugeValuesWhereTheyFit) {
  const struct {
    std::vector<std::string> values;
    double mean;
    double sd;  // NaN where it passes the range of a double
    std::string missing;
  } cases[] = {
      {{"1e200", "-1e200", "3e200"}, 1e200, 2e200, ""},
      {{"1e308", "-1e308", "1.5e308"}, 5e307, 1.3228756555322952e308, ""},
      {{"1.7e308", "-1.7e308", "1e308"}, 1e308 / 3, 1.7953644012660308e308, ""},
      {{"1.7e308", "-1.7e308"}, 0, std::nan(""), "sd: its value passes the range of a double"},
      {{"1.7e308", "1.7e308", "1.7e308"}, 1.7e308, 0, ""},
      {{"-1.7e308", "-1e-300", "1.7e308"}, -1e-300 / 3, 1.7e308, ""},
      {{"1e150", "2e150"}, 1.5e150, 7.0710678118654757e149, ""},
  };
  for (const auto& c : cases) {
    SweepStatistics stats("huge.csv");
    stats.add(header(""));
    for (const std::string& v : c.values) {
      std::string row = "transition,3," + v;
      for (std::size_t i = 1; i < kResultColumns; ++i) row += ",";
      stats.add(row);
    }
    const SweepSummary s = stats.summary();
    const ColumnSummary& time = s.columns[1];
    EXPECT_EQ(time.missing, c.missing) << c.values[0];
    // As close as a double's rounding of the largest value lets a sum come.
    double largest = 0;
    for (const std::string& v : c.values) largest = std::max(largest, std::abs(std::stod(v)));
    EXPECT_NEAR(time.mean, c.mean, 1e-15 * largest) << c.values[0];
    if (std::isnan(c.sd)) {
      EXPECT_TRUE(std::isnan(time.sd)) << c.values[0];
    } else {
      EXPECT_NEAR(time.sd, c.sd, 1e-15 * c.sd) << c.values[0];
    }
    EXPECT_TRUE(std::isfinite(time.p5) && std::isfinite(time.p50) && std::isfinite(time.p95));
    EXPECT_EQ(s.columns[0].missing, "");  // steps
  }
  SweepStatistics ends("ends.csv");
  ends.add(header(""));
  for (const char* v : {"1.7e308", "-1.7e308"}) {
    std::string row = "transition,3," + std::string(v);
    for (std::size_t i = 1; i < kResultColumns; ++i) row += ",";
    ends.add(row);
  }
  EXPECT_EQ(ends.summary().columns[1].p50, 0.0);
}

std::string plainSweep() {
  std::string text = header("airframe.mass,rotors.count,") + "\n";
  for (int r = 0; r < 5; ++r) {
    std::string row = std::to_string(20 + r) + ".5," + std::to_string(2 + r) + "," +
                      (r == 3 ? "step_limit" : "transition") + "," + std::to_string(200 + r);
    for (std::size_t c = 0; c < kResultColumns; ++c) {
      row += r == 3 && c > 3 ? "," : "," + shortest(static_cast<double>(r * 13 + static_cast<int>(c)) / 8);
    }
    text += row + "\n";
  }
  return text;
}

// Each line's fields changed by f, the header's by header.
std::string rewritten(const std::string& text, std::string (*field)(const std::string&, bool),
                      bool index) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t start = 0; start < text.size(); ++line) {
    const std::size_t end = text.find('\n', start);
    std::string row = index ? (line == 0 ? "" : std::to_string(line - 1)) + "," : "";
    std::size_t from = start;
    for (bool first = true;; first = false) {
      const std::size_t comma = std::min(text.find(',', from), end);
      row += (first ? "" : ",") + field(text.substr(from, comma - from), line == 0);
      if (comma == end) break;
      from = comma + 1;
    }
    out += row + "\n";
    start = end + 1;
  }
  return out;
}

SweepSummary summaryOf(const std::string& text) {
  SweepStatistics stats("f.csv");
  stats.read(text);
  return stats.summary();
}

void expectSameSummary(const SweepSummary& a, const SweepSummary& b, const std::string& what) {
  EXPECT_EQ(a.designs, b.designs) << what;
  EXPECT_EQ(a.outcomes, b.outcomes) << what;
  ASSERT_EQ(a.columns.size(), b.columns.size()) << what;
  for (std::size_t c = 0; c < a.columns.size(); ++c) {
    EXPECT_EQ(a.columns[c].name, b.columns[c].name) << what;
    EXPECT_EQ(a.columns[c].count, b.columns[c].count) << what << " " << a.columns[c].name;
    EXPECT_EQ(a.columns[c].mean, b.columns[c].mean) << what << " " << a.columns[c].name;
    EXPECT_EQ(a.columns[c].p95, b.columns[c].p95) << what << " " << a.columns[c].name;
  }
}

// What pandas's to_csv writes of the Python module's sweep: the result
// columns named without units, the index first under an empty name, every
// field quoted or only the text ones.
TEST(Stats, ReadsWhatPandasWritesOfTheModulesFrames) {
  const std::string plain = plainSweep();
  const SweepSummary expected = summaryOf(plain);
  const auto bare = +[](const std::string& f, bool head) {
    return head && f.find('(') != std::string::npos ? f.substr(0, f.find('(')) : f;
  };
  const auto quoted = +[](const std::string& f, bool) { return "\"" + f + "\""; };
  const auto textQuoted = +[](const std::string& f, bool head) {
    return head || (!f.empty() && std::isalpha(static_cast<unsigned char>(f[0]))) ? "\"" + f + "\""
                                                                                  : f;
  };
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"without units", rewritten(plain, bare, false)},
      {"with an index", rewritten(plain, bare, true)},
      {"quoted", rewritten(plain, quoted, false)},
      {"quoted with an index", rewritten(rewritten(plain, bare, true), quoted, false)},
      {"text quoted", rewritten(plain, textQuoted, true)},
  };
  for (const auto& c : cases) {
    expectSameSummary(summaryOf(c.text), expected, c.name);
  }
}

TEST(Stats, RefusesBrokenQuotesAndAQuotedNumberWithAQuote) {
  const std::string good = header("airframe.mass,");
  std::string results;
  for (std::size_t c = 1; c < kResultColumns; ++c) results += ",1";
  const struct {
    std::string row;
    std::string message;
  } bad[] = {
      {"\"25,transition,3,1" + results, "f.csv:2: field 1: a quote that does not close on its line"},
      {"25,\"transition\"x,3,1" + results, "f.csv:2: field 2: text after the quote that closes it"},
      {"25,transition,3,\"1\"\"5\"" + results, "f.csv:2: time(s): '1\"\"5' is not a number"},
      {"25,\"trans\"\"ition\",3,1" + results, "f.csv:2: unknown outcome 'trans\"\"ition'"},
  };
  for (const auto& b : bad) {
    SweepStatistics stats("f.csv", "HINT");
    std::string message = "(accepted)";
    try {
      stats.add(good);
      stats.add(b.row);
    } catch (const InputError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, b.message);
  }
}

// The bytes of a file cut anywhere give what its lines give; a file that
// ends inside a line is cut short, wherever the cut falls, and a NUL inside
// a number is no end of it.
TEST(Stats, ReadsBytesCutAnywhereAndRefusesAFileCutShort) {
  const std::string plain = plainSweep();
  const SweepSummary whole = summaryOf(plain);
  for (std::size_t cut = 0; cut <= plain.size(); ++cut) {
    SweepStatistics stats("f.csv");
    stats.read(std::string_view(plain).substr(0, cut));
    stats.read(std::string_view(plain).substr(cut));
    expectSameSummary(stats.summary(), whole, "cut at " + std::to_string(cut));
  }
  const std::size_t lines = static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '\n'));
  for (const std::size_t less : {std::size_t{1}, std::size_t{2}, std::size_t{9}}) {
    SweepStatistics stats("f.csv");
    stats.read(plain.substr(0, plain.size() - less));
    std::string message = "(accepted)";
    try {
      stats.summary();
    } catch (const InputError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "f.csv:" + std::to_string(lines) + ": cut short: its last line has no line end")
        << less;
  }
  std::string nul = plain;
  nul.replace(nul.rfind(",0.5,") + 1, 3, std::string("15\0971.93", 9));
  std::string message = "(accepted)";
  try {
    summaryOf(nul);
  } catch (const InputError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find(": '15\\x00971.93' is not a number"), std::string::npos) << message;
}

}  // namespace

namespace {

// A line past 1 MiB is refused whether a read ends inside it or after its
// line end.
TEST(Stats, RefusesALineLongerThanAMebibyteHoweverItIsRead) {
  const std::string longLine = header("") + "\n" + std::string(SweepStatistics::kLongestLine + 1, '1');
  for (const bool ended : {false, true}) {
    SweepStatistics stats("f.csv");
    std::string message = "(accepted)";
    try {
      stats.read(longLine + (ended ? "\n" : ""));
    } catch (const InputError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "f.csv:2: a line longer than 1 MiB: not a sweep's CSV") << ended;
  }
}

}  // namespace
