#pragma once

// Reading an aircraft from a TOML file and from settings of keys, and
// writing the built-in aircraft as a file.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One of a table's two arrays given whole, as --set 'schedule.speeds=[...]'
// or a list of Python's gives it.
struct TableSetting {
  TableArray array;
  std::vector<double> values;
};

// What is wrong with a table of these two arrays, naming the array and, where
// the fault is one element's, the element ("schedule.speeds[2] = 10: ...");
// nothing for a sound table. The file and the settings share the messages.
struct TableFault {
  TablePart part;                      // the array at fault
  std::optional<std::size_t> element;  // its element at fault, if one is
  std::string message;
};
std::optional<TableFault> tableFault(TableKind kind, const std::vector<double>& speeds,
                                     const std::vector<double>& values);

// "schedule.speeds has 65 values: a table has 2 to 64 knots".
std::string tableCountMessage(const TableArray& name, std::size_t count);

// The table of two sound arrays.
Aircraft::Table makeTable(const std::vector<double>& speeds, const std::vector<double>& values);

// Settings applied to an aircraft in the order given. A table's two arrays
// are given together: the table takes its place once the second of them is
// given, and replaces the aircraft's own. A key that a table replaces is
// refused when the settings also give that table, naming both, and when the
// aircraft has the table; a knot key is refused unless the aircraft has that
// knot by then; a table is refused after a knot key of its own, whose value
// it would overwrite. Each apply throws InputError about the argument; finish
// throws one about the settings as a whole.
class AircraftSettings {
 public:
  explicit AircraftSettings(const Aircraft& base) : aircraft_(base) {}
  void apply(const Setting& setting);
  void apply(const TableSetting& setting);
  // The aircraft; throws when an array was given without its partner.
  Aircraft finish() const;

 private:
  Aircraft aircraft_;
  // Per TableKind: the arrays given and not yet paired, and whether the
  // settings gave the table, and a key that it replaces.
  std::optional<std::vector<double>> pending_[2][2];
  bool tableGiven_[2] = {false, false};
  const Key* replacedGiven_[2] = {nullptr, nullptr};
  // Per TableKind: the first knot key given, which a table given after it
  // would overwrite.
  const Key* knotGiven_[2] = {nullptr, nullptr};
};

// Gives the key its value, when the key may take it and applies to the
// aircraft (keyProblem). Throws InputError about the argument.
void applySetting(const Setting& setting, Aircraft& aircraft);

// Throws InputError naming the first of the keys that does not apply to
// the aircraft (keyProblem): the check of every way of varying keys on a
// base aircraft.
void checkKeysApply(const std::vector<const Key*>& keys, const Aircraft& aircraft);

// The aircraft as a TOML file with every key, its unit and its meaning, and
// its tables as their arrays in place of the keys they replace; without a
// table, the form of one in a comment. It reads back to the same aircraft.
std::string aircraftToml(const Aircraft& aircraft);

}  // namespace vtol::study
