// The constructors of the values that the front ends give designs/ and
// study/: each refuses in words that name keys and values alone, and says
// whether its message is about one argument or about an input as a whole,
// so that each front end puts its own name of the input before it.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "designs/batch.h"
#include "designs/distribution.h"
#include "designs/grid.h"
#include "designs/sample.h"
#include "designs/shard.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"

namespace {

using namespace vtol::study;
using About = InputError::About;
using Advice = InputError::Advice;

// Looks a key up by name for every test below. An unknown name throws here, so a mistyped key ends
// the test instead of passing a null pointer on. The result refers to the object findKey points
// at, not a copy, which is why a test can compare its address with the key a Range holds.
const Key& key(const char* name) {
  const Key* k = findKey(name);
  if (k == nullptr) throw std::logic_error(std::string("no key ") + name);
  return *k;
}

// One row of a refusal table. advice defaults to none and is still compared, so a row that leaves
// it out asserts that the error carries no advice.
struct Refusal {
  const char* what;  // the case, for the failure's message
  std::function<void()> make;
  std::string message;
  About about;
  Advice advice = Advice::none;
};

// Runs each row's make and compares the whole message, not a part of it, so a change of wording in
// a constructor breaks its row. A mismatch or a call that returns is recorded and the loop goes on
// to the next row. An exception that is not an InputError is not caught here and leaves the
// remaining rows unrun.
void expectRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.what << ": taken";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
      EXPECT_EQ(e.about, c.about) << c.what;
      EXPECT_EQ(e.advice, c.advice) << c.what;
    }
  }
}

const double kInf = std::numeric_limits<double>::infinity();

// The integer key is refused even with the integer ends 2 and 8, since the objection is to the key
// and not to its values. An end the key may not take is about the input, with the key and value in
// the message; the other refusals are about the argument. In the last row both ends are finite,
// but their distance of 2e308 is beyond the largest double, about 1.8e308.
TEST(Values, ARangeIsRefusedByItsKeyAndValues) {
  expectRefusals({
      {"integer key", [] { makeRange(key("rotors.count"), 2, 8); },
       "rotors.count takes integers only, and a sample varies a key over a continuous range",
       About::argument},
      {"integer key with a distribution",
       [] { makeRange(key("rotors.count"), makeDistribution(key("airframe.mass"), "normal", {25, 1})); },
       "rotors.count takes integers only, and a sample varies a key over a continuous range",
       About::argument},
      {"end the key may not take", [] { makeRange(key("airframe.mass"), -5, 30); },
       "airframe.mass = -5: must be greater than 0", About::input},
      {"infinite end", [] { makeRange(key("lift.c1"), 0, kInf); },
       "lift.c1 = inf: is not a finite number", About::input},
      {"from equals to", [] { makeRange(key("airframe.mass"), 20, 20); }, "FROM equals TO",
       About::argument, Advice::oneValue},
      {"too wide", [] { makeRange(key("lift.c1"), -1e308, 1e308); },
       "the range is wider than a double holds", About::argument},
  });
}

TEST(Values, ARangeHoldsItsKeyAndEnds) {
  // A range may run downwards: from 2 to -0.001 is taken, and the ends stay in the order given
  // instead of being sorted.
  const Range down = makeRange(key("lift.c1"), 2, -1e-3);
  EXPECT_EQ(down.key, &key("lift.c1"));
  EXPECT_EQ(down.from, 2);
  EXPECT_EQ(down.to, -1e-3);
  EXPECT_FALSE(down.distribution);
  // The capital in "Normal" is deliberate: the kind is accepted in either spelling. With a
  // distribution, the range has no ends of its own and takes the distribution's least and greatest
  // values. The middle of a normal is its mean, so 0.5 must give exactly 25.
  const Range normal = makeRange(key("airframe.mass"), makeDistribution(key("airframe.mass"), "Normal", {25, 1}));
  ASSERT_TRUE(normal.distribution);
  EXPECT_EQ(normal.from, normal.distribution->least());
  EXPECT_EQ(normal.to, normal.distribution->greatest());
  EXPECT_EQ(normal.value(0.5), 25);
}

