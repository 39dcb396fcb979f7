// Runs the built vtol-study as a separate process: where its series goes
// (files, links, descriptors, standard output) and what it refuses to replace.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/study_program_support.h"
#include "tests/process_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;

// A series replaces a file already there, whole.
TEST_F(Program, SeriesReplacesAnOlderFile) {
  const std::string path = (work_ / "series.csv").string();
  writeFile(path, std::string(100000, 'x'));
  output({"run", "--set", "run.max_steps=3", "--series", path});
  EXPECT_EQ(splitLines(readFile(path)).size(), 5u);
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
}

// A series given as a symbolic link, or as a file of its own mode, goes into
// the file, which keeps its mode, and the link stays a link.
struct SeriesTargetCase {
  const char* name;
  const char* given;   // the path given to --series, in work/
  const char* target;  // the file it names, in work/
  const char* link;    // what `given` links to, or nullptr when it is the file
};

void PrintTo(const SeriesTargetCase& c, std::ostream* os) { *os << c.name; }

class SeriesTarget : public Program, public ::testing::WithParamInterface<SeriesTargetCase> {};

TEST_P(SeriesTarget, IsWrittenAndKeepsItsModeAndLink) {
  const SeriesTargetCase& c = GetParam();
  const fs::path target = work_ / c.target;
  fs::create_directories(target.parent_path());
  writeFile(target, "an older series\n");
  // A mode that no usual umask gives a new file.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::permissions(target, mode);
  const fs::path given = work_ / c.given;
  if (c.link != nullptr) fs::create_symlink(c.link, given);

  output({"run", "--set", "run.max_steps=3", "--series", given.string()});
  const std::string series = output({"run", "--set", "run.max_steps=3", "--series", "-"});
  EXPECT_EQ(readFile(target), series);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, mode);
  if (c.link != nullptr) {
    ASSERT_TRUE(fs::is_symlink(given)) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(given), c.link);
  }
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(work_)) {
    files.insert(e.path().lexically_relative(work_).string());
  }
  std::set<std::string> expected{c.given, c.target};
  if (fs::path(c.target).has_parent_path()) expected.insert(fs::path(c.target).parent_path());
  EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SeriesTarget,
    ::testing::Values(SeriesTargetCase{"FileOfItsOwnMode", "series.csv", "series.csv", nullptr},
                      SeriesTargetCase{"LinkToAFile", "link.csv", "series.csv", "series.csv"},
                      SeriesTargetCase{"LinkIntoAnotherDirectory", "link.csv", "sub/series.csv",
                                       "sub/series.csv"}),
    [](const auto& p) { return std::string(p.param.name); });

// A chain of links to a file that does not exist yet makes that file, and
// the links stay links.
TEST_F(Program, SeriesThroughLinksToNoFileYetMakesTheFile) {
  fs::create_directories(work_ / "sub");
  const fs::path given = work_ / "link.csv";
  fs::create_symlink("middle.csv", given);
  fs::create_symlink("sub/series.csv", work_ / "middle.csv");
  output({"run", "--set", "run.max_steps=3", "--series", given.string()});
  ASSERT_TRUE(fs::is_symlink(given)) << "the first link was replaced";
  ASSERT_TRUE(fs::is_symlink(work_ / "middle.csv")) << "the second link was replaced";
  EXPECT_EQ(readFile(work_ / "sub" / "series.csv"),
            output({"run", "--set", "run.max_steps=3", "--series", "-"}));
}

// Any path that leads to standard output is "-": only the series is
// written there, and with --json it is refused, instead of the summary or
// the JSON landing among the rows. {stdout} is the file standard output was
// redirected to, by its own name.
class SeriesToStandardOutput : public Program, public ::testing::WithParamInterface<const char*> {};

