// The design sources of vtol-study sweep: design files (CSV) and samples.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "designs/design_file.h"
#include "designs/grid.h"
#include "designs/sample.h"
#include "designs/shard.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "tests/cpu_time_support.h"

namespace {

using namespace vtol::study;
using vtol::test::cpuSecondsOfThisThread;
namespace fs = std::filesystem;

const Key* key(const char* name) {
  const Key* k = findKey(name);
  if (k == nullptr) ADD_FAILURE() << "no key " << name;
  return k;
}

// The key uniform from `from` to `to`.
Range range(const char* name, double from, double to) { return makeRange(*key(name), from, to); }

// Every design of the reader, read in blocks of block designs.
std::vector<std::vector<double>> readAll(DesignFileReader& reader, std::size_t block = 3) {
  const std::size_t width = reader.keys().size();
  std::vector<double> values(block * width);
  std::vector<std::vector<double>> rows;
  while (const std::size_t got = reader.next(block, values.data())) {
    for (std::size_t r = 0; r < got; ++r) {
      rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(r * width),
                        values.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
    }
  }
  return rows;
}

// The message of the InputError that f throws, or nothing when it returns.
template <class F>
std::optional<std::string> refusal(F f) {
  try {
    f();
  } catch (const InputError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The message of the InputError that reading the whole text gives, or
// nothing.
std::optional<std::string> errorOf(const std::string& text) {
  return refusal([&] {
    DesignFileReader reader(text, "d.csv");
    readAll(reader);
  });
}

// Bit for bit, so that -0.0 and 0.0 differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameRows(const std::vector<std::vector<double>>& got,
                    const std::vector<std::vector<double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), want[r].size()) << "row " << r;
    for (std::size_t c = 0; c < got[r].size(); ++c) {
      EXPECT_TRUE(sameBits(got[r][c], want[r][c]))
          << "row " << r << " column " << c << ": " << got[r][c] << " != " << want[r][c];
    }
  }
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "designs-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path file(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------- design files

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<const char*> keys;
  std::vector<std::vector<double>> rows;
};