// Each row breaks one rule while its other parameters are in order. The triangular 20, 35, 30 has
// its mode above HIGH, and the normal 25, 1, 30, 20 has its truncation ends reversed. In the last
// row -1, 2, 3 is a well-formed triangle, so only the key's own limit can refuse it.
TEST(Values, ADistributionIsRefusedByItsKindAndParameters) {
  const Key& mass = key("airframe.mass");
  expectRefusals({
      {"unknown kind", [&] { makeDistribution(mass, "Weibull", {1, 2}); },
       "unknown distribution 'Weibull': expected normal, lognormal, triangular or uniform",
       About::argument},
      {"count", [&] { makeDistribution(mass, "normal", {25}); },
       "expected normal:MEAN:SD or normal:MEAN:SD:LOW:HIGH, found 1 number", About::argument},
      {"count of a triangular", [&] { makeDistribution(mass, "triangular", {20, 25}); },
       "expected triangular:LOW:MODE:HIGH, found 2 numbers", About::argument},
      {"not finite", [&] { makeDistribution(mass, "normal", {25, kInf}); }, "'inf' is not finite",
       About::argument},
      {"SD", [&] { makeDistribution(mass, "normal", {25, 0}); }, "SD must be greater than 0",
       About::argument},
      {"mode", [&] { makeDistribution(mass, "triangular", {20, 35, 30}); },
       "MODE must lie in [LOW, HIGH]", About::argument},
      {"truncation's ends", [&] { makeDistribution(mass, "normal", {25, 1, 30, 20}); },
       "LOW must be below HIGH", About::argument},
      {"lognormal's mean", [&] { makeDistribution(key("lift.c0"), "lognormal", {-1, 1}); },
       "a lognormal's MEAN must be greater than 0", About::argument},
      {"an end the key may not take", [&] { makeDistribution(mass, "triangular", {-1, 2, 3}); },
       "LOW -1: airframe.mass must be greater than 0", About::argument},
  });
}

TEST(Values, AnAxisIsRefusedByItsCountAndEnds) {
  const Key& mass = key("airframe.mass");
  expectRefusals({
      {"no values", [&] { makeAxis(mass, std::vector<double>{}); }, "no values given", About::argument},
      {"count 0", [&] { makeAxis(mass, 20, 30, 0); }, "COUNT must be at least 1", About::argument},
      {"one value of two ends", [&] { makeAxis(mass, 20, 30, 1); },
       "one value cannot run from FROM to a different TO", About::argument},
  });
  // A count of 1 is fine when both ends agree; the row above refuses it only because 20 and 30
  // differ.
  EXPECT_EQ(makeAxis(mass, 25, 25, 1).size(), 1u);
  // Listed values need not be in order.
  EXPECT_EQ(makeAxis(mass, {20, 30, 25}).size(), 3u);
}

// Three steps from 2 to 6 give 2, 4, 6, while three from 2 to 7 give 2, 4.5, 7. The row with both
// axes still expects the repeated key to be named, so that fault comes before the fractional
// value, which the next row tests alone.
TEST(Values, AGridIsRefusedAsAWhole) {
  const Key& mass = key("airframe.mass");
  const Key& count = key("rotors.count");
  expectRefusals({
      {"twice", [&] { makeGrid({makeAxis(mass, 20, 30, 3), makeAxis(mass, {25})}); },
       "airframe.mass is varied twice", About::input},
      {"a value the key may not take", [&] { makeGrid({makeAxis(mass, {25, -5})}); },
       "airframe.mass = -5: must be greater than 0", About::input},
      {"integer steps", [&] { makeGrid({makeAxis(count, 2, 6, 3), makeAxis(count, 2, 7, 3)}); },
       "rotors.count is varied twice", About::input},
      {"integer steps of one axis", [&] { makeGrid({makeAxis(count, 2, 7, 3)}); },
       "rotors.count: 3 values from 2 to 7 are not all integers", About::input},
      {"too many designs",
       [&] {
         // The product is 2^32 times 2^32, or 2^64, one more than a 64-bit count can hold.
         makeGrid({makeAxis(mass, 1, 2, std::uint64_t{1} << 32), makeAxis(key("rotors.diameter"), 0.3, 0.7, std::uint64_t{1} << 32)});
       },
       "the grid has more than 18446744073709551615 designs", About::input},
  });
}

// The one check of a key varied twice, which the grid, the sample, the
// search and the analysis share: the first key an earlier one repeats.
TEST(Values, AKeyVariedTwiceIsTheFirstRepeat) {
  const Key* m = &key("airframe.mass");
  const Key* d = &key("rotors.diameter");
  const Key* c = &key("rotors.count");
  // The repeat that completes first is the one named: in m, d, d, m the second d comes before the
  // second m, and in d, m, c, m, d the second m comes before the second d. No repeat gives an
  // empty optional.
  const struct {
    std::vector<const Key*> keys;
    std::optional<std::string> said;
  } cases[] = {
      {{}, std::nullopt},
      {{m}, std::nullopt},
      {{m, d, c}, std::nullopt},
      {{m, m}, "airframe.mass is varied twice"},
      {{m, d, c, d}, "rotors.diameter is varied twice"},
      {{m, d, d, m}, "rotors.diameter is varied twice"},
      {{d, m, c, m, d}, "airframe.mass is varied twice"},
  };
  for (const auto& t : cases) EXPECT_EQ(variedTwice(t.keys), t.said) << t.keys.size();
}

