// The command line's reader of arguments: text in, the value or the
// message out. Each message is the one vtol-study prints after
// "vtol-study: ", flag and text first, whichever layer refused the value.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/keys.h"

namespace {

using namespace vtol::study;

// The message of the InputError that f throws, or nothing when it returns.
std::optional<std::string> refusal(const std::function<void()>& f) {
  // Only an InputError becomes a message. Any other exception leaves this function, so GoogleTest
  // reports it as a failure instead of comparing it as a refusal.
  try {
    f();
  } catch (const InputError& e) {
    // The text is copied into a string because what() points into the exception, which is gone
    // once the handler ends.
    return std::string(e.what());
  }
  // An empty optional means f accepted its input, which stays distinct from a refusal with an
  // empty message.
  return std::nullopt;
}

struct Refused {
  const char* text;
  const char* message;
};

// Parse is a template parameter so that a caller can pass a lambda taking just the text, even
// where the function under test needs more, as applySetting does. What the lambda computes is
// discarded.
template <typename Parse>
void expectRefused(Parse parse, const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    // The expected message is wrapped in an optional, so text that is wrongly accepted gives
    // nullopt and fails the comparison. EXPECT lets the remaining cases run, and the streamed text
    // tells which one failed.
    EXPECT_EQ(refusal([&] { parse(c.text); }), std::optional<std::string>(c.message)) << c.text;
  }
}

TEST(Arguments, ReadsARangeOrADistribution) {
  // Here from and to are the ends in the order the text gives them, so 2:-1e-3 must stay
  // descending and not be sorted.
  struct Read {
    const char* text;
    const char* key;
    double from, to;
    bool distributed;  // a distribution's ends are its least and greatest values
  };
  // The UNIFORM case expects distributed to be false: a uniform distribution is read as the plain
  // range 20 to 30, and its name is matched in capitals too.
  for (const Read& c : std::vector<Read>{
           {"airframe.mass=15:35", "airframe.mass", 15, 35, false},
           {"lift.c1=2:-1e-3", "lift.c1", 2, -1e-3, false},
           {"airframe.mass=UNIFORM:20:30", "airframe.mass", 20, 30, false},
       }) {
    const Range r = parseRange(c.text);
    EXPECT_EQ(r.key, findKey(c.key)) << c.text;
    // The comparison is exact, with no tolerance: the text must be read to the same double as the
    // literal in the table.
    EXPECT_EQ(r.from, c.from) << c.text;
    EXPECT_EQ(r.to, c.to) << c.text;
    EXPECT_EQ(r.distribution.has_value(), c.distributed) << c.text;
  }
  const Range triangular = parseRange("airframe.mass=triangular:20:22:30");
  // ASSERT ends the test here if there is no distribution, because the next lines dereference the
  // optional. The same holds for the normal case below.
  ASSERT_TRUE(triangular.distribution);
  EXPECT_EQ(triangular.distribution->shape, Shape::triangular);
  // For a named shape, from is not copied from a field of the text but must equal the
  // distribution's own least value.
  EXPECT_EQ(triangular.from, triangular.distribution->least());
  const Range normal = parseRange("airframe.mass=Normal:25:1");
  ASSERT_TRUE(normal.distribution);
  EXPECT_EQ(normal.distribution->shape, Shape::normal);
  // For normal, a holds the first number, 25, and b the second, 1, which the refusals below call
  // SD.
  EXPECT_EQ(normal.distribution->a, 25);
  EXPECT_EQ(normal.distribution->b, 1);
}

