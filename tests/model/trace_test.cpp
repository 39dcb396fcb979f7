/*
 * Holds the trace's number formatting and its four line printers against what snprintf gives for
 * the same doubles. Single values go through fixed6 and %f and are compared as text, first chosen
 * edge cases and then a seeded random sweep. Whole lines are captured from stdout and compared
 * with their C formats. The tests that change the rounding mode or the locale, which are
 * process-wide or thread-wide state, put it back before they compare.
 */
#include "model/trace.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/locale_needed.h"

namespace {

std::string viaPrintf(double v) {
  // The longest %f text of a double is 317 characters: a sign, 309 digits, the point and six
  // decimals.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

std::string viaFixed6(double v) {
  char buf[400];
  char* const end = vtol::trace::fixed6(buf, buf + sizeof buf, v);
  // The text is built from the returned end because fixed6 need not leave room for a terminating
  // NUL. The placeholder for a null return can't equal a printed number, so a lack of room fails
  // the comparison.
  return end == nullptr ? "<no room>" : std::string(buf, end);
}

std::uint64_t bitsOf(double v) {
  // Copying the bytes keeps what a numeric comparison hides, such as the sign of a zero or which
  // NaN it is.
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

double fromBits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

struct Tricky {
  const char* name;
  double value;
};

class Fixed6 : public ::testing::TestWithParam<Tricky> {};

TEST_P(Fixed6, AgreesWithPrintf) {
  const double v = GetParam().value;
  EXPECT_EQ(viaFixed6(v), viaPrintf(v)) << "bits 0x" << std::hex << bitsOf(v);
}

void PrintTo(const Tricky& t, std::ostream* os) { *os << t.name; }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The two exact ties go to the even last digit: 0.0078125 gives 0.007812 and 0.0234375 gives
// 0.023438. A negative value that rounds to zero keeps its sign, as -0.0000004 gives -0.000000,
// and 999999.9999999 carries through every nine to 1000000.000000.
INSTANTIATE_TEST_SUITE_P(
    Trace, Fixed6,
    ::testing::Values(
        Tricky{"Zero", 0.0}, Tricky{"NegativeZero", -0.0},
        Tricky{"NegativeRoundingToZero", -0.0000004}, Tricky{"NegativeTinyDenormal", -4.9e-324},
        Tricky{"TieToEvenDown", 1.0 / 128.0},          // 0.0078125
        Tricky{"TieToEvenUp", 3.0 / 128.0},            // 0.0234375
        Tricky{"JustBelowHalfUlp", 0.0000025},         // not a tie in binary
        Tricky{"HalfMillionth", 0.0000005}, Tricky{"NegativeHalfMillionth", -0.0000005},
        Tricky{"CarryIntoIntegerPart", 9.9999995}, Tricky{"CarryAcrossAllNines", 999999.9999999},
        Tricky{"TwoToThe53", 9007199254740992.0}, Tricky{"LargeWithFraction", 123456789012.345678},
        Tricky{"OneE22", 1e22}, Tricky{"OneE23", 1e23}, Tricky{"Huge", 1.0e300},
        Tricky{"Max", std::numeric_limits<double>::max()},
        Tricky{"NegativeMax", -std::numeric_limits<double>::max()},
        Tricky{"SmallestNormal", std::numeric_limits<double>::min()},
        Tricky{"Infinity", kInf}, Tricky{"NegativeInfinity", -kInf}, Tricky{"NaN", kNaN},
        Tricky{"NegativeNaN", -kNaN}),
    [](const auto& p) { return std::string(p.param.name); });

// Decimal magnitudes from 1e-9 to 1e22, where the trace's values live, and
// raw bit patterns over the whole range of doubles.
TEST(Fixed6Sweep, AgreesWithPrintfOnRandomValues) {
  // The fixed seed repeats the same sequence on each run, and a failure also reports the bits, so
  // one value can be tried alone.
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-9, 22);
  int mismatches = 0;
  // Stops after five mismatches, so that a broken formatter doesn't flood the log.
  for (int i = 0; i < 100000 && mismatches < 5; ++i) {
    double v = 0.0;
    if (i % 2 == 0) {
      v = mantissa(rng) * std::pow(10.0, exponent(rng));
      // Every second decimal value is negated, as the mantissa is always positive. The raw
      // patterns below carry their own sign bit and can also be NaN or infinite.
      if (i % 4 == 0) v = -v;
    } else {
      v = fromBits(rng());
    }
    const std::string expected = viaPrintf(v);
    const std::string actual = viaFixed6(v);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "bits 0x" << std::hex << bitsOf(v) << ": \"" << actual << "\" != \""
                    << expected << '"';
    }
  }
}

TEST(Fixed6Room, ReportsWhenTheTextDoesNotFit) {
  char buf[8];
  // Nine characters don't fit in eight bytes. The next value fills all eight, so the returned end
  // is the buffer's end and no byte is kept for a NUL.
  EXPECT_EQ(vtol::trace::fixed6(buf, buf + sizeof buf, 10.0), nullptr);  // "10.000000"
  EXPECT_EQ(vtol::trace::fixed6(buf, buf + sizeof buf, 1.0), buf + 8);   // "1.000000"
}

// printf rounds in the current rounding mode (1/128 would print 0.007813
// when rounding upwards); the trace must not.
TEST(Fixed6Environment, IgnoresTheRoundingMode) {
  const double values[] = {1.0 / 128.0, -1.0 / 128.0, 0.0000025, 2.0 / 3.0, 19762.020801};
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    // The texts are collected first and compared only after rounding to nearest is back, because
    // the printf they are compared with follows the current mode. The negative value matters for
    // FE_DOWNWARD, which would take -1/128 to -0.007813.
    std::string seen[5];
    for (int i = 0; i < 5; ++i) seen[i] = viaFixed6(values[i]);
    std::fesetround(FE_TONEAREST);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i], viaPrintf(values[i])) << "mode " << mode;
  }
}

