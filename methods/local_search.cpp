#include "methods/local_search.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include <nlopt.hpp>

#include "designs/workers.h"
#include "study/columns.h"
#include "study/gradient.h"
#include "study/keys.h"
#include "study/simulate.h"

namespace vtol::study::search {

namespace {

// A search stops once its steps in every key are below this fraction of the
// key's range.
constexpr double kTolerance = 1e-6;
// What a gradient method's objective takes, in its scale, over the last
// value seen, at a design whose objective or a constrained column has no
// value: SLSQP's line search, which takes a step only where its merit
// falls, then shortens the step back towards the designs that have one.
constexpr double kPenalty = 1e3;

nlopt::algorithm algorithmOf(OptimizeMethod method) {
  switch (method) {
    case OptimizeMethod::slsqp:
      return nlopt::LD_SLSQP;
    case OptimizeMethod::mma:
      return nlopt::LD_MMA;
    case OptimizeMethod::cobyla:
      break;
  }
  return nlopt::LN_COBYLA;
}

// A local search in the unit box, each key's range mapped onto [0, 1]. The
// objective is scaled by the spread between its quartiles over the sample's
// transitions and each constraint by its own (Judge::setScales), so that one
// step size suits them all; a constraint holds where its function is at most
// 0. COBYLA has one function more, for what no margin measures: a
// transition and a value for every column. The gradient methods take each
// function's exact gradient (study/gradient.h) in the same units, and where
// a design lacks a value, a penalty in its place (kPenalty).
class LocalSearch {
 public:
  LocalSearch(const OptimizeProblem& p, const Judge& judge, double objectiveScale,
              const OptimizeOptions& options, const std::atomic<bool>& cancel,
              std::atomic<std::uint64_t>& done)
      : p_(p),
        judge_(judge),
        method_(methodOf(p)),
        objectiveScale_(objectiveScale),
        mostDesigns_(options.localDesigns),
        objectiveTolerance_(options.objectiveTolerance),
        cancel_(cancel),
        done_(done) {
    for (const Range& r : p_.vary) keys_.push_back(r.key);
    const auto& columns = resultColumns();
    const auto indexOf = [&](const ResultColumn* c) {
      return static_cast<std::size_t>(c - columns.data());
    };
    objectiveColumn_ = indexOf(p_.objective);
    for (const Constraint& c : p_.constraints) constraintColumns_.push_back(indexOf(c.column));
  }

