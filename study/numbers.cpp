#include "study/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vtol::study {

std::string shortest(double value) {
  if (!std::isfinite(value)) return {};
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string shown(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return shortest(value);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0
// when its first byte begins none: a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF or a cut sequence.
std::size_t sequenceLength(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    codePoint = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xbf)) return 0;
    codePoint = (codePoint << 6) | (b & 0x3f);
  }
  return length;
}

// Characters that a terminal acts on or that reorder or hide the text around
// them: the C1 controls, the bidirectional marks, embeddings, overrides and
// isolates, the line and paragraph separators, and the byte order mark.
bool unprintable(char32_t c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

void escape(std::string& out, unsigned char u) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[u >> 4];
  out += hex[u & 0xf];
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto u = static_cast<unsigned char>(text.front());
    if (u < 0x80) {
      if (u < 0x20 || u == 0x7f) {
        escape(out, u);
      } else {
        out += text.front();
      }
      text.remove_prefix(1);
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = sequenceLength(text, codePoint);
    if (length == 0) {
      escape(out, u);
      text.remove_prefix(1);
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (unprintable(codePoint)) {
        escape(out, static_cast<unsigned char>(text[i]));
      } else {
        out += text[i];
      }
    }
    text.remove_prefix(length);
  }
  return out;
}

std::optional<double> parseNumber(std::string_view text) {
  // from_chars takes a minus but no plus, so a plus is removed first, and
  // then no second sign may follow.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const char* const end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

std::optional<std::string> rangeProblem(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // The decimal order of the first nonzero digit, to tell a number too large
  // from one too small; only its sign matters, as a double holds every order
  // from -323 to 308 and the texts here lie beyond one end.
  long long order = 0;
  bool nonzero = false;
  bool point = false;
  bool digits = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') continue;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    digits = true;
    if (!nonzero && c != '0') {
      nonzero = true;
      if (point) --order;
    } else if (!nonzero && point) {
      --order;
    } else if (nonzero && !point) {
      ++order;
    }
  }
  if (!digits || !nonzero) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    std::string_view exponent = text.substr(i + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
      negative = exponent.front() == '-';
      exponent.remove_prefix(1);
    }
    if (exponent.empty()) return std::nullopt;
    long long e = 0;
    for (const char c : exponent) {
      if (c == '_') continue;
      if (c < '0' || c > '9') return std::nullopt;
      // Beyond a billion the exact exponent no longer matters.
      if (e < 1'000'000'000) e = e * 10 + (c - '0');
    }
    order += negative ? -e : e;
  }
  std::string plain;
  for (const char c : text) {
    if (c != '_') plain += c;
  }
  double value = 0.0;
  const char* const end = plain.data() + plain.size();
  const std::from_chars_result r = std::from_chars(plain.data(), end, value);
  if (r.ec != std::errc::result_out_of_range || r.ptr != end) return std::nullopt;
  return std::string(order >= 0 ? "overflows a double" : "underflows a double");
}

std::string notANumber(std::string_view text) {
  const std::optional<std::string> range = rangeProblem(text);
  return "'" + printable(text) + "' " + (range ? *range : "is not a number");
}

std::optional<WholeNumber> parseWholeNumber(std::string_view text) {
  std::uint64_t v = 0;
  const char* const end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ptr != end) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) return WholeNumber{0, true};
  if (r.ec != std::errc()) return std::nullopt;
  return WholeNumber{v, false};
}

}  // namespace vtol::study