TEST(Fixed6Environment, IgnoresTheLocale) {
  VTOL_NEED_LOCALE("de_DE.UTF-8");
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char printed[32];
  std::snprintf(printed, sizeof printed, "%f", 1.5);
  const std::string formatted = viaFixed6(1.5);
  // Restored before the assertions, since a fatal one returns at once and would leave the decimal
  // comma to later tests.
  std::setlocale(LC_ALL, "C");
  // Proves that the locale was in effect: without the comma here, the check below would pass
  // without testing anything.
  ASSERT_STREQ(printed, "1,500000") << "the locale should use a decimal comma";
  EXPECT_EQ(formatted, "1.500000");
}

// The lines agree with the C formats they stand for, for ordinary values and
// for those that print unusually.
struct LineCase {
  const char* name;
  // In the order of the line's fields; a line with three or four numbers uses the leading ones.
  double v[5];
};

class TraceLines : public ::testing::TestWithParam<LineCase> {
 protected:
  template <typename Print>
  static std::string captured(Print print) {
    ::testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

TEST_P(TraceLines, MatchTheirCFormats) {
  const double* v = GetParam().v;
  // Room for the longest line: five numbers of 317 characters come to 1,585, plus the labels.
  char expected[4096];

  std::snprintf(expected, sizeof expected, "alpha %f Cx %f Cz %f\n", v[0], v[1], v[2]);
  EXPECT_EQ(captured([&] { vtol::trace::angles(v[0], v[1], v[2]); }), expected);

  // The space before the line end belongs to the format and is compared too.
  std::snprintf(expected, sizeof expected, "vel %f thrust %f drag %f lift %f \n", v[0], v[1], v[2],
                v[3]);
  EXPECT_EQ(captured([&] { vtol::trace::forces(v[0], v[1], v[2], v[3]); }), expected);

  std::snprintf(expected, sizeof expected, "t %f a %f v %f x %f w %f\n", v[0], v[1], v[2], v[3],
                v[4]);
  EXPECT_EQ(captured([&] { vtol::trace::step(v[0], v[1], v[2], v[3], v[4]); }), expected);

  std::snprintf(expected, sizeof expected, "alpha %f v %f x %f w %f\n", v[0], v[1], v[2], v[3]);
  EXPECT_EQ(captured([&] { vtol::trace::summary(v[0], v[1], v[2], v[3]); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TraceLines,
    ::testing::Values(
        LineCase{"Typical", {15.95, 0.568501, 19.550108, 191.526682, 19762.020801}},
        LineCase{"Signs", {-4.239888, -0.0, -0.0000004, 0.0, -1e-300}},
        LineCase{"NotFinite", {kNaN, -kInf, kInf, -kNaN, kNaN}},
        LineCase{"LongestNumbers",
                 {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                  -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                  -std::numeric_limits<double>::max()}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
