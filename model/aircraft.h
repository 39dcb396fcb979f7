#pragma once

// The flight model of a vertical-take-off aircraft in transition from hover
// to wing-borne flight, for any set of its numbers. SI units throughout;
// angles in radians.

#include <cmath>

namespace vtol {

// Every number the flight model and a run of it use.
struct Aircraft {
  struct Air {
    double density;  // kg/m^3
    double gravity;  // m/s^2
  };
  struct Airframe {
    double mass;      // kg
    double wingArea;  // wing reference area, m^2
  };
  struct Rotors {
    int count;           // lifting rotors
    double diameter;     // m
    double powerFactor;  // induced power = (A * factor * rho) * wi^3
  };
  // A breakpoint table of a value against speed: linear between knots, the
  // end values beyond the ends. count 0 is no table. The knots are held in
  // place, not behind a pointer, so that an aircraft stays a value that a
  // batch copies for each design with its own knot values.
  struct Table {
    static constexpr int kMaxKnots = 64;
    int count;                  // knots, 0 or 2 to kMaxKnots
    double speeds[kMaxKnots];   // m/s, finite and strictly increasing
    double values[kMaxKnots];
  };
  // Forward thrust: the constant of the horizontal balance, and a quadratic
  // in speed c0 + c1 v + c2 v^2 for the vertical balance; or, where table
  // has knots, the one thrust T(v) of the table in both balances. The
  // propulsor that gives it has a disc of this diameter and a figure of
  // merit (1 is the ideal of momentum theory).
  struct ForwardThrust {
    double horizontal;  // N
    double c0, c1, c2;  // N, N s/m, N s^2/m^2
    double diameter;        // m
    double figureOfMerit;
    Table table;  // thrust, N
  };
  // Angle of attack as a cubic in speed: a0 + a1 v + a2 v^2 + a3 v^3, rad;
  // or, where table has knots, the table's angle, rad.
  struct Schedule {
    double a0, a1, a2, a3;
    Table table;
  };
  // Drag polar c0 + c1 alpha + c2 alpha^2, and lift curve c0 + c1 alpha.
  struct DragPolar {
    double c0, c1, c2;
  };
  struct LiftCurve {
    double c0, c1;
  };
  struct Run {
    double step;      // s
    int maxSteps;     // the run ends after this many steps at the latest
    double maxSpeed;  // m/s; a step that ends faster ends the run
  };

