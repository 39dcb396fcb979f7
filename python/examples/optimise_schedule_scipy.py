#!/usr/bin/python3
"""The angle-of-attack schedule that costs the rotors least energy, with SciPy.

The problem of optimise_schedule.py, solved with your own optimiser over
vtol_study.run(): SciPy's SLSQP finds schedule.a0 and schedule.a1 of the
built-in aircraft that minimise the rotor energy at the transition
(transition_energy), keeping the angle of attack within +-15 degrees over the
whole run (Run.alpha_max and Run.alpha_min) and the lift reaching the weight
before the speed limit (outcome "transition"), which the series' lift
measures smoothly. SLSQP is a local method: it starts from the built-in
schedule and finds the optimum of the valley it starts in.

Usage: optimise_schedule_scipy.py      (prints the optimum against the built-in schedule)
"""

import functools

import numpy as np
from scipy.optimize import minimize

import vtol_study

# (a0 in rad, a1 in rad s/m): wide enough that the angle limit, not a bound,
# stops a0 from falling further.
BOUNDS = ((-0.3, 0.1), (-0.01, 0.03))
ALPHA_LIMIT = 15.0  # degrees


@functools.lru_cache(maxsize=None)
def run(a0, a1):
    """The run of the schedule with its series; the objective and the
    constraints ask for the same point, so each point runs once."""
    return vtol_study.run({"schedule.a0": a0, "schedule.a1": a1}, series=True)


def energy(x):
    r = run(*x)
    # A run without a transition gives its end energy, so the objective
    # stays defined wherever SLSQP looks; the lift constraint keeps it out.
    return (r.transition.energy if r.transition else r.end.energy) / 1e4


def alpha_margins(x):
    r = run(*x)
    return np.array([ALPHA_LIMIT - r.alpha_max, r.alpha_min + ALPHA_LIMIT])


def lift_margin(x):
    """At least 0 exactly when the lift reaches the weight, that is when the
    run ends in a transition and not at the speed or step limit."""
    r = run(*x)
    weight = r.aircraft["airframe.mass"] * r.aircraft["air.gravity"]
    return r.series["lift"].max() / weight - 1.0


def optimise():
    """The optimum's run; raises RuntimeError when SLSQP does not find one
    that keeps the constraints."""
    start = [vtol_study.defaults()["schedule.a0"], vtol_study.defaults()["schedule.a1"]]
    found = minimize(energy, start, method="SLSQP", bounds=BOUNDS,
                     constraints=[{"type": "ineq", "fun": alpha_margins},
                                  {"type": "ineq", "fun": lift_margin}])
    best = run(*found.x)
    if (not found.success or best.outcome != "transition"
            or max(best.alpha_max, -best.alpha_min) > ALPHA_LIMIT):
        raise RuntimeError(f"no optimum within the constraints: {found.message}")
    return best


def main():
    best = optimise()
    built_in = vtol_study.run(series=True)
    print(f"{'':9} {'a0 (rad)':>9} {'a1 (rad s/m)':>12} {'max |alpha| (deg)':>17} "
          f"{'energy (J)':>10} {'time (s)':>8}")
    for name, r in (("built-in", built_in), ("optimum", best)):
        print(f"{name:9} {r.aircraft['schedule.a0']:9.5f} {r.aircraft['schedule.a1']:12.6f} "
              f"{max(r.alpha_max, -r.alpha_min):17.2f} {r.transition.energy:10.0f} "
              f"{r.transition.time:8.2f}")

if __name__ == "__main__":
    main()
