/*
 * Runs one gill::step with a heap accumulator made for that call.
 */
#include "integrator/gill.h"

#include <cstddef>
#include <memory>
#include <new>

namespace vtol {

void RKG4(DerivativeFn f, const double* y, double* dydx, double* yout, int n, double h,
          double t) {
  // Tested before the cast, which would turn -1 into the largest size_t.
  if (n < 0) {
    throw std::bad_array_new_length();
  }
  const std::unique_ptr<double[]> q(new double[static_cast<std::size_t>(n)]);
  gill::step(f, y, dydx, yout, q.get(), n, h, t);
}

}  // namespace vtol
