#!/usr/bin/python3
"""The angle-of-attack schedule that costs the rotors least energy.

The schedule is alpha(v) = a0 + a1 v + a2 v^2 + a3 v^3 (rad). This finds
schedule.a0 and schedule.a1 of the built-in aircraft that minimise the rotor
energy at the transition (transition_energy), keeping the angle of attack
within +-15 degrees over the whole run, with vtol_study.optimize: a Sobol'
look over the box on every core, then SLSQP along exact gradients from its
best points. A design counts only when it ends in a transition, so no
constraint is needed for that.
(optimise_schedule_scipy.py solves the same problem with SciPy's SLSQP over
run(), for those who bring their own optimiser.)

Usage: optimise_schedule.py      (prints the optimum against the built-in schedule)
"""

import vtol_study

# (a0 in rad, a1 in rad s/m): wide enough that the angle limit, not a bound,
# stops a0 from falling further.
VARY = {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)}
CONSTRAINTS = ["alpha_max<=15", "alpha_min>=-15"]


def optimise():
    """The Optimum; raises vtol_study.NoFeasibleDesign when no schedule in
    the box keeps the constraints."""
    return vtol_study.optimize("transition_energy", VARY, constraints=CONSTRAINTS)


def main():
    best = optimise()
    built_in = vtol_study.run()
    print(f"{'':9} {'a0 (rad)':>9} {'a1 (rad s/m)':>12} {'alpha (deg)':>15} "
          f"{'energy (J)':>10} {'time (s)':>8}")
    for name, r in (("built-in", built_in), ("optimum", best.run)):
        print(f"{name:9} {r.aircraft['schedule.a0']:9.5f} {r.aircraft['schedule.a1']:12.6f} "
              f"{r.alpha_min:7.2f}..{r.alpha_max:<6.2f} {r.transition.energy:10.0f} "
              f"{r.transition.time:8.2f}")
    active = [c.constraint for c in best.constraints if c.active]
    print(f"{best.evaluations} designs run; binding: {', '.join(active) or 'none'}")


if __name__ == "__main__":
    main()
