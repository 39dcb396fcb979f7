#include "study/simulate.h"

#include <algorithm>
#include <cmath>

#include "integrator/gill.h"
#include "model/flight_model.h"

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

// Rates of the state (v, x, w): acceleration, speed, rotor power.
void rates(const Evaluation& e, double v, double* dydx) {
  dydx[0] = e.acc;
  dydx[1] = v;
  dydx[2] = e.power;
}

constexpr int kCancelCheckEvery = 4096;

// One step of the state (v, x, w) from y, whose rates are f, to yEnd. The
// model does not depend on time, so the first stage's rates are those already
// evaluated at the end of the last step.
void gillStep(const Aircraft& aircraft, const double* y, const double* f, double* yEnd, double h,
              double t) {
  double dydx[3];
  double q[3];
  bool firstStage = true;
  gill::step(
      [&](double* out, const double* ys, int, double) {
        if (firstStage) {
          firstStage = false;
          out[0] = f[0];
          out[1] = f[1];
          out[2] = f[2];
        } else {
          rates(evaluate(aircraft, ys[0]), ys[0], out);
        }
      },
      y, dydx, yEnd, q, 3, h, t);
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

double hermite(double y0, double f0, double y1, double f1, double h, double theta) {
  const double t2 = theta * theta;
  const double t3 = t2 * theta;
  return (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + theta) * h * f0 +
         (3.0 * t2 - 2.0 * t3) * y1 + (t3 - t2) * h * f1;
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

// The run, with the angles of attack's extremes in radians.
RunResult run(const Aircraft& aircraft, const std::function<void(const SeriesRow&)>& onRow,
              const std::atomic<bool>* cancel) {
  const double Q = weight(aircraft);
  const double h = aircraft.run.step;

  double t = 0.0;
  double y[3] = {0.0, 0.0, 0.0};
  Evaluation e = evaluate(aircraft, y[0]);
  double f[3];
  rates(e, y[0], f);

  RunResult result{Outcome::StepLimit, 0, {0.0, 0.0, 0.0, 0.0}, std::nullopt, std::nullopt,
                   e.power, e.alphaj, e.alphaj, e.acc};
  if (onRow) onRow({{t, y[0], y[1], y[2]}, e});
  if (e.thrustDemand <= 0.0) result.rotorsIdleTime = 0.0;

  double yEnd[3];
  for (int i = 0; i < aircraft.run.maxSteps; ++i) {
    if (cancel != nullptr && i % kCancelCheckEvery == kCancelCheckEvery - 1 &&
        cancel->load(std::memory_order_relaxed)) {
      throw Cancelled{};
    }
    gillStep(aircraft, y, f, yEnd, h, t);
    const double tEnd = t + h;
    const Evaluation eEnd = evaluate(aircraft, yEnd[0]);
    double fEnd[3];
    rates(eEnd, yEnd[0], fEnd);

    result.steps = i + 1;
    result.end = {tEnd, yEnd[0], yEnd[1], yEnd[2]};
    // As for the peak power, a value that is not a number never replaces one
    // that is.
    if (eEnd.power > result.peakPower) result.peakPower = eEnd.power;
    if (eEnd.alphaj > result.alphaMax) result.alphaMax = eEnd.alphaj;
    if (eEnd.alphaj < result.alphaMin) result.alphaMin = eEnd.alphaj;
    if (eEnd.acc > result.accelerationMax) result.accelerationMax = eEnd.acc;
    if (onRow) onRow({result.end, eEnd});

    if (!finite(eEnd, yEnd)) {
      result.outcome = Outcome::Diverged;
      return result;
    }
    // The model describes forward flight: its drag does not oppose a motion
    // backwards, so a step that ends below zero has left the model, and
    // nothing inside it is located.
    if (yEnd[0] < 0.0) {
      result.outcome = Outcome::Reversed;
      return result;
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
        return result;
      }
      if (idle) result.rotorsIdleTime = t + *idle * h;
      // The rotor power never drops below 0, so the energy never falls, but
      // its interpolant can overshoot the step's end where the power's clamp
      // at 0 puts a kink inside the step.
      const double energy =
          std::clamp(hermite(y[2], f[2], yEnd[2], fEnd[2], h, theta), std::min(y[2], yEnd[2]),
                     std::max(y[2], yEnd[2]));
      result.transition = Moment{t + theta * h, speed, distance, energy};
      result.outcome = Outcome::Transition;
      return result;
    }
    if (idle) result.rotorsIdleTime = t + *idle * h;
    if (yEnd[0] > aircraft.run.maxSpeed) {
      result.outcome = Outcome::SpeedLimit;
      return result;
    }
    t = tEnd;
    for (int j = 0; j < 3; ++j) {
      y[j] = yEnd[j];
      f[j] = fEnd[j];
    }
    e = eEnd;
  }
  return result;
}

}  // namespace

RunResult simulate(const Aircraft& aircraft, const std::function<void(const SeriesRow&)>& onRow,
                   const std::atomic<bool>* cancel) {
  RunResult result = run(aircraft, onRow, cancel);
  // Degrees round monotonically in radians, so these are the extremes of
  // the angles that the series prints.
  result.alphaMax = degrees(result.alphaMax);
  result.alphaMin = degrees(result.alphaMin);
  return result;
}

}  // namespace vtol::study
