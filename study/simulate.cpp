#include "study/simulate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "integrator/gill.h"
#include "model/built_in.h"
#include "study/lanes.h"

namespace vtol::study {

namespace {

// Zero times a finite value is zero, and times an infinity or a NaN is a
// NaN, so one sum tells whether all are finite without a branch for each.
bool finite(const Evaluation& e, const double* y) {
  const double zero =
      0.0 * e.vel + 0.0 * e.qq + 0.0 * e.alphaj + 0.0 * e.Cx + 0.0 * e.Cz + 0.0 * e.drag +
      0.0 * e.lift + 0.0 * e.Tp + 0.0 * e.thrustDemand + 0.0 * e.thrust + 0.0 * e.force +
      0.0 * e.acc + 0.0 * e.wi + 0.0 * e.power + 0.0 * y[0] + 0.0 * y[1] + 0.0 * y[2];
  return zero == 0.0;
}

// Gill's update of one component reads only that component's rates, so the
// first three are the same doubles with the fourth as without it.
using lanes::kState;

// Rates of the state (v, x, w, wp): acceleration, speed, rotor power and
// propulsor power.
void rates(const Evaluation& e, double v, double* dydx) {
  dydx[0] = e.acc;
  dydx[1] = v;
  dydx[2] = e.power;
  dydx[3] = e.propulsorPower;
}

constexpr int kCancelCheckEvery = 4096;

// One step of the state from y, whose rates are f, to yEnd. The model does
// not depend on time, so the first stage's rates are those already evaluated
// at the end of the last step.
void gillStep(const Aircraft& aircraft, const double* y, const double* f, double* yEnd, double h,
              double t) {
  double dydx[kState];
  double q[kState];
  bool firstStage = true;
  gill::step(
      [&](double* out, const double* ys, int, double) {
        if (firstStage) {
          firstStage = false;
          for (int j = 0; j < kState; ++j) out[j] = f[j];
        } else {
          rates(evaluate(aircraft, ys[0]), ys[0], out);
        }
      },
      y, dydx, yEnd, q, kState, h, t);
}

}  // namespace

std::string_view name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Transition: return "transition";
    case Outcome::SpeedLimit: return "speed_limit";
    case Outcome::StepLimit: return "step_limit";
    case Outcome::Diverged: return "diverged";
    case Outcome::Reversed: return "reversed";
  }
  return "";
}

std::optional<Outcome> outcomeNamed(std::string_view text) {
  for (const Outcome o : kOutcomes) {
    if (name(o) == text) return o;
  }
  return std::nullopt;
}

double hermite(double y0, double f0, double y1, double f1, double h, double theta) {
  return hermiteOf(y0, f0, y1, f1, h, theta);
}

// Regula falsi with the Illinois modification: it keeps the bracket, and
// halving the weight of an end that stays put gives superlinear convergence
// where plain regula falsi would creep from one side. Where it has not
// closed the bracket in 200 iterations (a crossing many orders of magnitude
// from the step's middle, whose weights take hundreds of halvings to
// balance), bisection finishes the search: it halves the bracket each time,
// so it ends at the tolerance or at two adjacent doubles. The bracket always
// holds the sign change, so no point is returned that was not found.
double crossing(const std::function<double(double)>& g, double g0, double g1) {
  double a = 0.0, b = 1.0, ga = g0, gb = g1;
  if (ga == 0.0) return a;
  if (gb == 0.0) return b;
  // Within 1e-15 of the step, and in its first millionth, where the time
  // itself can be tiny (the first step's), within 1e-15 of the crossing's
  // own size too, so that a crossing near zero keeps its digits. Above a
  // millionth the first test alone holds the crossing to 1e-9 of its size,
  // and leaves where the search stops as it always was.
  const auto closed = [&] { return b - a <= 1e-15 && (b >= 1e-6 || b - a <= 1e-15 * b); };
  // The side of a is told by the sign g had there, not by its weight: halving
  // the smallest subnormal weight rounds it to a zero, whose sign says nothing.
  const bool negativeAtA = ga < 0.0;
  const auto keep = [&](double c, double gc) {
    const bool atA = (gc < 0.0) == negativeAtA;
    if (atA) {
      a = c;
      ga = gc;
    } else {
      b = c;
      gb = gc;
    }
    return atA;
  };
  int side = 0;
  for (int i = 0; i < 200 && !closed(); ++i) {
    double c = (a * gb - b * ga) / (gb - ga);
    if (!(c > a && c < b)) c = 0.5 * (a + b);
    const double gc = g(c);
    if (gc == 0.0) return c;
    if (keep(c, gc)) {
      if (side == -1) gb *= 0.5;
      side = -1;
    } else {
      if (side == 1) ga *= 0.5;
      side = 1;
    }
  }
  while (!closed()) {
    const double c = 0.5 * (a + b);
    if (!(c > a && c < b)) break;  // adjacent doubles: nothing lies between
    const double gc = g(c);
    if (gc == 0.0) return c;
    keep(c, gc);
  }
  return 0.5 * (a + b);
}

