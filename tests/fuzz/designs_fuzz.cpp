// libFuzzer target for the design-file reader.
//
// The first byte chooses how many designs a block asks for, and where a
// shard starts; the rest is a design file. Whatever it holds, checking it and
// reading it agree: both fail with the same InputError of one line, or both
// give the same designs, every value valid for its key, and the designs
// written back as a file with the shortest numbers read back as the same
// doubles. A shard's rows are the same rows of the whole file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "designs/design_file.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace {

using namespace vtol::study;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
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

struct Read {
  std::vector<const Key*> keys;
  std::vector<double> values;  // row by row
  std::optional<std::string> error;
};

Read readAll(const std::string& text, std::size_t block, std::uint64_t skip) {
  Read r;
  try {
    DesignFileReader reader(text, "fuzz.csv");
    r.keys = reader.keys();
    reader.skip(skip);
    std::vector<double> values(block * r.keys.size());
    while (const std::size_t got = reader.next(block, values.data())) {
      r.values.insert(r.values.end(), values.begin(),
                      values.begin() + static_cast<std::ptrdiff_t>(got * r.keys.size()));
    }
  } catch (const InputError& e) {
    checkMessage(e);
    r.error = e.what();
  }
  return r;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = 1 + (data[0] & 0x0f);
  const std::uint64_t shardStart = data[0] >> 4;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::optional<std::uint64_t> checked;
  std::optional<std::string> checkError;
  try {
    DesignFileReader reader(text, "fuzz.csv");
    checked = reader.check();
  } catch (const InputError& e) {
    checkMessage(e);
    checkError = e.what();
  }

  const Read whole = readAll(text, block, 0);
  if (whole.error != checkError) {
    fail("the check and the read disagree: " + checkError.value_or("no error") + " / " +
         whole.error.value_or("no error"));
  }
  if (whole.error) return 0;
  const std::size_t width = whole.keys.size();
  if (width == 0) fail("a header without keys");
  if (whole.values.size() != *checked * width) fail("the check counted other designs");
  for (std::size_t c = 0; c < width; ++c) {
    for (std::size_t b = 0; b < c; ++b) {
      if (whole.keys[b] == whole.keys[c]) fail("a key twice: " + whole.keys[c]->fullName());
    }
  }
  for (std::size_t i = 0; i < whole.values.size(); ++i) {
    if (const auto problem = problemWith(*whole.keys[i % width], whole.values[i])) {
      fail("an invalid value was read: " + whole.keys[i % width]->fullName() + " " + *problem);
    }
  }

  std::string back;
  for (std::size_t c = 0; c < width; ++c) back += (c ? "," : "") + whole.keys[c]->fullName();
  back += '\n';
  for (std::size_t i = 0; i < whole.values.size(); ++i) {
    back += shortest(whole.values[i]);
    back += (i + 1) % width == 0 ? '\n' : ',';
  }
  const Read again = readAll(back, 64, 0);
  if (again.error) fail("the designs written back do not read: " + *again.error + "\n" + back);
  if (again.keys != whole.keys || !sameBits(again.values, whole.values)) {
    fail("the designs written back read as other designs:\n" + back);
  }

  const Read shard = readAll(text, block, shardStart);
  const std::size_t skipped =
      static_cast<std::size_t>(std::min<std::uint64_t>(shardStart, *checked)) * width;
  if (shard.error || !sameBits(shard.values, std::vector<double>(whole.values.begin() +
                                                                     static_cast<std::ptrdiff_t>(skipped),
                                                                 whole.values.end()))) {
    fail("a shard's rows are not the whole file's");
  }
  return 0;
}