TEST(DesignFile, ReadsWhatSpreadsheetsAndProgramsWrite) {
  const std::vector<ReadCase> cases = {
      {"plain", "airframe.mass,rotors.diameter\n20,0.5\n25,0.6\n",
       {"airframe.mass", "rotors.diameter"}, {{20, 0.5}, {25, 0.6}}},
      {"CRLF line ends", "airframe.mass,rotors.diameter\r\n20,0.5\r\n25,0.6\r\n",
       {"airframe.mass", "rotors.diameter"}, {{20, 0.5}, {25, 0.6}}},
      {"no line end after the last row", "airframe.mass,rotors.diameter\r\n20,0.5\r\n25,0.6",
       {"airframe.mass", "rotors.diameter"}, {{20, 0.5}, {25, 0.6}}},
      {"blanks around fields and names", " airframe.mass\t, rotors.diameter \n 20 ,\t0.5\t\n",
       {"airframe.mass", "rotors.diameter"}, {{20, 0.5}}},
      {"blank lines anywhere", "\n  \nairframe.mass\n\n20\n \t\r\n\n21\n\n",
       {"airframe.mass"}, {{20}, {21}}},
      {"a byte order mark before the header", "\xEF\xBB\xBF" "airframe.mass\n20\n",
       {"airframe.mass"}, {{20}}},
      // The mark belongs to the file, not to its first line: the line it
      // leaves blank is skipped as any blank line.
      {"a byte order mark before a blank line", "\xEF\xBB\xBF\nairframe.mass\n20\n",
       {"airframe.mass"}, {{20}}},
      {"a byte order mark before blanks and CRLF", "\xEF\xBB\xBF \t\r\n\r\nairframe.mass\r\n20\r\n",
       {"airframe.mass"}, {{20}}},
      {"a header only", "airframe.mass,rotors.count\n", {"airframe.mass", "rotors.count"}, {}},
      {"a line of the longest length",
       "lift.c1\n1" + std::string(DesignFileReader::maxLine - 1, ' ') + "\n2\n", {"lift.c1"},
       {{1}, {2}}},
      // The line end is no part of the line, CR or not.
      {"a line of the longest length and CRLF",
       "lift.c1\r\n1" + std::string(DesignFileReader::maxLine - 1, ' ') + "\r\n2\r\n", {"lift.c1"},
       {{1}, {2}}},
      {"a last line of the longest length with a CR and no LF",
       "lift.c1\r\n1" + std::string(DesignFileReader::maxLine - 1, ' ') + "\r", {"lift.c1"}, {{1}}},
      {"the header's order, not the keys' order", "run.max_steps,air.density\n700,1.2\n",
       {"run.max_steps", "air.density"}, {{700, 1.2}}},
      // numpy.savetxt(fmt='%.17g') and the shortest form both read back as
      // the same double.
      {"%.17g and shortest numbers",
       "lift.c1,drag.c0\n0.30000000000000004,0.33333333333333331\n"
       "-1.0000000000000001e-300,9.3132257461547852e-10\n2.2250738585072014e-308,1.7976931348623157e+308\n"
       "-0,1e2\n",
       {"lift.c1", "drag.c0"},
       {{0.1 + 0.2, 1.0 / 3.0},
        {-1e-300, std::ldexp(1.0, -30)},
        {std::ldexp(1.0, -1022), 1.7976931348623157e308},
        {-0.0, 100}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    DesignFileReader reader(c.text, "d.csv");
    std::vector<const Key*> keys;
    for (const char* k : c.keys) keys.push_back(key(k));
    EXPECT_EQ(reader.keys(), keys);
    expectSameRows(readAll(reader), c.rows);
  }
}

struct BadCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(DesignFile, RefusesBadInputNamingFileLineAndKey) {
  const std::vector<BadCase> cases = {
      {"empty file", "", "d.csv: no header: the file has no line naming the keys"},
      {"blank lines only", "\n \r\n\t\n", "d.csv: no header: the file has no line naming the keys"},
      {"unknown key", "airframe.mass,rotors.diamter\n",
       "d.csv:1: column 2: unknown key 'rotors.diamter'; did you mean 'rotors.diameter'?"},
      {"unknown key after blank lines", "\n\nmass\n",
       "d.csv:3: column 1: unknown key 'mass'; did you mean 'airframe.mass'?"},
      {"key named twice", "airframe.mass,drag.c0, airframe.mass\n",
       "d.csv:1: column 3: airframe.mass is named twice (also column 1)"},
      {"empty name", "airframe.mass,,drag.c0\n", "d.csv:1: column 2: no key named"},
      {"trailing comma in the header", "airframe.mass,\n", "d.csv:1: column 2: no key named"},
      {"control character in the header", "airframe.mass\x01\n",
       "d.csv:1: column 1: unknown key 'airframe.mass\\x01'; did you mean 'airframe.mass'?"},
      {"too few fields", "airframe.mass,drag.c0,lift.c1\n20,0.1,1\n20,0.1\n",
       "d.csv:3: the row has 2 fields, the header 3 (no value for lift.c1)"},
      {"one field of two", "airframe.mass,drag.c0\n20\n",
       "d.csv:2: the row has 1 field, the header 2 (no value for drag.c0)"},
      {"too many fields", "airframe.mass,drag.c0\n20,0.1,1\n",
       "d.csv:2: the row has 3 fields, the header 2"},
      {"trailing comma in a row", "airframe.mass\n20,\n", "d.csv:2: the row has 2 fields, the header 1"},
      {"not a number", "airframe.mass,drag.c0\n20,0.1\n\n21,abc\n",
       "d.csv:4: drag.c0: 'abc' is not a number"},
      {"empty field", "airframe.mass,drag.c0\n,0.1\n", "d.csv:2: airframe.mass: '' is not a number"},
      {"decimal comma splits the field", "airframe.mass\n20,5\n",
       "d.csv:2: the row has 2 fields, the header 1"},
      {"two points", "lift.c1\n1.2.3\n", "d.csv:2: lift.c1: '1.2.3' is not a number"},
      {"two signs", "lift.c1\n+-1\n", "d.csv:2: lift.c1: '+-1' is not a number"},
      {"underflow", "lift.c1\n1e-400\n", "d.csv:2: lift.c1: '1e-400' underflows a double"},
      {"overflow", "lift.c1\n-1e309\n", "d.csv:2: lift.c1: '-1e309' overflows a double"},
      {"carriage return inside a field", "lift.c1\n1\r2\n", "d.csv:2: lift.c1: '1\\x0d2' is not a number"},
      {"invalid for its key", "airframe.mass\r\n20\r\n-5\r\n",
       "d.csv:3: airframe.mass = -5: must be greater than 0"},
      {"not an integer for an integer key", "rotors.count\n4\n2.5\n",
       "d.csv:3: rotors.count = 2.5: must be an integer"},
      {"not finite", "lift.c1\ninf\n", "d.csv:2: lift.c1 = inf: is not a finite number"},
      {"the first bad field of the row", "airframe.mass,drag.c0\nx,y\n",
       "d.csv:2: airframe.mass: 'x' is not a number"},
      {"a line without end too long",
       "lift.c1\n" + std::string(DesignFileReader::maxLine + 10, '1'),
       "d.csv:2: a line longer than 1048576 bytes"},
      // The bound holds wherever the line starts in the reader's buffer.
      {"a line one byte too long",
       "lift.c1\n1" + std::string(DesignFileReader::maxLine, ' ') + "\n",
       "d.csv:2: a line longer than 1048576 bytes"},
      {"a CRLF line one byte too long",
       "lift.c1\r\n1" + std::string(DesignFileReader::maxLine, ' ') + "\r\n",
       "d.csv:2: a line longer than 1048576 bytes"},
      {"a last line one byte too long without a line end",
       "lift.c1\n" + std::string(DesignFileReader::maxLine + 1, '1'),
       "d.csv:2: a line longer than 1048576 bytes"},
      {"a last line one byte too long, its CR no line end",
       "lift.c1\n" + std::string(DesignFileReader::maxLine, '1') + "\r\r",
       "d.csv:2: a line longer than 1048576 bytes"},
      // A mark anywhere but at the very start is text of the line, and
      // shown escaped.
      {"a byte order mark after a blank line", "\n\xEF\xBB\xBF" "airframe.mass\n20\n",
       "d.csv:2: column 1: unknown key '\\xef\\xbb\\xbf" "airframe.mass'; did you mean 'airframe.mass'?"},
      {"a byte order mark before a row", "airframe.mass\n\xEF\xBB\xBF" "20\n",
       "d.csv:2: airframe.mass: '\\xef\\xbb\\xbf" "20' is not a number"},
      {"a line one byte too long after a long one",
       "lift.c1\n1" + std::string(60000, ' ') + "\n1" + std::string(DesignFileReader::maxLine, ' ') +
           "\n",
       "d.csv:3: a line longer than 1048576 bytes"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.text), c.message);
  }
}

TEST(DesignFile, GivesTheRowsBeforeABadRowThenItsError) {
  DesignFileReader reader("airframe.mass\n20\n21\nbad\n22\n", "d.csv");
  std::vector<double> values(10);
  ASSERT_EQ(reader.next(10, values.data()), 2u);
  EXPECT_EQ(values[0], 20);
  EXPECT_EQ(values[1], 21);
  for (int again = 0; again < 2; ++again) {
    try {
      reader.next(10, values.data());
      ADD_FAILURE() << "no error at the bad row";
    } catch (const InputError& e) {
      EXPECT_STREQ(e.what(), "d.csv:4: airframe.mass: 'bad' is not a number");
    }
  }
}

// A pipe, as standard input is: it cannot be read twice, so the reader
// streams, and the rows before a bad one come out before the error.
TEST(DesignFile, StreamsAPipeUpToItsBadRow) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "airframe.mass,drag.c0\r\n20,0.1\r\n21,0.2\r\n-22,0.3\r\n23,0.3\r\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  {
    DesignFileReader reader("/dev/fd/" + std::to_string(fds[0]));
    EXPECT_FALSE(reader.rereadable());
    std::vector<double> values(2);
    ASSERT_EQ(reader.next(1, values.data()), 1u);
    EXPECT_EQ(values, (std::vector<double>{20, 0.1}));
    ASSERT_EQ(reader.next(1, values.data()), 1u);
    EXPECT_EQ(values, (std::vector<double>{21, 0.2}));
    try {
      reader.next(1, values.data());
      ADD_FAILURE() << "no error at the bad row";
    } catch (const InputError& e) {
      EXPECT_STREQ(e.what(), ("/dev/fd/" + std::to_string(fds[0]) +
                              ":4: airframe.mass = -22: must be greater than 0")
                                 .c_str());
    }
  }
  ::close(fds[0]);
}

