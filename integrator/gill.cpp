// Gill's variant of the classical fourth-order Runge-Kutta method. Its
// coefficients let each stage update the working state in place, so a step
// needs only one array besides the state: the accumulator q. q carries the
// rounding error of each stage's update into the next stage, which subtracts
// it again, and so keeps round-off from building up within the step.

#include "integrator/gill.h"

#include <cstddef>
#include <memory>
#include <new>

namespace vtol {

namespace {

struct Stage {
  double offset;  // stage time as a fraction of the step
  double a;       // weight of the increment k in the update r
  double e;       // weight of the accumulator q in r (Gill's a_j * b_j)
  double c;       // weight of k in the new q
};

// The coefficients carry nine or ten significant digits, not full double
// precision; the trace of a run depends on exactly these values.
constexpr Stage kStages[4] = {
    {0.0, 0.5, 1.0, 0.5},
    {0.5, 0.292893219, 0.292893219, 0.292893219},
    {0.5, 1.707106781, 1.707106781, 1.707106781},
    {1.0, 0.1666666667, 0.33333333, 0.5},
};

}  // namespace

void RKG4(DerivativeFn f, const double* y, double* dydx, double* yout, int n,
          double h, double t) {
  if (n < 0) {
    throw std::bad_array_new_length();
  }
  const auto count = static_cast<std::size_t>(n);
  const std::unique_ptr<double[]> q(new double[count]);

  for (std::size_t i = 0; i < count; ++i) {
    q[i] = 0.0;
    yout[i] = y[i];
  }

  for (const Stage& s : kStages) {
    // Stages at t, t + h/2, t + h/2, t + h, each on the state the last left.
    f(dydx, yout, n, s.offset * h + t);
    for (std::size_t i = 0; i < count; ++i) {
      // k_j = h f(t_j, y_{j-1})
      const double k = dydx[i] * h;
      // r_j = a_j k_j - a_j b_j q_{j-1}
      const double r = s.a * k - s.e * q[i];
      // y_j = y_{j-1} + r_j
      yout[i] = yout[i] + r;
      // q_j = q_{j-1} + 3 r_j - c_j k_j
      q[i] = q[i] + (r * 3.0 - s.c * k);
    }
  }
}

}  // namespace vtol
