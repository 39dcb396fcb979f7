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
       "run it with vtol-study sweep --designs)"},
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
    SweepStatistics stats("f.csv");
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
}

}  // namespace
