#include "methods/optimize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <nlopt.hpp>

#include "designs/batch.h"
#include "designs/workers.h"
#include "study/aircraft_file.h"
#include "study/keys.h"
#include "study/numbers.h"

namespace vtol::study {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The local search starts from this many points of the sample at most, each
// at least kSeparation of the box away from every other in at least one key,
// so that they do not all climb down the same valley.
constexpr std::size_t kStarts = 4;
constexpr double kSeparation = 0.1;
// COBYLA stops once its steps in every key are below this fraction of the
// key's range.
constexpr double kTolerance = 1e-6;
// A bound on one local search that the tolerance is reached well within.
constexpr int kMostLocalDesigns = 2000;
// A constraint binds at the optimum when its margin is within this fraction
// of its scale (Judge::setScales).
constexpr double kActive = 1e-3;
constexpr const char* kIntegerKey =
    " takes integers only, and the search varies a key over a continuous range";

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "unknown column 'NAME'; the columns are time, speed, ...", with NAME's
// control characters escaped.
std::string unknownColumnMessage(std::string_view name) {
  if (name == "outcome") {
    return "the column 'outcome' is not a number: a design is feasible only when it ends in a "
           "transition, so that needs no constraint";
  }
  std::string m = "unknown column '" + printable(name) + "'; the columns are";
  const char* separator = " ";
  for (const ResultColumn& c : resultColumns()) {
    m += separator;
    m += c.name;
    separator = ", ";
  }
  return m;
}

// The spread of the values that are numbers, or nothing when they are all
// equal or there are none.
std::optional<double> spread(const std::vector<double>& values) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const double v : values) {
    if (std::isnan(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  const double s = high - low;
  if (!(s > 0.0) || !std::isfinite(s)) return std::nullopt;
  return s;
}

// Compares designs and measures how far an infeasible one is from feasible.
// A constraint's violation is measured in a scale of its column, so that
// constraints of different units add up.
class Judge {
 public:
  explicit Judge(const OptimizeProblem& p) : p_(p), scales_(p.constraints.size(), 1.0) {}

  Design judge(std::vector<double> x, const RunResult& run) const {
    Design d;
    d.x = std::move(x);
    d.run = run;
    d.objective = p_.objective->value(run);
    d.feasible = run.outcome == Outcome::Transition && !std::isnan(d.objective);
    for (const Constraint& c : p_.constraints) {
      const double v = c.column->value(run);
      d.values.push_back(v);
      // NaN fails the comparison, so a column without a value fails too.
      if (!(c.margin(v) >= 0.0)) d.feasible = false;
    }
    return d;
  }

  // The objective, smaller is better.
  double cost(const Design& d) const { return p_.maximize ? -d.objective : d.objective; }

  bool better(const Design& a, const std::optional<Design>& b) const {
    return a.feasible && (!b || cost(a) < cost(*b));
  }

  // Scales each constraint by the spread of its column over the sample's
  // feasible designs, or by its limit where they give no spread. Not over
  // every design: runs that run away reach angles of 10^5 degrees and more,
  // which would dwarf every margin that matters. A feasible design's value
  // is bounded by the limit on one side.
  void setScales(const std::vector<Design>& sample) {
    for (std::size_t i = 0; i < p_.constraints.size(); ++i) {
      std::vector<double> v;
      for (const Design& d : sample) {
        if (d.feasible) v.push_back(d.values[i]);
      }
      const double limit = std::fabs(p_.constraints[i].limit);
      scales_[i] = spread(v).value_or(limit > 0.0 ? limit : 1.0);
    }
  }

  double scale(std::size_t i) const { return scales_[i]; }

  // (what is missing, how far): a design without a transition is farthest,
  // then one with a column without a value, then one that breaks
  // constraints, by the sum of its scaled violations.
  std::pair<int, double> distance(const Design& d) const {
    if (d.run.outcome != Outcome::Transition) return {2, 0.0};
    double missing = std::isnan(d.objective) ? 1.0 : 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < d.values.size(); ++i) {
      const double m = p_.constraints[i].margin(d.values[i]);
      if (std::isnan(m)) {
        missing += 1.0;
      } else if (m < 0.0) {
        total -= m / scales_[i];
      }
    }
    if (missing > 0.0) return {1, missing};
    return {0, total};
  }

  bool nearer(const Design& a, const std::optional<Design>& b) const {
    return !b || distance(a) < distance(*b);
  }

  // Why the nearest design is not feasible, naming the requirement that came
  // closest to holding there, and the design.
  std::string why(const Design& d) const {
    std::string at = " at";
    for (std::size_t k = 0; k < p_.vary.size(); ++k) {
      at += ' ';
      at += p_.vary[k].key->fullName();
      at += '=';
      at += shortest(d.x[k]);
    }
    if (d.run.outcome != Outcome::Transition) {
      return "no design ends in a transition; the first one ran ends in " +
             std::string(name(d.run.outcome)) + at;
    }
    if (std::isnan(d.objective)) {
      return "the objective " + std::string(p_.objective->name) + " has no value" + at;
    }
    std::optional<std::size_t> closest;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < d.values.size(); ++i) {
      const double m = p_.constraints[i].margin(d.values[i]);
      if (std::isnan(m)) {
        return p_.constraints[i].text + " cannot hold: " +
               std::string(p_.constraints[i].column->name) + " has no value" + at;
      }
      if (m < 0.0 && -m / scales_[i] < least) {
        least = -m / scales_[i];
        closest = i;
      }
    }
    const Constraint& c = p_.constraints[*closest];
    return c.text + " came closest to holding: " + std::string(c.column->name) + " is " +
           shortest(d.values[*closest]) + ", " + shortest(-c.margin(d.values[*closest])) +
           " past its limit," + at;
  }

 private:
  const OptimizeProblem& p_;
  std::vector<double> scales_;
};

