#pragma once

// The built-in 25 kg aircraft and angles in degrees, as every layer above the
// model uses them: values alone, with none of the reference run's state.

#include "model/aircraft.h"

namespace vtol {

// The built-in aircraft: its air, airframe and four rotors, the forward
// thrust (the quadratic rounded from a fit that model/flight_model.h shows)
// and its propulsor, the angle-of-attack schedule as a cubic, the coefficients of the drag polar and the
// lift curve, and the run's step (s), step limit and speed limit (m/s).
inline constexpr Aircraft builtIn{
    {1.225, 9.81},
    {25.0, 1.2},
    {4, 0.4826, 0.5},
    {30.0, 39.85, -1.0136, 0.0145, 0.4, 1.0, {0, {}, {}}},
    {-0.074, 0.0004, 0.000164, 0.000007, {0, {}, {}}},
    {0.0431, 0.2131, 1.0792},
    {0.5776, 6.1069},
    {0.05, 600, 25.0},
};

// An angle in degrees, as the trace prints it.
inline double degrees(double rad) { return rad * 180.0 / 3.141592653589793; }

}  // namespace vtol
