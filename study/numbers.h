#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vtol::study {

// The shortest text that reads back as the same double ("0.05", "7e-06",
// "25"); "" for a value that is not finite, as a CSV field without a value.
std::string shortest(double value);

// The same, but "inf", "-inf" or "nan" for a value that is not finite: for
// messages.
std::string shown(double value);

// Control characters of a name or an argument as \xHH escapes, so that a
// message about it stays on one line.
std::string printable(std::string_view text);

// A number as written on the command line: the whole text must be one
// decimal number, optionally signed. Nothing when it is not.
std::optional<double> parseNumber(std::string_view text);

}  // namespace vtol::study
