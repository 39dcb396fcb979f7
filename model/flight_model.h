#pragma once

// The built-in 25 kg aircraft and the flight model as the transition run
// uses it. State and derivative vectors hold three components:
//   state:       [0] speed v (m/s), [1] distance x (m), [2] rotor energy w (J)
//   derivatives: [0] acceleration,  [1] speed,        [2] rotor power (W)
// SI units throughout; angles in radians.

#include "model/aircraft.h"

namespace vtol {

// Parameter set.
inline constexpr double rho = 1.225;  // air density, kg/m^3
inline constexpr double S = 1.2;      // wing reference area, m^2
inline constexpr double TM = 30.0;    // forward thrust in the horizontal balance, N
// Forward thrust sampled at four speeds (m/s, N); VTT is the least-squares
// quadratic through these samples, rounded, and is what the model uses.
inline constexpr double VT[4] = {0.0, 11.0, 22.0, 33.0};
inline constexpr double TT[4] = {40.0, 30.0, 25.0, 22.0};
inline constexpr double VTT[3] = {39.85, -1.0136, 0.0145};
inline constexpr double m = 25.0;     // mass, kg
inline constexpr double g = 9.81;     // gravitational acceleration, m/s^2
inline constexpr double d = 0.4826;   // rotor diameter, m
// Angle-of-attack schedule: alpha(v) = aa v^3 + bb v^2 + cc v + dd, rad.
inline constexpr double aa = 0.000007;
inline constexpr double bb = 0.000164;
inline constexpr double cc = 0.0004;
inline constexpr double dd = -0.074;

// The parameter set as an aircraft, with the coefficients of the drag polar
// and the lift curve, the four rotors, the model's power factor and the run's
// step (s), step limit and speed limit (m/s).
inline constexpr Aircraft builtIn{
    {rho, g},
    {m, S},
    {4, d, 0.5},
    {TM, VTT[0], VTT[1], VTT[2]},
    {dd, cc, bb, aa},
    {0.0431, 0.2131, 1.0792},
    {0.5776, 6.1069},
    {0.05, 600, 25.0},
};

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

// An angle in degrees, as the trace prints it.
inline double degrees(double rad) { return rad * 180.0 / 3.141592653589793; }

// Derivatives of the three-component state from the built-in aircraft's
// model; reads only y[0], ignores n and t. Overwrites the model state and
// prints its two trace lines.
void FFFF(double* dydx, const double* y, int n, double t);

}  // namespace vtol
