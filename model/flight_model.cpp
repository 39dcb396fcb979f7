/*
 * Turns one evaluation of the built-in aircraft into derivatives, leaving its quantities in plain
 * globals, so calls must not overlap across threads.
 */
#include "model/flight_model.h"

#include "model/trace.h"

namespace vtol {

double vel = 0.0;
double qq = 0.0;
double alphaj = 0.0;
double Cx = 0.0;
double Cz = 0.0;
double drag = 0.0;
double lift = 0.0;
double thrust = 0.0;
double force = 0.0;
double acc = 0.0;
double power = 0.0;

void FFFF(double* dydx, const double* y, int /*n*/, double /*t*/) {
  const Evaluation e = evaluate(builtIn, y[0]);
  vel = e.vel;
  qq = e.qq;
  alphaj = e.alphaj;
  Cx = e.Cx;
  Cz = e.Cz;
  drag = e.drag;
  lift = e.lift;
  thrust = e.thrust;
  force = e.force;
  acc = e.acc;
  power = e.power;

  trace::angles(degrees(alphaj), Cx, Cz);
  trace::forces(vel, thrust, drag, lift);

  // y[0] is read again after dydx[0] is written, so the two arrays must not overlap.
  dydx[0] = acc;
  dydx[1] = y[0];
  dydx[2] = power;
}

}  // namespace vtol
