// What the messages of bad input show: echoed text made printable, the key
// suggested for an unknown one, and where in a file a value lies.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "model/aircraft.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace {

using vtol::study::InputError;

struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

// Whatever a terminal would act on, or would show as something else, is
// shown byte by byte as \xHH; any other UTF-8 text stays as written.
TEST(Printable, EscapesWhatWouldNotShowAsItself) {
  const std::vector<PrintableCase> cases = {
      {"plain ASCII", "airframe.mass", "airframe.mass"},
      {"C0 controls and DEL", std::string("a\nb\tc\x1b[2Jd\x7f", 11), "a\\x0ab\\x09c\\x1b[2Jd\\x7f"},
      {"a NUL byte", std::string("a\0b", 3), "a\\x00b"},
      {"accented letters and CJK", "masse_\xc3\xa9\xe8\xb3\xaa\xe9\x87\x8f", "masse_\xc3\xa9\xe8\xb3\xaa\xe9\x87\x8f"},
      {"a character outside the BMP", "\xf0\x9f\x9a\x81", "\xf0\x9f\x9a\x81"},
      {"CSI as a C1 control, U+009B", "a\xc2\x9b" "2Jb", "a\\xc2\\x9b2Jb"},
      {"the first and last C1 controls", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"U+00A0 is printable", "\xc2\xa0", "\xc2\xa0"},
      {"a raw CSI byte", "a\x9b" "2J", "a\\x9b2J"},
      {"a stray continuation byte", "\x80x", "\\x80x"},
      {"a lead byte without its continuation", "\xc3x", "\\xc3x"},
      {"a sequence cut at the end", "ab\xe2\x80", "ab\\xe2\\x80"},
      {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
      {"invalid bytes", "\xfe\xff", "\\xfe\\xff"},
      {"right-to-left override, U+202E", "ab\xe2\x80\xae" "cd", "ab\\xe2\\x80\\xaecd"},
      {"the other bidirectional controls",
       "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
       "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac"
       "\\xe2\\x80\\xad\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},
      {"neighbours of the bidirectional controls stay",
       "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"the byte order mark", "\xef\xbb\xbf" "airframe.mass", "\\xef\\xbb\\xbfairframe.mass"},
      {"U+FFFD itself is printable", "\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const PrintableCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vtol::study::printable(c.text), c.shown);
  }
}

struct SuggestionCase {
  const char* name;
  std::string message;
};

// A table's name is answered with the table's keys, a near miss with the
// key meant, and a name near no key with no suggestion at all.
TEST(UnknownKey, SuggestsTheKeysOfATableOrTheNearestKeyOrNothing) {
  const std::vector<SuggestionCase> cases = {
      {"air", "unknown key 'air': air is a table; did you mean 'air.density' or 'air.gravity'?"},
      {"rotors",
       "unknown key 'rotors': rotors is a table; did you mean 'rotors.count', 'rotors.diameter' or "
       "'rotors.power_factor'?"},
      {"run",
       "unknown key 'run': run is a table; did you mean 'run.step', 'run.max_steps' or "
       "'run.max_speed'?"},
      {"forward_thrust",
       "unknown key 'forward_thrust': forward_thrust is a table; did you mean "
       "'forward_thrust.horizontal', 'forward_thrust.c0', 'forward_thrust.c1', "
       "'forward_thrust.c2', 'forward_thrust.diameter' or 'forward_thrust.figure_of_merit'?"},
      {"n_rotors", "unknown key 'n_rotors'"},
      {"rotor_count", "unknown key 'rotor_count'; did you mean 'rotors.count'?"},
      {"rotors_n", "unknown key 'rotors_n'"},
      {"weight", "unknown key 'weight'"},
      {"", "unknown key ''"},
      {"airframe.mas", "unknown key 'airframe.mas'; did you mean 'airframe.mass'?"},
      {"mass", "unknown key 'mass'; did you mean 'airframe.mass'?"},
      {"rotors.cuont", "unknown key 'rotors.cuont'; did you mean 'rotors.count'?"},
      {"rotor.count", "unknown key 'rotor.count'; did you mean 'rotors.count'?"},
      {"wingarea", "unknown key 'wingarea'; did you mean 'airframe.wing_area'?"},
      {"run.max_stepss", "unknown key 'run.max_stepss'; did you mean 'run.max_steps'?"},
      // Keys are lower case: a name in other case is the key it spells, not
      // whichever key is as many edits away ('forward_thrust.c0').
      {"Schedule.A0", "unknown key 'Schedule.A0'; did you mean 'schedule.a0'?"},
      {"AIRFRAME.MASS", "unknown key 'AIRFRAME.MASS'; did you mean 'airframe.mass'?"},
      {"Lift.C1", "unknown key 'Lift.C1'; did you mean 'lift.c1'?"},
  };
  for (const SuggestionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vtol::study::unknownKeyMessage(c.name), c.message);
  }
}

std::optional<std::string> fileRefusal(const std::string& text) {
  try {
    vtol::study::parseAircraft(text, "a.toml", vtol::builtIn);
  } catch (const InputError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> settingRefusal(const std::string& setting) {
  vtol::Aircraft a = vtol::builtIn;
  try {
    vtol::study::applySetting(setting, a);
  } catch (const InputError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// An integer key takes a whole value however it is written, and refuses a
// fraction with the same words, in a file and after --set.
TEST(IntegerKeys, TakeAWholeValueInAnyFormOnEveryPath) {
  for (const char* written : {"6", "6.0", "6e0", "+6.0", "0.6e1"}) {
    SCOPED_TRACE(written);
    const vtol::Aircraft fromFile = vtol::study::parseAircraft(
        std::string("[rotors]\ncount = ") + written + "\n[run]\nmax_steps = " + written + "\n",
        "a.toml", vtol::builtIn);
    EXPECT_EQ(fromFile.rotors.count, 6);
    EXPECT_EQ(fromFile.run.maxSteps, 6);
    vtol::Aircraft fromSet = vtol::builtIn;
    vtol::study::applySetting(std::string("rotors.count=") + written, fromSet);
    vtol::study::applySetting(std::string("run.max_steps=") + written, fromSet);
    EXPECT_EQ(fromSet.rotors.count, 6);
    EXPECT_EQ(fromSet.run.maxSteps, 6);
  }
  EXPECT_EQ(fileRefusal("[rotors]\ncount = 4.5\n"), "a.toml:2:9: rotors.count = 4.5: must be an integer");
  EXPECT_EQ(fileRefusal("[run]\nmax_steps = 1e12\n"),
            "a.toml:2:13: run.max_steps = 1e+12: must be an integer from 1 to 10000000");
  EXPECT_EQ(fileRefusal("[rotors]\ncount = 0.0\n"),
            "a.toml:2:9: rotors.count = 0: must be an integer from 1 to 2147483647");
  EXPECT_EQ(settingRefusal("rotors.count=4.5"), "--set rotors.count=4.5: rotors.count must be an integer");
}

struct OverflowCase {
  const char* name;
  std::string text;
  std::string message;
};

// toml++ refuses a float too large for a double itself, pointing past its
// end; the message points at the value's first character, as it does for
// one too small.
TEST(AircraftFileMessages, PointAtTheStartOfAValueTooLarge) {
  const std::vector<OverflowCase> cases = {
      {"plain", "[airframe]\nmass = 1e309\n", "a.toml:2:8: '1e309' overflows a double"},
      {"no spaces", "[airframe]\nmass=1e309\n", "a.toml:2:6: '1e309' overflows a double"},
      {"a sign and a comment", "[airframe]\nmass =   -1e309 # heavy\n",
       "a.toml:2:10: '1e309' overflows a double"},
      {"underscores and a fraction", "[airframe]\nmass = 1_0.5e30_9\n",
       "a.toml:2:8: '10.5e309' overflows a double"},
      {"in an inline table", "airframe = { wing_area = 1.0, mass = 1e309 }\n",
       "a.toml:1:38: '1e309' overflows a double"},
      {"after wide characters", "[airframe]\n\"\xc3\xa9\" = { mass = 1e309 }\n",
       "a.toml:2:16: '1e309' overflows a double"},
      {"too small, for comparison", "[airframe]\nmass = 1e-400\n",
       "a.toml:2:8: airframe.mass = 1e-400: underflows a double"},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileRefusal(c.text), c.message);
  }
}

}  // namespace