// Many more rows than one chunk of reading holds, so that rows straddle the
// chunks; checked to the end, then read from the start and from a shard's
// first design.
TEST(DesignFile, ChecksAFileThenReadsItFromAnyDesign) {
  TempDir dir;
  std::vector<std::vector<double>> rows;
  std::string text = "lift.c1,airframe.mass\r\n";
  char field[64];
  for (int i = 0; i < 20000; ++i) {
    const double a = std::sin(i) * 1e-3, b = 10 + i / 7.0;
    rows.push_back({a, b});
    std::snprintf(field, sizeof field, "%.17g, %.17g\r\n", a, b);
    text += field;
    if (i % 1000 == 0) text += "\r\n";
  }
  ASSERT_GT(text.size(), 4u << 16);
  const fs::path path = dir.file("designs.csv", text);

  DesignFileReader whole(path.string());
  ASSERT_TRUE(whole.rereadable());
  EXPECT_EQ(whole.check(), rows.size());
  expectSameRows(readAll(whole, 7), rows);

  const std::uint64_t first = 12345;
  DesignFileReader shard(path.string());
  EXPECT_EQ(shard.check(), rows.size());
  EXPECT_EQ(shard.skip(first), first);
  expectSameRows(readAll(shard, 100),
                 std::vector<std::vector<double>>(rows.begin() + first, rows.end()));
  EXPECT_EQ(shard.skip(1), 0u);
}

