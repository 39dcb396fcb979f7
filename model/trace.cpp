#include "model/trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vtol::trace {

char* fixed6(char* first, char* last, double value) {
  const std::to_chars_result r = std::to_chars(first, last, value, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

namespace {

// One line, built in a buffer and handed to stdio whole: one stdio call per
// line instead of one per field.
class Line {
 public:
  // Leaves the buffer uninitialised: zeroing it would cost more than the line.
  Line() : out_(buf_), end_(buf_ + sizeof buf_) {}

  Line& text(std::string_view s) {
    if (s.size() <= static_cast<std::size_t>(end_ - out_)) {
      std::memcpy(out_, s.data(), s.size());
      out_ += s.size();
    }
    return *this;
  }
  Line& number(double value) {
    if (char* const next = fixed6(out_, end_, value)) {
      out_ = next;
    }
    return *this;
  }
  void write() const { std::fwrite(buf_, 1, static_cast<std::size_t>(out_ - buf_), stdout); }

 private:
  // Five of the longest "%f" of a double (sign, 309 digits, point, six
  // decimals) and the words between them: no line is ever cut short.
  char buf_[5 * 317 + 64];
  char* out_;
  char* const end_;
};

}  // namespace

void angles(double alphaDeg, double Cx, double Cz) {
  Line().text("alpha ").number(alphaDeg).text(" Cx ").number(Cx).text(" Cz ").number(Cz).text("\n").write();
}

void forces(double vel, double thrust, double drag, double lift) {
  Line()
      .text("vel ").number(vel)
      .text(" thrust ").number(thrust)
      .text(" drag ").number(drag)
      .text(" lift ").number(lift)
      .text(" \n")
      .write();
}

void step(double t, double a, double v, double x, double w) {
  Line()
      .text("t ").number(t)
      .text(" a ").number(a)
      .text(" v ").number(v)
      .text(" x ").number(x)
      .text(" w ").number(w)
      .text("\n")
      .write();
}

void summary(double alphaDeg, double v, double x, double w) {
  Line()
      .text("alpha ").number(alphaDeg)
      .text(" v ").number(v)
      .text(" x ").number(x)
      .text(" w ").number(w)
      .text("\n")
      .write();
}

}  // namespace vtol::trace