namespace {

using OnRow = std::function<void(const SeriesRow&)>;

using lanes::Flight;

// The run at rest, seen by onRow when given; over at once when it may take
// no step.
Flight begin(const Aircraft& aircraft, const OnRow* onRow) {
  Flight flight{&aircraft, 0.0, {0.0, 0.0, 0.0, 0.0}, {}, evaluate(aircraft, 0.0), {}, false};
  const Evaluation& e = flight.e;
  rates(e, flight.y[0], flight.f);
  flight.result = {Outcome::StepLimit, 0, {0.0, 0.0, 0.0, 0.0, 0.0}, std::nullopt, std::nullopt,
                   e.power, e.alphaj, e.alphaj, e.acc};
  if (onRow != nullptr) {
    (*onRow)({{flight.t, flight.y[0], flight.y[1], flight.y[2], flight.y[3]}, e});
  }
  if (e.thrustDemand <= 0.0) flight.result.rotorsIdleTime = 0.0;
  flight.over = aircraft.run.maxSteps <= 0;
  return flight;
}

// Takes the step from the flight's state to yEnd, where the model is eEnd:
// its results, the events inside it and whether the run ends with it (then
// over is set). onRow, when given, sees the step's end.
void advance(Flight& flight, const double* yEnd, const Evaluation& eEnd, const OnRow* onRow) {
  const Aircraft& aircraft = *flight.aircraft;
  RunResult& result = flight.result;
  const double Q = weight(aircraft);
  const double h = aircraft.run.step;
  const double t = flight.t;
  const double* const y = flight.y;
  const double* const f = flight.f;
  const Evaluation& e = flight.e;

  const double tEnd = t + h;
  double fEnd[kState];
  rates(eEnd, yEnd[0], fEnd);

  result.steps = result.steps + 1;
  result.end = {tEnd, yEnd[0], yEnd[1], yEnd[2], yEnd[3]};
  // As for the peak power, a value that is not a number never replaces one
  // that is.
  if (eEnd.power > result.peakPower) result.peakPower = eEnd.power;
  if (eEnd.alphaj > result.alphaMax) result.alphaMax = eEnd.alphaj;
  if (eEnd.alphaj < result.alphaMin) result.alphaMin = eEnd.alphaj;
  if (eEnd.acc > result.accelerationMax) result.accelerationMax = eEnd.acc;
  if (onRow != nullptr) (*onRow)({result.end, eEnd});

  flight.over = true;
  if (!finite(eEnd, yEnd)) {
    result.outcome = Outcome::Diverged;
    return;
  }
  // The model describes forward flight: its drag does not oppose a motion
  // backwards, so a step that ends below zero has left the model, and
  // nothing inside it is located.
  if (yEnd[0] < 0.0) {
    result.outcome = Outcome::Reversed;
    return;
  }
  // A step that blows up can end at a forward speed behind where it
  // started; forward flight never moves backwards, so the run has left the
  // model there, whatever the lift at the step's end.
  if (yEnd[1] < y[1]) {
    result.outcome = Outcome::Diverged;
    return;
  }
  const auto speedAt = [&](double theta) { return hermite(y[0], f[0], yEnd[0], fEnd[0], h, theta); };
  const auto demandAt = [&](double s) { return evaluate(aircraft, speedAt(s)).thrustDemand; };
  // The step's fraction where the rotors first idle, if they do in it.
  std::optional<double> idle;
  if (!result.rotorsIdleTime && eEnd.thrustDemand <= 0.0) {
    idle = crossing(demandAt, e.thrustDemand, eEnd.thrustDemand);
  }
  if (eEnd.lift >= Q) {
    const double theta = crossing([&](double s) { return evaluate(aircraft, speedAt(s)).lift - Q; },
                                  e.lift - Q, eEnd.lift - Q);
    // The run ends at the transition, so an idle past it is none. Only
    // [0, theta] counts: it may hold a crossing that the search over the
    // whole step passed by, or one the step's end no longer shows.
    if (!result.rotorsIdleTime && !(idle && *idle <= theta)) {
      const double atTransition = demandAt(theta);
      idle.reset();
      if (atTransition <= 0.0) {
        idle = theta * crossing([&](double s) { return demandAt(s * theta); }, e.thrustDemand,
                                atTransition);
      }
    }
    const double speed = speedAt(theta);
    const double distance = hermite(y[1], f[1], yEnd[1], fEnd[1], h, theta);
    // A step that blows up can end above zero speed while its interpolant
    // dips below it: a moment backwards, or behind the step's start, lies
    // outside the forward flight the model describes, so the step is
    // taken as the run's divergence, not as a transition.
    if (!(speed >= 0.0) || !(distance >= y[1])) {
      result.outcome = Outcome::Diverged;
      return;
    }
    if (idle) result.rotorsIdleTime = t + *idle * h;
    // Neither power drops below 0, so neither energy falls, but an
    // interpolant can overshoot the step's end where a power's clamp at 0
    // puts a kink inside the step.
    const auto energyAt = [&](int j) {
      return std::clamp(hermite(y[j], f[j], yEnd[j], fEnd[j], h, theta), std::min(y[j], yEnd[j]),
                        std::max(y[j], yEnd[j]));
    };
    result.transition = Moment{t + theta * h, speed, distance, energyAt(2), energyAt(3)};
    result.outcome = Outcome::Transition;
    return;
  }
  if (idle) result.rotorsIdleTime = t + *idle * h;
  if (yEnd[0] > aircraft.run.maxSpeed) {
    result.outcome = Outcome::SpeedLimit;
    return;
  }
  flight.over = result.steps >= aircraft.run.maxSteps;
  flight.t = tEnd;
  for (int j = 0; j < kState; ++j) {
    flight.y[j] = yEnd[j];
    flight.f[j] = fEnd[j];
  }
  flight.e = eEnd;
}

// The results of a flight that is over.
RunResult finish(const Flight& flight) {
  RunResult result = flight.result;
  // Degrees round monotonically in radians, so these are the extremes of
  // the angles that the series prints.
  result.alphaMax = degrees(result.alphaMax);
  result.alphaMin = degrees(result.alphaMin);
  return result;
}

}  // namespace