// The whole file is checked before any design runs, so a bad last row
// leaves no output.
TEST(DesignFile, CheckFindsABadLastRowBeforeAnyRowIsRead) {
  TempDir dir;
  std::string text = "airframe.mass\n";
  for (int i = 0; i < 5000; ++i) text += "20\n";
  text += "0\n";
  DesignFileReader reader(dir.file("d.csv", text).string());
  try {
    reader.check();
    ADD_FAILURE() << "the check passed";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find(":5002: airframe.mass = 0: must be greater than 0"),
              std::string::npos)
        << e.what();
  }
}

TEST(DesignFile, NamesAFileItCannotRead) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.csv").string();
  EXPECT_EQ(refusal([&] { DesignFileReader reader(missing); }),
            "cannot read " + missing + ": No such file or directory");
  EXPECT_EQ(refusal([&] { DesignFileReader reader(dir.path().string()); }),
            "cannot read " + dir.path().string() + ": Is a directory");
}

// ---------------------------------------------------------------- shards and grids

// The shards follow each other without a gap or an overlap, differ in size
// by one at most, and end at the last design, also at 2^64 - 1.
TEST(Shard, DividesTheDesignsIntoContiguousBlocks) {
  for (const auto& [size, n] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {10, 3}, {2, 5}, {0, 1}, {UINT64_MAX, 7}, {UINT64_MAX, UINT64_MAX}}) {
    SCOPED_TRACE(std::to_string(size) + " designs in " + std::to_string(n));
    std::uint64_t at = 0;
    for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(n, 10); ++k) {
      const Shard s = shardOf(size, k, n);
      EXPECT_EQ(s.first, at) << "shard " << k;
      EXPECT_GE(s.last - s.first, size / n) << "shard " << k;
      EXPECT_LE(s.last - s.first, size / n + 1) << "shard " << k;
      at = s.last;
    }
    EXPECT_EQ(shardOf(size, n, n).last, size);
  }
}

