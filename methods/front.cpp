#include "methods/front.h"

#include <atomic>
#include <utility>

#include "study/numbers.h"

namespace vtol::study {

namespace {

// A front runs some forty searches, where optimize runs one to four. Each
// stops once a step moves its objective by less than this fraction of it,
// and after kDesignsPerKey designs for each varied key: on the power-energy
// front the searches from the sample's points otherwise ran to their bound
// of 2,000 designs without meeting the steps' tolerance, three quarters of
// the front's designs, while with these bounds each point's optimum stayed
// within 3e-8 of its peak power and 1e-6 of its energy (docs/front.md).
constexpr double kObjectiveTolerance = 1e-8;
constexpr int kDesignsPerKey = 50;

OptimizeProblem singleProblem(const FrontProblem& p, const Objective& objective) {
  OptimizeProblem single;
  single.base = p.base;
  single.vary = p.vary;
  single.objective = objective.column;
  single.maximize = objective.maximize;
  single.constraints = p.constraints;
  // COBYLA: along gradients, from the smaller global look the gradient
  // methods take, the power-energy front's searches stopped in local optima
  // short of their bounds, points that others dominated (tried while
  // building the gradient methods; no front takes a method).
  single.method = OptimizeMethod::cobyla;
  return single;
}

// Runs optimize with the front's progress counted on from done, which it
// then moves on by the designs run.
class Searches {
 public:
  Searches(const FrontOptions& options, Front& out) : options_(options), out_(out) {
    base_.threads = options.threads;
    base_.keepGoing = options.keepGoing;
    base_.objectiveTolerance = kObjectiveTolerance;
    if (options.progress) {
      // optimize counts the look's designs in what it has done; the front
      // counted them once, before the first search.
      base_.progress = [this](const ProgressReport& r) {
        options_.progress({out_.evaluations + r.done - look_.size(), {}});
      };
    }
  }

  // The global look, once for every point: false when keepGoing stopped it.
  bool look(const OptimizeProblem& p) {
    look_ = lookRuns(p, base_);
    out_.sampled = look_.size();
    out_.evaluations += look_.size();
    return look_.size() == sampleSize(p) && keepGoing();
  }

  // Asked before each search too: a search shorter than the pool's poll
  // would never ask.
  bool keepGoing() const { return !options_.keepGoing || options_.keepGoing(); }

  Optimum optimum(const OptimizeProblem& p, std::vector<std::vector<double>> warmStarts) {
    OptimizeOptions o = base_;
    o.localDesigns = kDesignsPerKey * static_cast<int>(p.vary.size());
    o.look = &look_;
    o.warmStarts = std::move(warmStarts);
    Optimum found = optimize(p, o);
    // The look's designs are counted once, above.
    out_.evaluations += found.evaluations - found.sampled;
    return found;
  }

