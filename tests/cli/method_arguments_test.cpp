// The command line's text forms of the methods' inputs: constraints, boxes
// and columns, read into values, and the methods' refusals in the command
// line's words.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "study/aircraft_file.h"
#include "study/columns.h"

namespace {

using namespace vtol::study;

// Checks how the command line's texts become constraints, boxes and columns, and the exact words
// used when one is refused. Most tests walk a table of cases: accepted texts are compared field by
// field with the values they should give, and refused ones go through refusal, which turns the
// InputError thrown into its message. The last test skips the parsers and hands ready-made errors
// to worded. No state is shared but the list of column names that the messages quote.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const InputError& e) {
    return e.what();
  }
  // No expected message reads like this, so a bad input that is accepted fails the comparison and
  // shows why. Exceptions of other types are not caught.
  return "(accepted)";
}

// Messages are compared whole, so adding, renaming or reordering a numeric column means changing
// this text too. optimize_test.cpp spells out the same list in its unknown_objective case.
const std::string kColumns =
    "time, speed, distance, energy, transition_time, transition_speed, transition_distance, "
    "transition_energy, rotors_idle_time, peak_power, alpha_max, alpha_min, acceleration_max, "
    "propulsor_energy, transition_propulsor_energy, total_energy, transition_total_energy";

TEST(Arguments, ReadsAConstraint) {
  // The unit in parentheses is optional, blanks around either side are dropped, and a plus sign
  // and an exponent are read, so +1e3 is 1000. The limit 1.7976931348623157e308 is the largest
  // finite double and still passes.
  const struct {
    std::string text;
    std::string column;
    bool atMost;
    double limit;
  } good[] = {
      {"alpha_max<=15", "alpha_max", true, 15},
      {"alpha_min>=-15", "alpha_min", false, -15},
      {" acceleration_max(m/s^2) >= -2.5 ", "acceleration_max", false, -2.5},
      {"peak_power(W)<=+1e3", "peak_power", true, 1000},
      // The shortest text of the double nearest to 0.1, and the double itself.
      {"transition_time>=0.1", "transition_time", false, 0.1},
      {"energy<=1.7976931348623157e308", "energy", true, 1.7976931348623157e308},
      {"transition_total_energy(J)<=3e4", "transition_total_energy", true, 30000},
  };
  for (const auto& g : good) {
    const Constraint c = parseConstraint(g.text);
    ASSERT_NE(c.column, nullptr) << g.text;
    EXPECT_EQ(c.column->name, g.column) << g.text;
    EXPECT_EQ(c.atMost, g.atMost) << g.text;
    // Compared without a tolerance: the text has to be read to the nearest double.
    EXPECT_EQ(c.limit, g.limit) << g.text;
    EXPECT_EQ(c.text, g.text);
  }
}

TEST(Arguments, RefusesAConstraintNamingIt) {
  // The cases follow the order of the checks: first an operator <= or >=, then a column before it,
  // then a known numeric column, and last the limit. inf and nan are read as numbers but refused
  // as not finite, while 1e999 is reported as an overflow. A wrong unit makes the whole name
  // unknown, and a control byte is quoted as an escape, so the message stays printable.
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {"alpha_max<15", "constraint 'alpha_max<15': expected COLUMN<=VALUE or COLUMN>=VALUE"},
      {"alpha_max=15", "constraint 'alpha_max=15': expected COLUMN<=VALUE or COLUMN>=VALUE"},
      {"alpha_max=<15", "constraint 'alpha_max=<15': expected COLUMN<=VALUE or COLUMN>=VALUE"},
      {"alpha_max", "constraint 'alpha_max': expected COLUMN<=VALUE or COLUMN>=VALUE"},
      {"alpha_max<", "constraint 'alpha_max<': expected COLUMN<=VALUE or COLUMN>=VALUE"},
      {"<=15", "constraint '<=15': no column before <="},
      {"  >=15", "constraint '  >=15': no column before >="},
      {"alpha_max<=", "constraint 'alpha_max<=': the limit '' is not a number"},
      {"alpha_max<=fifteen", "constraint 'alpha_max<=fifteen': the limit 'fifteen' is not a number"},
      {"alpha_max<=1_5", "constraint 'alpha_max<=1_5': the limit '1_5' is not a number"},
      {"alpha_max<=inf", "constraint 'alpha_max<=inf': the limit must be a finite number"},
      {"alpha_max<=nan", "constraint 'alpha_max<=nan': the limit must be a finite number"},
      {"peak_power>=1e999", "constraint 'peak_power>=1e999': the limit '1e999' overflows a double"},
      {"alpha<=15", "constraint 'alpha<=15': unknown column 'alpha'; the columns are " + kColumns},
      // The column is named before the limit, whichever of the two is wrong.
      {"alpha<=x", "constraint 'alpha<=x': unknown column 'alpha'; the columns are " + kColumns},
      {"peak_power(kW)<=2",
       "constraint 'peak_power(kW)<=2': unknown column 'peak_power(kW)'; the columns are " +
           kColumns},
      {"a\x1b<=1", "constraint 'a\\x1b<=1': unknown column 'a\\x1b'; the columns are " + kColumns},
      {"outcome<=1",
       "constraint 'outcome<=1': the column 'outcome' is not a number: a design is feasible only "
       "when it ends in a transition, so that needs no constraint"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(refusal([&] { parseConstraint(b.text); }), b.message) << b.text;
  }
}

