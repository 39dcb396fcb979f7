/*
 * Runs one aircraft, optionally streaming its time series, and then writes the summary and any
 * derivatives. Arguments are checked before the simulation starts, including whether two outputs
 * would share standard output. During the run, rows gather in a buffer that is emptied in blocks
 * to a file or to standard output. The file is committed before the derivatives are computed and
 * the summary is written.
 */
#include "cli/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>

#include "cli/arguments.h"
#include "cli/common.h"
#include "study/aircraft_file.h"
#include "study/gradient.h"
#include "study/gradient_report.h"
#include "study/output.h"
#include "study/report.h"
#include "study/simulate.h"

namespace vtol::study {

int runCommand(const std::optional<std::string>& file, const std::vector<std::string>& settings,
               const std::optional<std::string>& seriesPath, bool json,
               const std::optional<std::string>& gradientKeysText) {
  const vtol::Aircraft aircraft = aircraftFrom(file, settings);
  refuseEmptyPath(seriesPath, "--series");
  // Every key checked before the run, so that a refusal leaves no series.
  std::optional<std::vector<const Key*>> gradientOf;
  if (gradientKeysText) gradientOf = parseGradientKeys(*gradientKeysText, aircraft);
  // A path that leads to standard output, /dev/stdout for one, is "-".
  const bool seriesToStdout = seriesPath && (*seriesPath == "-" || isStandardOutput(*seriesPath));
  if (seriesToStdout && json) {
    throw InputError("--series - and --json would both write to standard output");
  }
  // The series on standard output takes the place of the summary, which the
  // derivatives follow.
  if (seriesToStdout && gradientOf) {
    throw InputError("--series - and --gradient would both write to standard output");
  }
  std::optional<OutputFile> seriesFile;
  if (seriesPath && !seriesToStdout) {
    // Has to come before the output file is set up on the next line, so that a series path naming
    // the aircraft file is refused first.
    if (file) refuseOverwritingInput(*seriesPath, *file, "the aircraft file");
    seriesFile.emplace(*seriesPath);
  }

  std::string buffer;
  const auto flushSeries = [&](bool force) {
    // Rows are written in blocks of at least 64 KiB (1 << 16 = 65536 bytes), not one by one; force
    // writes whatever is left.
    if (!force && buffer.size() < (1u << 16)) return;
    if (seriesFile) {
      writeAll(seriesFile->fd(), buffer, seriesFile->name());
    } else if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size()) {
      throw WriteError(std::string("write error: ") + std::strerror(errno));
    }
    buffer.clear();
  };
  std::function<void(const SeriesRow&)> onRow;
  if (seriesPath) {
    // The header starts the buffer, so even a run that yields no row writes it.
    buffer = seriesHeader();
    onRow = [&](const SeriesRow& row) {
      appendSeriesRow(buffer, row);
      flushSeries(false);
    };
  }
  const RunResult result = simulate(aircraft, onRow);
  // The last rows seldom fill a block, so they must be forced out before the commit.
  if (seriesPath) flushSeries(true);
  // Reached only if the simulation and every write succeeded; an exception before this leaves the
  // file uncommitted.
  if (seriesFile) seriesFile->commit();

  std::optional<RunGradient> derivatives;
  // Starts from the finished result, and only now, so the series is already complete.
  if (gradientOf) derivatives = gradient(aircraft, result, *gradientOf);

  // The checks above ensure that the series is not on standard output in this branch. In the
  // other, a series there leaves the summary out.
  if (json) {
    nlohmann::ordered_json summary = summaryJson(result, aircraft);
    // Last, so that every field of a run without it keeps its place.
    if (derivatives) summary["gradient"] = gradientJson(result, *derivatives, *gradientOf);
    std::cout << summary.dump(2) << '\n';
  } else if (!seriesToStdout) {
    std::cout << summaryText(result);
    if (derivatives) std::cout << gradientText(result, *derivatives, *gradientOf);
  }
  // Passes on what std::cout still holds before finishStdout() gives the exit status.
  std::cout.flush();
  return finishStdout();
}

// CLI11 keeps references to the bound members and fills them when it parses, so this object must
// not move before then. Members are initialised in the order of their declaration, so command_
// must be declared ahead of the options that use it.
RunCommand::RunCommand(CLI::App& app)
    : command_(app.add_subcommand("run", "run one aircraft and summarise its transition")),
      fileOption_(addAircraft(command_, file_, settings_,
                              "aircraft file (TOML); keys left out take built-in values")),
      seriesOption_(command_
                        ->add_option("--series", series_,
                                     "write a CSV time series to FILE (- for standard output)")
                        ->type_name("FILE")),
      gradientOption_(command_
                          ->add_option("--gradient", gradient_,
                                       "the derivatives of the results with respect to KEYS "
                                       "(KEY,KEY,... or all), after the summary")
                          ->type_name("KEYS")) {
  command_->add_flag("--json", json_, "write the summary as JSON");
}

// Means something only after the app has parsed the command line; the words themselves are not
// looked at.
bool RunCommand::chosen(const CommandLine&) const { return command_->parsed(); }

// The optionals let runCommand() tell an option left out from one that was given.
int RunCommand::run(const CommandLine&) const {
  return runCommand(given(fileOption_, file_), settings_, given(seriesOption_, series_), json_,
                    given(gradientOption_, gradient_));
}

}  // namespace vtol::study