TEST(Arguments, RefusesARangeWithTheFlagAndTheText) {
  // The cases also fix the order of the checks: normal:x:1 on rotors.count is refused for its
  // integer key before x is found not to be a number. A value that breaks the key's own rule is
  // worded with key and value after a bare "--vary:", not with the whole argument. In -1e308:1e308
  // both ends are finite, but their difference, 2e308, is beyond the largest double, about
  // 1.8e308.
  expectRefused([](const char* t) { parseRange(t); }, {
      {"airframe.mass", "--vary airframe.mass: expected KEY=FROM:TO"},
      {"airframe.mass=15", "--vary airframe.mass=15: expected KEY=FROM:TO"},
      {"airframe.mass=15:35:41",
       "--vary airframe.mass=15:35:41: expected KEY=FROM:TO: a sampled range takes no COUNT"},
      {"airframe.mas=15:35",
       "--vary airframe.mas=15:35: unknown key 'airframe.mas'; did you mean 'airframe.mass'?"},
      {"rotors.count=2:8",
       "--vary rotors.count=2:8: rotors.count takes integers only, and a sample varies a key "
       "over a continuous range"},
      {"rotors.count=normal:x:1",
       "--vary rotors.count=normal:x:1: rotors.count takes integers only, and a sample varies a "
       "key over a continuous range"},
      {"airframe.mass=20:20", "--vary airframe.mass=20:20: FROM equals TO: give one value with --set instead"},
      {"airframe.mass=x:20", "--vary airframe.mass=x:20: 'x' is not a number"},
      {"airframe.mass=15:", "--vary airframe.mass=15:: '' is not a number"},
      {"airframe.mass=-5:30", "--vary: airframe.mass = -5: must be greater than 0"},
      {"airframe.mass=30:0", "--vary: airframe.mass = 0: must be greater than 0"},
      {"lift.c1=-1e308:1e308", "--vary lift.c1=-1e308:1e308: the range is wider than a double holds"},
      {"lift.c1=0:inf", "--vary: lift.c1 = inf: is not a finite number"},
      {"schedule.a0=INF:5", "--vary: schedule.a0 = inf: is not a finite number"},
      {"airframe.mass=normal:25:INF", "--vary airframe.mass=normal:25:INF: 'INF' is not finite"},
      {"airframe.mass=weibull:1:2",
       "--vary airframe.mass=weibull:1:2: unknown distribution 'weibull': expected normal, "
       "lognormal, triangular or uniform"},
      {"airframe.mass=normal:25:0", "--vary airframe.mass=normal:25:0: SD must be greater than 0"},
      {"airframe.mass=triangular:20:25",
       "--vary airframe.mass=triangular:20:25: expected triangular:LOW:MODE:HIGH, found 2 numbers"},
  });
}

TEST(Arguments, RefusesAnOptimizersIntegerBoxInItsOwnWords) {
  // The integer refusal must say "the search" where parseRange says "a sample", while the advice
  // for equal ends is the same in both.
  expectRefused([](const char* t) { parseBox(t); }, {
      {"rotors.count=2:8",
       "--vary rotors.count=2:8: rotors.count takes integers only, and the search varies a key "
       "over a continuous range"},
      {"airframe.mass=20:20", "--vary airframe.mass=20:20: FROM equals TO: give one value with --set instead"},
  });
  // A negative end is accepted here because the limit belongs to the key: airframe.mass must be
  // greater than 0, schedule.a0 need not be.
  EXPECT_EQ(parseBox("schedule.a0=-0.3:0.1").from, -0.3);
}

TEST(Arguments, ReadsAGridsAxis) {
  const Axis range = parseAxis("airframe.mass=20:30:5");
  EXPECT_EQ(range.key, findKey("airframe.mass"));
  EXPECT_EQ(range.size(), 5u);
  // Five values from 20 to 30 leave four gaps of 10 / 4 = 2.5, so index 1, counted from 0, is
  // 22.5.
  EXPECT_EQ(range.value(1), 22.5);
  const Axis listed = parseAxis("rotors.count=2,4,6");
  // The parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces. An axis may list values of the integer key rotors.count, which a range
  // refuses.
  EXPECT_EQ(listed.listed, (std::vector<double>{2, 4, 6}));
  // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold, and must be refused rather
  // than wrap to 0. An empty item, as in 20,,30, is an error and is not skipped.
  expectRefused([](const char* t) { parseAxis(t); }, {
      {"airframe.mass", "--vary airframe.mass: expected KEY=FROM:TO:COUNT or KEY=V1,V2,..."},
      {"airframe.mass=1:2:3:4", "--vary airframe.mass=1:2:3:4: expected FROM:TO:COUNT"},
      {"airframe.mass=1:2:x", "--vary airframe.mass=1:2:x: COUNT 'x' is not an integer"},
      {"airframe.mass=1:2:18446744073709551616",
       "--vary airframe.mass=1:2:18446744073709551616: COUNT '18446744073709551616' is too "
       "large: at most 18446744073709551615"},
      {"airframe.mass=1:2:0", "--vary airframe.mass=1:2:0: COUNT must be at least 1"},
      {"airframe.mass=1:2:1", "--vary airframe.mass=1:2:1: one value cannot run from FROM to a different TO"},
      {"airframe.mass=20,,30", "--vary airframe.mass=20,,30: '' is not a number"},
      {"airframe.mas=20,30",
       "--vary airframe.mas=20,30: unknown key 'airframe.mas'; did you mean 'airframe.mass'?"},
  });
}

