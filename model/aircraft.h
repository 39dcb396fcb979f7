#pragma once

// The flight model of a vertical-take-off aircraft in transition from hover
// to wing-borne flight, for any set of its numbers. SI units throughout;
// angles in radians.

namespace vtol {

// Every number the flight model and a run of it use.
struct Aircraft {
  struct Air {
    double density;  // kg/m^3
    double gravity;  // m/s^2
  };
  struct Airframe {
    double mass;      // kg
    double wingArea;  // wing reference area, m^2
  };
  struct Rotors {
    int count;           // lifting rotors
    double diameter;     // m
    double powerFactor;  // induced power = (A * factor * rho) * wi^3
  };
  // Forward thrust: the constant of the horizontal balance, and a quadratic
  // in speed c0 + c1 v + c2 v^2 for the vertical balance.
  struct ForwardThrust {
    double horizontal;  // N
    double c0, c1, c2;  // N, N s/m, N s^2/m^2
  };
  // Angle of attack as a cubic in speed: a0 + a1 v + a2 v^2 + a3 v^3, rad.
  struct Schedule {
    double a0, a1, a2, a3;
  };
  // Drag polar c0 + c1 alpha + c2 alpha^2, and lift curve c0 + c1 alpha.
  struct DragPolar {
    double c0, c1, c2;
  };
  struct LiftCurve {
    double c0, c1;
  };
  struct Run {
    double step;      // s
    int maxSteps;     // the run ends after this many steps at the latest
    double maxSpeed;  // m/s; a step that ends faster ends the run
  };

  Air air;
  Airframe airframe;
  Rotors rotors;
  ForwardThrust forwardThrust;
  Schedule schedule;
  DragPolar drag;
  LiftCurve lift;
  Run run;
};

// Weight, N.
double weight(const Aircraft& a);
// Total disc area of the lifting rotors, m^2.
double discArea(const Aircraft& a);

// The model's named quantities at one speed.
struct Evaluation {
  double vel;     // speed, m/s
  double qq;      // dynamic pressure, Pa
  double alphaj;  // angle of attack, rad
  double Cx;      // drag coefficient
  double Cz;      // lift coefficient
  double drag;    // N
  double lift;    // wing lift, N
  double Tp;      // forward thrust of the vertical balance, N
  // What the rotors must give to hold the weight, N; negative once lift and
  // the forward thrust carry more than the weight.
  double thrustDemand;
  double thrust;  // rotor thrust, the demand clamped at 0, N
  double force;   // net horizontal force, N
  double acc;     // horizontal acceleration, m/s^2
  double wi;      // induced velocity of the rotors, m/s
  double power;   // induced power of the rotors, W
};

// The model at speed v: a pure function of the aircraft and the speed.
Evaluation evaluate(const Aircraft& a, double v);

}  // namespace vtol
