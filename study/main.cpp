// vtol-study: the flight model of your own aircraft, run by run or over a
// grid of designs.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "model/flight_model.h"
#include "study/aircraft_file.h"
#include "study/output.h"
#include "study/report.h"
#include "study/simulate.h"
#include "study/sweep.h"

namespace {

using namespace vtol::study;

// The exit status for input the user can correct: a command line CLI11 refuses, or an InputError
// thrown by a command.
constexpr int kBadInput = 2;
// Output that could not be written, or a run that could not be carried out.
constexpr int kFailure = 1;

// The message goes through "%s" rather than being the format itself, so a '%' in a file name or an
// argument prints as it stands.
void complain(const std::string& message) {
  std::fprintf(stderr, "vtol-study: %s\n", message.c_str());
}

// The aircraft of the optional file, then each --set in order.
vtol::Aircraft aircraftFrom(const std::string& file, const std::vector<std::string>& settings) {
  // The built-in aircraft is both the result without a file and the base a file is read over.
  vtol::Aircraft a = file.empty() ? vtol::builtIn : loadAircraft(file, vtol::builtIn);
  // Each setting works on the aircraft that the earlier ones left, so their order on the command
  // line matters.
  for (const std::string& s : settings) applySetting(s, a);
  return a;
}

// Standard output, flushed and closed, reports whether everything reached it.
// Called straight after the flush, so a failed flush's errno is still the
// reason; closing the failed stream succeeds and would leave none.
int finishStdout() {
  // Saved before anything else, since the calls below may change errno.
  const int flushError = errno;
  const bool failedEarlier = std::ferror(stdout) != 0;
  // Cleared so that a nonzero errno after fclose can only come from fclose.
  errno = 0;
  const bool failedToClose = std::fclose(stdout) != 0;
  if (!failedEarlier && !failedToClose) return 0;
  // The close's own reason comes first, then the flush's. On a full disk the flush fails with
  // ENOSPC and the close may still succeed: failedToClose is false, failedEarlier is true, and
  // ENOSPC is reported. When neither left a reason, the message falls back to EIO.
  const int reason = failedToClose && errno != 0 ? errno : failedEarlier ? flushError : 0;
  complain(std::string("write error: ") + std::strerror(reason != 0 ? reason : EIO));
  return kFailure;
}

int runCommand(const std::string& file, const std::vector<std::string>& settings,
               const std::string& seriesPath, bool json) {
  const vtol::Aircraft aircraft = aircraftFrom(file, settings);
  const bool seriesToStdout = seriesPath == "-";
  if (seriesToStdout && json) {
    throw InputError("--series - and --json would both write to standard output");
  }
  // Constructed before the run, so a failure here ends the command before any step is simulated.
  std::optional<OutputFile> seriesFile;
  if (!seriesPath.empty() && !seriesToStdout) seriesFile.emplace(seriesPath);

  std::string buffer;
  const auto flushSeries = [&](bool force) {
    // Rows gather until the buffer holds 65536 bytes, so a long run does not make one write per
    // row; force writes whatever is left.
    if (!force && buffer.size() < (1u << 16)) return;
    if (seriesFile) {
      writeAll(seriesFile->fd(), buffer, seriesFile->name());
    } else if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size()) {
      throw WriteError(std::string("write error: ") + std::strerror(errno));
    }
    // Without this the next flush would write the same rows again.
    buffer.clear();
  };
  // Stays empty without --series, so no rows are formatted.
  std::function<void(const SeriesRow&)> onRow;
  if (!seriesPath.empty()) {
    // The header waits in the same buffer as the rows, so it comes first and is written even when
    // no row follows.
    buffer = seriesHeader();
    onRow = [&](const SeriesRow& row) {
      appendSeriesRow(buffer, row);
      flushSeries(false);
    };
  }
  const RunResult result = simulate(aircraft, onRow);
  // The last rows are usually still below the threshold; they must be written before the commit or
  // the file would lack its end.
  if (!seriesPath.empty()) flushSeries(true);
  if (seriesFile) seriesFile->commit();

  if (json) {
    std::cout << summaryJson(result, aircraft).dump(2) << '\n';
  } else if (!seriesToStdout) {
    // Left out with --series -, so that standard output holds the CSV alone.
    std::cout << summaryText(result);
  }
  std::cout.flush();
  return finishStdout();
}

