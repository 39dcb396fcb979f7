#pragma once

// Gill's variant of the classical fourth-order Runge-Kutta method. Its
// coefficients let each stage update the working state in place, so a step
// needs only one array besides the state: the accumulator q. q holds three
// times what the stages have added to the state so far less their weighted
// increments c_j k_j; each stage subtracts its share of it, which turns the
// in-place updates into the method's weighted sum of the four increments.
// With exact coefficients q returns to zero after the fourth stage but for
// rounding, and q starts from zero on every step. The coefficients are used
// as written, to eight to ten significant digits: that alone leaves an error
// of about 1.7e-9 per unit step (a rate of 1 over h = 1 gives 1.0000000017).

#include <cstddef>

namespace vtol {

// Rates of change of an n-component state at time t: writes dydx[0..n-1]
// from y[0..n-1]. A plain function, so it carries no context of its own.
using DerivativeFn = void (*)(double* dydx, const double* y, int n, double t);

namespace gill {

struct Stage {
  double offset;  // stage time as a fraction of the step
  double a;       // weight of the increment k in the update r
  double e;       // weight of the accumulator q in r (Gill's a_j * b_j)
  double c;       // weight of k in the new q
};

// A run's figures depend on exactly these values: with exact ones (1 - 1/sqrt 2
// and so on) the trace of the built-in flight differs in the sixth decimal.
inline constexpr Stage kStages[4] = {
    {0.0, 0.5, 1.0, 0.5},
    {0.5, 0.292893219, 0.292893219, 0.292893219},
    {0.5, 1.707106781, 1.707106781, 1.707106781},
    {1.0, 0.1666666667, 0.33333333, 0.5},
};

// Stage s of a step h of one component: its state y and accumulator q, given
// its rate at the stage. Every step is made of these updates, so that a caller
// that interleaves the stages of several states computes the same doubles;
// T is double, a batch of vector registers holding one state a lane, or a
// dual number, whose step H may be a plain double.
template <typename T, typename H>
void update(const Stage& s, const T& rate, const H& h, T& y, T& q) {
  const T k = rate * h;
  const T r = s.a * k - s.e * q;
  y = y + r;
  q = q + (r * 3.0 - s.c * k);
}

// One step of any derivative callable f(dydx, y, n, t), with the accumulator q
// (n doubles) supplied by the caller. y and yout may be the same array; dydx
// and q must overlap neither. dydx keeps the fourth stage's derivatives.
template <typename Derivatives>
void step(Derivatives&& f, const double* y, double* dydx, double* yout, double* q, int n,
          double h, double t) {
  const auto count = n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
  for (std::size_t i = 0; i < count; ++i) {
    q[i] = 0.0;
    yout[i] = y[i];
  }
  // Unrolled, each stage's coefficients are constants of its own copy of the
  // loop: a design of the built-in aircraft takes about 9 % less time.
#pragma GCC unroll 4
  for (const Stage& s : kStages) {
    f(dydx, static_cast<const double*>(yout), n, s.offset * h + t);
    for (std::size_t i = 0; i < count; ++i) update(s, dydx[i], h, yout[i], q[i]);
  }
}

}  // namespace gill

// Advances y over one step h from time t with Gill's method and leaves the
// state at t + h in yout. dydx receives each stage's derivatives and keeps
// those of the fourth stage. y and yout may be the same array; dydx must
// overlap neither. The accumulator lives on the heap for the one step.
//
// Throws std::bad_array_new_length for a negative n and std::bad_alloc when
// memory is exhausted, in both cases before any array is written or f is
// called. Whatever f throws passes through unchanged.
void RKG4(DerivativeFn f, const double* y, double* dydx, double* yout, int n, double h, double t);

}  // namespace vtol