// What one local search found.
struct Found {
  std::optional<Design> best;
  std::optional<Design> nearest;
  std::uint64_t designs = 0;
};

// COBYLA in the unit box, each key's range mapped onto [0, 1]. The objective
// is scaled by its spread over the sample's feasible designs and each
// constraint by its own (Judge::setScales), so that one step size suits them
// all; a constraint holds where its function is at most 0. The last function stands for what no margin measures: a
// transition and a value for every column.
class LocalSearch {
 public:
  LocalSearch(const OptimizeProblem& p, const Judge& judge, double objectiveScale,
              const std::atomic<bool>& cancel, std::atomic<std::uint64_t>& done)
      : p_(p), judge_(judge), objectiveScale_(objectiveScale), cancel_(cancel), done_(done) {}

  Found from(const std::vector<double>& start, double step) {
    const std::size_t d = p_.vary.size();
    nlopt::opt opt(nlopt::LN_COBYLA, static_cast<unsigned>(d));
    opt.set_lower_bounds(std::vector<double>(d, 0.0));
    opt.set_upper_bounds(std::vector<double>(d, 1.0));
    opt.set_min_objective(&LocalSearch::objective, this);
    opt.add_inequality_mconstraint(&LocalSearch::constraints, this,
                                   std::vector<double>(p_.constraints.size() + 1, 0.0));
    opt.set_xtol_abs(kTolerance);
    opt.set_initial_step(step);
    opt.set_maxeval(kMostLocalDesigns);
    std::vector<double> u = start;
    double value = 0.0;
    try {
      opt.optimize(u, value);
    } catch (const nlopt::roundoff_limited&) {
      // Steps below what a double resolves: as far as it gets.
    } catch (const nlopt::forced_stop&) {
      // Cancelled: what ran so far stands.
    }
    return std::move(found_);
  }

