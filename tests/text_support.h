#pragma once

// Reading what a test wrote or a program printed, and naming where two texts
// part, for the tests that compare whole outputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vtol::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A double's bits, so that a number read back is held to the one expected
// bit for bit, and a failure shows them apart where == would hide -0 and NaN.
inline std::uint64_t bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where two texts first part, by line, for a readable failure.
inline std::string firstDifference(const std::string& got, const std::string& want) {
  const std::vector<std::string> g = splitLines(got), w = splitLines(want);
  for (std::size_t i = 0; i < std::max(g.size(), w.size()); ++i) {
    const std::string gl = i < g.size() ? g[i] : "<end>";
    const std::string wl = i < w.size() ? w[i] : "<end>";
    if (gl != wl) {
      return "line " + std::to_string(i + 1) + ":\n  got:  " + gl + "\n  want: " + wl;
    }
  }
  return got.size() == want.size() ? "no difference" : "they differ in the last line's end";
}

inline void expectSameText(const std::string& actual, const std::string& expected) {
  if (actual != expected) ADD_FAILURE() << "first difference at " << firstDifference(actual, expected);
}

}  // namespace vtol::test
