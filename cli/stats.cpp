/*
 * Reads a sweep's CSV from a file or standard input, feeds it in chunks to a SweepStatistics, and
 * prints the resulting summary as an aligned table or as JSON. Nothing is printed until the input
 * has ended, so an error in reading leaves no partial statistics. Both renderers work from the
 * same SweepSummary and show a value that is not finite as absent, "-" in the table and null in
 * the JSON.
 */
#include "cli/stats.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/common.h"
#include "methods/stats.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

nlohmann::ordered_json orNull(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(); }

std::string cell(double v) {
  if (!std::isfinite(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string statsText(const SweepSummary& s) {
  std::string out = std::to_string(s.designs) + " designs:";
  // outcomes is indexed as kOutcomes is, and outcomes with a count of 0 are listed too.
  for (std::size_t o = 0; o < std::size(kOutcomes); ++o) {
    out += (o == 0 ? " " : ", ") + std::string(name(kOutcomes[o])) + " " +
           std::to_string(s.outcomes[o]);
  }
  out += "\n\n";
  // Starts at the length of the heading "column" and grows to the longest column name.
  std::size_t width = 6;
  for (const ColumnSummary& c : s.columns) width = std::max(width, c.name.size());
  char line[512];
  std::snprintf(line, sizeof line, "%-*s %9s %12s %12s %12s %12s %12s %12s %12s\n",
                static_cast<int>(width), "column", "count", "mean", "sd", "min", "p5", "p50",
                "p95", "max");
  out += line;
  for (const ColumnSummary& c : s.columns) {
    // The widths repeat those of the heading above and must change with them. The count is cast
    // because %llu requires exactly unsigned long long.
    std::snprintf(line, sizeof line, "%-*s %9llu %12s %12s %12s %12s %12s %12s %12s\n",
                  static_cast<int>(width), c.name.c_str(),
                  static_cast<unsigned long long>(c.count), cell(c.mean).c_str(),
                  cell(c.sd).c_str(), cell(c.min).c_str(), cell(c.p5).c_str(),
                  cell(c.p50).c_str(), cell(c.p95).c_str(), cell(c.max).c_str());
    out += line;
  }
  // Puts the blank line before the first note only, and none at all when no column has a note.
  bool noted = false;
  for (const ColumnSummary& c : s.columns) {
    if (c.missing.empty()) continue;
    out += (noted ? "" : "\n") + c.name + ": " + c.missing + "\n";
    noted = true;
  }
  out += s.exactPercentiles
             ? "\npercentiles: exact (linear between order statistics)\n"
             : "\npercentiles: from a sketch, each order statistic within 0.05 % of its value\n";
  return out;
}

nlohmann::ordered_json statsJson(const SweepSummary& s, const std::string& source) {
  nlohmann::ordered_json j;
  j["source"] = source;
  j["designs"] = s.designs;
  nlohmann::ordered_json outcomes = nlohmann::ordered_json::object();
  for (std::size_t o = 0; o < std::size(kOutcomes); ++o) {
    outcomes[std::string(name(kOutcomes[o]))] = s.outcomes[o];
  }
  j["outcomes"] = outcomes;
  j["percentiles_exact"] = s.exactPercentiles;
  // 0x1p-11 is 1/2048, about 0.000488, which is the bound the table rounds up to 0.05 %.
  j["percentile_relative_error"] = s.exactPercentiles ? 0.0 : 0x1p-11;
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  for (const ColumnSummary& c : s.columns) {
    columns.push_back({{"column", c.name}, {"count", c.count}, {"mean", orNull(c.mean)},
                       {"sd", orNull(c.sd)}, {"min", orNull(c.min)}, {"p5", orNull(c.p5)},
                       {"p50", orNull(c.p50)}, {"p95", orNull(c.p95)}, {"max", orNull(c.max)}});
    // Added only when there is something to say, so a reader of the JSON must expect the member to
    // be absent.
    if (!c.missing.empty()) columns.back()["missing"] = c.missing;
  }
  j["columns"] = columns;
  return j;
}

}  // namespace

StatsCommand::StatsCommand(CLI::App& app)
    : command_(app.add_subcommand(
          "stats", "the count, mean, SD, minimum, percentiles and maximum of each column of a "
                   "sweep's CSV, and the count of each outcome")) {
  fileOption_ = command_->add_option("sweep", file_, "the sweep's CSV (default: standard input)")
                    ->type_name("SWEEP.csv|-");
  command_->add_flag("--json", json_, "write the statistics as JSON");
}

int StatsCommand::run(const CommandLine&) const {
  // No argument and "-" mean the same; a path given but empty is refused instead of being taken
  // for standard input.
  const bool standardInput = fileOption_->count() == 0 || file_ == "-";
  if (!standardInput && file_.empty()) throw InputError("an empty path for the sweep");
  const std::string source = standardInput ? "standard input" : printable(file_);
  int fd = STDIN_FILENO;
  if (!standardInput) {
    struct stat info {};
    // Opening a directory for reading succeeds on POSIX systems and fails only at the first read,
    // so it is caught here. A stat that fails is passed over, since open then reports the reason.
    if (::stat(file_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      throw InputError("cannot read " + source + ": is a directory");
    }
    fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot read " + source + ": " + std::strerror(errno));
  }
  // Closed on every way out, the input error's too.
  const std::unique_ptr<int, void (*)(int*)> closer(standardInput ? nullptr : &fd,
                                                    [](int* f) { ::close(*f); });
  SweepStatistics stats(source, "run it with vtol-study sweep --designs");
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    // A chunk of up to 64 KiB can end in the middle of a row, so the chunks must reach stats
    // unchanged and in order.
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal that arrives before any data ends the read with EINTR, which is no error of the
      // input, so the read is tried again.
      if (errno == EINTR) continue;
      throw InputError("cannot read " + source + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    stats.read(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  // Taken after the end of the input, when stats has been given every chunk.
  const SweepSummary summary = stats.summary();
  if (json_) {
    std::cout << statsJson(summary, source).dump(2) << '\n';
  } else {
    std::cout << statsText(summary);
  }
  // Flushed first, so that a failed write has shown itself by the time finishStdout chooses the
  // exit status.
  std::cout.flush();
  return finishStdout();
}

}  // namespace vtol::study
