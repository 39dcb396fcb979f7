#!/usr/bin/python3
"""The least-energy schedule (docs/optimize.md) as a Python user would solve
it with a derivative-free optimiser of their own: NLopt's COBYLA
(python3-nlopt) from one start, the built-in schedule, over vtol_study.run(),
in the unit box of the two keys with the angle limits as its constraints, a
run without a transition costed at its end's energy so that the objective
stays defined, and a relative tolerance of 1e-6 on the keys.
bench/optimize_bench.py times optimise() beside vtol_study.optimize.

Usage: user_cobyla.py      (prints the optimum and the designs it ran)
"""

import functools

import nlopt
import numpy as np

import vtol_study

BOX = np.array([[-0.3, 0.1], [-0.01, 0.03]])
ALPHA_LIMIT = 15.0  # degrees


def keys(u):
    x = BOX[:, 0] + np.asarray(u) * (BOX[:, 1] - BOX[:, 0])
    return {"schedule.a0": float(x[0]), "schedule.a1": float(x[1])}


@functools.lru_cache(maxsize=None)
def run(u0, u1):
    """The objective and the constraints ask for the same point: one run."""
    return vtol_study.run(keys((u0, u1)))


def energy(u, grad):
    r = run(*u)
    return (r.transition.energy if r.transition else r.end.energy) / 1e4


def limit(which):
    """alpha_max <= 15 or alpha_min >= -15, in NLopt's form g(u) <= 0."""
    def g(u, grad):
        r = run(*u)
        return r.alpha_max - ALPHA_LIMIT if which == "max" else -ALPHA_LIMIT - r.alpha_min
    return g


def optimise():
    """The optimum's run, and the designs run."""
    d = vtol_study.defaults()
    start = (np.array([d["schedule.a0"], d["schedule.a1"]]) - BOX[:, 0]) / (BOX[:, 1] - BOX[:, 0])
    search = nlopt.opt(nlopt.LN_COBYLA, 2)
    search.set_lower_bounds([0.0, 0.0])
    search.set_upper_bounds([1.0, 1.0])
    search.set_min_objective(energy)
    search.add_inequality_constraint(limit("max"), 0.0)
    search.add_inequality_constraint(limit("min"), 0.0)
    search.set_initial_step(0.1)
    search.set_xtol_rel(1e-6)
    search.set_maxeval(2000)
    found = search.optimize(start)
    return run(*found), run.cache_info().currsize


if __name__ == "__main__":
    best, designs = optimise()
    print(f"{best.transition.energy:.3f} J at schedule.a0={best.aircraft['schedule.a0']!r}, "
          f"{designs} designs")
