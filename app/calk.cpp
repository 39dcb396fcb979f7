#include "app/calk.h"

#include "integrator/gill.h"
#include "model/flight_model.h"
#include "model/trace.h"

namespace vtol {

void calk(double* yfinal) {
  constexpr int n = 3;
  constexpr int maxSteps = 600;
  constexpr double h = 0.05;  // s
  double t = 0.0;
  double y[n] = {0.0, 0.0, 0.0};
  double dydx[n] = {0.0, 0.0, 0.0};
  double yout[n] = {0.0, 0.0, 0.0};

  for (int i = 0; i < maxSteps; ++i) {
    RKG4(FFFF, y, dydx, yout, n, h, t);
    // t is the start of the step; v, x and w are at its end.
    trace::step(t, dydx[0], yout[0], yout[1], yout[2]);
    // lift is the fourth stage's, evaluated before the step's end state.
    if (yout[0] > 25.0 || lift >= Q || i == maxSteps - 1) {
      break;
    }
    t = t + h;
    for (int j = 0; j < n; ++j) {
      y[j] = yout[j];
    }
  }

  for (int j = 0; j < n; ++j) {
    yfinal[j] = yout[j];
  }
}

}  // namespace vtol