// A grid shard's designs are the grid's at their place, and it counts as
// many designs as it gives: the engine sizes its blocks and workers by the
// count, and the progress line shows it as the total.
TEST(Grid, AShardCountsAndGivesItsOwnDesigns) {
  const Grid grid = makeGrid({makeAxis(*key("airframe.mass"), 20, 30, 5),
                              makeAxis(*key("rotors.count"), {2, 4, 6})});
  ASSERT_EQ(grid.size, 15u);
  std::vector<std::vector<double>> all;
  for (std::uint64_t i = 0; i < grid.size; ++i) {
    std::vector<double> v(2);
    grid.values(i, v.data());
    all.push_back(v);
  }
  EXPECT_EQ(all[4], (std::vector<double>{22.5, 4}));
  for (const auto& [k, n] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {1, 4}, {3, 4}, {4, 4}, {15, 15}}) {
    const Shard shard = shardOf(grid.size, k, n);
    SCOPED_TRACE("shard " + std::to_string(k) + "/" + std::to_string(n));
    const Designs d = gridDesigns(grid, shard);
    std::vector<double> values(2 * 4);
    std::vector<std::vector<double>> rows;
    while (const std::size_t got = d.next(4, values.data())) {
      for (std::size_t r = 0; r < got; ++r) rows.push_back({values[2 * r], values[2 * r + 1]});
    }
    EXPECT_EQ(d.count, rows.size());
    expectSameRows(rows, std::vector<std::vector<double>>(all.begin() + static_cast<std::ptrdiff_t>(shard.first),
                                                          all.begin() + static_cast<std::ptrdiff_t>(shard.last)));
  }
}

// ---------------------------------------------------------------- samples

// Where to - from rounds up, from + u (to - from) could pass to.
TEST(Sample, ARangeValueStaysBetweenItsEnds) {
  const Range r{key("lift.c1"), -(1e16 + 2), 1, std::nullopt};
  const double almostOne = 1 - 0x1p-53;
  EXPECT_EQ(r.value(0), -(1e16 + 2));
  EXPECT_LE(r.value(almostOne), 1);
  const Range down{key("lift.c1"), 1, -(1e16 + 2), std::nullopt};
  EXPECT_EQ(down.value(0), 1);
  EXPECT_GE(down.value(almostOne), -(1e16 + 2));
}

std::vector<double> points(Method method, std::size_t d, std::uint64_t count, std::uint64_t seed,
                           std::uint64_t first, std::uint64_t last, std::size_t block) {
  UnitSampler sampler(method, d, count, seed, first, last);
  std::vector<double> all, u(block * d);
  while (const std::size_t got = sampler.next(block, u.data())) {
    all.insert(all.end(), u.begin(), u.begin() + static_cast<std::ptrdiff_t>(got * d));
  }
  return all;
}

// For every dimension, each of the count strata [k/count, (k+1)/count)
// holds exactly one design, decided exactly, without the rounding of u*count.
TEST(Sample, LatinHypercubePutsOneDesignInEachStratum) {
  for (const std::uint64_t count : {1u, 2u, 3u, 10u, 1000u, 4099u}) {
    for (const std::size_t d : {1u, 4u, 23u}) {
      SCOPED_TRACE("N = " + std::to_string(count) + ", d = " + std::to_string(d));
      const std::vector<double> u = points(Method::lhs, d, count, 7, 0, count, 64);
      ASSERT_EQ(u.size(), count * d);
      for (std::size_t j = 0; j < d; ++j) {
        std::vector<int> held(count, 0);
        for (std::uint64_t i = 0; i < count; ++i) {
          const double v = u[i * d + j];
          ASSERT_GE(v, 0);
          ASSERT_LT(v, 1);
          const auto n = static_cast<double>(count);
          auto k = static_cast<std::uint64_t>(std::floor(v * n));
          if (std::fma(v, n, -static_cast<double>(k)) < 0) --k;
          if (std::fma(v, n, -static_cast<double>(k + 1)) >= 0) ++k;
          ASSERT_LT(k, count);
          ++held[k];
        }
        for (std::uint64_t k = 0; k < count; ++k) {
          EXPECT_EQ(held[k], 1) << "dimension " << j << ", stratum " << k;
        }
      }
    }
  }
}

