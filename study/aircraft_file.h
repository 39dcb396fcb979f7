#pragma once

// Reading an aircraft from a TOML file and from settings of keys, and
// writing the built-in aircraft as a file.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "model/aircraft.h"
#include "study/keys.h"

namespace vtol::study {

// Bad input: the message names where (file, line and column, or the
// argument) and what is wrong. A value refused below the front ends is named
// by its key and value alone; each front end puts its own name of the input
// before the message, as `about` says, so that the command line names its
// flag and Python its argument. A method that checks several inputs at once
// names the one at fault in `input`, as the method calls it ("samples",
// "vary", "columns"), and the front end words that name as it takes the
// input.
struct InputError : std::runtime_error {
  enum class About {
    whole,     // the message names its input itself
    argument,  // one value as given: the input's name and its text go first
    input,     // what an input holds as a whole: the input's name goes first
  };
  // The refusals whose advice names another input, which a front end words
  // in its own terms after the message.
  enum class Advice {
    none,
    oneValue,     // FROM equals TO: give the key one value instead
    nameAKey,     // no key is varied: vary one
    regularFile,  // a stream cannot be divided: give a regular file
  };
  explicit InputError(const std::string& message, About about_ = About::whole,
                      Advice advice_ = Advice::none)
      : std::runtime_error(message), about(about_), advice(advice_) {}
  // About the method's input named input_: about its one value, as shown,
  // when there is one, else about what it holds as a whole.
  static InputError of(std::string input_, std::optional<std::string> shownValue,
                       const std::string& message) {
    InputError e(message, shownValue ? About::argument : About::input);
    e.input = std::move(input_);
    e.value = std::move(shownValue);
    return e;
  }
  About about;
  Advice advice;
  std::string input;                 // empty: the caller knows the input
  std::optional<std::string> value;  // the value as shown, when input names one
};

// The aircraft of the TOML text: every key it gives replaces that of base.
// source names the text in messages. Throws InputError.
Aircraft parseAircraft(std::string_view toml, const std::string& source, const Aircraft& base);

// An aircraft file is a few kilobytes; anything near this is not one, and
// reading it whole could exhaust memory.
constexpr std::size_t kLargestAircraftFile = std::size_t{1} << 20;

// "cannot read PATH: larger than 1 MiB", for a file past kLargestAircraftFile.
std::string tooLargeMessage(const std::string& shownPath);

// The same for a file. Throws InputError, also when it cannot be read or is
// larger than kLargestAircraftFile.
Aircraft loadAircraft(const std::string& path, const Aircraft& base);

// One key given one value.
struct Setting {
  const Key* key = nullptr;
  double value = 0.0;
};

// Gives the key its value, when the key may take it. Throws InputError about
// the argument.
void applySetting(const Setting& setting, Aircraft& aircraft);

// The aircraft as a TOML file with every key, its unit and its meaning.
std::string aircraftToml(const Aircraft& aircraft);

}  // namespace vtol::study
