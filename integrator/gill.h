#pragma once

namespace vtol {

// Rates of change of an n-component state at time t: writes dydx[0..n-1]
// from y[0..n-1]. A plain function, so it carries no context of its own.
using DerivativeFn = void (*)(double* dydx, const double* y, int n, double t);

// Advances y over one step h from time t with Gill's fourth-order
// Runge-Kutta method and leaves the state at t + h in yout. dydx receives each
// stage's derivatives and keeps those of the fourth stage. y and yout may be
// the same array; dydx must overlap neither.
//
// Throws std::bad_array_new_length for a negative n and std::bad_alloc when
// memory is exhausted, in both cases before any array is written or f is
// called. Whatever f throws passes through unchanged.
void RKG4(DerivativeFn f, const double* y, double* dydx, double* yout, int n,
          double h, double t);

}  // namespace vtol
