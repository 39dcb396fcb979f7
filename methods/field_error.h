#pragma once

// Bad input below the front ends, about one of a method's inputs: it names
// that input as the methods call it ("samples", "vary", "columns"), and each
// front end words the input as it takes it: the command line by its option,
// Python by its argument.

#include <optional>
#include <string>
#include <utility>

#include "study/aircraft_file.h"

namespace vtol::study {

// what() is "INPUT = VALUE: REASON", or "INPUT: REASON" without a value.
struct FieldError : InputError {
  FieldError(std::string input, std::optional<std::string> shownValue, std::string why)
      : InputError(input + (shownValue ? " = " + *shownValue : std::string()) + ": " + why),
        field(std::move(input)),
        value(std::move(shownValue)),
        reason(std::move(why)) {}

  std::string field;                 // the input's name
  std::optional<std::string> value;  // as shown, when the reason is about one value
  std::string reason;
};

}  // namespace vtol::study
