/*
 * Turns the parsed options of one subcommand into a SensitivityRequest, has runSensitivity
 * evaluate it, and renders the result as a table, CSV or JSON. The constructor binds the options
 * to members that CLI11 fills while parsing, so run needs a parsed command line. run checks the
 * request and opens the output before the first design is run, then hands the same request, result
 * and base aircraft to one of three renderers. They rely on estimate.keys being either empty or
 * parallel to request.ranges. The interrupted flag is shared with the SIGINT handler; once it is
 * seen set, run returns kInterrupted and the output is not committed.
 */
#include "cli/sensitivity.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/arguments.h"
#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "designs/batch.h"
#include "designs/sample.h"
#include "designs/workers.h"
#include "methods/sensitivity.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"
#include "study/output.h"

namespace vtol::study {

namespace {

// The greatest --bootstrap that run accepts, itself included.
constexpr std::uint64_t kMostResamples = 100000;

// Both bounds are inclusive, and the message quotes them: --samples 1 is refused as not "from 2 to
// 4294967295". Text that is no number, a number too large to hold and one out of range all get
// this one message.
std::uint64_t wholeNumber(const std::string& option, const std::string& text, std::uint64_t least,
                          std::uint64_t most) {
  const std::optional<WholeNumber> n = parseWholeNumber(text);
  // The order matters: n is tested before it is dereferenced, and tooLarge before value is
  // compared.
  if (!n || n->tooLarge || n->value < least || n->value > most) {
    throw InputError(option + " " + printable(text) + ": expected a whole number from " +
                     std::to_string(least) + " to " + std::to_string(most));
  }
  return n->value;
}

// The greatest --replicates that run accepts, itself included; the least is 2.
constexpr std::uint64_t kMostReplicates = 1000;

// What the missing values of a column mean, for a person: the outcomes of
// the runs without one, and what would give them one.
std::string missingNote(const ColumnIndices& c, std::uint64_t runs, const vtol::Aircraft& base) {
  std::string outcomes;
  // missingBy is indexed as kOutcomes is, so position o in one names the count in the other.
  // Outcomes with a count of 0 are left out of the list.
  for (std::size_t o = 0; o < c.missingBy.size(); ++o) {
    if (c.missingBy[o] == 0) continue;
    outcomes += (outcomes.empty() ? "" : ", ") + std::string(name(kOutcomes[o])) + " " +
                std::to_string(c.missingBy[o]);
  }
  // The enumerator's value serves as the index here, so the order of Outcome has to agree with
  // that of kOutcomes. Raising the step limit is advised only if some run ended at it; otherwise
  // narrowing the ranges is the one remedy named.
  const bool steps = c.missingBy[static_cast<std::size_t>(Outcome::StepLimit)] > 0;
  return std::string(c.column->name) + ": " + std::to_string(c.missing) + " of " +
         std::to_string(runs) + " designs have no value (" + outcomes +
         "), so its indices are not computed; " +
         (steps ? "raise the step limit (--set run.max_steps=" +
                      std::to_string(2 * static_cast<std::uint64_t>(base.run.maxSteps)) +
                      "; it is " + std::to_string(base.run.maxSteps) + ") or narrow"
                : std::string("narrow")) +
         " the ranges of --vary until every design has one";
}

// Fits a column only once missing values and overflow have been ruled out, which noteOf and
// tableOf both do before they call it.
std::string flatNote(const ColumnIndices& c) {
  return std::string(c.column->name) + ": the same value for every design, so it has no indices";
}

// What the table and the error stream say of a column's missing numbers;
// empty when it has every one.
std::string noteOf(const ColumnIndices& c, std::uint64_t runs, const vtol::Aircraft& base) {
  // Missing values are tested first because they explain the absent indices; an empty keys list is
  // read as a flat column only after that, and only without overflow.
  if (c.missing > 0) return missingNote(c, runs, base);
  if (c.estimate.keys.empty() && !c.estimate.overflow) return flatNote(c);
  // With --bootstrap 0 no interval was asked for, and none is missed.
  if (c.estimate.noIntervals == NoIntervals::notAsked) return "";
  return columnNote(c, runs, base);
}

// The default columns, as the help names them.
std::string defaultColumnNames() {
  // Built from the same list that run falls back on without --columns, so the help cannot drift
  // from what is computed.
  std::string names;
  for (const ResultColumn* c : defaultSensitivityColumns()) {
    names += (names.empty() ? "" : ", ") + std::string(c->name);
  }
  return names;
}

// Writes a row for each pair of column and key, keys in the order of --vary. The mean, variance
// and missing count belong to the column and are repeated on its rows, so that a row can be read
// alone.
std::string csvOf(const SensitivityRequest& request, const SensitivityResult& result,
                  const vtol::Aircraft& base) {
  std::string out = "column,key";
  // The rows below write six index fields, then the mean and the variance, so kRowFields has to
  // name those eight in that order.
  for (const char* field : kRowFields) out += std::string(",") + field;
  out += ",missing,note\n";
  for (const ColumnIndices& c : result.columns) {
    for (std::size_t i = 0; i < request.ranges.size(); ++i) {
      out += std::string(c.column->name) + "," + request.ranges[i].key->fullName();
      if (c.estimate.keys.empty()) {
        // Every field brings its own leading comma, so six commas are six empty fields and the
        // mean still lands under its heading.
        out += ",,,,,,";
      } else {
        const KeyIndices& k = c.estimate.keys[i];
        for (const double v : {k.s1, k.s1Low, k.s1High, k.st, k.stLow, k.stHigh}) {
          out += "," + shortest(v);
        }
      }
      out += "," + shortest(c.estimate.mean) + "," + shortest(c.estimate.variance) + "," +
             std::to_string(c.missing) + "," + rowNote(c, i, result.runs, base) + "\n";
    }
  }
  return out;
}

// JSON has no literal for NaN or infinity, so they become null, which is what a
// default-constructed json holds.
nlohmann::ordered_json orNull(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(); }

nlohmann::ordered_json orNote(const std::string& note) {
  return note.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(note);
}

// ordered_json keeps the order of insertion, so the order of these assignments is the order of the
// output. The settings are echoed first, so the document itself tells with which samples and seed
// it was made.
nlohmann::ordered_json jsonOf(const SensitivityRequest& request, const SensitivityResult& result,
                              const vtol::Aircraft& base) {
  nlohmann::ordered_json j;
  j["samples"] = request.samples;
  j["runs"] = result.runs;
  j["replicates"] = request.replicates;
  j["bootstrap"] = request.bootstrap;
  j["seed"] = request.seed;
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const Range& r : request.ranges) keys.push_back(r.key->fullName());
  j["keys"] = keys;
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  for (const ColumnIndices& c : result.columns) {
    nlohmann::ordered_json col;
    col["column"] = std::string(c.column->name);
    col["unit"] = std::string(c.column->unit);
    col["mean"] = orNull(c.estimate.mean);
    col["variance"] = orNull(c.estimate.variance);
    col["missing"] = c.missing;
    col["note"] = orNote(columnNote(c, result.runs, base));
    // Null rather than an empty array tells a column without indices apart. Past this test keys[i]
    // belongs to ranges[i].
    if (c.estimate.keys.empty()) {
      col["indices"] = nullptr;
    } else {
      nlohmann::ordered_json indices = nlohmann::ordered_json::array();
      for (std::size_t i = 0; i < request.ranges.size(); ++i) {
        const KeyIndices& k = c.estimate.keys[i];
        // Each inner pair begins with a string, which makes nlohmann build an object and not an
        // array of arrays. The bounds go through orNull because an index can come without its
        // interval.
        indices.push_back({{"key", request.ranges[i].key->fullName()},
                           {"S1", k.s1},
                           {"S1_low", orNull(k.s1Low)},
                           {"S1_high", orNull(k.s1High)},
                           {"ST", k.st},
                           {"ST_low", orNull(k.stLow)},
                           {"ST_high", orNull(k.stHigh)},
                           {"note", orNote(keyNote(k))}});
      }
      col["indices"] = indices;
    }
    columns.push_back(col);
  }
  j["columns"] = columns;
  return j;
}

// Three decimals for the table, with "-" for a value that is not finite. -0.0004 prints as
// "-0.000" and is returned as "0.000".
std::string fixed(double v) {
  if (!std::isfinite(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  // A value that rounds to 0 from below is 0 to three decimals.
  return std::string_view(text) == "-0.000" ? "0.000" : text;
}

// Only low is tested, as the two bounds are expected to be absent together. 0.12 and 0.3456 give
// "[0.120, 0.346]", 14 characters in a table column of 17.
std::string interval(double low, double high) {
  if (!std::isfinite(low)) return "";
  return "[" + fixed(low) + ", " + fixed(high) + "]";
}

// Each column's keys by ST, greatest first; a tie keeps the keys' order.
std::string tableOf(const SensitivityRequest& request, const SensitivityResult& result,
                    const vtol::Aircraft& base) {
  // Starts at the length of the heading "key" and grows to the longest key name.
  std::size_t width = 3;
  for (const Range& r : request.ranges) width = std::max(width, r.key->fullName().size());
  // Replicates take precedence when set, which is why run zeroes them for --bootstrap. N = 1024
  // with 8 replicates is described as replicates of 128 points.
  const std::string intervals =
      request.replicates > 0
          ? "95 % t-intervals from " + std::to_string(request.replicates) +
                " scrambled replicates of " + std::to_string(request.samples / request.replicates) +
                " points"
      : request.bootstrap == 0 ? std::string("no intervals (--bootstrap 0)")
                               : "95 % intervals from " + std::to_string(request.bootstrap) +
                                     " bootstrap resamples";
  std::string out = std::to_string(request.ranges.size()) + " keys, N = " +
                    std::to_string(request.samples) + ": " + std::to_string(result.runs) +
                    " runs; " + intervals + "\n";
  char line[512];
  for (const ColumnIndices& c : result.columns) {
    out += "\n" + c.column->header();
    // A column with missing values shows its note in place of the statistics and the keys, and the
    // loop goes on to the next column.
    if (c.missing > 0) {
      out += "\n  " + missingNote(c, result.runs, base) + "\n";
      continue;
    }
    // Tested before the mean and variance are printed, so that an overflowed column shows its note
    // in their place.
    if (c.estimate.overflow) {
      out += "\n  " + columnNote(c, result.runs, base) + "\n";
      continue;
    }
    char stats[128];
    std::snprintf(stats, sizeof stats, ": mean %.6g, variance %.6g\n", c.estimate.mean,
                  c.estimate.variance);
    out += stats;
    if (c.estimate.keys.empty()) {
      out += "  " + flatNote(c) + "\n";
      continue;
    }
    // The heading uses the same format as the rows below, so a change of width must be made in
    // both. The leading space of " 95 % interval" stands over the bracket of the intervals.
    std::snprintf(line, sizeof line, "  %-*s %7s %-17s %7s %-17s\n", static_cast<int>(width),
                  "key", "ST", " 95 % interval", "S1", " 95 % interval");
    out += line;
    // Positions are sorted rather than the keys themselves, since keys and ranges must stay
    // parallel. ST values 0.2, 0.7, 0.2 give the order 1, 0, 2.
    std::vector<std::size_t> order(request.ranges.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return c.estimate.keys[a].st > c.estimate.keys[b].st;
    });
    for (const std::size_t i : order) {
      const KeyIndices& k = c.estimate.keys[i];
      std::snprintf(line, sizeof line, "  %-*s %7s %-17s %7s %-17s\n", static_cast<int>(width),
                    request.ranges[i].key->fullName().c_str(), fixed(k.st).c_str(),
                    interval(k.stLow, k.stHigh).c_str(), fixed(k.s1).c_str(),
                    interval(k.s1Low, k.s1High).c_str());
      out += line;
    }
    // With --bootstrap 0 the heading already says there are no intervals.
    if (c.estimate.noIntervals != NoIntervals::none &&
        c.estimate.noIntervals != NoIntervals::notAsked) {
      out += "  " + columnNote(c, result.runs, base) + "\n";
    }
    // Keys that have a note of their own are gathered into one line under the table, in the order
    // of its rows.
    std::string flat;
    for (const std::size_t i : order) {
      if (keyNote(c.estimate.keys[i]).empty()) continue;
      flat += (flat.empty() ? "" : ", ") + request.ranges[i].key->fullName();
    }
    if (!flat.empty()) {
      out += "  intervals of no width, as every replicate or resample gave the same value, which "
             "measures no error: " + flat + "\n";
    }
  }
  // The last column is padded for the header's sake only.
  std::string trimmed;
  // Every line ends in a newline, so find succeeds for each. For "ab  " end is 4 and last is 1, so
  // two characters are kept. On a blank line the search runs back to an earlier line, last falls
  // below at, and nothing but the newline is copied.
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::size_t last = out.find_last_not_of(' ', end - 1);
    trimmed.append(out, at, (last == std::string::npos || last < at ? at : last + 1) - at);
    trimmed += '\n';
    at = end + 1;
  }
  return trimmed;
}

}  // namespace