 private:
  const FrontOptions& options_;
  Front& out_;
  OptimizeOptions base_;
  std::vector<RunResult> look_;
};

FrontPoint pointOf(const FrontProblem& p, std::size_t index, const Optimum& o,
                   std::optional<double> bound) {
  FrontPoint point;
  point.index = index;
  point.x = o.best->x;
  point.run = o.best->run;
  point.a = p.a.column->value(point.run);
  point.b = p.b.column->value(point.run);
  point.bound = bound;
  point.evaluations = o.evaluations - o.sampled;
  point.status = o.status;
  return point;
}

// Drops every point that another is as good as in both objectives and better
// in one, and every later point of the same two values as an earlier one.
void dropDominated(const FrontProblem& p, Front& out) {
  std::vector<FrontPoint> kept;
  for (const FrontPoint& q : out.points) {
    std::optional<DroppedPoint> dropped;
    for (const FrontPoint& r : out.points) {
      if (&r == &q) continue;
      const double qa = p.a.cost(q.a), qb = p.b.cost(q.b);
      const double ra = p.a.cost(r.a), rb = p.b.cost(r.b);
      if (ra == qa && rb == qb) {
        if (r.index > q.index) continue;
        dropped = DroppedPoint{q.index, "the same " + std::string(p.a.column->name) + " and " +
                                            std::string(p.b.column->name) + " as point " +
                                            std::to_string(r.index)};
        break;
      }
      if (ra <= qa && rb <= qb) {
        dropped = DroppedPoint{
            q.index, "dominated by point " + std::to_string(r.index) +
                         ", as good in both and better in one: its search ended in a local "
                         "optimum short of its bound's"};
        break;
      }
    }
    if (dropped) {
      out.dropped.push_back(std::move(*dropped));
    } else {
      kept.push_back(q);
    }
  }
  out.points = std::move(kept);
}

}  // namespace

void checkFront(const FrontProblem& problem) {
  checkProblem(singleProblem(problem, problem.a));
  if (problem.b.column == nullptr) throw InputError("no second objective");
  if (problem.a.column == problem.b.column) {
    throw InputError::of("objectives", std::nullopt,
                         "both are " + std::string(problem.a.column->name) +
                             ": a front trades two different columns");
  }
  if (problem.points < kLeastFrontPoints || problem.points > kMostFrontPoints) {
    throw InputError::of("points", std::to_string(problem.points),
                         "expected a whole number from " + std::to_string(kLeastFrontPoints) +
                             " to " + std::to_string(kMostFrontPoints));
  }
}

std::string boundText(const Objective& b, double bound) {
  return std::string(b.column->name) + (b.maximize ? ">=" : "<=") + shortest(bound);
}

Front front(const FrontProblem& problem, const FrontOptions& options) {
  checkFront(problem);
  Front out;
  Searches searches(options, out);
  const OptimizeProblem forA = singleProblem(problem, problem.a);
  const OptimizeProblem forB = singleProblem(problem, problem.b);
  // What a search cut short found is no optimum: it is left out with the
  // points after it. A search that ended is kept, also when keepGoing turns
  // false straight after it, which is asked before the next.
  const auto goOn = [&] {
    if (searches.keepGoing()) return true;
    out.complete = false;
    return false;
  };
  if (!searches.look(forA)) {
    out.complete = false;
    return out;
  }
  const Optimum endA = searches.optimum(forA, {});
  if (!endA.complete) {
    out.complete = false;
    return out;
  }
  if (!endA.best) {
    out.why = endA.why;
    return out;
  }
  out.points.push_back(pointOf(problem, 1, endA, std::nullopt));
  if (!goOn()) return out;
  // Started from A's optimum too, which is feasible, so that B's search has
  // one feasible start whatever the sample holds.
  const Optimum endB = searches.optimum(forB, {endA.best->x});
  if (!endB.complete) {
    out.complete = false;
    return out;
  }
  const FrontPoint lastPoint = pointOf(problem, problem.points, endB, std::nullopt);

  // From A's end towards B's, each search started from its neighbour's
  // optimum and from B's, which holds every bound.
  const double from = out.points.front().b;
  const double to = lastPoint.b;
  if (problem.b.cost(to) < problem.b.cost(from)) {
    std::vector<double> previous = endA.best->x;
    for (std::size_t i = 1; i + 1 < problem.points && goOn(); ++i) {
      const double bound =
          from + (to - from) * (static_cast<double>(i) / static_cast<double>(problem.points - 1));
      OptimizeProblem p = forA;
      p.constraints.push_back(makeConstraint(*problem.b.column, !problem.b.maximize, bound,
                                             boundText(problem.b, bound)));
      const Optimum o = searches.optimum(p, {previous, lastPoint.x});
      if (!o.complete) {
        out.complete = false;
        break;
      }
      if (!o.best) {
        out.dropped.push_back({i + 1, "no feasible design found under " + boundText(problem.b, bound) +
                                          ": " + o.why});
        continue;
      }
      out.points.push_back(pointOf(problem, i + 1, o, bound));
      previous = o.best->x;
    }
  } else {
    for (std::size_t i = 1; i + 1 < problem.points; ++i) {
      out.dropped.push_back({i + 1, "not searched: the optimum of " +
                                        std::string(problem.a.column->name) + " is as good in " +
                                        std::string(problem.b.column->name) +
                                        " as its own optimum, so there is no trade between them"});
    }
  }
  out.points.push_back(lastPoint);
  dropDominated(problem, out);
  return out;
}

}  // namespace vtol::study