TEST(Arguments, ReadsABoxAndRefusesAnIntegerKeyAsTheSearchDoes) {
  const Range r = parseBox("schedule.a0=-0.3:0.1");
  EXPECT_EQ(r.key->fullName(), "schedule.a0");
  EXPECT_EQ(r.from, -0.3);
  EXPECT_EQ(r.to, 0.1);
  EXPECT_FALSE(r.distribution);
  EXPECT_EQ(parseBox("schedule.a0=Uniform:-0.3:0.1").to, 0.1);
  // A distribution is read; the search's check of the problem refuses it.
  EXPECT_TRUE(parseBox("airframe.mass=normal:25:1").distribution);
  // The message opens with the option exactly as the caller passes it, so the same bad box reads
  // "--vary rotors.count=2:6" or "vary rotors.count=2:6".
  const struct {
    std::string argument;
    std::string option;
    std::string message;
  } bad[] = {
      {"rotors.count=2:6", "--vary",
       "--vary rotors.count=2:6: rotors.count takes integers only, and the search varies a key "
       "over a continuous range"},
      {"rotors.count=2:6", "vary",
       "vary rotors.count=2:6: rotors.count takes integers only, and the search varies a key "
       "over a continuous range"},
      {"schedule.a9=0:1", "--vary",
       "--vary schedule.a9=0:1: unknown key 'schedule.a9'; did you mean 'schedule.a0'?"},
      {"schedule.a0", "--vary", "--vary schedule.a0: expected KEY=FROM:TO"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(refusal([&] { parseBox(b.argument, b.option); }), b.message) << b.argument;
  }
}

TEST(Arguments, ReadsColumns) {
  // The columns come back in the order asked for, not in that of kColumns: energy stays ahead of
  // time in the third case.
  const struct {
    std::string text;
    std::vector<std::string> names;
  } good[] = {
      {"peak_power", {"peak_power"}},
      {"transition_time,peak_power(W)", {"transition_time", "peak_power"}},
      {"energy(J),alpha_max(deg),time", {"energy", "alpha_max", "time"}},
      {"total_energy,transition_propulsor_energy(J)", {"total_energy", "transition_propulsor_energy"}},
  };
  for (const auto& g : good) {
    std::vector<std::string> names;
    for (const ResultColumn* c : parseColumns(g.text)) names.emplace_back(c->name);
    EXPECT_EQ(names, g.names) << g.text;
  }
  const std::string known = "; the result columns are " + kColumns;
  // An empty piece between, before or after commas counts as an unknown column '', and so does an
  // empty argument. Repeats are found by column, not by spelling, so peak_power(W) repeats
  // peak_power.
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {"", "--columns : unknown column ''" + known},
      {"peak_power,", "--columns peak_power,: unknown column ''" + known},
      {"peak_power,,energy", "--columns peak_power,,energy: unknown column ''" + known},
      {"transition_time,energi", "--columns transition_time,energi: unknown column 'energi'" + known},
      {"peak_power,peak_power(W)", "--columns peak_power,peak_power(W): peak_power is named twice"},
      {"a\x7f", "--columns a\\x7f: unknown column 'a\\x7f'" + known},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(refusal([&] { parseColumns(b.text); }), b.message) << b.text;
  }
}

// A method names the input at fault itself: the CLI words that name as its
// option, whatever flag and text the catcher passes; any other error keeps
// the catcher's flag.
TEST(Arguments, WordsAMethodsRefusalWithTheOption) {
  // A name given to InputError::of becomes the option and its value follows, as in "--samples
  // 31:"; with nullopt the colon comes straight after the option. The second case passes --vary
  // m=1:2 and still gets --samples 31. An error marked About::whole is printed unchanged, even
  // with a flag and text passed.
  const struct {
    InputError error;
    const char* flag;
    const char* text;
    std::string cli;
  } cases[] = {
      {InputError::of("samples", "31", "N must be at least 32"), "", "",
       "--samples 31: N must be at least 32"},
      {InputError::of("samples", "31", "N must be at least 32"), "--vary", "m=1:2",
       "--samples 31: N must be at least 32"},
      {InputError::of("vary", std::nullopt, "schedule.a0 is varied twice"), "", "",
       "--vary: schedule.a0 is varied twice"},
      {InputError::of("columns", std::nullopt, "no column given"), "--samples", "31",
       "--columns: no column given"},
      {InputError("no objective"), "", "", "no objective"},
      {InputError("replicates 1: expected from 2", InputError::About::whole), "--replicates", "1",
       "replicates 1: expected from 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worded(c.error, c.flag, c.text), c.cli) << c.cli;
  }
}

}  // namespace