// These values must be the same bytes on every platform and standard
// library: they come from std::mt19937_64's raw output alone.
TEST(Sample, SeedsGiveFixedPoints) {
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> cases = {
      {points(Method::random, 3, 2, 0, 0, 2, 1),
       {0.1597933633704608, 0.9921452096298288, 0.03956902584486566, 0.5974946626946717,
        0.5422849699926044, 0.05715979146532357}},
      {points(Method::random, 3, 2, 1, 0, 2, 1),
       {0.13387664401253263, 0.13640703636619722, 0.4512149038445381, 0.02102422841672702,
        0.35089811378291946, 0.9113580479111768}},
      {points(Method::lhs, 2, 4, 0, 0, 4, 1),
       {0.15788209362748773, 0.8558926324634533, 0.4605651287964465, 0.2265753480109816,
        0.8557870413653863, 0.41388146238986406, 0.7326077747341695, 0.5860963895734841}},
      {points(Method::lhs, 2, 4, 1, 0, 4, 1),
       {0.3676880331225581, 0.7686062600177916, 0.6424617871755242, 0.408807804578434,
        0.7723632984111636, 0.13904472478059499, 0.19741299237662088, 0.5554084184983491}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    expectSameRows({cases[c].first}, {cases[c].second});
  }
}

// A shard, read in blocks of any size, gives the same rows as the whole
// sample gives there.
TEST(Sample, AShardGivesTheWholeSamplesRows) {
  const std::uint64_t count = 101;
  const std::size_t d = 3;
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> shards = {
      {0, 101}, {0, 1}, {37, 64}, {100, 101}, {101, 101}, {50, 101}};
  for (const Method method : {Method::sobol, Method::lhs, Method::random}) {
    const std::vector<double> whole = points(method, d, count, 5, 0, count, 1000);
    ASSERT_EQ(whole.size(), count * d);
    for (const auto& [first, last] : shards) {
      for (const std::size_t block : {1u, 7u, 1000u}) {
        SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)) + ", designs " +
                     std::to_string(first) + " to " + std::to_string(last) + ", blocks of " +
                     std::to_string(block));
        const std::vector<double> part = points(method, d, count, 5, first, last, block);
        expectSameRows({part}, {std::vector<double>(whole.begin() + static_cast<std::ptrdiff_t>(first * d),
                                                    whole.begin() + static_cast<std::ptrdiff_t>(last * d))});
      }
    }
  }
}