 private:
  // The design at u, run once for the objective and the constraints, which
  // COBYLA asks for at the same point one after the other.
  void evaluate(const double* u) {
    const std::size_t d = p_.vary.size();
    if (last_.size() == d && std::equal(last_.begin(), last_.end(), u)) return;
    if (cancel_.load(std::memory_order_relaxed)) throw nlopt::forced_stop();
    last_.assign(u, u + d);
    Aircraft a = p_.base;
    std::vector<double> x(d);
    for (std::size_t k = 0; k < d; ++k) {
      x[k] = p_.vary[k].value(u[k]);
      p_.vary[k].key->set(a, x[k]);
    }
    RunResult run{};
    try {
      run = simulate(a, {}, &cancel_);
    } catch (const Cancelled&) {
      throw nlopt::forced_stop();
    }
    ++found_.designs;
    done_.fetch_add(1, std::memory_order_relaxed);
    Design design = judge_.judge(std::move(x), run);
    const double cost = judge_.cost(design);
    // Where the objective has no value the last one stands in, so that the
    // objective says nothing there and the last constraint steers back.
    if (!std::isnan(cost)) cost_ = cost / objectiveScale_;
    margins_.clear();
    for (std::size_t i = 0; i < p_.constraints.size(); ++i) {
      const double m = p_.constraints[i].margin(design.values[i]);
      margins_.push_back(std::isnan(m) ? -1.0 : -m / judge_.scale(i));
    }
    const bool defined = run.outcome == Outcome::Transition && !std::isnan(design.objective) &&
                         std::none_of(design.values.begin(), design.values.end(),
                                      [](double v) { return std::isnan(v); });
    margins_.push_back(defined ? -1.0 : 1.0);
    if (judge_.better(design, found_.best)) found_.best = design;
    if (!found_.best && judge_.nearer(design, found_.nearest)) found_.nearest = std::move(design);
  }

  static double objective(unsigned, const double* u, double*, void* self) {
    auto* s = static_cast<LocalSearch*>(self);
    s->evaluate(u);
    return s->cost_;
  }

  static void constraints(unsigned m, double* result, unsigned, const double* u, double*,
                          void* self) {
    auto* s = static_cast<LocalSearch*>(self);
    s->evaluate(u);
    std::copy(s->margins_.begin(), s->margins_.begin() + m, result);
  }

  const OptimizeProblem& p_;
  const Judge& judge_;
  double objectiveScale_;
  const std::atomic<bool>& cancel_;
  std::atomic<std::uint64_t>& done_;
  std::vector<double> last_;
  double cost_ = 0.0;
  std::vector<double> margins_;
  Found found_;
};

std::vector<std::size_t> startsOf(const std::vector<Design>& sample,
                                  const std::vector<std::vector<double>>& units,
                                  const Judge& judge) {
  std::vector<std::size_t> order(sample.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const bool anyFeasible =
      std::any_of(sample.begin(), sample.end(), [](const Design& d) { return d.feasible; });
  if (anyFeasible) {
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](std::size_t i) { return !sample[i].feasible; }),
                order.end());
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return judge.cost(sample[a]) < judge.cost(sample[b]);
    });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return judge.distance(sample[a]) < judge.distance(sample[b]);
    });
  }
  std::vector<std::size_t> starts;
  for (const std::size_t i : order) {
    if (starts.size() == kStarts) break;
    const bool apart = std::all_of(starts.begin(), starts.end(), [&](std::size_t s) {
      for (std::size_t k = 0; k < units[i].size(); ++k) {
        if (std::fabs(units[i][k] - units[s][k]) >= kSeparation) return true;
      }
      return false;
    });
    if (apart) starts.push_back(i);
  }
  return starts;
}

// Runs the local searches on up to `threads` workers, each search on one of
// them from start to end, so that what a search runs does not depend on the
// others; the calling thread polls keepGoing and reports progress.
std::vector<Found> refine(const OptimizeProblem& p, const Judge& judge, double objectiveScale,
                          const std::vector<std::vector<double>>& starts, double step,
                          const OptimizeOptions& options, std::atomic<std::uint64_t>& done,
                          bool& stopped) {
  std::vector<Found> found(starts.size());
  Poll poll;
  if (options.progress) poll.progress = [&] { options.progress(done.load()); };
  poll.keepGoing = options.keepGoing;
  const auto search = [&](std::size_t i, const std::atomic<bool>& stopping) {
    LocalSearch local(p, judge, objectiveScale, stopping, done);
    found[i] = local.from(starts[i], step);
  };
  if (!forEach(starts.size(), options.threads, search, poll)) stopped = true;
  return found;
}

}  // namespace

