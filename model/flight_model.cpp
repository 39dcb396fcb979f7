#include "model/flight_model.h"

#include <cmath>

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
  vel = y[0];
  qq = rho * 0.5 * vel * vel;
  alphaj = aa * vel * vel * vel + bb * vel * vel + cc * vel + dd;
  Cx = alphaj * 1.0792 * alphaj + alphaj * 0.2131 + 0.0431;
  Cz = alphaj * 6.1069 + 0.5776;
  drag = qq * S * Cx;
  lift = qq * S * Cz;

  // The vertical balance takes the forward thrust from its fit in speed ...
  const double Tp = VTT[0] + VTT[1] * vel + VTT[2] * vel * vel;
  // ... and the rotors, tilted with the airframe, carry what lift and the
  // vertical part of Tp leave of the weight. They never pull downwards.
  thrust = (Q - lift - std::sin(alphaj) * Tp) / std::cos(alphaj);
  if (thrust < 0.0) {
    thrust = 0.0;
  }
  // ... while the horizontal balance uses the constant forward thrust TM.
  force = std::cos(alphaj) * TM + (-drag - std::sin(alphaj) * thrust);
  acc = force / m;

  // Momentum theory: induced velocity and ideal induced power of the rotors.
  const double wi = std::sqrt(thrust / A / rho);
  power = A * 0.5 * rho * wi * wi * wi;

  trace::angles(degrees(alphaj), Cx, Cz);
  trace::forces(vel, thrust, drag, lift);

  dydx[0] = acc;
  dydx[1] = y[0];
  dydx[2] = power;
}

}  // namespace vtol