// With N = 2^m, each of the N equal slices [k/N, (k+1)/N) of every
// dimension holds exactly one design, and so does each cell of the first two
// dimensions' grids of N cells: the origin belongs to the net, and a sequence
// that left it out would leave one slice empty and another doubled.
TEST(Sample, SobolOfAPowerOfTwoPutsOneDesignInEverySlice) {
  for (const std::size_t d : {1u, 2u, 5u, 23u}) {
    for (unsigned m = 0; m <= 12; ++m) {
      const std::uint64_t count = std::uint64_t{1} << m;
      SCOPED_TRACE("N = " + std::to_string(count) + ", d = " + std::to_string(d));
      const std::vector<double> u = points(Method::sobol, d, count, 0, 0, count, 100);
      ASSERT_EQ(u.size(), count * d);
      for (std::size_t j = 0; j < d; ++j) {
        std::vector<int> held(count, 0);
        // The points are multiples of 2^-m or finer, and u N is exact.
        for (std::uint64_t i = 0; i < count; ++i) {
          ++held[static_cast<std::size_t>(u[i * d + j] * static_cast<double>(count))];
        }
        EXPECT_EQ(std::count(held.begin(), held.end(), 1), static_cast<std::ptrdiff_t>(count))
            << "dimension " << j;
      }
      // The first two dimensions together: every grid of 2^a x 2^b cells,
      // a + b = m, holds one design a cell.
      for (unsigned a = 0; d >= 2 && a <= m; ++a) {
        std::vector<int> held(count, 0);
        const auto across = static_cast<double>(std::uint64_t{1} << a);
        const auto down = static_cast<double>(std::uint64_t{1} << (m - a));
        for (std::uint64_t i = 0; i < count; ++i) {
          const auto x = static_cast<std::size_t>(u[i * d] * across);
          const auto y = static_cast<std::size_t>(u[i * d + 1] * down);
          ++held[x * static_cast<std::size_t>(down) + y];
        }
        EXPECT_EQ(std::count(held.begin(), held.end(), 1), static_cast<std::ptrdiff_t>(count))
            << "cells of 2^" << a << " x 2^" << m - a;
      }
    }
  }
}

// The offset inside a stratum never moves a design out of it, also where
// (k + u) / N rounds down below k / N or up to (k + 1) / N.
TEST(Sample, AStratumsPointStaysInsideIt) {
  const double almostOne = 1 - 0x1p-53;
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> strata = {
      {0, 1}, {1, 3}, {2, 3}, {6, 7}, {9, 10}, {4098, 4099}, {1234567, 4294967291u},
      {4294967294u, 4294967295u}, {4294967295u, std::uint64_t{1} << 32}};
  for (const auto& [k, n] : strata) {
    for (const double u : {0.0, 0x1p-53, 0.5, almostOne}) {
      SCOPED_TRACE("stratum " + std::to_string(k) + " of " + std::to_string(n) + ", u = " +
                   std::to_string(u));
      const double v = stratumPoint(k, n, u);
      const auto count = static_cast<double>(n);
      EXPECT_GE(std::fma(v, count, -static_cast<double>(k)), 0) << v;
      EXPECT_LT(std::fma(v, count, -static_cast<double>(k) - 1), 0) << v;
      EXPECT_LT(v, 1);
    }
  }
}

// The sample's last possible size is taken, the next refused (above).
TEST(Sample, LatinHypercubeTakesUpTo2To32Designs) {
  const Sample s = makeSample({Method::lhs, std::uint64_t{1} << 32}, 0,
                              {range("airframe.mass", 15, 35)});
  EXPECT_EQ(s.count, std::uint64_t{1} << 32);
}

// Far into a random sample, past the point where the engine jumps rather
// than draws, design i still takes raw outputs i d .. i d + d - 1 of
// std::mt19937_64: the bytes of every seed's sample stay what they were.
TEST(Sample, RandomShardFarIntoTheSampleIsTheStandardEnginesStream) {
  const std::size_t d = 3;
  const std::uint64_t first = 7000001;
  const std::vector<double> got = points(Method::random, d, 1000000000, 11, first, first + 4, 4);
  std::mt19937_64 engine(11);
  engine.discard(first * d);
  std::vector<double> want;
  for (std::size_t i = 0; i < 4 * d; ++i) want.push_back(static_cast<double>(engine() >> 11) * 0x1p-53);
  expectSameRows({got}, {want});
}

