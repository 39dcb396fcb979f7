/*
 * Computes a trade-off curve between two result columns and writes it as a table, CSV or JSON. The
 * constructor binds the options to members, the parse fills them, and run turns those texts into a
 * FrontProblem, checks it, loads the aircraft and hands it to the search. Each input check that
 * needs no search comes first, and the output file is opened before the search too. The interrupt
 * flag is polled through keepGoing, so a stopped search still returns its finished points, which
 * are written before the exit status reports the interrupt. The formatting helpers read the same
 * problem and front, relying on each point's x following the order of p.vary.
 */
#include "cli/front.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/arguments.h"
#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/optimize.h"
#include "cli/progress.h"
#include "methods/front.h"
#include "study/aircraft_file.h"
#include "study/numbers.h"
#include "study/output.h"
#include "study/rows.h"

namespace vtol::study {

namespace {

// The two objectives in the order given, --minimize and --maximize mixed.
std::vector<Objective> objectivesOf(const CLI::App& command) {
  // CLI11 stores the values of each option apart, which loses the order between --minimize and
  // --maximize. parse_order has an entry for each occurrence, so walking it with one counter per
  // option restores that order: --maximize A --minimize B takes maximize value 0, then minimize
  // value 0, and A becomes the first objective. This needs one value per occurrence, which
  // allow_extra_args(false) ensures.
  std::vector<Objective> objectives;
  std::size_t minimized = 0, maximized = 0;
  for (const CLI::Option* option : command.parse_order()) {
    const bool maximize = option->get_name() == "--maximize";
    if (!maximize && option->get_name() != "--minimize") continue;
    const std::string& name = option->results()[maximize ? maximized++ : minimized++];
    objectives.push_back({&objectiveColumn(name), maximize});
  }
  if (objectives.size() != 2) {
    throw InputError("expected two objectives, the first optimized at every point and the "
                     "second bounded: give --minimize or --maximize COLUMN twice, not " +
                     std::to_string(objectives.size()) + " times");
  }
  return objectives;
}

std::string sense(const Objective& o) { return o.maximize ? "maximize" : "minimize"; }

// How many points the front kept of how many, and each one dropped and why.
std::string droppedText(const FrontProblem& p, const Front& f) {
  std::string out = std::to_string(f.points.size()) + " of " + std::to_string(p.points) +
                    " points on the front";
  // Both returns end in a newline; run relies on that when it strips the last character before
  // passing the text to complain.
  if (f.dropped.empty()) return out + "\n";
  out += ", " + std::to_string(f.dropped.size()) + " dropped:\n";
  for (const DroppedPoint& d : f.dropped) {
    out += "  point " + std::to_string(d.index) + ": " + d.why + "\n";
  }
  return out;
}

std::string designsText(const Front& f, double seconds) {
  char time[64];
  std::snprintf(time, sizeof time, "%.3f s", seconds);
  // The sampled designs are counted within evaluations, so the local searches' share is the
  // difference: 500 run with 128 sampled prints 372.
  return "designs run " + std::to_string(f.evaluations) + " (" + std::to_string(f.sampled) +
         " sampled once for every point, " + std::to_string(f.evaluations - f.sampled) +
         " in the local searches) in " + time + "\n";
}

std::string tableOf(const FrontProblem& p, const Front& f, double seconds) {
  // Header and rows must keep the same cells in the same order: point, both objectives, one per
  // varied key, bound. The width loop indexes each row by the header's columns, so a row with
  // fewer cells would be read past its end.
  std::vector<std::string> header = {"point", p.a.column->header(), p.b.column->header()};
  for (const Range& r : p.vary) header.push_back(r.key->fullName());
  header.push_back("bound");
  std::vector<std::vector<std::string>> rows;
  for (const FrontPoint& point : f.points) {
    std::vector<std::string> row = {std::to_string(point.index), shortest(point.a),
                                    shortest(point.b)};
    for (const double x : point.x) row.push_back(shortest(x));
    // A point without a bound still gets an empty cell, which keeps its row as long as the header.
    row.push_back(point.bound ? boundText(p.b, *point.bound) : "");
    rows.push_back(std::move(row));
  }
  std::vector<std::size_t> width(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) {
    width[c] = header[c].size();
    for (const auto& row : rows) width[c] = std::max(width[c], row[c].size());
  }
  std::string out = "front of " + std::string(p.a.column->name) + " (" + sense(p.a) +
                    ") against " + std::string(p.b.column->name) + " (" + sense(p.b) + ")\n";
  for (const Constraint& c : p.constraints) out += "  constraint " + c.text + "\n";
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string l;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // Numbers to the right; the bound, the last, to the left and unpadded.
      if (c + 1 == cells.size()) {
        l += cells[c];
      } else {
        // The width is the largest cell of its column, header included, so the subtraction cannot
        // wrap below zero. In a column 5 wide, "3" gets four spaces before it and the two-space
        // gap after it.
        l += std::string(width[c] - cells[c].size(), ' ') + cells[c] + "  ";
      }
    }
    // With an empty bound the line would end in the gap of the cell before it. On a line of spaces
    // only, find_last_not_of gives npos, npos + 1 is 0, and the whole line is erased.
    l.erase(l.find_last_not_of(' ') + 1);
    return l + "\n";
  };
  out += line(header);
  for (const auto& row : rows) out += line(row);
  return out + droppedText(p, f) + designsText(f, seconds);
}

