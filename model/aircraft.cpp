#include "model/aircraft.h"

#include <cmath>

namespace vtol {

double weight(const Aircraft& a) { return a.airframe.mass * a.air.gravity; }

double discArea(const Aircraft& a) {
  const double d = a.rotors.diameter;
  // pi/4 as the double nearest to it.
  return ((d * 0.7853981633974483) * d) * static_cast<double>(a.rotors.count);
}

// Each quantity is rounded to double where it is written, in this order and
// grouping: the trace of the built-in aircraft is printed from these roundings.
Evaluation evaluate(const Aircraft& a, double v) {
  const Aircraft::Schedule& s = a.schedule;
  const Aircraft::ForwardThrust& f = a.forwardThrust;
  const double rho = a.air.density;
  const double Q = weight(a);
  const double A = discArea(a);

  Evaluation e{};
  e.vel = v;
  e.qq = ((rho * 0.5) * v) * v;
  e.alphaj = ((((s.a3 * v) * v) * v + (s.a2 * v) * v) + s.a1 * v) + s.a0;
  e.Cx = ((e.alphaj * a.drag.c2) * e.alphaj + e.alphaj * a.drag.c1) + a.drag.c0;
  e.Cz = e.alphaj * a.lift.c1 + a.lift.c0;
  e.drag = (e.qq * a.airframe.wingArea) * e.Cx;
  e.lift = (e.qq * a.airframe.wingArea) * e.Cz;

  // The vertical balance takes the forward thrust from its fit in speed; the
  // rotors, tilted with the airframe, carry what lift and the vertical part of
  // Tp leave of the weight. They never pull downwards.
  e.Tp = (f.c0 + f.c1 * v) + (f.c2 * v) * v;
  const double sinA = std::sin(e.alphaj);
  const double cosA = std::cos(e.alphaj);
  e.thrustDemand = ((Q - e.lift) - sinA * e.Tp) / cosA;
  e.thrust = e.thrustDemand < 0.0 ? 0.0 : e.thrustDemand;
  // The horizontal balance uses the constant forward thrust instead.
  e.force = cosA * f.horizontal + ((-e.drag) - sinA * e.thrust);
  e.acc = e.force / a.airframe.mass;

  // Momentum theory's induced velocity of a disc of area A carrying T is
  // sqrt(T / (2 rho A)), and its ideal induced power T^1.5 / sqrt(2 rho A).
  // The model takes wi = sqrt(T / A / rho) and power = factor rho A wi^3:
  // with the factor 0.5 that is 1/sqrt(2) of the ideal, and 1/sqrt(2) ~
  // 0.7071 gives the ideal itself.
  e.wi = std::sqrt((e.thrust / A) / rho);
  e.power = ((((A * a.rotors.powerFactor) * rho) * e.wi) * e.wi) * e.wi;
  return e;
}

}  // namespace vtol