namespace lanes {
Flight beginFlight(const Aircraft& aircraft) { return begin(aircraft, nullptr); }
void advanceFlight(Flight& flight, const double* yEnd, const Evaluation& eEnd) {
  advance(flight, yEnd, eEnd, nullptr);
}
RunResult finishFlight(const Flight& flight) { return finish(flight); }
bool rotorsIdled(const Flight& flight) { return flight.result.rotorsIdleTime.has_value(); }
ModelNumbers<double> numbersOf(const Aircraft& aircraft) { return modelNumbers(aircraft); }
double tableAt(const Aircraft::Table& table, double v) { return tableValue(table, v); }
void sinesAndCosines(const double* x, int n, double* sines, double* cosines) {
  for (int l = 0; l < n; ++l) {
    // Read once (the outputs could alias x), so that the two are one sincos.
    const double angle = x[l];
    sines[l] = std::sin(angle);
    cosines[l] = std::cos(angle);
  }
}
bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}
}  // namespace lanes

namespace {

constexpr int kMaxLanes = 8;

// The model of the first `count` flights at the speeds y[l][0], each part of
// it for every flight before the next part: the sines and cosines, calls the
// compiler cannot see into, follow one another, and each flight's chain of
// divisions after them does not wait on another's call. Each flight's
// quantities are those evaluate gives.
void evaluateLanes(const Flight* flights, int count, const double (*y)[kState], Evaluation* e) {
  for (int l = 0; l < count; ++l) evaluateAngle(*flights[l].aircraft, y[l][0], e[l]);
  double sinA[kMaxLanes];
  double cosA[kMaxLanes];
  for (int l = 0; l < count; ++l) {
    sinA[l] = std::sin(e[l].alphaj);
    cosA[l] = std::cos(e[l].alphaj);
  }
  for (int l = 0; l < count; ++l) evaluateForces(*flights[l].aircraft, sinA[l], cosA[l], e[l]);
}

// Gill's step of the first `count` of K flights at once, stage by stage: the
// model evaluations of one stage are written next to one another and depend
// on none of each other, so the processor overlaps their latencies, which one
// design's chain of stages cannot. Each flight's updates are those of
// gillStep, in its order.
template <int K>
void stepLanes(const Flight* flights, int count, double (*yEnd)[kState]) {
  double q[K][kState];
  double rate[K][kState];
  for (int l = 0; l < count; ++l) {
    for (int j = 0; j < kState; ++j) {
      q[l][j] = 0.0;
      yEnd[l][j] = flights[l].y[j];
      // The first stage's rates are those evaluated at the last step's end.
      rate[l][j] = flights[l].f[j];
    }
  }
  bool firstStage = true;
#pragma GCC unroll 4
  for (const gill::Stage& s : gill::kStages) {
    if (!firstStage) {
      Evaluation e[K];
      evaluateLanes(flights, count, yEnd, e);
      for (int l = 0; l < count; ++l) rates(e[l], yEnd[l][0], rate[l]);
    }
    firstStage = false;
    for (int l = 0; l < count; ++l) {
      const double h = flights[l].aircraft->run.step;
      for (int j = 0; j < kState; ++j) gill::update(s, rate[l][j], h, yEnd[l][j], q[l][j]);
    }
  }
}

// simulateAll with K lanes.
template <int K>
void runLanes(const Aircraft* aircraft, std::size_t n, RunResult* results,
              const std::atomic<bool>* cancel) {
  static_assert(K <= kMaxLanes, "evaluateLanes holds at most kMaxLanes flights");
  Flight flights[K];
  std::size_t design[K];
  std::size_t next = 0;
  // Starts the next design that takes a step in lane l, storing the results
  // of those that take none; false once none is left.
  const auto start = [&](int l) {
    while (next < n) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw Cancelled{};
      const std::size_t d = next++;
      flights[l] = begin(aircraft[d], nullptr);
      if (!flights[l].over) {
        design[l] = d;
        return true;
      }
      results[d] = finish(flights[l]);
    }
    return false;
  };
  int count = 0;
  while (count < K && start(count)) ++count;
  for (std::uint64_t i = 0; count > 0; ++i) {
    if (cancel != nullptr && i % kCancelCheckEvery == kCancelCheckEvery - 1 &&
        cancel->load(std::memory_order_relaxed)) {
      throw Cancelled{};
    }
    double yEnd[K][kState];
    // With every lane busy the count is the constant K, so the compiler can
    // unroll the loops over the lanes.
    if (count == K) {
      stepLanes<K>(flights, K, yEnd);
    } else {
      stepLanes<K>(flights, count, yEnd);
    }
    Evaluation eEnd[K];
    evaluateLanes(flights, count, yEnd, eEnd);
    bool idle = false;  // whether a lane found no design to take
    for (int l = 0; l < count; ++l) {
      advance(flights[l], yEnd[l], eEnd[l], nullptr);
      if (flights[l].over) {
        results[design[l]] = finish(flights[l]);
        if (!start(l)) idle = true;
      }
    }
    if (idle) {
      // The lanes left run on, packed at the front.
      int kept = 0;
      for (int l = 0; l < count; ++l) {
        if (flights[l].over) continue;
        flights[kept] = flights[l];
        design[kept] = design[l];
        ++kept;
      }
      count = kept;
    }
  }
}

}  // namespace