nlohmann::ordered_json jsonOf(const FrontProblem& p, const Front& f, double seconds) {
  const auto number = [](double v) {
    // JSON has no NaN or infinity, so a value that is not finite is written as null.
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  nlohmann::ordered_json objectives = nlohmann::ordered_json::array();
  for (const Objective* o : {&p.a, &p.b}) {
    objectives.push_back({{"column", std::string(o->column->name)},
                          {"unit", std::string(o->column->unit)},
                          {"sense", sense(*o)}});
  }
  j["objectives"] = objectives;
  nlohmann::ordered_json box = nlohmann::ordered_json::object();
  // Two numbers in braces make a JSON array, so each key maps to [from, to].
  for (const Range& r : p.vary) box[r.key->fullName()] = {r.from, r.to};
  j["box"] = box;
  nlohmann::ordered_json constraints = nlohmann::ordered_json::array();
  for (const Constraint& c : p.constraints) constraints.push_back(c.text);
  j["constraints"] = constraints;
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const FrontPoint& point : f.points) {
    nlohmann::ordered_json x = nlohmann::ordered_json::object();
    for (std::size_t k = 0; k < p.vary.size(); ++k) x[p.vary[k].key->fullName()] = point.x[k];
    // The objective values are stored under their column names, next to fixed names such as "x"
    // and "bound". Two objectives on one column would collide here, which run rules out before the
    // search.
    points.push_back({{"point", point.index},
                      {"x", x},
                      {std::string(p.a.column->name), number(point.a)},
                      {std::string(p.b.column->name), number(point.b)},
                      {"bound", point.bound ? nlohmann::ordered_json(*point.bound)
                                            : nlohmann::ordered_json(nullptr)},
                      {"evaluations", point.evaluations},
                      {"status", point.status}});
  }
  j["points"] = points;
  nlohmann::ordered_json dropped = nlohmann::ordered_json::array();
  for (const DroppedPoint& d : f.dropped) dropped.push_back({{"point", d.index}, {"why", d.why}});
  j["dropped"] = dropped;
  j["evaluations"] = f.evaluations;
  j["sampled"] = f.sampled;
  j["seconds"] = seconds;
  j["complete"] = f.complete;
  return j;
}