// The shards of a sample large enough for the engine to jump (Boost's
// engine draws up to 10^7 numbers one by one) concatenate to the whole
// sample: their rows are the whole's rows at their place.
TEST(Sample, LargeShardsGiveTheWholeSamplesRows) {
  const std::uint64_t count = 10500000;
  for (const Method method : {Method::random, Method::lhs}) {
    SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)));
    UnitSampler whole(method, 1, count, 9, 0, count);
    std::vector<double> u(1 << 16), wholeRows;
    const std::vector<std::uint64_t> starts = {count - 5};
    std::uint64_t at = 0;
    while (const std::size_t got = whole.next(u.size(), u.data())) {
      for (const std::uint64_t s : starts) {
        for (std::uint64_t i = s; i < s + 5; ++i) {
          if (i >= at && i < at + got) wholeRows.push_back(u[static_cast<std::size_t>(i - at)]);
        }
      }
      at += got;
    }
    ASSERT_EQ(at, count);
    std::vector<double> shardRows;
    for (const std::uint64_t s : starts) {
      const std::vector<double> part = points(method, 1, count, 9, s, s + 5, 5);
      shardRows.insert(shardRows.end(), part.begin(), part.end());
    }
    expectSameRows({shardRows}, {wholeRows});
  }
}

// Where design first's raw offset first d passes 2^64, the skip is done a
// dimension at a time; a shard that starts one design later agrees with it.
TEST(Sample, RandomShardsPastTwoTo64DrawsAgree) {
  const std::size_t d = 2;
  const std::uint64_t first = UINT64_MAX - 10;
  const std::vector<double> two = points(Method::random, d, UINT64_MAX, 1, first, first + 2, 2);
  const std::vector<double> one = points(Method::random, d, UINT64_MAX, 1, first + 1, first + 2, 1);
  ASSERT_EQ(two.size(), 2 * d);
  expectSameRows({std::vector<double>(two.begin() + d, two.end())}, {one});
}

// The last of a million shards of random:1e9 over five keys starts at once:
// drawing the 5e9 numbers before it one by one takes half a minute of CPU,
// a jump a few milliseconds.
TEST(Sample, TheLastShardOfAHugeRandomSampleStartsAtOnce) {
  const Sample sample =
      makeSample({Method::random, 1000000000}, 3,
                 {range("airframe.mass", 15, 35), range("airframe.wing_area", 0.9, 1.5),
                  range("rotors.diameter", 0.35, 0.65), range("forward_thrust.horizontal", 20, 40),
                  range("schedule.a0", -0.1, -0.05)});
  const double before = cpuSecondsOfThisThread();
  const Designs designs = sampleDesigns(sample, shardOf(sample.count, 1000000, 1000000));
  std::vector<double> values(1000 * 5);
  EXPECT_EQ(designs.next(1000, values.data()), 1000u);
  EXPECT_EQ(designs.next(1000, values.data()), 0u);
  EXPECT_LT(cpuSecondsOfThisThread() - before, 2.0);
}

TEST(Sample, ASeedChangesTheSample) {
  EXPECT_NE(points(Method::random, 2, 8, 0, 0, 8, 8), points(Method::random, 2, 8, 1, 0, 8, 8));
  EXPECT_NE(points(Method::lhs, 2, 8, 0, 0, 8, 8), points(Method::lhs, 2, 8, 1, 0, 8, 8));
}

// Each key takes its own range's values, in the order of the ranges.
TEST(Sample, DesignsMapEachDimensionToItsKeysRange) {
  const Sample sample = makeSample({Method::sobol, 4}, 0,
                                   {range("airframe.mass", 15, 35),
                                    range("rotors.diameter", 0.7, 0.3)});
  Sampler sampler(sample, 0, 4);
  EXPECT_EQ(sampler.keys(), (std::vector<const Key*>{key("airframe.mass"), key("rotors.diameter")}));
  std::vector<double> values(8);
  ASSERT_EQ(sampler.next(4, values.data()), 4u);
  // Sobol's first points: the origin, (0.5, 0.5), (0.75, 0.25), (0.25, 0.75).
  EXPECT_EQ(values, (std::vector<double>{15, 0.7, 25, 0.7 + 0.5 * (0.3 - 0.7), 30,
                                         0.7 + 0.25 * (0.3 - 0.7), 20, 0.7 + 0.75 * (0.3 - 0.7)}));
  EXPECT_EQ(sampler.next(4, values.data()), 0u);
}

}  // namespace