void simulateAll(const Aircraft* aircraft, std::size_t n, RunResult* results,
                 const std::atomic<bool>* cancel, int lanes) {
  switch (lanes) {
    case 1: return runLanes<1>(aircraft, n, results, cancel);
    case 2: return runLanes<2>(aircraft, n, results, cancel);
    case 3: return runLanes<3>(aircraft, n, results, cancel);
    case 4: return runLanes<4>(aircraft, n, results, cancel);
    case 6: return runLanes<6>(aircraft, n, results, cancel);
    case 8: return runLanes<8>(aircraft, n, results, cancel);
    default: throw std::invalid_argument("simulateAll: no runner of " + std::to_string(lanes) + " lanes");
  }
}

RunResult simulate(const Aircraft& aircraft, const OnRow& onRow, const std::atomic<bool>* cancel) {
  const OnRow* const rows = onRow ? &onRow : nullptr;
  Flight flight = begin(aircraft, rows);
  double yEnd[kState];
  for (int i = 0; !flight.over; ++i) {
    if (cancel != nullptr && i % kCancelCheckEvery == kCancelCheckEvery - 1 &&
        cancel->load(std::memory_order_relaxed)) {
      throw Cancelled{};
    }
    gillStep(aircraft, flight.y, flight.f, yEnd, aircraft.run.step, flight.t);
    advance(flight, yEnd, evaluate(aircraft, yEnd[0]), rows);
  }
  return finish(flight);
}

}  // namespace vtol::study
