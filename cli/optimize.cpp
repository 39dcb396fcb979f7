/*
 * Searches a box of keys for the least or greatest value of a result column and prints the best
 * design as text or JSON. addOptimizeCommand binds the options to an OptimizeArguments, problemOf
 * turns its texts into a checked OptimizeProblem with its aircraft, and optimizeCommand runs the
 * search and reports it. A problem with uncertain keys gets a further summary, computed at the
 * optimum once the search is over. Both printers need a best design, so optimizeCommand returns
 * early when there is none. The option readers at the top stand outside the unnamed namespace
 * because the front command uses some of them too.
 */
#include "cli/optimize.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/arguments.h"
#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/robust_arguments.h"
#include "cli/robust_output.h"
#include "designs/batch.h"
#include "designs/workers.h"
#include "methods/optimize.h"
#include "methods/robust.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"
#include "study/report.h"

namespace vtol::study {

unsigned threadsOf(const CLI::App& command, const std::string& text) {
  // CLI11's count throws for an option the command does not have, so a command that calls this
  // must have added --threads.
  if (command.count("--threads") == 0) return availableCores();
  const std::optional<WholeNumber> n = parseWholeNumber(text);
  // The range is tested on the wide value before the cast, so a huge number is refused rather than
  // cut down to a small one. 0 is refused as well and does not mean every core.
  if (!n || n->tooLarge || n->value < 1 || n->value > kMaxThreads) {
    throw InputError("--threads " + printable(text) + ": expected an integer from 1 to " +
                     std::to_string(kMaxThreads));
  }
  return static_cast<unsigned>(n->value);
}

std::uint64_t conditionsOf(const std::string& text) {
  const std::optional<WholeNumber> n = parseWholeNumber(text);
  // Only the form and size of the number are judged here: 3 comes back as 3. problemOf passes the
  // result on to checkProblem with the rest of the problem.
  if (!n || n->tooLarge) {
    throw InputError("--conditions " + printable(text) + ": expected a power of two from 2 to " +
                     std::to_string(kMostConditions));
  }
  return n->value;
}

OptimizeMethod methodOf(const std::string& text) {
  const std::optional<OptimizeMethod> m = methodNamed(text);
  if (!m) throw InputError("--method " + printable(text) + ": expected slsqp, mma or cobyla");
  return *m;
}

// The key of a --set KEY=VALUE, which may not also be varied.
void refuseVariedSettings(const std::vector<std::string>& settings,
                          const std::vector<Range>& vary) {
  for (const std::string& s : settings) {
    // Takes the text before the first '=', so "schedule.speeds=[0,10,20]" gives "schedule.speeds".
    // Without an '=', find returns npos and substr keeps the whole text.
    const Key* key = findKey(std::string_view(s).substr(0, s.find('=')));
    for (const Range& r : vary) {
      // Keys are compared by address, which needs findKey and parseBox to point to the same Key
      // objects. The key is dereferenced only after it has matched a range's key.
      if (key == r.key) {
        throw InputError(key->fullName() + " is both varied (--vary) and set (--set " +
                         printable(s) + "): drop one");
      }
    }
  }
}

namespace {

OptimizeProblem problemOf(const CLI::App& command, const OptimizeArguments& a) {
  const bool minimize = command.count("--minimize") > 0;
  const bool maximize = command.count("--maximize") > 0;
  // Equal flags mean both or neither, and either is an error; within the branch, minimize alone
  // tells the two apart and picks the message.
  if (minimize == maximize) {
    throw InputError(minimize ? "--minimize and --maximize both given: give one"
                              : "no objective: give --minimize COLUMN or --maximize COLUMN");
  }
  OptimizeProblem p;
  p.maximize = maximize;
  const Objective objective = parseObjective(maximize ? a.maximize : a.minimize);
  p.objective = objective.column;
  p.objectiveStatistic = objective.statistic;
  for (const std::string& v : a.vary) p.vary.push_back(parseBox(v));
  for (const std::string& c : a.constraints) p.constraints.push_back(parseAnyConstraint(c));
  for (const std::string& u : a.uncertain) p.uncertain.push_back(parseRange(u, "--uncertain"));
  // Has to follow the loop that fills p.uncertain, since a number of conditions is refused when no
  // key is uncertain.
  if (command.count("--conditions") > 0) {
    if (p.uncertain.empty()) {
      throw InputError("--conditions " + printable(a.conditions) +
                       ": no --uncertain key to draw the conditions of");
    }
    p.conditions = conditionsOf(a.conditions);
  }
  // Assigned only when given, so that p.method otherwise keeps its initial state and the choice is
  // left to the search.
  if (command.count("--method") > 0) p.method = methodOf(a.method);
  // A problem without a box, in words that name the option to give.
  if (p.vary.empty()) throw InputError("no key to vary: give --vary KEY=FROM:TO");
  try {
    // The problem is checked before the aircraft file is read, so a mistake in the options is
    // reported ahead of one in the file. Its InputError is reworded but keeps its type, on which
    // main's exit status depends.
    checkProblem(p);
  } catch (const InputError& e) {
    throw InputError(worded(e));
  }
  refuseVariedSettings(a.settings, p.vary);
  p.base = aircraftFrom(command.count("aircraft") > 0 ? std::optional<std::string>(a.file)
                                                      : std::nullopt,
                        a.settings);
  try {
    // This check waits until p.base is filled, the one part of the problem added since
    // checkProblem.
    checkVaryApplies(p);
  } catch (const InputError& e) {
    throw InputError(worded(e));
  }
  return p;
}

std::string withUnit(double v, const ResultColumn& c) {
  std::string s = shown(v);
  if (!c.unit.empty()) {
    s += ' ';
    s += c.unit;
  }
  return s;
}

std::string text(const OptimizeProblem& p, const Optimum& o, double seconds,
                 const std::optional<RobustSummary>& robust) {
  // Precondition: the optimum has a best design. optimizeCommand returns before calling this when
  // it has none.
  const Design& best = *o.best;
  std::string out = p.maximize ? "maximum " : "minimum ";
  out += statisticText(p.objectiveStatistic, *p.objective) + " = " +
         withUnit(best.objective, *p.objective) + "\n";
  for (std::size_t k = 0; k < p.vary.size(); ++k) {
    // Written in the form that --set reads, so the optimum can be passed back on a command line.
    out += "  --set " + p.vary[k].key->fullName() + "=" + shortest(best.x[k]) + "\n";
  }
  if (!p.constraints.empty()) out += "constraints\n";
  std::size_t width = 0;
  // The longest constraint sets the column. If it has 16 characters, "alpha_max<=15" with its 13
  // is followed by 16 - 13 + 2 = 5 spaces, and the longest itself by 2.
  for (const Constraint& c : p.constraints) width = std::max(width, c.text.size());
  for (std::size_t i = 0; i < p.constraints.size(); ++i) {
    const Constraint& c = p.constraints[i];
    // best.values and o.active are read by the constraint's index, so both must follow the order
    // of p.constraints.
    out += "  " + c.text + std::string(width - c.text.size() + 2, ' ') + "value " +
           withUnit(best.values[i], *c.column) + ", margin " + shown(c.margin(best.values[i])) +
           (o.active[i] ? ", active" : "") + "\n";
  }
  char time[64];
  std::snprintf(time, sizeof time, "%.3f s", seconds);
  // evaluations includes the sampled designs, so the difference is what the local search ran: 300
  // with 256 sampled leaves 44.
  out += "designs run " + std::to_string(o.evaluations) + " (" + std::to_string(o.sampled) +
         " sampled, " + std::to_string(o.evaluations - o.sampled) + " in the local search) in " +
         time + "\n";
  out += "method " + std::string(methodName(o.method)) +
         (o.method == OptimizeMethod::cobyla ? ", without derivatives" : ", along exact gradients") +
         "\n";
  if (robust) out += robustText(p, *robust);
  out += "\n" + summaryText(best.run);
  return out;
}

nlohmann::ordered_json json(const OptimizeProblem& p, const Optimum& o, double seconds,
                            const std::optional<RobustSummary>& robust) {
  const Design& best = *o.best;
  const auto number = [](double v) {
    // JSON cannot hold NaN or infinity; such a value becomes null, so a reader must expect null
    // for the objective, a constraint's value or its margin.
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["objective"] = {{"column", std::string(p.objective->name)},
                    {"unit", std::string(p.objective->unit)},
                    {"sense", p.maximize ? "maximize" : "minimize"},
                    {"value", number(best.objective)}};
  // Present only for a problem with uncertain keys, like "uncertain" further down; without them
  // the output has neither name.
  if (robust) j["objective"]["statistic"] = statisticText(p.objectiveStatistic, *p.objective);
  nlohmann::ordered_json x = nlohmann::ordered_json::object();
  for (std::size_t k = 0; k < p.vary.size(); ++k) x[p.vary[k].key->fullName()] = best.x[k];
  j["x"] = x;
  // The varied keys' ranges as given, so that a reader can draw the
  // landscape the search looked over.
  nlohmann::ordered_json box = nlohmann::ordered_json::object();
  for (const Range& r : p.vary) box[r.key->fullName()] = {r.from, r.to};
  j["box"] = box;
  nlohmann::ordered_json constraints = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < p.constraints.size(); ++i) {
    const Constraint& c = p.constraints[i];
    constraints.push_back({{"constraint", c.text},
                           {"column", std::string(c.column->name)},
                           {"limit", c.limit},
                           {"value", number(best.values[i])},
                           {"margin", number(c.margin(best.values[i]))},
                           {"active", static_cast<bool>(o.active[i])}});
  }
  j["constraints"] = constraints;
  j["evaluations"] = o.evaluations;
  j["sampled"] = o.sampled;
  j["seconds"] = seconds;
  j["complete"] = o.complete;
  j["status"] = o.status;
  j["method"] = std::string(methodName(o.method));
  if (robust) j["uncertain"] = robustJson(p, *robust);
  // The summary needs the aircraft that was run, not the one loaded. The lambda, called on the
  // spot, copies p.base and sets each varied key to its value in best.x, leaving the problem
  // itself unchanged.
  j["run"] = summaryJson(best.run, [&] {
    Aircraft a = p.base;
    for (std::size_t k = 0; k < p.vary.size(); ++k) p.vary[k].key->set(a, best.x[k]);
    return a;
  }());
  return j;
}

}  // namespace

CLI::App* addOptimizeCommand(CLI::App& app, OptimizeArguments& a) {
  CLI::App* c = app.add_subcommand(
      "optimize", "the least or the most of a result within a box of keys, under constraints");
  // problemOf finds this positional and the options by these same names, so a name changed here
  // must change there too, or count throws.
  c->add_option("aircraft", a.file, "aircraft file (TOML) whose keys the search varies")
      ->type_name("AIRCRAFT.toml");
  c->add_option("--set", a.settings,
      "overrides a key of the file, or gives one of a table's two arrays "
      "(schedule.speeds=[0,10,20]); may repeat")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  c->add_option("--minimize", a.minimize, "the result column to make least")->type_name("COLUMN");
  c->add_option("--maximize", a.maximize, "the result column to make greatest")->type_name("COLUMN");
  c->add_option("--vary", a.vary, "a variable and its box; one key each, may repeat")
      ->type_name("KEY=FROM:TO")
      ->allow_extra_args(false);
  c->add_option("--constraint", a.constraints,
                "a bound on a result column, such as alpha_max<=15; may repeat")
      ->type_name("COLUMN<=VALUE|COLUMN>=VALUE")
      ->allow_extra_args(false);
  c->add_option("--uncertain", a.uncertain,
                "a condition the design must meet: a key and its distribution, as --vary in a "
                "sample takes it; may repeat")
      ->type_name("KEY=DISTRIBUTION")
      ->allow_extra_args(false);
  c->add_option("--conditions", a.conditions,
                "draws of the uncertain keys each design runs in (default 256, a power of two)")
      ->type_name("N");
  c->add_option("--threads", a.threads, "worker threads (default: every core)")->type_name("N");
  c->add_option("--method", a.method,
                "the local searches' method: slsqp or mma along exact gradients, cobyla without "
                "derivatives (default slsqp; cobyla with --uncertain)")
      ->type_name("slsqp|mma|cobyla");
  c->add_flag("--json", a.json, "write the optimum as JSON");
  return c;
}

int optimizeCommand(const CLI::App& command, const OptimizeArguments& a) {
  // The problem and the thread count are settled before the signal handler and the progress line
  // exist, so bad input throws before any search has begun.
  const OptimizeProblem problem = problemOf(command, a);
  OptimizeOptions options;
  options.threads = threadsOf(command, a.threads);

  // Clears the interrupt flag and lives to the end of the function, so Ctrl-C during the search,
  // the summary or the printing sets the flag instead of ending the process.
  const InterruptHandler handler;
  Progress progress(isatty(STDERR_FILENO) != 0, std::nullopt);
  // Declared outside the callback, because the progress line is ended with the last reported
  // count, also when optimize throws.
  std::uint64_t done = 0;
  options.keepGoing = [] { return !interrupted.load(); };
  options.progress = [&](const ProgressReport& report) {
    done = report.done;
    progress.show(done);
  };
  const auto start = std::chrono::steady_clock::now();
  Optimum optimum;
  try {
    optimum = optimize(problem, options);
  } catch (...) {
    progress.end(done, false);
    throw;
  }
  // Taken before the robust summary, so the reported time covers the search alone.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.end(done, false);

  if (!optimum.best) {
    // Without a best design, an interrupted search is told apart from a finished one, since only
    // the latter can say that none of its designs was feasible.
    if (!optimum.complete) {
      complain("interrupted after " + std::to_string(optimum.evaluations) +
               " designs, before any feasible one");
      return kInterrupted;
    }
    complain("no feasible design among the " + std::to_string(optimum.evaluations) +
             " run: " + optimum.why);
    return kNoFeasibleDesign;
  }
  std::optional<RobustSummary> robust;
  if (isRobust(problem)) {
    // Gets the same keepGoing as the search, so it polls the same flag, one that an earlier Ctrl-C
    // has already set.
    robust = summarize(problem, optimum.best->x, options.threads, options.keepGoing);
  }
  if (a.json) {
    std::cout << json(problem, optimum, seconds, robust).dump(2) << '\n';
  } else {
    std::cout << text(problem, optimum, seconds, robust);
  }
  std::cout.flush();
  // Follows the flush directly, because finishStdout takes errno as the flush's reason.
  const int written = finishStdout();
  if (!optimum.complete) {
    complain("interrupted: the best feasible design of the " +
             std::to_string(optimum.evaluations) + " run so far");
    // A failure to write comes before the interrupt, so 130 tells the caller that the best design
    // so far did reach standard output.
    return written != 0 ? written : kInterrupted;
  }
  return written;
}

// Members are initialized in the order of their declaration, so arguments_ has to be declared
// before command_, whose initializer hands out references to it. CLI11 writes through those
// references during the parse, so the object must not move afterwards.
OptimizeCommand::OptimizeCommand(CLI::App& app) : command_(addOptimizeCommand(app, arguments_)) {}

bool OptimizeCommand::chosen(const CommandLine&) const { return command_->parsed(); }

int OptimizeCommand::run(const CommandLine&) const { return optimizeCommand(*command_, arguments_); }

}  // namespace vtol::study
