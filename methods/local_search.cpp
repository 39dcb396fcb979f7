#include "methods/local_search.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>

#include <nlopt.hpp>

#include "designs/workers.h"
#include "study/simulate.h"

namespace vtol::study::search {

namespace {

// COBYLA stops once its steps in every key are below this fraction of the
// key's range.
constexpr double kTolerance = 1e-6;

// COBYLA in the unit box, each key's range mapped onto [0, 1]. The objective
// is scaled by the spread between its quartiles over the sample's
// transitions and each constraint by its own (Judge::setScales), so that one
// step size suits them all; a constraint holds where its function is at most
// 0. The last function stands for what no margin measures: a transition and
// a value for every column.
class LocalSearch {
 public:
  LocalSearch(const OptimizeProblem& p, const Judge& judge, double objectiveScale,
              const OptimizeOptions& options, const std::atomic<bool>& cancel,
              std::atomic<std::uint64_t>& done)
      : p_(p),
        judge_(judge),
        objectiveScale_(objectiveScale),
        mostDesigns_(options.localDesigns),
        objectiveTolerance_(options.objectiveTolerance),
        cancel_(cancel),
        done_(done) {}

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
    opt.set_maxeval(mostDesigns_);
    if (objectiveTolerance_ > 0.0) opt.set_ftol_rel(objectiveTolerance_);
    std::vector<double> u = start;
    double value = 0.0;
    // What ran so far stands, whyever it stopped; NLopt throws for these
    // two results where it returns the others.
    nlopt::result result = nlopt::FAILURE;
    try {
      result = opt.optimize(u, value);
    } catch (const nlopt::roundoff_limited&) {
      result = nlopt::ROUNDOFF_LIMITED;
    } catch (const nlopt::forced_stop&) {
      result = nlopt::FORCED_STOP;
    }
    found_.status = nlopt_result_to_string(static_cast<nlopt_result>(result));
    std::transform(found_.status.begin(), found_.status.end(), found_.status.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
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
    std::vector<double> x(d);
    for (std::size_t k = 0; k < d; ++k) x[k] = p_.vary[k].value(u[k]);
    Design design;
    try {
      design = judge_.assess(std::move(x), &cancel_);
    } catch (const Cancelled&) {
      throw nlopt::forced_stop();
    }
    ++found_.designs;
    done_.fetch_add(1, std::memory_order_relaxed);
    const double cost = judge_.cost(design);
    // Where the objective has no value the last one stands in, so that the
    // objective says nothing there and the last constraint steers back.
    if (!std::isnan(cost)) cost_ = cost / objectiveScale_;
    margins_.clear();
    for (std::size_t i = 0; i < p_.constraints.size(); ++i) {
      const double m = p_.constraints[i].margin(design.values[i]);
      margins_.push_back(std::isnan(m) ? -1.0 : -m / judge_.scale(i));
    }
    const bool defined = design.run.outcome == Outcome::Transition && !std::isnan(design.objective) &&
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
  int mostDesigns_;
  double objectiveTolerance_;
  const std::atomic<bool>& cancel_;
  std::atomic<std::uint64_t>& done_;
  std::vector<double> last_;
  double cost_ = 0.0;
  std::vector<double> margins_;
  Found found_;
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