int sweepCommand(const std::string& file, const std::vector<std::string>& settings,
                 const std::vector<std::string>& varied, unsigned threads, const std::string& shard,
                 const std::string& output, bool quiet) {
  const vtol::Aircraft base = aircraftFrom(file, settings);
  std::vector<Axis> axes;
  for (const std::string& s : varied) axes.push_back(parseAxis(s));
  const Grid grid = makeGrid(std::move(axes));
  SweepOptions options;
  // 0 means --threads was not given, as the option itself accepts only 1 to 4096.
  options.threads = threads == 0 ? availableCores() : threads;
  // Without --shard this is block 1 of 1, the whole grid.
  std::uint64_t k = 1, n = 1;
  if (!shard.empty()) std::tie(k, n) = parseShard(shard);
  const Designs designs = gridDesigns(grid, shardOf(grid.size, k, n));
  options.progress = !quiet && isatty(STDERR_FILENO) != 0;

  // The sweep writes to the descriptor, not through stdout's buffer, so finishStdout has no part
  // here.
  if (output.empty()) return runSweep(base, designs, options, STDOUT_FILENO, "standard output");
  // An interrupted sweep keeps its complete rows, so its file is committed
  // too; one that failed leaves the file as it was.
  OutputFile out(output);
  const int status = runSweep(base, designs, options, out.fd(), output);
  out.commit();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vtol-study: the hover-to-wing-borne transition of your own aircraft"};
  app.name("vtol-study");
  // Exactly one subcommand must be given, which lets the dispatch below treat whatever is neither
  // defaults nor run as sweep.
  app.require_subcommand(1);

  app.add_subcommand("defaults", "print the built-in aircraft as a TOML file");

  std::string file;
  std::vector<std::string> settings;
  std::string series;
  bool json = false;
  // The aircraft of run and sweep: the optional file, then each --set.
  const auto addAircraft = [&](CLI::App* command, const std::string& fileHelp) {
    command->add_option("aircraft", file, fileHelp)->type_name("AIRCRAFT.toml");
    // Each --set takes a single value, so an aircraft file written after it is still read as the
    // positional argument.
    command->add_option("--set", settings, "overrides a key of the file; may repeat")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
  };
  CLI::App* run = app.add_subcommand("run", "run one aircraft and summarise its transition");
  addAircraft(run, "aircraft file (TOML); keys left out take built-in values");
  run->add_option("--series", series, "write a CSV time series to FILE (- for standard output)")
      ->type_name("FILE");
  run->add_flag("--json", json, "write the summary as JSON");

  std::vector<std::string> varied;
  unsigned threads = 0;
  std::string shard;
  std::string output;
  bool quiet = false;
  CLI::App* sweep = app.add_subcommand("sweep", "run a full-factorial grid of designs as CSV");
  addAircraft(sweep, "aircraft file (TOML) the grid varies");
  sweep->add_option("--vary", varied,
                    "COUNT values from FROM to TO, ends included, or the values listed; "
                    "one key each, may repeat; the first varies slowest")
      ->type_name("KEY=FROM:TO:COUNT|KEY=V1,V2,...")
      ->allow_extra_args(false)
      ->required();
  sweep->add_option("--threads", threads, "worker threads (default: every core)")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u));
  sweep->add_option("--shard", shard, "only the K-th of N contiguous blocks of the grid")
      ->type_name("K/N");
  sweep->add_option("--output", output, "write the CSV to FILE instead of standard output")
      ->type_name("FILE");
  sweep->add_flag("--quiet", quiet, "no progress line on a terminal");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Thrown for --help, for example. Success derives from ParseError, so this handler must come
    // first, or asking for help would end as bad input.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    complain(e.what());
    return kBadInput;
  }

  try {
    if (app.got_subcommand("defaults")) {
      std::cout << aircraftToml(vtol::builtIn);
      std::cout.flush();
      return finishStdout();
    }
    if (app.got_subcommand(run)) return runCommand(file, settings, series, json);
    return sweepCommand(file, settings, varied, threads, shard, output, quiet);
  } catch (const InputError& e) {
    complain(e.what());
    return kBadInput;
  } catch (const WriteError& e) {
    complain(e.what());
    return kFailure;
  } catch (const std::exception& e) {
    // Out of memory, or no thread to be had: nothing the input could change.
    complain(e.what());
    return kFailure;
  }
}
