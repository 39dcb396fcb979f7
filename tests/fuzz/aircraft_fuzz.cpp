// libFuzzer target for the aircraft file reader and the --set parser.
//
// The input is an aircraft file, then, after each NUL byte, one --set
// argument, the arguments applied together. Whatever it holds, reading it
// either fails with an InputError of one line, or gives an aircraft whose
// every key and table is valid and whose file, as `defaults` would write it,
// reads back as the same doubles and tables.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace {

using vtol::Aircraft;
using namespace vtol::study;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

bool sameTable(const Aircraft::Table& a, const Aircraft::Table& b) {
  if (a.count != b.count) return false;
  const auto n = static_cast<std::size_t>(a.count);
  return std::memcmp(a.speeds, b.speeds, n * sizeof(double)) == 0 &&
         std::memcmp(a.values, b.values, n * sizeof(double)) == 0;
}

// The same aircraft: the same keys that apply to it, each the same double,
// and the same tables. A key that a table replaces has no part in it.
bool same(const Aircraft& a, const Aircraft& b) {
  const std::vector<const Key*> ofA = keysOf(a);
  if (ofA != keysOf(b)) return false;
  for (const Key* k : ofA) {
    const double x = k->get(a), y = k->get(b);
    if (std::memcmp(&x, &y, sizeof x) != 0) return false;
  }
  return sameTable(a.schedule.table, b.schedule.table) &&
         sameTable(a.forwardThrust.table, b.forwardThrust.table);
}

void checkMessage(const InputError& e) {
  const std::string_view m = e.what();
  if (m.empty()) fail("an empty message");
  if (m.find('\n') != std::string_view::npos || m.find('\r') != std::string_view::npos) {
    fail("a message of more than one line: " + std::string(m));
  }
  // Whatever a message echoes is escaped where a terminal would not show it
  // as itself, so the message as a whole needs no escape.
  if (vtol::study::printable(m) != m) fail("a message with raw unprintable text: " + std::string(m));
}

void checkValid(const Aircraft& a, const char* after) {
  for (const Key& k : keys()) {
    if (const auto problem = problemWith(k, k.get(a))) {
      fail(std::string("after ") + after + ", " + k.fullName() + " " + *problem);
    }
  }
  for (const TableKind kind : {TableKind::angle, TableKind::thrust}) {
    const Aircraft::Table& t = tableOf(a, kind);
    if (t.count == 0) continue;
    const auto n = static_cast<std::size_t>(t.count);
    const std::vector<double> speeds(t.speeds, t.speeds + n), values(t.values, t.values + n);
    if (const auto fault = tableFault(kind, speeds, values)) {
      fail(std::string("after ") + after + ", " + fault->message);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  Aircraft a = vtol::builtIn;
  try {
    a = parseAircraft(input.substr(0, nul), "fuzz.toml", vtol::builtIn);
  } catch (const InputError& e) {
    checkMessage(e);
    return 0;
  }
  checkValid(a, "the file");

  // The settings apply together, as the command line's --set arguments do:
  // a table's two arrays make one table.
  std::vector<std::string> settings;
  for (std::size_t at = nul; at != std::string_view::npos && at < input.size();) {
    const std::size_t next = input.find('\0', at + 1);
    settings.emplace_back(input.substr(at + 1, next == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : next - at - 1));
    at = next;
  }
  if (!settings.empty()) {
    const Aircraft before = a;
    try {
      applySettings(settings, a);
      checkValid(a, "the --set arguments");
    } catch (const InputError& e) {
      checkMessage(e);
      if (!same(a, before)) fail("rejected --set arguments changed the aircraft");
    }
  }

  const std::string file = aircraftToml(a);
  Aircraft back{};
  try {
    back = parseAircraft(file, "defaults.toml", vtol::builtIn);
  } catch (const InputError& e) {
    fail(std::string("the written file does not read back: ") + e.what() + "\n" + file);
  }
  if (!same(back, a)) fail("the written file reads back as another aircraft:\n" + file);
  return 0;
}