// CLI11 keeps references to the members bound here, so this object must stay in place until
// parsing is done. The numbers other than --threads are bound as text, for run to check with
// messages of its own. The option pointers are kept so that run can tell an absent option from an
// empty one.
SensitivityCommand::SensitivityCommand(CLI::App& app, const CLI::Validator& integer)
    : command_(app.add_subcommand(
          "sensitivity",
          "Sobol' indices, first order and total, of result columns to uncertain keys")) {
  fileOption_ = command_->add_option("aircraft", file_, "aircraft file (TOML) the keys vary")
                    ->type_name("AIRCRAFT.toml");
  // A vector option would otherwise take several values at a time and could swallow the aircraft
  // file that follows it; --vary is limited likewise.
  command_->add_option("--set", settings_,
      "overrides a key of the file, or gives one of a table's two arrays "
      "(schedule.speeds=[0,10,20]); may repeat")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  command_
      ->add_option("--vary", varied_,
                   "an uncertain key: uniform over FROM:TO, or normal:MEAN:SD[:LOW:HIGH], "
                   "lognormal:MEAN:SD[:LOW:HIGH], triangular:LOW:MODE:HIGH, uniform:LOW:HIGH; "
                   "one key each, may repeat")
      ->type_name("KEY=RANGE|DISTRIBUTION")
      ->allow_extra_args(false)
      ->required();
  command_->add_option("--samples", samples_, "N, the Sobol' points: N (d + 2) runs for d keys")
      ->type_name("N")
      ->required();
  columnsOption_ =
      command_
          ->add_option("--columns", columns_,
                       "the result columns (default " + defaultColumnNames() + ")")
          ->type_name("C1,C2,...");
  seedOption_ =
      command_
          ->add_option("--seed", seed_,
                       "the seed of the replicates' scrambling or of the resamples (default 0)")
          ->type_name("S");
  replicatesOption_ =
      command_
          ->add_option("--replicates", replicates_,
                       "independent scrambled replicates of N/R points each, for the 95 % "
                       "t-intervals (default 8)")
          ->type_name("R");
  bootstrapOption_ =
      command_
          ->add_option("--bootstrap", bootstrap_,
                       "bootstrap resamples of one unscrambled design for the 95 % intervals, "
                       "in place of replicates (0 for no intervals)")
          ->type_name("B");
  // The range starts at 1, so a threads_ of 0 can only mean that the option was not given.
  command_->add_option("--threads", threads_, "worker threads (default: every core)")
      ->type_name("N")
      ->check(integer)
      ->check(CLI::Range(1u, kMaxThreads));
  outputOption_ =
      command_->add_option("--output", output_, "write the CSV (JSON with --json) to FILE")
          ->type_name("FILE");
  command_->add_flag("--json", json_, "write the indices as JSON");
  command_->add_flag("--quiet", quiet_, "no progress line on a terminal");
}