std::string csvOf(const FrontProblem& p, const Front& f) {
  // The keys are taken in the order of p.vary, the order of each point's x, because appendSweepRow
  // gets only a bare pointer to the values and cannot check their number or order.
  std::vector<const Key*> keys;
  for (const Range& r : p.vary) keys.push_back(r.key);
  std::string out = "point," + sweepHeader(keys);
  for (const FrontPoint& point : f.points) {
    out += std::to_string(point.index) + ",";
    appendSweepRow(out, keys, point.x.data(), point.run);
  }
  return out;
}

}  // namespace

FrontCommand::FrontCommand(CLI::App& app)
    : command_(app.add_subcommand(
          "front", "the trade between two result columns: each point an optimum under constraints")) {
  // CLI11 keeps references to the bound members and fills them during the parse, so this object
  // must stay at the same address from here until run. The Option pointers are kept to ask count()
  // later, which tells an option given as "" from one left out.
  fileOption_ = command_->add_option("aircraft", file_, "aircraft file (TOML) whose keys the search varies")
                    ->type_name("AIRCRAFT.toml");
  command_->add_option("--set", settings_,
                       "overrides a key of the file, or gives one of a table's two arrays "
                       "(schedule.speeds=[0,10,20]); may repeat")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  command_
      ->add_option("--minimize", minimize_,
                   "a result column to make least; the first of the two objectives is optimized "
                   "at every point, the second bounded")
      ->type_name("COLUMN")
      ->allow_extra_args(false);
  command_->add_option("--maximize", maximize_, "a result column to make greatest, in place of --minimize")
      ->type_name("COLUMN")
      ->allow_extra_args(false);
  command_->add_option("--vary", vary_, "a variable and its box; one key each, may repeat")
      ->type_name("KEY=FROM:TO")
      ->allow_extra_args(false);
  command_
      ->add_option("--constraint", constraints_,
                   "a bound on a result column, such as alpha_max<=15; may repeat")
      ->type_name("COLUMN<=VALUE|COLUMN>=VALUE")
      ->allow_extra_args(false);
  pointsOption_ = command_->add_option("--points", points_, "points of the front, its two ends among them (default 21)")
                      ->type_name("N");
  command_->add_option("--threads", threads_, "worker threads (default: every core)")->type_name("N");
  outputOption_ = command_->add_option("--output", output_, "write the CSV (JSON with --json) to FILE")
                      ->type_name("FILE");
  command_->add_flag("--json", json_, "write the front as JSON");
  command_->add_flag("--quiet", quiet_, "no progress line on a terminal");
}

bool FrontCommand::chosen(const CommandLine&) const { return command_->parsed(); }

