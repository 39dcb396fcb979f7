#pragma once

#include <cstdint>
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

// A name or an argument for a message, with each byte of what would not show
// as itself as a \xHH escape, so that the message stays one line that reads
// as written: control characters (C0, DEL, and C1 as U+0080 to U+009F),
// bytes that are not well-formed UTF-8, the bidirectional marks, embeddings,
// overrides and isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069), the line and paragraph separators and the byte order mark.
// Other UTF-8 text is kept as it is.
std::string printable(std::string_view text);

// A number as written on the command line: the whole text must be one
// decimal number with at most one sign. Nothing when it is not, also when
// its value lies beyond a double's range (see rangeProblem).
std::optional<double> parseNumber(std::string_view text);

// For a decimal number whose value a double cannot hold, "overflows a
// double" or "underflows a double" (a nonzero value that would read as 0);
// nothing for any other text. Digits may be separated by '_', as in TOML.
std::optional<std::string> rangeProblem(std::string_view text);

// A whole number in digits alone, as a COUNT or a shard's K/N is written:
// nothing when the text is not one, tooLarge when it does not fit in 64 bits.
struct WholeNumber {
  std::uint64_t value = 0;
  bool tooLarge = false;
};
std::optional<WholeNumber> parseWholeNumber(std::string_view text);

// Why parseNumber refused the text, quoted for a message: "'1e-400'
// underflows a double", "'abc' is not a number".
std::string notANumber(std::string_view text);

}  // namespace vtol::study