TEST(Arguments, TellsASampledRangeFromAnAxis) {
  struct Form {
    const char* text;
    bool range;
    bool uniformWithCount;
  };
  // The form of the text decides, not whether its values are valid: inf:5 counts as a range,
  // although parseRange refuses an infinite end. 15:35:5 and normal:25:1 both have three fields,
  // but the leading name makes the second a range. Uniform with a COUNT answers true to both
  // questions.
  for (const Form& c : std::vector<Form>{
           {"airframe.mass=15:35", true, false},
           {"airframe.mass=normal:25:1", true, false},
           {"airframe.mass=15:35:5", false, false},
           {"airframe.mass=15,35", false, false},
           {"airframe.mass=Uniform:15:35:5", true, true},
           {"airframe.mass=inf:5", true, false},
           {"airframe.mass", false, false},
       }) {
    EXPECT_EQ(isRange(c.text), c.range) << c.text;
    EXPECT_EQ(isUniformWithCount(c.text), c.uniformWithCount) << c.text;
  }
  // An unknown name such as weibull still counts as a distribution, which fits parseRange refusing
  // it as an unknown distribution and not as a bad number.
  for (const char* text : {"normal:25:1", "weibull:1:2", "NORMAL:1:2"}) EXPECT_TRUE(isDistribution(text)) << text;
  // Words that spell a number, such as inf and NaN, are not distribution names, and neither is a
  // name with no numbers after it.
  for (const char* text : {"inf:5", "NaN:5", "Infinity:5", "20:30", "1e3:2e3", "normal", "x:1"}) {
    EXPECT_FALSE(isDistribution(text)) << text;
  }
}

TEST(Arguments, ReadsASampleSizeAndASeed) {
  const SampleSize s = parseSampleSize("sobol:1024");
  EXPECT_EQ(s.method, Method::sobol);
  EXPECT_EQ(s.count, 1024u);
  EXPECT_EQ(parseSampleSize("lhs:1").method, Method::lhs);
  // The largest 64-bit count must be read exactly; a double on the way would round it to 2^64.
  EXPECT_EQ(parseSampleSize("random:18446744073709551615").count, UINT64_MAX);
  EXPECT_EQ(parseSeed("0"), 0u);
  EXPECT_EQ(parseSeed("18446744073709551615"), UINT64_MAX);
  // Method names are matched by case, so Sobol is unknown, unlike the names of distributions.
  // lhs:0 has its own message because 0 is a whole number that is merely too small, whereas -1 and
  // 1e3 are refused for their form.
  expectRefused([](const char* t) { parseSampleSize(t); }, {
      {"sobol", "--sample sobol: expected sobol:N, lhs:N or random:N"},
      {"halton:10", "--sample halton:10: unknown method 'halton': expected sobol, lhs or random"},
      {"Sobol:10", "--sample Sobol:10: unknown method 'Sobol': expected sobol, lhs or random"},
      {"lhs:0", "--sample lhs:0: N must be at least 1"},
      {"lhs:-1", "--sample lhs:-1: N must be a whole number from 1 to 18446744073709551615"},
      {"lhs:1e3", "--sample lhs:1e3: N must be a whole number from 1 to 18446744073709551615"},
      {"random:", "--sample random:: N must be a whole number from 1 to 18446744073709551615"},
      {"random:18446744073709551616",
       "--sample random:18446744073709551616: N must be a whole number from 1 to 18446744073709551615"},
  });
  for (const char* seed : {"-1", "", "1.5", "+3", "18446744073709551616", "0x10"}) {
    // Starting from a std::string makes each + join text, since two char pointers cannot be added.
    // The empty seed therefore expects "--seed : expected ...", and 0 is allowed as a seed though
    // not as a sample size.
    EXPECT_EQ(refusal([&] { parseSeed(seed); }),
              std::string("--seed ") + seed + ": expected a whole number from 0 to 18446744073709551615")
        << seed;
  }
}

