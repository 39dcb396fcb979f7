#pragma once

// The trace's four kinds of line, written to standard output. Every value is
// written as C's "%f" would write it in the "C" locale: six decimals,
// correctly rounded, whatever the process locale or the rounding mode. A
// failed write stays on the stream's error flag for the final check.
namespace vtol::trace {

// "alpha %f Cx %f Cz %f\n": after each model evaluation, angle of attack
// (deg), drag and lift coefficients ...
void angles(double alphaDeg, double Cx, double Cz);
// "vel %f thrust %f drag %f lift %f \n": ... then speed (m/s), rotor thrust,
// drag and lift (N).
void forces(double vel, double thrust, double drag, double lift);
// "t %f a %f v %f x %f w %f\n": after each step, its start time (s), the
// acceleration (m/s^2), and speed (m/s), distance (m) and rotor energy (J) at
// its end.
void step(double t, double a, double v, double x, double w);
// "alpha %f v %f x %f w %f\n": once at the end, the last angle of attack
// (deg) and the final speed, distance and rotor energy.
void summary(double alphaDeg, double v, double x, double w);

// Writes "%f" of value into [first, last) and returns the end of the text,
// or nullptr when it does not fit.
char* fixed6(char* first, char* last, double value);

}  // namespace vtol::trace
