// vtol-study: the flight model of your own aircraft, run by run or over a
// grid, a sample or a file of designs.

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/common.h"
#include "cli/optimize.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/sensitivity.h"
#include "cli/stats.h"
#include "cli/sweep.h"
#include "designs/sources.h"
#include "designs/workers.h"
#include "model/built_in.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"
#include "study/output.h"

namespace {

using namespace vtol::study;

// The value of an option or argument, when it was given at all.
std::optional<std::string> given(const CLI::Option* option, const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return value;
}

// The first argument that is not an option, when it names no command.
std::optional<std::string> unknownCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.empty() && arg.front() == '-') continue;
    if (arg == "defaults" || arg == "run" || arg == "sweep" || arg == "optimize" ||
        arg == "report") {
      return std::nullopt;
    }
    if (arg == "stats" || arg == "sensitivity") return std::nullopt;
    return std::string(arg);
  }
  return std::nullopt;
}

// CLI11's own words for an option given more often than it may be ("--threads:
// At Most 1 required but received 2") as the program's: which option, what it
// was given, and what to do. Every option of one value, of every command.
std::optional<std::string> givenTooOften(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw ||
        option->get_items_expected_max() != 1 || option->count() < 2) {
      continue;
    }
    const std::vector<std::string>& values = option->results();
    std::string listed;
    for (std::size_t i = 0; i < values.size(); ++i) {
      listed += (i == 0 ? "" : i + 1 == values.size() ? " and " : ", ") + printable(values[i]);
    }
    const std::string times =
        values.size() == 2 ? "twice" : std::to_string(values.size()) + " times";
    return option->get_name() + " is given " + times + " (" + listed + "): give it once";
  }
  for (const CLI::App* command : app.get_subcommands()) {
    if (std::optional<std::string> found = givenTooOften(*command)) return found;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a write fail with EFBIG, reported and cleaned up
  // as any other failed write, instead of ending the program by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"vtol-study: the hover-to-wing-borne transition of your own aircraft"};
  app.name("vtol-study");
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vtol-study ") + VTOL_VERSION);

  app.add_subcommand("defaults", "print the built-in aircraft as a TOML file");

  std::string file;
  std::vector<std::string> settings;
  std::string series;
  bool json = false;
  // The aircraft of run and sweep: the optional file, then each --set.
  const auto addAircraft = [&](CLI::App* command, const std::string& fileHelp) {
    CLI::Option* option =
        command->add_option("aircraft", file, fileHelp)->type_name("AIRCRAFT.toml");
    command->add_option("--set", settings, "overrides a key of the file; may repeat")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    return option;
  };
  CLI::App* run = app.add_subcommand("run", "run one aircraft and summarise its transition");
  const CLI::Option* runFile =
      addAircraft(run, "aircraft file (TOML); keys left out take built-in values");
  const CLI::Option* seriesOption =
      run->add_option("--series", series, "write a CSV time series to FILE (- for standard output)")
          ->type_name("FILE");
  run->add_flag("--json", json, "write the summary as JSON");

  std::vector<std::string> varied;
  unsigned threads = 0;
  std::string shard;
  std::string output;
  std::string designsFile;
  std::string sample;
  std::string seed;
  bool writeDesignsOnly = false;
  bool quiet = false;
  CLI::App* sweep = app.add_subcommand(
      "sweep", "run a grid, a sample or a file of designs and write their results as CSV");
  const CLI::Option* sweepFile = addAircraft(sweep, "aircraft file (TOML) the designs vary");
  sweep->add_option("--vary", varied,
                    "a grid: COUNT values from FROM to TO, ends included, or the values listed; "
                    "with --sample, the range FROM:TO or a distribution (normal:MEAN:SD[:LOW:"
                    "HIGH], lognormal:MEAN:SD[:LOW:HIGH], triangular:LOW:MODE:HIGH); one key "
                    "each, may repeat; the first varies slowest")
      ->type_name("KEY=FROM:TO:COUNT|KEY=V1,V2,...|KEY=FROM:TO|KEY=DISTRIBUTION")
      ->allow_extra_args(false);
  const CLI::Option* sampleOption =
      sweep->add_option("--sample", sample,
                        "N designs sampled from the ranges of --vary KEY=FROM:TO: sobol, lhs "
                        "(a Latin hypercube) or random")
          ->type_name("sobol:N|lhs:N|random:N");
  const CLI::Option* seedOption =
      sweep->add_option("--seed", seed, "the seed of an lhs or random sample (default 0)")
          ->type_name("S");
  const CLI::Option* designsOption =
      sweep->add_option("--designs", designsFile,
                        "the designs listed in a CSV file (- for standard input): a header of "
                        "keys, then one row of values per design")
          ->type_name("FILE");
  sweep->add_flag("--write-designs", writeDesignsOnly,
                  "write the designs' key values alone, no design run, to feed back with "
                  "--designs");
  // Digits, with an optional minus so that -1 is out of the range rather than
  // not a number; CLI11 itself would read 1e3 as 1000.
  const CLI::Validator integer(
      [](std::string& text) -> std::string {
        const std::size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
        if (text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos) {
          return {};
        }
        return "'" + printable(text) + "' is not an integer";
      },
      "");
  // The checks have no description, which the help would append to N as
  // ":INTEGER:UINT in [1 - " and kMaxThreads's digits "]"; the help text
  // gives the range in words.
  sweep
      ->add_option("--threads", threads,
                   "worker threads, 1 to " + std::to_string(kMaxThreads) + " (default: every core)")
      ->type_name("N")
      ->check(integer)
      ->check(CLI::Range(1u, kMaxThreads).description(""));
  const CLI::Option* shardOption =
      sweep->add_option("--shard", shard, "only the K-th of N contiguous blocks of the designs")
          ->type_name("K/N");
  const CLI::Option* outputOption =
      sweep->add_option("--output", output, "write the CSV to FILE instead of standard output")
          ->type_name("FILE");
  sweep->add_flag("--quiet", quiet, "no progress line on a terminal");

  OptimizeArguments optimizeArguments;
  const CLI::App* optimize = addOptimizeCommand(app, optimizeArguments);
  const StatsCommand stats(app);
  const SensitivityCommand sensitivity(app, integer);
  // The report maker parses its own arguments; listed here for --help.
  app.add_subcommand("report", "write a study's CSVs and JSON as one HTML page (see report --help)");
  if (argc >= 2 && std::string_view(argv[1]) == "report") {
    return reportCommand(std::vector<std::string>(argv + 2, argv + argc));
  }

  if (const std::optional<std::string> command = unknownCommand(argc, argv)) {
    complain("unknown subcommand '" + printable(*command) +
             "'; expected defaults, run, sweep, optimize, stats, sensitivity or report");
    return kBadInput;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // The help text is output like any other: a failure to write it fails.
    const int status = app.exit(e);
    std::cout.flush();
    const int written = finishStdout();
    return status != 0 ? status : written;
  } catch (const CLI::ParseError& e) {
    if (const std::optional<std::string> twice = givenTooOften(app)) {
      complain(*twice);
      return kBadInput;
    }
    complain(e.what());
    return kBadInput;
  }

  try {
    if (app.got_subcommand("defaults")) {
      std::cout << aircraftToml(vtol::builtIn);
      std::cout.flush();
      return finishStdout();
    }
    if (stats.chosen()) return stats.run();
    if (sensitivity.chosen()) return sensitivity.run();
    if (app.got_subcommand(run)) {
      return runCommand(given(runFile, file), settings, given(seriesOption, series), json);
    }
    if (app.got_subcommand(optimize)) return optimizeCommand(*optimize, optimizeArguments);
    const SweepArguments arguments{varied, given(sampleOption, sample), given(seedOption, seed),
                                   given(designsOption, designsFile), given(shardOption, shard)};
    return sweepCommand(given(sweepFile, file), settings, arguments, writeDesignsOnly, threads,
                        given(outputOption, output), quiet);
  } catch (const InputError& e) {
    complain(e.what());
    return kBadInput;
  } catch (const WriteError& e) {
    complain(e.what());
    return kFailure;
  } catch (const std::bad_alloc&) {
    // A sample too large for this machine's memory, say: nothing the input
    // could change but its size.
    complain("out of memory");
    return kFailure;
  } catch (const std::exception& e) {
    // No thread to be had: nothing the input could change.
    complain(e.what());
    return kFailure;
  }
}
