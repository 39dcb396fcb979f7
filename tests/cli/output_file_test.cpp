// OutputFile in this process, where its destructor can be reached without a
// failed write: the program's own tests see it only through its failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "study/output.h"
#include "tests/temp_dir_support.h"

namespace {

namespace fs = std::filesystem;
using vtol::study::OutputFile;

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const OutputFile& out, const std::string& text) {
  ASSERT_EQ(::write(out.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OutputFile, OnlyCommitReplacesTheTargetAndNothingIsLeftBesideIt) {
  struct Case {
    bool existed;
    bool commit;
    std::set<std::string> left;
    std::string text;
  };
  const Case cases[] = {
      {true, false, {"out.csv"}, "old\n"},
      {false, false, {}, ""},
      {true, true, {"out.csv"}, "new\n"},
      {false, true, {"out.csv"}, "new\n"},
  };
  for (const Case& c : cases) {
    const vtol::test::TempDir dir;
    const fs::path target = dir.path() / "out.csv";
    if (c.existed) dir.file("out.csv", "old\n");
    {
      OutputFile out(target.string());
      writeText(out, "new\n");
      // Until commit the target keeps its old text, or does not exist yet.
      EXPECT_EQ(fs::exists(target), c.existed);
      if (c.existed) {
        EXPECT_EQ(contents(target), "old\n");
      }
      if (c.commit) out.commit();
    }
    EXPECT_EQ(namesIn(dir.path()), c.left) << c.existed << c.commit;
    if (!c.left.empty()) {
      EXPECT_EQ(contents(target), c.text) << c.existed << c.commit;
    }
  }
}

}  // namespace