TEST(Arguments, ReadsAShard) {
  // The tuple names its types so that K and N are compared as unsigned 64-bit numbers. K counts
  // from 1, and K equal to N is still accepted.
  for (const auto& [text, k, n] : std::vector<std::tuple<const char*, std::uint64_t, std::uint64_t>>{
           {"1/1", 1, 1}, {"3/16", 3, 16}, {"18446744073709551615/18446744073709551615", UINT64_MAX, UINT64_MAX}}) {
    const ShardChoice s = parseShard(text);
    EXPECT_EQ(s.k, k) << text;
    EXPECT_EQ(s.n, n) << text;
  }
  // With N = 0 no K lies from 1 to N, so 1/0 and 0/0 fall under the same rule as 4/3. A number too
  // large for 64 bits gets a message apart from the one for text that is not a number.
  expectRefused([](const char* t) { parseShard(t); }, {
      {"0/3", "--shard 0/3: K must be from 1 to N"},
      {"4/3", "--shard 4/3: K must be from 1 to N"},
      {"1/0", "--shard 1/0: K must be from 1 to N"},
      {"0/0", "--shard 0/0: K must be from 1 to N"},
      {"3", "--shard 3: expected K/N"},
      {"", "--shard : expected K/N"},
      {"a/3", "--shard a/3: expected K/N with whole numbers"},
      {"1/18446744073709551616", "--shard 1/18446744073709551616: K and N must be at most 18446744073709551615"},
  });
}

TEST(Arguments, ReadsASettingAndAppliesItOnlyWhenTheKeyTakesIt) {
  // An integer key is judged by value, not spelling: +6.0 is taken as 6, while 2.5 is refused
  // below.
  const Setting s = parseSetting("rotors.count=+6.0");
  EXPECT_EQ(s.key, findKey("rotors.count"));
  EXPECT_EQ(s.value, 6);
  // The settings go to a copy, so the shared built-in aircraft keeps its values for other tests.
  vtol::Aircraft a = vtol::builtIn;
  applySetting("airframe.mass=2.7e1", a);
  EXPECT_EQ(findKey("airframe.mass")->get(a), 27);
  // The lambda captures the aircraft by reference, so the refused settings are tried on the same
  // object that already holds a mass of 27.
  expectRefused([&a](const char* t) { applySetting(t, a); }, {
      {"airframe.mass", "--set airframe.mass: expected KEY=VALUE"},
      {"airframe.mas=3", "--set airframe.mas=3: unknown key 'airframe.mas'; did you mean 'airframe.mass'?"},
      {"airframe.mass=x", "--set airframe.mass=x: 'x' is not a number"},
      {"airframe.mass=-1", "--set airframe.mass=-1: airframe.mass must be greater than 0"},
      {"rotors.count=2.5", "--set rotors.count=2.5: rotors.count must be an integer"},
  });
  // The mass must still be 27 after the refusals, among them airframe.mass=-1: a setting is
  // checked before it is stored.
  EXPECT_EQ(findKey("airframe.mass")->get(a), 27);
}

// A refusal below the command line is worded with the flag the caller
// names: with the text for one argument, alone for an input as a whole,
// and the advice in the command line's flags.
TEST(Arguments, WordsARefusalFromBelowForItsFlag) {
  using About = InputError::About;
  using Advice = InputError::Advice;
  struct Case {
    InputError error;
    const char* flag;
    const char* text;
    const char* message;
  };
  // An error made without an About passes through unchanged, flag and text unused. Advice has no
  // single place: oneValue and regularFile follow the message, while nameAKey stands between the
  // flag and the message.
  for (const Case& c : std::vector<Case>{
           {InputError("a whole message"), "--vary", "x", "a whole message"},
           {InputError("N must be at least 1", About::argument), "--sample", "lhs:0",
            "--sample lhs:0: N must be at least 1"},
           {InputError("m is varied twice", About::input), "--vary", "", "--vary: m is varied twice"},
           {InputError("FROM equals TO", About::argument, Advice::oneValue), "--vary", "m=1:1",
            "--vary m=1:1: FROM equals TO: give one value with --set instead"},
           {InputError("a sample needs a key", About::input, Advice::nameAKey), "--sample", "",
            "--sample: no --vary KEY=FROM:TO: a sample needs a key"},
           {InputError("a stream (x) cannot be read twice", About::argument, Advice::regularFile),
            "--shard", "1/2", "--shard 1/2: a stream (x) cannot be read twice: give --designs a regular file"},
           {InputError("bad", About::argument), "--vary", "a\nb", "--vary a\\x0ab: bad"},
       }) {
    // In the last case the newline in the text must come out as the four characters \x0a, so the
    // message stays on one line.
    EXPECT_EQ(worded(c.error, c.flag, c.text), c.message);
  }
}

}  // namespace