  Found from(const std::vector<double>& start, double step) {
    const std::size_t d = p_.vary.size();
    const bool cobyla = method_ == OptimizeMethod::cobyla;
    nlopt::opt opt(algorithmOf(method_), static_cast<unsigned>(d));
    opt.set_lower_bounds(std::vector<double>(d, 0.0));
    opt.set_upper_bounds(std::vector<double>(d, 1.0));
    opt.set_min_objective(&LocalSearch::objective, this);
    const std::size_t m = p_.constraints.size() + (cobyla ? 1 : 0);
    if (m > 0) {
      opt.add_inequality_mconstraint(&LocalSearch::constraints, this, std::vector<double>(m, 0.0));
    }
    opt.set_xtol_abs(kTolerance);
    opt.set_initial_step(step);
    opt.set_maxeval(mostDesigns_);
    if (objectiveTolerance_ > 0.0) opt.set_ftol_rel(objectiveTolerance_);
    std::vector<double> u = start;
    double value = 0.0;
    // What ran so far stands, whyever it stopped; NLopt throws for these
    // results where it returns the others.
    nlopt::result result = nlopt::FAILURE;
    try {
      result = opt.optimize(u, value);
    } catch (const nlopt::roundoff_limited&) {
      result = nlopt::ROUNDOFF_LIMITED;
    } catch (const nlopt::forced_stop&) {
      result = nlopt::FORCED_STOP;
    } catch (const std::runtime_error&) {
      // NLopt's FAILURE: SLSQP's subproblem found no step, as where every
      // linearised constraint cannot hold at once. Anything else (a run's
      // own error, which NLopt passes on) is not a search's result.
      if (opt.last_optimize_result() != nlopt::FAILURE) throw;
      result = nlopt::FAILURE;
    }
    found_.status = nlopt_result_to_string(static_cast<nlopt_result>(result));
    std::transform(found_.status.begin(), found_.status.end(), found_.status.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return std::move(found_);
  }

 private:
  // The design at u, run once for the objective and the constraints, which
  // NLopt asks for at the same point one after the other.
  void evaluate(const double* u) {
    const std::size_t d = p_.vary.size();
    if (last_.size() == d && std::equal(last_.begin(), last_.end(), u)) return;
    if (cancel_.load(std::memory_order_relaxed)) throw nlopt::forced_stop();
    last_.assign(u, u + d);
    haveGradient_ = false;
    std::vector<double> x(d);
    for (std::size_t k = 0; k < d; ++k) x[k] = p_.vary[k].value(u[k]);
    Design design;
    try {
      if (method_ == OptimizeMethod::cobyla) {
        design = judge_.assess(std::move(x), &cancel_);
      } else {
        aircraft_ = p_.base;
        for (std::size_t k = 0; k < d; ++k) p_.vary[k].key->set(aircraft_, x[k]);
        design = judge_.judge(std::move(x), simulate(aircraft_, {}, &cancel_));
      }
    } catch (const Cancelled&) {
      throw nlopt::forced_stop();
    }
    ++found_.designs;
    done_.fetch_add(1, std::memory_order_relaxed);
    defined_ = design.run.outcome == Outcome::Transition && !std::isnan(design.objective) &&
               std::none_of(design.values.begin(), design.values.end(),
                            [](double v) { return std::isnan(v); });
    const double cost = judge_.cost(design);
    if (method_ == OptimizeMethod::cobyla) {
      // Where the objective has no value the last one stands in, so that the
      // objective says nothing there and the last constraint steers back.
      if (!std::isnan(cost)) cost_ = cost / objectiveScale_;
      margins_.clear();
      for (std::size_t i = 0; i < p_.constraints.size(); ++i) {
        const double mg = p_.constraints[i].margin(design.values[i]);
        margins_.push_back(std::isnan(mg) ? -1.0 : -mg / judge_.scale(i));
      }
      margins_.push_back(defined_ ? -1.0 : 1.0);
    } else {
      cost_ = defined_ ? cost / objectiveScale_ : lastDefinedCost_ + kPenalty;
      if (defined_) lastDefinedCost_ = cost_;
      margins_.resize(p_.constraints.size());
      for (std::size_t i = 0; i < p_.constraints.size(); ++i) {
        const double mg = p_.constraints[i].margin(design.values[i]);
        margins_[i] = std::isnan(mg) ? std::max(margins_[i], 0.0) + 1.0 : -mg / judge_.scale(i);
      }
      run_ = design.run;
    }
    if (judge_.better(design, found_.best)) found_.best = design;
    if (!found_.best && judge_.nearer(design, found_.nearest)) found_.nearest = std::move(design);
  }

  // The gradients at the design evaluate ran last, in the unit box: each
  // key's derivative times its range. Where the design lacks a value, or
  // a derivative is not finite, the last gradients stand.
  void differentiate() {
    if (haveGradient_) return;
    haveGradient_ = true;
    const std::size_t d = p_.vary.size();
    // Zero before any design had a value: nothing to follow yet.
    costGradient_.resize(d, 0.0);
    marginGradients_.resize(p_.constraints.size() * d, 0.0);
    if (!defined_) return;
    RunGradient g;
    try {
      g = gradient(aircraft_, run_, keys_, &cancel_);
    } catch (const Cancelled&) {
      throw nlopt::forced_stop();
    }
    const double sign = p_.maximize ? -1.0 : 1.0;
    const auto finite = [&](std::size_t column) {
      for (std::size_t k = 0; k < d; ++k) {
        if (!std::isfinite(g.at(column, k))) return false;
      }
      return true;
    };
    if (finite(objectiveColumn_)) {
      for (std::size_t k = 0; k < d; ++k) {
        costGradient_[k] = sign * g.at(objectiveColumn_, k) * (p_.vary[k].to - p_.vary[k].from) /
                           objectiveScale_;
      }
    }
    for (std::size_t i = 0; i < p_.constraints.size(); ++i) {
      if (!finite(constraintColumns_[i])) continue;
      // -margin grows with the value under <=, falls with it under >=.
      const double toward = p_.constraints[i].atMost ? 1.0 : -1.0;
      for (std::size_t k = 0; k < d; ++k) {
        marginGradients_[i * d + k] = toward * g.at(constraintColumns_[i], k) *
                                      (p_.vary[k].to - p_.vary[k].from) / judge_.scale(i);
      }
    }
  }

  static double objective(unsigned n, const double* u, double* grad, void* self) {
    auto* s = static_cast<LocalSearch*>(self);
    s->evaluate(u);
    if (grad != nullptr) {
      s->differentiate();
      std::copy(s->costGradient_.begin(), s->costGradient_.begin() + n, grad);
    }
    return s->cost_;
  }

  static void constraints(unsigned m, double* result, unsigned n, const double* u, double* grad,
                          void* self) {
    auto* s = static_cast<LocalSearch*>(self);
    s->evaluate(u);
    std::copy(s->margins_.begin(), s->margins_.begin() + m, result);
    if (grad != nullptr) {
      s->differentiate();
      std::copy(s->marginGradients_.begin(), s->marginGradients_.begin() + m * n, grad);
    }
  }

  const OptimizeProblem& p_;
  const Judge& judge_;
  OptimizeMethod method_;
  double objectiveScale_;
  int mostDesigns_;
  double objectiveTolerance_;
  const std::atomic<bool>& cancel_;
  std::atomic<std::uint64_t>& done_;
  std::vector<const Key*> keys_;
  std::size_t objectiveColumn_ = 0;
  std::vector<std::size_t> constraintColumns_;
  std::vector<double> last_;
  double cost_ = 0.0;
  std::vector<double> margins_;
  Found found_;
  // The gradient methods': the last design's aircraft and run, whether it
  // has every value, its gradients once asked for, and the last objective
  // that had a value.
  Aircraft aircraft_;
  RunResult run_;
  bool defined_ = false;
  bool haveGradient_ = false;
  double lastDefinedCost_ = 0.0;
  std::vector<double> costGradient_;
  std::vector<double> marginGradients_;
};

}  // namespace

std::vector<Found> refine(const OptimizeProblem& p, const Judge& judge, double objectiveScale,
                          const std::vector<std::vector<double>>& starts, double step,
                          const OptimizeOptions& options, std::atomic<std::uint64_t>& done,
                          bool& stopped) {
  std::vector<Found> found(starts.size());
  Poll poll;
  poll.progress = options.progress;
  poll.done = &done;
  poll.keepGoing = options.keepGoing;
  const auto search = [&](std::size_t i, const std::atomic<bool>& stopping) {
    LocalSearch local(p, judge, objectiveScale, options, stopping, done);
    found[i] = local.from(starts[i], step);
  };
  if (!forEach(starts.size(), options.threads, search, poll)) stopped = true;
  return found;
}

}  // namespace vtol::study::search
