#pragma once

namespace vtol {

// Integrates the flight model from rest in steps of 0.05 s until the speed
// passes 25 m/s, the wing lift carries the weight, or 600 steps are taken.
// Prints a line per step and leaves the state at the end of the last step
// (v, x, w) in yfinal.
void calk(double* yfinal);

}  // namespace vtol