// Along the axes, the first fault is named: a key repeated before the product
// passes 64 bits, or the product before a later repeat.
TEST(Values, AGridNamesItsFirstFault) {
  const Key& mass = key("airframe.mass");
  const Key& diameter = key("rotors.diameter");
  // Two axes of this size overflow the count together, but one alone does not. So the position of
  // the second one decides whether the product or the repeated mass is met first.
  const std::uint64_t half = std::uint64_t{1} << 32;
  expectRefusals({
      {"twice, then too many",
       [&] {
         makeGrid({makeAxis(mass, 1, 2, half), makeAxis(mass, 1, 2, 2),
                   makeAxis(diameter, 0.3, 0.7, half)});
       },
       "airframe.mass is varied twice", About::input},
      {"too many, then twice",
       [&] {
         makeGrid({makeAxis(mass, 1, 2, half), makeAxis(diameter, 0.3, 0.7, half),
                   makeAxis(mass, 1, 2, 2)});
       },
       "the grid has more than 18446744073709551615 designs", About::input},
  });
}

// The SampleSize values are built in braces, without makeSampleSize, so the limit on lhs is shown
// to be checked by makeSample itself.
TEST(Values, ASampleIsRefusedByItsSizeSeedAndRanges) {
  const Range mass = makeRange(key("airframe.mass"), 15, 35);
  const Range diameter = makeRange(key("rotors.diameter"), 0.3, 0.7);
  expectRefusals({
      {"N 0", [] { makeSampleSize(Method::lhs, 0); }, "N must be at least 1", About::argument},
      {"seed of sobol", [] { sampleSeed({Method::sobol, 8}, 3); },
       "sobol's points are fixed and take no seed; a seed is for lhs and random", About::argument},
      {"no key", [] { makeSample({Method::sobol, 8}, 0, {}); }, "a sample needs a key", About::input,
       Advice::nameAKey},
      {"twice", [&] { makeSample({Method::random, 8}, 0, {mass, diameter, makeRange(key("airframe.mass"), 20, 30)}); },
       "airframe.mass is varied twice", About::input},
      {"lhs too large", [&] { makeSample({Method::lhs, (std::uint64_t{1} << 32) + 1}, 0, {mass}); },
       "at most 4294967296 designs, as lhs keeps a stratum per design and key", About::argument},
  });
  // Without a seed sobol gets 0, though giving it one is refused above.
  EXPECT_EQ(sampleSeed({Method::sobol, 8}, std::nullopt), 0u);
  EXPECT_EQ(sampleSeed({Method::lhs, 8}, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(makeSampleSize(Method::random, UINT64_MAX).count, UINT64_MAX);
  EXPECT_EQ(makeSample({Method::random, 8}, 3, {mass, diameter}).ranges.size(), 2u);
  // The lhs limit is inclusive: 2^32 designs are taken, and one more is refused above.
  EXPECT_EQ(makeSample({Method::lhs, std::uint64_t{1} << 32}, 0, {mass}).count, std::uint64_t{1} << 32);
}

// The pairs lie just below and just above the range 1 to N, then try N = 0, for which no K is
// valid.
TEST(Values, AShardIsOneOfN) {
  for (const auto& [k, n] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {4, 3}, {1, 0}, {0, 0}}) {
    // The copies k = k and n = n are needed because a lambda cannot capture a structured binding
    // by name before C++20.
    expectRefusals({{"shard", [k = k, n = n] { makeShardChoice(k, n); }, "K must be from 1 to N",
                     About::argument}});
  }
  // The largest K and N are taken, so the check must not compute N + 1, which would wrap to 0.
  const ShardChoice last = makeShardChoice(UINT64_MAX, UINT64_MAX);
  EXPECT_EQ(last.k, UINT64_MAX);
  EXPECT_EQ(last.n, UINT64_MAX);
}

// The settings act on a copy of the built-in aircraft, which keeps the original as the reference
// for the comparison.
TEST(Values, ASettingIsRefusedByItsKeyAndValueAndLeavesTheAircraft) {
  vtol::Aircraft a = vtol::builtIn;
  expectRefusals({
      {"negative mass", [&] { applySetting({&key("airframe.mass"), -1}, a); },
       "airframe.mass must be greater than 0", About::argument},
      {"fractional count", [&] { applySetting({&key("rotors.count"), 2.5}, a); },
       "rotors.count must be an integer", About::argument},
  });
  // This must come before the valid setting below, which changes the same key.
  EXPECT_EQ(key("airframe.mass").get(a), key("airframe.mass").get(vtol::builtIn));
  applySetting({&key("airframe.mass"), 30}, a);
  EXPECT_EQ(key("airframe.mass").get(a), 30);
}

}  // namespace
