// Runs the built vtol-study sensitivity and stats as separate processes: the
// same bytes for any thread count, the CSV against the JSON and the table,
// columns without values, and their refusals.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/csv_support.h"
#include "tests/process_support.h"
#include "tests/temp_dir_support.h"
#include "tests/text_support.h"

namespace {

using namespace vtol::test;

namespace fs = std::filesystem;


// Runs the program to its end and returns its status, output and error text. Standard input is
// /dev/null unless a test passes a path, so a command that reads it finds an empty input and does
// not wait on the terminal.
Result study(const std::vector<std::string>& args, const std::string& in = "/dev/null") {
  vtol::test::ChildSetup setup;
  setup.in = in;
  return vtol::test::runProgram(VTOL_STUDY, args, setup);
}

// Four keys, one for each way of giving a range here: normal, plain FROM:TO, triangular and
// lognormal. The tests below count on the four keys, the 128 samples and the intervals coming from
// a bootstrap; changing any of them changes the line and run counts they expect.
const std::vector<std::string> kUncertain{
    "sensitivity", "--vary", "airframe.mass=normal:25:1.5",  "--vary", "rotors.diameter=0.4:0.6",
    "--vary",      "air.density=triangular:1.05:1.2:1.225", "--vary", "rotors.power_factor=lognormal:0.5:0.03",
    "--samples",   "128",   "--bootstrap", "300"};

// The CSV of kUncertain with the extra options added at the end, written to standard output by
// "--output -". The checks do not stop the caller, so after a failed run it goes on with whatever
// was printed; an empty error text is part of what is checked.
std::string csv(const std::vector<std::string>& extra) {
  const Result r = study(kUncertain + std::vector<std::string>{"--output", "-"} + extra);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

TEST(SensitivityProgram, GivesTheBytesOfOneThreadOnAny) {
  const std::string one = csv({"--threads", "1"});
  // One header line, then a row for each pair of result column and key: four columns times four
  // keys, 17 lines in all.
  ASSERT_EQ(splitLines(one).size(), 1u + 4 * 4);
  EXPECT_EQ(splitLines(one)[0],
            "column,key,S1,S1_low,S1_high,ST,ST_low,ST_high,mean,variance,missing,note");
  // The texts are compared inside EXPECT_TRUE so that a failure prints the first difference and
  // not two whole CSVs.
  for (const std::string threads : {"3", "8"}) {
    const std::string many = csv({"--threads", threads});
    EXPECT_TRUE(many == one) << threads << " threads: " << firstDifference(many, one);
  }
  const std::string seeded = csv({"--seed", "1"});
  EXPECT_NE(seeded, one) << "the seed changes the intervals";
}

// The default, replicates, as well: the seed picks the scrambling, and so
// the estimates too.
TEST(SensitivityProgram, ReplicatesGiveTheBytesOfOneThreadOnAny) {
  // With neither --bootstrap nor --replicates the intervals come from 8 replicates, so the 256
  // samples split into 256 / 8 = 32 points each, the count the table's last check names and the
  // fewest an estimate is allowed.
  const std::vector<std::string> args{"sensitivity", "--vary", "airframe.mass=normal:25:1.5",
                                      "--vary", "rotors.diameter=0.4:0.6", "--samples", "256",
                                      "--output", "-"};
  const Result one = study(args + std::vector<std::string>{"--threads", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  const Result many = study(args + std::vector<std::string>{"--threads", "5"});
  EXPECT_TRUE(many.out == one.out) << firstDifference(many.out, one.out);
  const Result seeded = study(args + std::vector<std::string>{"--seed", "3"});
  // Must hold before the rows are indexed: a failed run would have no second line to split.
  ASSERT_EQ(splitLines(seeded.out).size(), splitLines(one.out).size());
  // Field 2 is S1 itself, not one of its bounds, so this shows that the seed moves the estimate
  // and not just the interval around it.
  EXPECT_NE(splitFields(splitLines(seeded.out)[1])[2], splitFields(splitLines(one.out)[1])[2]);
  // Leaves out the last two arguments, "--output" and "-", so that the same analysis prints its
  // table. Anything added to args must go before that pair.
  const Result table = study(std::vector<std::string>(args.begin(), args.end() - 2));
  EXPECT_NE(table.out.find("; 95 % t-intervals from 8 scrambled replicates of 32 points\n"),
            std::string::npos)
      << table.out;
}

// A case whose keys come in one order by S1 and in another by ST: the table
// follows ST.
TEST(SensitivityProgram, TheTableSortsTheKeysByST) {
  // A single result column, so that each key has one row in the CSV and one line in the table.
  const std::vector<std::string> args{
      "sensitivity", "--samples", "256", "--vary", "rotors.power_factor=0.3:0.9", "--vary",
      "airframe.mass=15:34", "--vary", "rotors.diameter=0.3:0.7", "--columns", "peak_power"};
  const Result csvOut = study(args + std::vector<std::string>{"--output", "-"});
  ASSERT_EQ(csvOut.status, 0) << csvOut.err;
  std::vector<std::pair<double, std::string>> byS1, byST;
  const std::vector<std::string> rows = splitLines(csvOut.out);
  // Row 0 is the header. In the others field 1 is the key, field 2 is S1 and field 5 is ST.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> f = splitFields(rows[i]);
    byS1.push_back({number(f[2]), f[1]});
    byST.push_back({number(f[5]), f[1]});
  }
  // The keys from the greatest value down. The sort is stable, so keys of equal value stay in the
  // CSV's order; the vector is taken by value because the sort reorders it.
  const auto keysOf = [](std::vector<std::pair<double, std::string>> v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> keys;
    for (const auto& [value, key] : v) keys.push_back(key);
    return keys;
  };
  // Guards the test itself: if both orders were the same, a table sorted by S1 would pass as well.
  ASSERT_NE(keysOf(byS1), keysOf(byST)) << "the case does not tell the orders apart";
  const Result table = study(args);
  std::vector<std::string> shown;
  // Collects the keys in the order of the table's lines. The space after the key keeps it from
  // matching a longer key that begins with the same letters, and a key listed twice would appear
  // twice here and fail the comparison.
  for (const std::string& line : splitLines(table.out)) {
    for (const auto& [value, key] : byST) {
      if (line.rfind("  " + key + " ", 0) == 0) shown.push_back(key);
    }
  }
  EXPECT_EQ(shown, keysOf(byST)) << table.out;
}

TEST(SensitivityProgram, JsonAndTableHoldTheNumbersOfTheCsv) {
  const std::vector<std::string> lines = splitLines(csv({}));
  const Result json = study(kUncertain + std::vector<std::string>{"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  // N points for k keys take N * (k + 2) runs: two base samples and one mixed sample for each key,
  // here 128 * 6 = 768.
  EXPECT_EQ(j["runs"], 128 * 6);
  const Result table = study(kUncertain);
  ASSERT_EQ(table.status, 0) << table.err;
  const char* names[] = {"S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"};
  std::map<std::string, std::vector<std::pair<double, std::string>>> byColumn;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = splitFields(lines[i]);
    // The CSV holds the four keys of one column, then those of the next. Row 6, for example, gives
    // 5 / 4 = 1 and 5 % 4 = 1: the second column's second key.
    const nlohmann::json& column = j["columns"][(i - 1) / 4];
    const nlohmann::json& key = column["indices"][(i - 1) % 4];
    EXPECT_EQ(column["column"], f[0]);
    EXPECT_EQ(key["key"], f[1]);
    // Fields 2 to 7 follow the order of names. The comparison has no tolerance, so both formats
    // must write enough digits to read back the same double.
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(bits(number(f[2 + k])), bits(key[names[k]].get<double>())) << lines[i];
    }
    EXPECT_EQ(bits(number(f[8])), bits(column["mean"].get<double>()));
    EXPECT_EQ(bits(number(f[9])), bits(column["variance"].get<double>()));
    byColumn[f[0]].push_back({number(f[5]), f[1]});
  }
  // The table lists each column's keys from the greatest ST down.
  for (auto& [column, keys] : byColumn) {
    // Stable, as a tie in ST then leaves the keys in the CSV's order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // The line end before the name and the bracket of its unit after it pin the match to the
    // column's heading, not to a mention of it elsewhere.
    std::size_t at = table.out.find("\n" + column + "(");
    ASSERT_NE(at, std::string::npos) << column << " in\n" << table.out;
    for (const auto& [st, key] : keys) {
      // Each search starts at the line of the key before it, so a key printed above one with a
      // greater ST is not found at its own line.
      const std::size_t next = table.out.find("  " + key + " ", at);
      ASSERT_NE(next, std::string::npos) << key << " after " << at << " in\n" << table.out;
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.3f", st);
      // The table rounds to three decimals, so ST is rounded the same way and looked for in the 40
      // characters from the start of the key's line.
      EXPECT_NE(table.out.substr(next, 40).find(shown), std::string::npos) << key;
      at = next;
    }
  }
}

TEST(SensitivityProgram, SaysHowManyDesignsLackAValueAndFillsInNone) {
  // One key, so 256 * (1 + 2) = 768 designs, the total in the messages below. The two columns
  // differ on purpose: transition_energy has no value for a design that never reaches the
  // transition, while peak_power has one for every design.
  const std::vector<std::string> args{"sensitivity", "--vary", "airframe.mass=20:45", "--samples", "256",
                                      "--columns", "transition_energy,peak_power"};
  const TempDir dir;
  const fs::path out = dir.path() / "indices.csv";
  const Result r = study(args + std::vector<std::string>{"--output", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("transition_energy: "), std::string::npos) << r.err;
  // Past about 35 kg the runs meet their step limit of 600: the outcome is
  // named, and the key that would let them reach the transition.
  EXPECT_NE(r.err.find(" of 768 designs have no value (step_limit "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("), so its indices are not computed; raise the step limit (--set "
                       "run.max_steps=1200; it is 600) or narrow the ranges of --vary until every "
                       "design has one"),
            std::string::npos)
      << r.err;
  const std::vector<std::string> lines = splitLines(readFile(out));
  // The header and one row for each of the two columns, as there is one key.
  ASSERT_EQ(lines.size(), 3u);
  // Nine commas after the key enclose eight empty fields, S1 to variance. The row is still
  // written, so a reader finds the column together with the reason its numbers are absent.
  EXPECT_EQ(lines[1].rfind("transition_energy,airframe.mass,,,,,,,,,", 0), 0u) << lines[1];
  const std::vector<std::string> lacking = splitFields(lines[1]);
  ASSERT_EQ(lacking.size(), 12u) << lines[1];
  // Field 10 is the count of missing values and field 11 the note. The same count must appear
  // twice in the note, as the total and beside step_limit, which shows that no other outcome left
  // a design without a value.
  EXPECT_NE(lacking[10], "0");
  EXPECT_EQ(lacking[11].rfind("transition_energy: " + lacking[10] + " of 768 designs have no value "
                              "(step_limit " + lacking[10] + "); so its indices are not computed: "
                              "raise run.max_steps (now 600)", 0),
            0u)
      << lines[1];
  // The missing values of one column do not touch the other, whose count is zero.
  EXPECT_EQ(splitFields(lines[2])[10], "0");
  const Result table = study(args);
  EXPECT_NE(table.out.find("have no value (step_limit "), std::string::npos) << table.out;
  const Result json = study(args + std::vector<std::string>{"--json"});
  const nlohmann::json j = nlohmann::json::parse(json.out);
  // The JSON says null where the CSV leaves a field empty; the second column still has its list of
  // indices, with one entry for the one key.
  EXPECT_TRUE(j["columns"][0]["indices"].is_null());
  EXPECT_TRUE(j["columns"][0]["mean"].is_null());
  EXPECT_GT(j["columns"][0]["missing"].get<int>(), 0);
  EXPECT_EQ(j["columns"][1]["indices"].size(), 1u);
  EXPECT_TRUE(j["columns"][1]["note"].is_null());
  EXPECT_NE(j["columns"][0]["note"].get<std::string>().find("step_limit"), std::string::npos);
}

// Every number left out has its reason beside it: a column that does not
// vary, a bootstrap whose resamples are flat, an interval of no width.
TEST(SensitivityProgram, EveryMissingNumberHasItsReason) {
  // Chosen to give three kinds of gap at once. Time advances in whole steps, so over so narrow a
  // range of mass it takes few values and some resamples draw just one of them; alpha_min is the
  // same for every design; and the diameter's interval for alpha_max has no width.
  const std::vector<std::string> narrow{"sensitivity", "--samples", "32", "--vary",
                                        "airframe.mass=25:25.03", "--vary",
                                        "rotors.diameter=0.3:0.7", "--columns", "time,alpha_min,alpha_max"};
  const Result table = study(narrow + std::vector<std::string>{"--bootstrap", "1000"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("  time: no intervals: resamples whose outputs are all one value ("),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("  intervals of no width, as every replicate or resample gave the same "
                           "value, which measures no error: rotors.diameter\n"),
            std::string::npos)
      << table.out;
  const Result c = study(narrow + std::vector<std::string>{"--bootstrap", "1000", "--output", "-"});
  ASSERT_EQ(c.status, 0) << c.err;
  const std::vector<std::string> lines = splitLines(c.out);
  // The header, then three columns of two keys: rows 1 and 2 are time, 3 and 4 alpha_min, 5 and 6
  // alpha_max, with the mass before the diameter in each pair.
  ASSERT_EQ(lines.size(), 7u) << c.out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = splitFields(lines[i]);
    ASSERT_EQ(f.size(), 12u) << lines[i];
    // Looks through fields 2 to 9, S1 to variance. The count in field 10 is left out, and field 11
    // is the note that must then not be empty.
    const bool lacking = std::find(f.begin() + 2, f.begin() + 10, "") != f.begin() + 10;
    if (lacking) {
      EXPECT_NE(f[11], "") << "no reason in " << lines[i];
    }
  }
  EXPECT_EQ(splitFields(lines[6])[11], "the interval of S1 and ST has no width: every replicate or "
                                       "resample gave the same value; that measures no error");
  // The CSV's note has a semicolon where the same message on standard error, checked below, has a
  // comma, which keeps the note a single plain field.
  EXPECT_EQ(splitFields(lines[3])[11], "alpha_min: the same value for every design; so it has no indices");
  EXPECT_NE(c.err.find("vtol-study: time: no intervals: "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("vtol-study: alpha_min: the same value for every design, so it has no indices"),
            std::string::npos) << c.err;
}

TEST(SensitivityProgram, RefusesBadInputWithOneLineAndWritesNothing) {
  // A valid range that most cases start from, so that what is refused is the option the case adds.
  const std::vector<std::string> mass{"--vary", "airframe.mass=20:30"};
  // The arguments after the command and a part of the message each must give. Some limits meet: 2
  // samples over the default 8 replicates leave 2 / 8 = 0 points each, 16 is below the bootstrap's
  // least of 32, and 4294967295 is refused for its memory, not its form. For normal:2:1 the value
  // named, -6.2, lies 8.2 standard deviations below the mean of 2.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } bad[] = {
      {{"--samples", "16"}, "--vary is required"},
      {mass, "--samples is required"},
      {mass + std::vector<std::string>{"--samples", "1"}, "--samples 1: expected a whole number from 2"},
      {mass + std::vector<std::string>{"--samples", "2"},
       "--samples 2: each of the 8 replicates would hold 0 points, and an estimate needs 32 (N at "
       "least 256): with fewer, an index's estimate and its interval mean nothing"},
      {mass + std::vector<std::string>{"--samples", "16", "--bootstrap", "100"},
       "--samples 16: N must be at least 32: with fewer"},
      {mass + std::vector<std::string>{"--samples", "256", "--replicates", "1"},
       "--replicates 1: expected a whole number from 2 to 1000"},
      {mass + std::vector<std::string>{"--samples", "256", "--replicates", "8", "--bootstrap", "9"},
       "--replicates and --bootstrap: the intervals come from one or the other"},
      {mass + std::vector<std::string>{"--samples", "4294967295", "--bootstrap", "0"},
       "GB is available"},
      {mass + std::vector<std::string>{"--samples", "1e3"}, "--samples 1e3: expected a whole number"},
      {mass + std::vector<std::string>{"--samples", "256", "--bootstrap", "-1"},
       "--bootstrap -1: expected a whole number from 0 to 100000"},
      {mass + std::vector<std::string>{"--samples", "256", "--seed", "x"}, "--seed x: expected a whole"},
      {mass + std::vector<std::string>{"--samples", "256", "--columns", "peak_powr"},
       "unknown column 'peak_powr'"},
      {mass + std::vector<std::string>{"--samples", "256", "--threads", "0"}, "--threads"},
      {{"--vary", "airframe.mass=normal:2:1", "--samples", "256"}, "can give -6.2"},
      {{"--vary", "airframe.mass=20:30:4", "--samples", "256"}, "a sampled range takes no COUNT"},
      {mass + std::vector<std::string>{"--vary", "airframe.mass=normal:25:1", "--samples", "256"},
       "--vary: airframe.mass is varied twice"},
      {mass + std::vector<std::string>{"--samples", "256", "--output", "/nonexistent/i.csv"},
       "/nonexistent/i.csv"},
  };
  for (const auto& b : bad) {
    const Result r = study(std::vector<std::string>{"sensitivity"} + b.args);
    // Refused input exits with 2, which keeps it apart from an interrupt's 130.
    EXPECT_EQ(r.status, 2) << b.says;
    EXPECT_EQ(r.out, "");
    // The message's first line end must also be its last character.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
}

// Designs that would run for seconds each (no lift, no speed limit), so that
// the interrupt comes while they run.
TEST(SensitivityProgram, StopsAtCtrlCAndLeavesTheOutputAsItWas) {
  const TempDir dir;
  const fs::path out = dir.path() / "indices.csv";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the program starts.
  std::ofstream(out) << "before\n";
  vtol::test::ChildSetup setup;
  setup.in = "/dev/null";
  // Returns without waiting for the program, as the test must signal it while it runs; exitStatus
  // collects it later. With lift and speed limit out of play, a design ends at its ten million
  // steps.
  const pid_t pid = vtol::test::spawnProgramWith(
      VTOL_STUDY,
      {"sensitivity", "--set", "lift.c0=0", "--set", "lift.c1=0", "--set", "run.max_speed=1e300",
       "--set", "run.max_steps=10000000", "--vary", "airframe.mass=20:30", "--samples", "256",
       "--threads", "2", "--output", out.string()},
      (dir.path() / "stdout").string(), (dir.path() / "stderr").string(), setup);
  // The temporary output file beside the target shows that the handler of
  // SIGINT is in place and the runs are about to start.
  const auto count = [&dir] {
    // Counts the directory's entries. The target, stdout and stderr make three, so a fourth is the
    // program's temporary output.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++n;
    return n;
  };
  // A deadline, so that a program that never gets so far fails the test and does not hang it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count() < 4) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no temporary file";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGINT);
  // 130 is 128 plus the number of SIGINT, 2, the status a shell reports for a program ended by
  // that signal.
  EXPECT_EQ(exitStatus(pid), 130) << readFile(dir.path() / "stderr");
  // The target keeps its old text because the new output was going to the temporary file, which
  // must also be gone: three entries again.
  EXPECT_EQ(readFile(out), "before\n");
  EXPECT_EQ(readFile(dir.path() / "stdout"), "");
  EXPECT_EQ(count(), 3u) << "a temporary file left behind";
}

// Opening a FIFO waits for its reader; Ctrl-C in that wait is an interrupt
// (130), not an error of the path.
TEST(SensitivityProgram, CtrlCWhileAFifoWaitsForItsReaderIsAnInterrupt) {
  const TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  vtol::test::ChildSetup setup;
  // No one opens the FIFO for reading, so the program's open for writing cannot return by itself
  // and the signal is sure to meet it there.
  const pid_t pid = vtol::test::spawnProgramWith(
      VTOL_STUDY, {"sensitivity", "--vary", "airframe.mass=20:30", "--samples", "256", "--quiet",
                   "--output", fifo.string()},
      (dir.path() / "stdout").string(), (dir.path() / "stderr").string(), setup);
  // The open of the FIFO is the program's only blocking call before the
  // runs: once its thread sleeps in it, the handler of SIGINT is in place.
  const auto inOpen = [pid] {
    // While a thread is blocked in a system call, Linux begins this file with the call's number.
    // For a running thread it holds the word "running", which does not read as a number, so the
    // test is false and the loop looks again.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    return (in >> call) && call == SYS_openat;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!inOpen()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "not waiting in open";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGINT);
  EXPECT_EQ(exitStatus(pid), 130) << readFile(dir.path() / "stderr");
  // The text of EINTR, which would show that the broken-off open was reported as a failure of the
  // path.
  EXPECT_EQ(readFile(dir.path() / "stderr").find("Interrupted system call"), std::string::npos);
}

TEST(StatsProgram, CountsTheSweepFromAFileOrStandardInput) {
  const TempDir dir;
  const fs::path sweep = dir.path() / "sweep.csv";
  // Masses drawn about 32 with a spread of 4, held within 20 to 50, so that some designs are too
  // heavy to reach the transition in their steps and the counts below cover more than one outcome.
  const Result swept = study({"sweep", "--sample", "lhs:300", "--vary", "airframe.mass=normal:32:4:20:50",
                              "--vary", "rotors.diameter=0.4:0.6", "--output", sweep.string()});
  ASSERT_EQ(swept.status, 0) << swept.err;
  const Result fromFile = study({"stats", sweep.string(), "--json"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  // Without a file name, and with "-", the command reads standard input; both must give the same
  // bytes.
  const Result fromInput = study({"stats", "--json"}, sweep.string());
  const Result fromDash = study({"stats", "-", "--json"}, sweep.string());
  const nlohmann::json j = nlohmann::json::parse(fromFile.out);
  nlohmann::json k = nlohmann::json::parse(fromInput.out);
  EXPECT_EQ(k["source"], "standard input");
  // The source is the one member that may differ, so it is made equal before the two documents are
  // compared whole.
  k["source"] = j["source"];
  EXPECT_EQ(k, j);
  EXPECT_EQ(fromDash.out, fromInput.out);

  // The counts and the mass's mean from the CSV itself.
  const std::vector<std::string> lines = splitLines(readFile(sweep));
  std::map<std::string, int> outcomes;
  double sum = 0;
  int transitions = 0;
  // With two keys, field 0 is the mass, field 2 the outcome and field 8 the transition time, empty
  // for a design without one.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = splitFields(lines[i]);
    ++outcomes[f[2]];
    sum += number(f[0]);
    if (!f[8].empty()) ++transitions;
  }
  EXPECT_EQ(j["designs"], 300);
  EXPECT_GT(outcomes["step_limit"], 0) << "some designs should lack a transition";
  for (const auto& [name, count] : outcomes) EXPECT_EQ(j["outcomes"][name], count) << name;
  EXPECT_EQ(j["columns"][0]["column"], "airframe.mass");
  // A small tolerance, as the program may add the values up in another way than this plain sum.
  EXPECT_NEAR(j["columns"][0]["mean"].get<double>(), sum / 300, 1e-12);
  EXPECT_EQ(j["columns"][7]["column"], "transition_time(s)");
  // The outcome is text and has no statistics, so later columns sit one place lower in the JSON
  // than in the CSV: field 8 is entry 7. Its count takes in just the designs that have a value.
  EXPECT_EQ(j["columns"][7]["count"], transitions);
  EXPECT_EQ(j["percentiles_exact"], true);

  const Result table = study({"stats", sweep.string()});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("300 designs: transition ", 0), 0u) << table.out;
}

// A column whose SD no double holds is shown as "-", and a line under the
// table says why; the JSON's null has the same reason beside it.
TEST(StatsProgram, SaysWhyAStatisticOfHugeValuesIsMissing) {
  const TempDir dir;
  const Result swept = study({"sweep", "--vary", "airframe.mass=20,25"});
  ASSERT_EQ(swept.status, 0) << swept.err;
  std::vector<std::string> lines = splitLines(swept.out);
  ASSERT_EQ(lines.size(), 3u);
  const fs::path huge = dir.path() / "huge.csv";
  {
    std::ofstream out(huge);
    out << lines[0] << '\n';
    // Both values are doubles and their mean is 0, but with n - 1 = 1 as divisor the standard
    // deviation is 1.7e308 times the root of 2, about 2.4e308, past the largest double of about
    // 1.8e308.
    for (const char* time : {"1.7e308", "-1.7e308"}) {
      // Both rows start from the same design, so every other column holds ordinary values.
      std::vector<std::string> fields = splitFields(lines[1]);
      fields[3] = time;  // time(s), after the key, outcome and steps
      std::string row;
      for (const std::string& f : fields) row += (row.empty() ? "" : ",") + f;
      out << row << '\n';
    }
  }
  const Result table = study({"stats", huge.string()});
  ASSERT_EQ(table.status, 0) << table.err;
  // The blank lines on both sides require this to be the one line of its kind: no other statistic
  // or column is reported.
  EXPECT_NE(table.out.find("\n\ntime(s): sd: its value passes the range of a double\n\n"
                           "percentiles: exact"),
            std::string::npos)
      << table.out;
  const Result json = study({"stats", huge.string(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  // Entry 2 is the time: the key, the steps, then the time, with the outcome left out. A column
  // with nothing missing has no such member at all, as the check of entry 3 shows.
  EXPECT_TRUE(j["columns"][2]["sd"].is_null());
  EXPECT_EQ(j["columns"][2]["missing"], "sd: its value passes the range of a double");
  EXPECT_FALSE(j["columns"][3].contains("missing"));
}

// A sweep written before the four energy columns were appended ends at
// acceleration_max: its columns' statistics are those of the same columns of
// today's sweep, and a header cut between the two forms is still refused.
TEST(StatsProgram, ReadsASweepOfTheEarlierColumns) {
  const TempDir dir;
  const Result swept = study({"sweep", "--vary", "airframe.mass=20:30:5", "--vary",
                              "schedule.a1=0,0.001"});
  ASSERT_EQ(swept.status, 0) << swept.err;
  // The sweep with each line, header included, cut to its first fields. The count must not pass
  // the number of fields, as resize would then add empty ones.
  const auto firstFields = [&](std::size_t count) {
    std::string text;
    for (const std::string& line : splitLines(swept.out)) {
      std::vector<std::string> fields = splitFields(line);
      fields.resize(count);
      std::string row;
      for (const std::string& f : fields) row += (row.empty() ? "" : ",") + f;
      text += row + '\n';
    }
    return text;
  };
  // Two keys, outcome, steps and the thirteen columns to acceleration_max.
  const fs::path earlier = dir.path() / "earlier.csv";
  std::ofstream(earlier) << firstFields(17);
  const fs::path cut = dir.path() / "cut.csv";
  // One field more than the earlier form, so the header holds the first of the four energy columns
  // without the other three.
  std::ofstream(cut) << firstFields(18);
  const fs::path now = dir.path() / "now.csv";
  std::ofstream(now) << swept.out;

  const Result old = study({"stats", earlier.string(), "--json"});
  ASSERT_EQ(old.status, 0) << old.err;
  const Result all = study({"stats", now.string(), "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  nlohmann::json o = nlohmann::json::parse(old.out);
  nlohmann::json a = nlohmann::json::parse(all.out);
  // The 17 fields less the outcome.
  ASSERT_EQ(o["columns"].size(), 16u);
  ASSERT_EQ(o["columns"].back()["column"], "acceleration_max(m/s^2)");
  // Drops the four energy columns from today's result. With the source gone too, as the file names
  // differ, all that is left must be equal, the counts of designs and outcomes included.
  a["columns"].erase(a["columns"].begin() + 16, a["columns"].end());
  o.erase("source");
  a.erase("source");
  EXPECT_EQ(o, a);

  const Result refused = study({"stats", cut.string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find(":1: not a sweep's CSV: after outcome, expected "
                             "'transition_propulsor_energy(J)', found the end"),
            std::string::npos)
      << refused.err;
}

TEST(StatsProgram, RefusesWhatIsNotASweepsCsvWithFileAndLine) {
  const TempDir dir;
  const fs::path designs = dir.path() / "designs.csv";
  std::ofstream(designs) << "airframe.mass\n25\n";
  const fs::path broken = dir.path() / "broken.csv";
  const Result swept = study({"sweep", "--vary", "airframe.mass=20,25"});
  std::ofstream(broken) << swept.out << "30,transition,abc\n";
  const fs::path endless = dir.path() / "endless.csv";
  // Ten characters past 1 MiB with no line end, so the reader has to give up on the line by its
  // length.
  std::ofstream(endless) << swept.out << std::string((1u << 20) + 10, 'x');
  // Cut inside its last field, as a full disk or a killed writer leaves it.
  const fs::path cut = dir.path() / "cut.csv";
  // Takes off the line end and the last two characters of the last field. What remains may still
  // read as a number, so the missing line end is what tells that the file is cut.
  std::ofstream(cut) << swept.out.substr(0, swept.out.size() - 3);
  const fs::path nul = dir.path() / "nul.csv";
  {
    std::string text = swept.out;
    const std::vector<std::string> header = splitFields(splitLines(text)[0]);
    const auto energy = static_cast<std::size_t>(
        std::find(header.begin(), header.end(), "transition_energy(J)") - header.begin());
    // Starts at the first design's row and passes one comma for each field before the energy,
    // which leaves at on that field's first character.
    std::size_t at = text.find('\n') + 1;
    for (std::size_t f = 0; f < energy; ++f) at = text.find(',', at) + 1;
    // The length of 9 is needed, as a string built from the literal alone would end at the NUL.
    // The escape is just \0, because 9 is not an octal digit. A parser that stopped at the NUL
    // would take the field for 15.
    text.replace(at, text.find(',', at) - at, std::string("15\0971.93", 9));
    std::ofstream(nul) << text;
  }
  const struct {
    std::vector<std::string> args;
    std::string says;
    // What the command finds on standard input, empty unless a case names a file; the case with no
    // arguments after stats relies on that.
    fs::path input = "/dev/null";
  } bad[] = {
      {{"stats", endless.string()}, endless.string() + ":4: a line longer than 1 MiB: not a sweep's CSV"},
      {{"stats", designs.string()}, designs.string() + ":1: not a sweep's CSV: its header has no outcome column"},
      {{"stats", broken.string()},
       broken.string() + ":4: expected " + std::to_string(splitFields(splitLines(swept.out)[0]).size()) +
           " fields, as the header has, found 3"},
      {{"stats", (dir.path() / "none.csv").string()}, "none.csv: No such file or directory"},
      {{"stats", dir.path().string()}, "is a directory"},
      {{"stats"}, "standard input: empty: not a sweep's CSV"},
      {{"stats", cut.string()}, cut.string() + ":3: cut short: its last line has no line end"},
      {{"stats", "-"}, "standard input:3: cut short: its last line has no line end",
       cut},
      {{"stats", nul.string()}, nul.string() + ":2: transition_energy(J): '15\\x00971.93' is not a number"},
  };
  for (const auto& b : bad) {
    const Result r = study(b.args, b.input.string());
    EXPECT_EQ(r.status, 2) << b.says;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vtol-study: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    // Each expected text names the file and, where a line is at fault, its number, so a refusal
    // for another reason or at another line does not pass.
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
}

}  // namespace
