#!/usr/bin/python3
"""The least-energy schedule (docs/optimize.md) as a Python user would solve
it with a derivative-free optimiser of their own: COBYLA from one start, the
built-in schedule, over vtol_study.run(). SciPy's COBYLA (Powell's method, as
NLopt's LN_COBYLA is; Debian 12 packages no NLopt for Python), in the unit
box of the two keys, the angle limits and the box as its constraints, a run
without a transition costed at its end's energy so that the objective stays
defined, and its own tolerance of 1e-6 on the step. bench/optimize_bench.py
times optimise() beside vtol_study.optimize.

Usage: user_cobyla.py      (prints the optimum and the designs it ran)
"""

import functools

import numpy as np
from scipy.optimize import minimize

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


def energy(u):
    r = run(*u)
    return (r.transition.energy if r.transition else r.end.energy) / 1e4


def margins(u):
    r = run(*u)
    ok = 1.0 if r.outcome == "transition" else -1.0
    return np.array([ALPHA_LIMIT - r.alpha_max, r.alpha_min + ALPHA_LIMIT, ok,
                     u[0], 1 - u[0], u[1], 1 - u[1]])


def optimise():
    """The optimum's run, and the designs run."""
    d = vtol_study.defaults()
    start = (np.array([d["schedule.a0"], d["schedule.a1"]]) - BOX[:, 0]) / (BOX[:, 1] - BOX[:, 0])
    found = minimize(energy, start, method="COBYLA",
                     constraints=[{"type": "ineq", "fun": margins}],
                     options={"rhobeg": 0.1, "tol": 1e-6, "maxiter": 2000})
    return run(*found.x), run.cache_info().currsize


if __name__ == "__main__":
    best, designs = optimise()
    print(f"{best.transition.energy:.3f} J at schedule.a0={best.aircraft['schedule.a0']!r}, "
          f"{designs} designs")