  Air air;
  Airframe airframe;
  Rotors rotors;
  ForwardThrust forwardThrust;
  Schedule schedule;
  DragPolar drag;
  LiftCurve lift;
  Run run;
};

// The model's named quantities at one speed: in numbers of type T, double for
// one design or a batch of the vector registers holding one design a lane.
template <typename T>
struct EvaluationOf {
  T vel;     // speed, m/s
  T qq;      // dynamic pressure, Pa
  T alphaj;  // angle of attack, rad
  T Cx;      // drag coefficient
  T Cz;      // lift coefficient
  T drag;    // N
  T lift;    // wing lift, N
  T Tp;      // forward thrust of the vertical balance, N
  T Th;      // forward thrust of the horizontal balance, N
  // What the rotors must give to hold the weight, N; negative once lift and
  // the forward thrust carry more than the weight.
  T thrustDemand;
  T thrust;  // rotor thrust, the demand clamped at 0, N
  T force;   // net horizontal force, N
  T acc;     // horizontal acceleration, m/s^2
  T wi;      // induced velocity of the rotors, m/s
  T power;   // induced power of the rotors, W
  T propulsorPower;  // power of the forward propulsor, W
};
using Evaluation = EvaluationOf<double>;

// The numbers of an aircraft that the model's arithmetic reads, as numbers of
// type T (each lane of a batch one design's). The rotor count is a number
// here, as the disc area multiplies by it.
template <typename T>
struct ModelNumbers {
  T density, gravity, mass, wingArea, rotorCount, diameter, powerFactor;
  T horizontal, c0, c1, c2, propulsorDiameter, figureOfMerit;
  T a0, a1, a2, a3;
  T dragC0, dragC1, dragC2, liftC0, liftC1;
};

inline ModelNumbers<double> modelNumbers(const Aircraft& a) {
  const Aircraft::ForwardThrust& f = a.forwardThrust;
  const Aircraft::Schedule& s = a.schedule;
  return {a.air.density, a.air.gravity, a.airframe.mass, a.airframe.wingArea,
          static_cast<double>(a.rotors.count), a.rotors.diameter, a.rotors.powerFactor,
          f.horizontal, f.c0, f.c1, f.c2, f.diameter, f.figureOfMerit,
          s.a0, s.a1, s.a2, s.a3,
          a.drag.c0, a.drag.c1, a.drag.c2, a.lift.c0, a.lift.c1};
}

// c ? x : y, for doubles, for a dual number of one design (the template),
// and (through the overload the batch's library gives, found by argument)
// for each lane of a batch, whose comparisons give no bool.
inline double select(bool c, double x, double y) { return c ? x : y; }
template <typename T>
T select(bool c, const T& x, const T& y) {
  return c ? x : y;
}

// Weight, N.
template <typename T>
T weight(const ModelNumbers<T>& n) {
  return n.mass * n.gravity;
}
inline double weight(const Aircraft& a) { return a.airframe.mass * a.air.gravity; }

// Total disc area of the lifting rotors, m^2.
template <typename T>
T discArea(const ModelNumbers<T>& n) {
  // pi/4 as the double nearest to it.
  return ((n.diameter * 0.7853981633974483) * n.diameter) * n.rotorCount;
}
inline double discArea(const Aircraft& a) { return discArea(modelNumbers(a)); }

// The model at speed v is a pure function of the aircraft and the speed, in
// three parts: the quantities before the angle of attack's sine and cosine,
// the two functions, and those after them. Each quantity is rounded to double
// where it is written, in this order and grouping: the trace of the built-in
// aircraft is printed from these roundings. The parts are defined here so
// that a run's loop can inline them and keep only what it uses, and so that
// a loop over several designs can run each part for all of them before the
// next, letting their chains overlap.

// The table's value at speed v: the end values beyond the ends, and between
// two knots the straight line through them, which gives a flat stretch's
// value exactly. A speed that is not a number gives none. In numbers of type
// T, double or a dual number of the derivatives: knot(i, 0) is the value of
// the lower knot i that it reads (the only one beyond an end), knot(i, 1)
// that of the upper; lo and hi are set to their indices, hi -1 beyond an end.
template <typename T, typename Knot>
T tableValueOf(const Aircraft::Table& t, const T& v, const Knot& knot, int& lo, int& hi) {
  const int last = t.count - 1;
  hi = -1;
  if (v <= t.speeds[0]) {
    lo = 0;
    return knot(0, 0);
  }
  if (v >= t.speeds[last]) {
    lo = last;
    return knot(last, 0);
  }
  // The knot below v: speeds[lo] <= v < speeds[hi] once the two meet.
  lo = 0;
  hi = last;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (v < t.speeds[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const T fraction = (v - t.speeds[lo]) / (t.speeds[hi] - t.speeds[lo]);
  const T low = knot(lo, 0);
  const T high = knot(hi, 1);
  return low + (high - low) * fraction;
}
inline double tableValue(const Aircraft::Table& t, double v) {
  int lo = 0, hi = 0;
  return tableValueOf(t, v, [&t](int i, int) { return t.values[i]; }, lo, hi);
}

// The schedule's cubic in speed.
template <typename T>
T scheduleCubic(const ModelNumbers<T>& n, T v) {
  return (((n.a3 * v) * v) * v + (n.a2 * v) * v) + n.a1 * v + n.a0;
}

// The forward thrust's quadratic in speed, of the vertical balance.
template <typename T>
T thrustQuadratic(const ModelNumbers<T>& n, T v) {
  return (n.c0 + n.c1 * v) + (n.c2 * v) * v;
}

// The wing's quantities at speed v, given the angle of attack in e.alphaj.
template <typename T>
void evaluateWing(const ModelNumbers<T>& n, T v, EvaluationOf<T>& e) {
  e.vel = v;
  e.qq = ((n.density * 0.5) * v) * v;
  e.Cx = ((e.alphaj * n.dragC2) * e.alphaj + e.alphaj * n.dragC1) + n.dragC0;
  e.Cz = e.alphaj * n.liftC1 + n.liftC0;
  e.drag = (e.qq * n.wingArea) * e.Cx;
  e.lift = (e.qq * n.wingArea) * e.Cz;
}

// The quantities up to the forward thrusts Tp and Th; the rest of e is left
// as it is.
inline void evaluateAngle(const Aircraft& a, double v, Evaluation& e) {
  const ModelNumbers<double> n = modelNumbers(a);
  const Aircraft::Schedule& s = a.schedule;
  const Aircraft::ForwardThrust& f = a.forwardThrust;
  e.alphaj = s.table.count > 0 ? tableValue(s.table, v) : scheduleCubic(n, v);
  evaluateWing(n, v, e);
  if (f.table.count > 0) {
    // A table is the one thrust of both balances.
    e.Tp = tableValue(f.table, v);
    e.Th = e.Tp;
  } else {
    // The built-in model's vertical balance takes the forward thrust from
    // its fit in speed, and its horizontal balance a constant.
    e.Tp = thrustQuadratic(n, v);
    e.Th = f.horizontal;
  }
}

// The power of the forward propulsor giving thrust T at speed v: momentum
// theory's ideal T (v + vi) over the figure of merit, with the induced
// velocity vi = -v/2 + sqrt((v/2)^2 + T / (2 rho Ap)) of a disc of area Ap in
// axial flow. v + vi is computed as v/2 + sqrt((v/2)^2 + T / (2 rho Ap)), the
// same number without vi's cancellation at speed. A thrust at or below zero
// is counted as taking no power, so the energy never falls: the windmill
// state, where momentum theory would recover energy, is outside what the
// model describes. A thrust that is not a number gives itself.
template <typename T>
T propulsorPower(const ModelNumbers<T>& n, T thrust, T v) {
  using std::sqrt;
  const T dp = n.propulsorDiameter;
  const T area = (dp * 0.7853981633974483) * dp;
  const T half = 0.5 * v;
  const T through = half + sqrt(half * half + thrust / ((2.0 * n.density) * area));
  const T power = (thrust * through) / n.figureOfMerit;
  return select(thrust > 0.0, power, select(thrust <= 0.0, T(0.0), thrust));
}
inline double propulsorPower(const Aircraft& a, double T, double v) {
  return propulsorPower(modelNumbers(a), T, v);
}

// The quantities from the rotors' demand on, given what evaluateAngle wrote
// and the sine and cosine of its angle of attack.
template <typename T>
void evaluateForces(const ModelNumbers<T>& n, T sinA, T cosA, EvaluationOf<T>& e) {
  using std::sqrt;
  const T rho = n.density;
  const T Q = weight(n);
  const T A = discArea(n);

  // The rotors, tilted with the airframe, carry what lift and the vertical
  // part of Tp leave of the weight. They never pull downwards.
  e.thrustDemand = ((Q - e.lift) - sinA * e.Tp) / cosA;
  e.thrust = select(e.thrustDemand < 0.0, T(0.0), e.thrustDemand);
  // The horizontal balance takes Th, the built-in model's constant.
  e.force = cosA * e.Th + ((-e.drag) - sinA * e.thrust);
  e.acc = e.force / n.mass;

  // Momentum theory's induced velocity of a disc of area A carrying T is
  // sqrt(T / (2 rho A)), and its ideal induced power T^1.5 / sqrt(2 rho A).
  // The model takes wi = sqrt(T / A / rho) and power = factor rho A wi^3:
  // with the factor 0.5 that is 1/sqrt(2) of the ideal, and 1/sqrt(2) ~
  // 0.7071 gives the ideal itself.
  e.wi = sqrt((e.thrust / A) / rho);
  e.power = ((((A * n.powerFactor) * rho) * e.wi) * e.wi) * e.wi;
  e.propulsorPower = propulsorPower(n, e.Th, e.vel);
}
inline void evaluateForces(const Aircraft& a, double sinA, double cosA, Evaluation& e) {
  evaluateForces(modelNumbers(a), sinA, cosA, e);
}

// The model at speed v.
inline Evaluation evaluate(const Aircraft& a, double v) {
  Evaluation e{};
  evaluateAngle(a, v, e);
  evaluateForces(a, std::sin(e.alphaj), std::cos(e.alphaj), e);
  return e;
}

}  // namespace vtol
