#include "model/trace.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace vtol::trace {

char* fixed6(char* first, char* last, double value) {
  const std::to_chars_result r = std::to_chars(first, last, value, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

namespace {

// A field of a line: the words before it, then its value.
struct Field {
  std::string_view text;
  double value;
};

// Builds one line in a buffer and hands it to stdio whole.
void writeLine(std::initializer_list<Field> fields, std::string_view end) {
  // Room for five of the longest "%f" of a double (sign, 309 digits, point,
  // six decimals) and the words between them, so no line is cut short.
  char line[5 * 317 + 64];
  char* const last = line + sizeof line;
  char* out = line;
  for (const Field& f : fields) {
    if (f.text.size() > static_cast<std::size_t>(last - out)) break;
    out = std::copy(f.text.begin(), f.text.end(), out);
    char* const next = fixed6(out, last, f.value);
    if (next == nullptr) break;
    out = next;
  }
  if (end.size() <= static_cast<std::size_t>(last - out)) {
    out = std::copy(end.begin(), end.end(), out);
  }
  std::fwrite(line, 1, static_cast<std::size_t>(out - line), stdout);
}

}  // namespace

void angles(double alphaDeg, double Cx, double Cz) {
  writeLine({{"alpha ", alphaDeg}, {" Cx ", Cx}, {" Cz ", Cz}}, "\n");
}

void forces(double vel, double thrust, double drag, double lift) {
  writeLine({{"vel ", vel}, {" thrust ", thrust}, {" drag ", drag}, {" lift ", lift}}, " \n");
}

void step(double t, double a, double v, double x, double w) {
  writeLine({{"t ", t}, {" a ", a}, {" v ", v}, {" x ", x}, {" w ", w}}, "\n");
}

void summary(double alphaDeg, double v, double x, double w) {
  writeLine({{"alpha ", alphaDeg}, {" v ", v}, {" x ", x}, {" w ", w}}, "\n");
}

}  // namespace vtol::trace