TEST_P(SeriesToStandardOutput, CountsAsDash) {
  const std::string path = expandStdout(GetParam());
  const std::vector<std::string> run3{"run", "--set", "run.max_steps=3"};
  const std::string series = output(run3 + std::vector<std::string>{"--series", "-"});
  EXPECT_EQ(output(run3 + std::vector<std::string>{"--series", path}), series);
  const Result r = run(run3 + std::vector<std::string>{"--series", path, "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: --series - and --json would both write to standard output\n");
  EXPECT_EQ(leftInWork(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, SeriesToStandardOutput,
                         ::testing::Values("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                           "{stdout}"),
                         [](const auto& p) {
                           std::string name;
                           for (const char* c = p.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A regular file reached through /proc or a descriptor is replaced whole,
// as by its own name: no tail of the old, longer file is left after the
// series.
struct OverAFileCase {
  const char* name;
  std::string path;  // {dir}: the work directory; {root}: /proc/self/root
  bool onDescriptor3;  // the file also open for writing at descriptor 3
};

void PrintTo(const OverAFileCase& c, std::ostream* os) { *os << c.name; }

class SeriesOverAFile : public Program, public ::testing::WithParamInterface<OverAFileCase> {};

TEST_P(SeriesOverAFile, ReplacesItWhole) {
  const OverAFileCase& c = GetParam();
  const fs::path file = work_ / "p.csv";
  std::string old;
  for (int i = 1; i <= 100000; ++i) old += std::to_string(i) + "\n";
  writeFile(file, old);
  std::string path = c.path;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"{dir}", work_.string()}, {"{root}", "/proc/self/root"}}) {
    if (const std::size_t at = path.find(from); at != std::string::npos) path.replace(at, from.size(), to);
  }
  vtol::test::ChildSetup setup;
  if (c.onDescriptor3) setup.files.push_back({3, file.string(), O_WRONLY | O_APPEND});
  const Result r = runWith({"run", "--series", path}, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  expectSameText(readFile(file), output({"run", "--series", "-"}));
  EXPECT_EQ(leftInWork(), std::set<std::string>{"p.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SeriesOverAFile,
    ::testing::Values(OverAFileCase{"ThroughProc", "{root}{dir}/p.csv", false},
                      OverAFileCase{"ThroughADescriptor", "/dev/fd/3", true},
                      OverAFileCase{"ThroughProcSelfFd", "/proc/self/fd/3", true}),
    [](const auto& p) { return std::string(p.param.name); });

// A file the program has open only for reading is its input: refused
// before anything is written, and left as it was.
struct InputCase {
  const char* name;
  const char* path;
  int fd;  // where the file is open for reading
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class SeriesOverAnInput : public Program, public ::testing::WithParamInterface<InputCase> {};

TEST_P(SeriesOverAnInput, IsRefused) {
  const InputCase& c = GetParam();
  const fs::path file = work_ / "input.txt";
  writeFile(file, "what the caller feeds in\n");
  vtol::test::ChildSetup setup;
  if (c.fd == 0) {
    setup.in = file.string();
  } else {
    setup.files.push_back({c.fd, file.string(), O_RDONLY});
  }
  const Result r = runWith({"run", "--series", c.path}, setup);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vtol-study: cannot write " + std::string(c.path) +
                       ": it is open for reading as input\n");
  EXPECT_EQ(readFile(file), "what the caller feeds in\n");
  EXPECT_EQ(leftInWork(), std::set<std::string>{"input.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SeriesOverAnInput,
    ::testing::Values(InputCase{"DevStdin", "/dev/stdin", 0}, InputCase{"DevFd3", "/dev/fd/3", 3},
                      InputCase{"ProcSelfFd0", "/proc/self/fd/0", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A new series file gets the mode the umask leaves of 666.
TEST_F(Program, NewSeriesFileTakesTheUmask) {
  vtol::test::ChildSetup setup;
  setup.mask = 077;
  const fs::path file = work_ / "series.csv";
  const Result r = runWith({"run", "--set", "run.max_steps=3", "--series", file.string()}, setup);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A file the user may not write is not replaced, though its directory may
// be written. Root may write anything, so the run is made as nobody.
TEST_F(Program, RefusesAFileTheUserMayNotWrite) {
  const auto user = vtol::test::unprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user nobody, to run as someone checked";
  fs::permissions(root_, fs::perms::all);
  fs::permissions(work_, fs::perms::all);
  if (!vtol::test::reachableBy(*user, work_.string())) {
    GTEST_SKIP() << "nobody cannot reach " << work_.string()
                 << ": a folder above it is closed to other users; give TMPDIR one that is not";
  }
  const fs::path file = work_ / "series.csv";
  writeFile(file, "kept\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  vtol::test::ChildSetup setup;
  setup.user = user;
  const Result r = runWith({"run", "--series", file.string()}, setup);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vtol-study: cannot write " + file.string() + ": Permission denied\n");
  EXPECT_EQ(readFile(file), "kept\n");
  EXPECT_EQ(leftInWork(), std::set<std::string>{"series.csv"});
}

// A file replaced keeps its owner and group, which root may give it back:
// another user's file stays theirs, not root's.
TEST_F(Program, SeriesReplacingAnotherUsersFileKeepsItsOwnerAndGroup) {
  const auto user = vtol::test::unprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user nobody, to give the file to someone else";
  const fs::path file = work_ / "series.csv";
  writeFile(file, "theirs\n");
  ASSERT_EQ(chown(file.c_str(), user->first, user->second), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  output({"run", "--set", "run.max_steps=3", "--series", file.string()});
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user->first);
  EXPECT_EQ(info.st_gid, user->second);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(file), output({"run", "--set", "run.max_steps=3", "--series", "-"}));
}

// A file with another name elsewhere is refused rather than parted from it,
// through any path to it; both names keep the old contents.
struct HardLinkCase {
  const char* name;
  std::vector<std::string> args;  // {file} is the file given, which has a second link
  friend std::ostream& operator<<(std::ostream& o, const HardLinkCase& c) { return o << c.name; }
};

class HardLinkedOutput : public Program, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinkedOutput, IsRefusedAndKeptUnderBothNames) {
  const fs::path file = work_ / "out.csv";
  const fs::path other = work_ / "other.csv";
  const fs::path symlink = work_ / "link.csv";
  writeFile(file, "kept\n");
  fs::create_hard_link(file, other);
  fs::create_symlink("out.csv", symlink);
  for (const fs::path& given : {file, symlink}) {
    SCOPED_TRACE(given.string());
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(a == "{file}" ? given.string() : a);
    const Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vtol-study: cannot write " + given.string() +
                         ": it has 2 hard links, which replacing it would break\n");
    EXPECT_EQ(readFile(file), "kept\n");
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_EQ(leftInWork(), (std::set<std::string>{"out.csv", "other.csv", "link.csv"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, HardLinkedOutput,
    ::testing::Values(HardLinkCase{"series", {"run", "--series", "{file}"}},
                      HardLinkCase{"sweep", {"sweep", "--vary", "airframe.mass=20,30", "--output", "{file}"}},
                      HardLinkCase{"write_designs",
                                   {"sweep", "--vary", "airframe.mass=20,30", "--write-designs",
                                    "--output", "{file}"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct OverwriteCase {
  const char* name;
  std::vector<std::string> args;  // {file} is the aircraft file, {link} a link to it
  friend std::ostream& operator<<(std::ostream& o, const OverwriteCase& c) { return o << c.name; }
};

class AircraftFileAsOutput : public Program, public ::testing::WithParamInterface<OverwriteCase> {};

// The aircraft file is read and closed before any output opens, so an output
// that names it, by any path, would replace it: refused, the file kept.
TEST_P(AircraftFileAsOutput, IsRefusedAndKept) {
  const fs::path file = work_ / "ac.toml";
  writeFile(file, "[airframe]\nmass = 30\n");
  fs::create_symlink(file, work_ / "link.toml");
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    args.push_back(a == "{file}" ? file.string() : a == "{link}" ? (work_ / "link.toml").string() : a);
  }
  const Result r = run(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(": it is the aircraft file, read as input\n"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(file), "[airframe]\nmass = 30\n");
  EXPECT_EQ(leftInWork(), (std::set<std::string>{"ac.toml", "link.toml"}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AircraftFileAsOutput,
    ::testing::Values(
        OverwriteCase{"RunSeries", {"run", "{file}", "--series", "{file}"}},
        OverwriteCase{"RunSeriesThroughALink", {"run", "{link}", "--series", "{file}"}},
        OverwriteCase{"SweepOutput", {"sweep", "{file}", "--vary", "airframe.mass=20,30", "--output", "{link}"}},
        OverwriteCase{"WriteDesignsOutput",
                      {"sweep", "{file}", "--vary", "airframe.mass=20,30", "--write-designs",
                       "--output", "{file}"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