Constraint parseConstraint(std::string_view text) {
  const std::string where = "constraint '" + printable(text) + "': ";
  const std::size_t at = text.find_first_of("<>=");
  if (at == std::string_view::npos || at + 1 >= text.size() ||
      (text[at] != '<' && text[at] != '>') || text[at + 1] != '=') {
    throw InputError(where + "expected COLUMN<=VALUE or COLUMN>=VALUE");
  }
  Constraint c;
  c.text = std::string(text);
  c.atMost = text[at] == '<';
  const std::string_view column = trim(text.substr(0, at));
  if (column.empty()) throw InputError(where + "no column before " + std::string(text.substr(at, 2)));
  c.column = findResultColumn(column);
  if (c.column == nullptr) throw InputError(where + unknownColumnMessage(column));
  const std::string_view limit = trim(text.substr(at + 2));
  const std::optional<double> v = parseNumber(limit);
  if (!v) throw InputError(where + "the limit " + notANumber(limit));
  if (!std::isfinite(*v)) throw InputError(where + "the limit must be a finite number");
  c.limit = *v;
  return c;
}

const ResultColumn& objectiveColumn(std::string_view name) {
  const ResultColumn* c = findResultColumn(name);
  if (c == nullptr) throw InputError("objective: " + unknownColumnMessage(name));
  return *c;
}

Range checkedRange(std::string_view name, double from, double to, const std::string& where) {
  Range range;
  range.key = findKey(name);
  if (range.key == nullptr) throw InputError(where + unknownKeyMessage(name));
  if (range.key->integer) {
    throw InputError(where + range.key->fullName() + kIntegerKey);
  }
  range.from = from;
  range.to = to;
  const std::string key = range.key->fullName();
  for (const double end : {from, to}) {
    if (const auto problem = problemWith(*range.key, end)) {
      throw InputError(where + key + " = " + shown(end) + ": " + *problem);
    }
  }
  if (from == to) {
    throw InputError(where + key + ": the low end equals the high end; give the key that value "
                     "instead of varying it");
  }
  if (!std::isfinite(to - from)) throw InputError(where + key + ": the range is wider than a double holds");
  return range;
}

Range parseBox(std::string_view argument, std::string_view option) {
  // parseRange's own refusal of an integer key speaks of a sample.
  const std::size_t eq = argument.find('=');
  if (eq != std::string_view::npos) {
    const Key* key = findKey(argument.substr(0, eq));
    if (key != nullptr && key->integer) {
      throw InputError(std::string(option) + " " + printable(argument) + ": " + key->fullName() +
                       kIntegerKey);
    }
  }
  return parseRange(argument, option);
}

void checkProblem(const OptimizeProblem& problem) {
  if (problem.vary.empty()) throw InputError("no key to vary: give --vary KEY=FROM:TO");
  for (std::size_t i = 0; i < problem.vary.size(); ++i) {
    // The box is searched in the key's own units; through an inverse CDF the
    // search would move in probability, stretched towards the tails.
    if (problem.vary[i].distribution) {
      throw InputError("--vary: " + problem.vary[i].key->fullName() +
                       ": the search varies a key over a box FROM:TO, not a distribution");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (problem.vary[i].key == problem.vary[j].key) {
        throw InputError("--vary: " + problem.vary[i].key->fullName() + " is varied twice");
      }
    }
  }
  if (problem.objective == nullptr) throw InputError("no objective");
}

std::vector<std::size_t> localStarts(const OptimizeProblem& problem,
                                     const std::vector<Design>& sample,
                                     const std::vector<std::vector<double>>& units) {
  Judge judge(problem);
  judge.setScales(sample);
  return startsOf(sample, units, judge);
}

std::uint64_t sampleSize(std::size_t d) {
  std::uint64_t n = 1;
  while (n < 256 * std::uint64_t{d}) n *= 2;
  return n;
}