int SensitivityCommand::run(const CommandLine&) const {
  const std::optional<std::string> file =
      fileOption_->count() ? std::optional<std::string>(file_) : std::nullopt;
  const vtol::Aircraft base = aircraftFrom(file, settings_);
  SensitivityRequest request;
  for (const std::string& v : varied_) request.ranges.push_back(parseRange(v));
  request.samples =
      wholeNumber("--samples", samples_, 2, std::numeric_limits<std::uint32_t>::max());
  request.columns =
      columnsOption_->count() ? parseColumns(columns_) : defaultSensitivityColumns();
  if (seedOption_->count()) request.seed = parseSeed(seed_);
  // Refused by what was given, not by value: --bootstrap 0 together with --replicates is an error
  // too.
  if (replicatesOption_->count() && bootstrapOption_->count()) {
    throw InputError("--replicates and --bootstrap: the intervals come from one or the other");
  }
  if (replicatesOption_->count()) {
    request.replicates = wholeNumber("--replicates", replicates_, 2, kMostReplicates);
  }
  // The replicates have to be cleared, as the renderers and the request treat a count above 0 as
  // the source of the intervals.
  if (bootstrapOption_->count()) {
    request.replicates = 0;
    request.bootstrap = wholeNumber("--bootstrap", bootstrap_, 0, kMostResamples);
  }
  request.threads = threads_ == 0 ? availableCores() : threads_;
  try {
    checkRequest(request);
  } catch (const InputError& e) {
    throw InputError(worded(e));
  }
  const std::optional<std::string> output =
      outputOption_->count() ? std::optional<std::string>(output_) : std::nullopt;
  refuseEmptyPath(output, "--output");
  // Done before the output is opened, so that the results cannot take the place of the aircraft
  // file they came from.
  if (output && file) refuseOverwritingInput(*output, *file, "the aircraft file");

  // Stays in scope until run returns, so it spans the opening of the output, the analysis and the
  // writing.
  const InterruptHandler handler;
  // Opened before the runs, so that a path that cannot be written fails at
  // once; an interrupted analysis leaves the file as it was.
  std::optional<OutputFile> out;
  try {
    // For standard output, out stays empty while output stays set; the text then goes to std::cout
    // but is still CSV, not the table.
    if (output && *output != "-" && !isStandardOutput(*output)) out.emplace(*output);
  } catch (const InputError&) {
    // Opening a FIFO waits for its reader, and Ctrl-C ends that wait with
    // EINTR: an interrupt, not bad input.
    if (interrupted.load()) return kInterrupted;
    throw;
  }
  // The total is the number of runs, N (d + 2): 1024 samples of 3 keys make 5120.
  Progress progress(!quiet_ && isatty(STDERR_FILENO) != 0, request.samples *
                                                               (request.ranges.size() + 2));
  // Kept outside the callback, so that progress.end has the last count reported even when the
  // analysis stops early.
  std::uint64_t done = 0;
  std::optional<SensitivityResult> result;
  try {
    result = runSensitivity(
        base, request, [] { return !interrupted.load(); },
        [&](const ProgressReport& report) {
          done = report.done;
          progress.show(done);
        });
  } catch (const InputError& e) {
    // The memory it would take, checked before any run.
    throw InputError(worded(e));
  }
  progress.end(done, result.has_value());
  // The flag is tested as well as the result, so a Ctrl-C that comes after the last design also
  // leaves without output.
  if (!result || interrupted.load()) return kInterrupted;

  // Without --output the notes are not repeated here: the table and the JSON carry them in their
  // own text.
  if (output) {
    for (const ColumnIndices& c : result->columns) {
      const std::string note = noteOf(c, result->runs, base);
      if (!note.empty()) complain(note);
    }
  }
  const std::string text = json_ ? jsonOf(request, *result, base).dump(2) + "\n"
                           : output ? csvOf(request, *result, base)
                                    : tableOf(request, *result, base);
  // The commit follows a completed write; if writeAll throws, it is never reached.
  if (out) {
    writeAll(out->fd(), text, *output);
    out->commit();
    return 0;
  }
  std::cout << text;
  std::cout.flush();
  return finishStdout();
}

}  // namespace vtol::study