int FrontCommand::run(const CommandLine&) const {
  FrontProblem p;
  const std::vector<Objective> objectives = objectivesOf(*command_);
  p.a = objectives[0];
  p.b = objectives[1];
  for (const std::string& v : vary_) p.vary.push_back(parseBox(v));
  for (const std::string& c : constraints_) p.constraints.push_back(parseConstraint(c));
  if (p.vary.empty()) throw InputError("no key to vary: give --vary KEY=FROM:TO");
  if (pointsOption_->count() > 0) {
    const std::optional<WholeNumber> n = parseWholeNumber(points_);
    // The tests run left to right, so n is dereferenced only once the text has parsed. Both ends
    // of the range are allowed, and without --points the problem keeps its own default.
    if (!n || n->tooLarge || n->value < kLeastFrontPoints || n->value > kMostFrontPoints) {
      throw InputError("--points " + printable(points_) + ": expected a whole number from " +
                       std::to_string(kLeastFrontPoints) + " to " + std::to_string(kMostFrontPoints));
    }
    p.points = static_cast<std::size_t>(n->value);
  }
  // Columns are compared by address, so this relies on objectiveColumn returning the same object
  // whenever it is given the same column.
  if (p.a.column == p.b.column) {
    throw InputError("both objectives are " + std::string(p.a.column->name) +
                     ": a front trades two different columns");
  }
  try {
    checkFront(p);
  } catch (const InputError& e) {
    // Rethrown as an InputError, so that main still answers with kBadInput.
    throw InputError(worded(e));
  }
  // Checked before the aircraft is loaded, so a key both set and varied is reported without
  // reading the file.
  refuseVariedSettings(settings_, p.vary);
  const std::optional<std::string> file =
      fileOption_->count() > 0 ? std::optional<std::string>(file_) : std::nullopt;
  p.base = aircraftFrom(file, settings_);
  FrontOptions options;
  options.threads = threadsOf(*command_, threads_);
  const std::optional<std::string> output =
      outputOption_->count() > 0 ? std::optional<std::string>(output_) : std::nullopt;
  // The empty path is refused first, then a path that is the input file, and both before anything
  // is opened for writing.
  refuseEmptyPath(output, "--output");
  if (output && file) refuseOverwritingInput(*output, *file, "the aircraft file");

  // Must exist before the output is opened and live until run returns: it clears the flag, makes
  // Ctrl-C end a blocking open, and keeps SIGINT from killing the process while results are
  // written.
  const InterruptHandler handler;
  // Opened before the searches, so that a path that cannot be written fails
  // at once.
  std::optional<OutputFile> out;
  try {
    // For "-" or another name of standard output, out stays empty and the text later goes through
    // std::cout, as CSV or JSON rather than the table.
    if (output && *output != "-" && !isStandardOutput(*output)) out.emplace(*output);
  } catch (const InputError&) {
    // Opening a FIFO waits for its reader, and Ctrl-C ends that wait with
    // EINTR: an interrupt, not bad input.
    if (interrupted.load()) return kInterrupted;
    throw;
  }
  Progress progress(!quiet_ && isatty(STDERR_FILENO) != 0, std::nullopt);
  // Kept outside the callback, so that the progress line can be ended with the last reported count
  // on both the normal and the failing path.
  std::uint64_t done = 0;
  options.keepGoing = [] { return !interrupted.load(); };
  options.progress = [&](const ProgressReport& report) {
    done = report.done;
    progress.show(done);
  };
  const auto start = std::chrono::steady_clock::now();
  Front f;
  try {
    f = front(p, options);
  } catch (...) {
    // Ends the progress line before the exception reaches main, whose message also goes to
    // standard error.
    progress.end(done, false);
    throw;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.end(done, false);

  // An empty front has two causes with different statuses, and the interrupt is tested first: a
  // stopped search has not shown that no feasible design exists. Both paths return before out is
  // written or committed.
  if (f.points.empty()) {
    if (!f.complete) {
      complain("interrupted after " + std::to_string(f.evaluations) +
               " designs, before the first point of the front");
      return kInterrupted;
    }
    complain("no feasible design among the " + std::to_string(f.evaluations) + " run: " + f.why);
    return kNoFeasibleDesign;
  }
  int written = 0;
  if (output) {
    // The table says what the CSV cannot: which points were dropped and why.
    if (!f.dropped.empty()) {
      std::string said = droppedText(p, f);
      said.pop_back();
      complain(said);
    }
    const std::string text = json_ ? jsonOf(p, f, seconds).dump(2) + "\n" : csvOf(p, f);
    if (out) {
      writeAll(out->fd(), text, *output);
      // Committed only after the whole text has been written.
      out->commit();
    } else {
      std::cout << text;
      std::cout.flush();
      // This closes standard output, so anything said afterwards has to go through complain to
      // standard error.
      written = finishStdout();
    }
  } else {
    std::cout << (json_ ? jsonOf(p, f, seconds).dump(2) + "\n" : tableOf(p, f, seconds));
    std::cout.flush();
    written = finishStdout();
  }
  if (!f.complete) {
    complain("interrupted: the " + std::to_string(f.points.size()) + " points of the front " +
             "finished so far");
    // A failed write outranks the interrupt: the status is kFailure when the finished points did
    // not reach standard output, and 130 when they did.
    return written != 0 ? written : kInterrupted;
  }
  return written;
}

}  // namespace vtol::study