Optimum optimize(const OptimizeProblem& problem, const OptimizeOptions& options) {
  checkProblem(problem);
  const std::size_t d = problem.vary.size();
  const std::uint64_t n = sampleSize(d);

  // The global look: the sample's points, kept in the unit box as starts.
  std::vector<double> points(static_cast<std::size_t>(n) * d);
  {
    UnitSampler unit(Method::sobol, d, n, 0, 0, n);
    std::size_t at = 0;
    while (const std::size_t got = unit.next(static_cast<std::size_t>(n) - at, points.data() + at * d)) {
      at += got;
    }
  }
  Designs designs;
  for (const Range& r : problem.vary) designs.keys.push_back(r.key);
  designs.count = n;
  designs.next = [&, i = std::size_t{0}](std::size_t most, double* values) mutable {
    const std::size_t rows = std::min<std::size_t>(most, static_cast<std::size_t>(n) - i);
    for (std::size_t j = 0; j < rows; ++j) {
      for (std::size_t k = 0; k < d; ++k) {
        values[j * d + k] = problem.vary[k].value(points[(i + j) * d + k]);
      }
    }
    i += rows;
    return rows;
  };
  std::vector<RunResult> runs;
  runs.reserve(static_cast<std::size_t>(n));
  bool stopped = false;
  BatchCallbacks callbacks;
  callbacks.take = [&](Block& block) {
    for (const RunResult& r : block.results) runs.push_back(r);
    if (options.progress) options.progress(runs.size());
    return true;
  };
  callbacks.keepGoing = [&] {
    stopped = options.keepGoing && !options.keepGoing();
    return !stopped;
  };
  runBatch(problem.base, designs, std::max(options.threads, 1u), callbacks);

  Judge judge(problem);
  std::vector<Design> sample;
  std::vector<std::vector<double>> units;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<double> u(points.begin() + static_cast<std::ptrdiff_t>(i * d),
                          points.begin() + static_cast<std::ptrdiff_t>((i + 1) * d));
    std::vector<double> x(d);
    for (std::size_t k = 0; k < d; ++k) x[k] = problem.vary[k].value(u[k]);
    sample.push_back(judge.judge(std::move(x), runs[i]));
    units.push_back(std::move(u));
  }
  judge.setScales(sample);

  Optimum out;
  out.sampled = sample.size();
  for (const Design& s : sample) {
    if (judge.better(s, out.best)) out.best = s;
    if (!out.best && judge.nearer(s, out.nearest)) out.nearest = s;
  }

  std::atomic<std::uint64_t> done{out.sampled};
  if (!stopped) {
    std::vector<double> objectives;
    for (const Design& s : sample) objectives.push_back(s.feasible ? s.objective : kNaN);
    // Over the feasible designs, as the constraints' scales and for the same
    // reason; without a spread there, the size of the best (or the nearest)
    // design's objective, so that a step moves it by a fraction of itself.
    const Design* known = out.best ? &*out.best : out.nearest ? &*out.nearest : nullptr;
    const double size = known != nullptr ? std::fabs(known->objective) : kNaN;
    const double objectiveScale =
        spread(objectives).value_or(size > 0.0 && std::isfinite(size) ? size : 1.0);
    std::vector<std::vector<double>> starts;
    for (const std::size_t i : startsOf(sample, units, judge)) starts.push_back(units[i]);
    // About the spacing of the sample's points.
    const double step = std::clamp(std::pow(static_cast<double>(n), -1.0 / static_cast<double>(d)),
                                   0.01, 0.25);
    const std::vector<Found> found =
        refine(problem, judge, objectiveScale, starts, step, options, done, stopped);
    for (const Found& f : found) {
      if (f.best && judge.better(*f.best, out.best)) out.best = f.best;
      if (!out.best && f.nearest && judge.nearer(*f.nearest, out.nearest)) out.nearest = f.nearest;
    }
  }
  out.evaluations = done.load();
  out.complete = !stopped;
  if (out.best) {
    out.nearest.reset();
    for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
      out.active.push_back(problem.constraints[i].margin(out.best->values[i]) <=
                           kActive * judge.scale(i));
    }
  } else if (out.nearest) {
    out.why = judge.why(*out.nearest);
  }
  return out;
}

}  // namespace vtol::study
