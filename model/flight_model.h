#pragma once

// The flight model as the transition run uses it: the built-in aircraft's
// numbers by the reference's names, and the state of its latest evaluation.
// State and derivative vectors hold three components:
//   state:       [0] speed v (m/s), [1] distance x (m), [2] rotor energy w (J)
//   derivatives: [0] acceleration,  [1] speed,        [2] rotor power (W)
// SI units throughout; angles in radians.

#include "model/aircraft.h"
#include "model/built_in.h"

namespace vtol {

// The reference's names for the built-in aircraft's numbers.
inline constexpr double rho = builtIn.air.density;      // air density, kg/m^3
inline constexpr double S = builtIn.airframe.wingArea;  // wing reference area, m^2
// Forward thrust in the horizontal balance, N.
inline constexpr double TM = builtIn.forwardThrust.horizontal;
// Forward thrust sampled at four speeds (m/s, N); VTT is the least-squares
// quadratic through these samples, rounded, and is what the model uses.
inline constexpr double VT[4] = {0.0, 11.0, 22.0, 33.0};
inline constexpr double TT[4] = {40.0, 30.0, 25.0, 22.0};
inline constexpr double VTT[3] = {builtIn.forwardThrust.c0, builtIn.forwardThrust.c1,
                                  builtIn.forwardThrust.c2};
inline constexpr double m = builtIn.airframe.mass;    // mass, kg
inline constexpr double g = builtIn.air.gravity;      // gravitational acceleration, m/s^2
inline constexpr double d = builtIn.rotors.diameter;  // rotor diameter, m
// Angle-of-attack schedule: alpha(v) = aa v^3 + bb v^2 + cc v + dd, rad.
inline constexpr double aa = builtIn.schedule.a3;
inline constexpr double bb = builtIn.schedule.a2;
inline constexpr double cc = builtIn.schedule.a1;
inline constexpr double dd = builtIn.schedule.a0;

// Derived constants.
inline constexpr double Q = m * g;                               // weight, N
inline constexpr double A = ((d * 0.7853981633974483) * d) * 4.0;  // disc area of four rotors, m^2

// Model state: the named quantities of the latest FFFF evaluation.
extern double vel;     // speed, m/s
extern double qq;      // dynamic pressure, Pa
extern double alphaj;  // angle of attack, rad
extern double Cx;      // drag coefficient
extern double Cz;      // lift coefficient
extern double drag;    // drag, N
extern double lift;    // wing lift, N
extern double thrust;  // thrust of the lifting rotors, N, never negative
extern double force;   // net horizontal force, N
extern double acc;     // horizontal acceleration, m/s^2
extern double power;   // induced power of the lifting rotors, W

// Derivatives of the three-component state from the built-in aircraft's
// model; reads only y[0], ignores n and t. Overwrites the model state and
// prints its two trace lines.
void FFFF(double* dydx, const double* y, int n, double t);

}  // namespace vtol
