#!/usr/bin/python3
"""The optimal schedule of docs/optimize.md (the least transition_total_energy
over a 16-knot angle table and a 16-knot thrust table of the built-in
aircraft, speeds 0 to 25 m/s, alpha within +-15 degrees, acceleration at most
3 m/s^2, angle knots within +-0.2618 rad, thrust knots within 0 to 60 N)
solved in the same run by vtol_study.optimize on one thread (along exact
gradients) and by SciPy's SLSQP with finite differences over vtol_study.run
from five starts: the tables as given and four points drawn uniformly in the
box (seed 1). Each its wall and CPU time; the best of SciPy's five against
optimize's. Not a test: it only reports.

Usage: schedule_bench.py [REPEATS]      (optimize's time the median of REPEATS, default 5)
"""

import functools
import statistics
import sys
import time

import numpy as np
from scipy.optimize import minimize

import vtol_study

KNOTS = 16
SPEEDS = [25.0 * k / (KNOTS - 1) for k in range(KNOTS)]
D = vtol_study.defaults()
ANGLES = [D["schedule.a0"] + v * (D["schedule.a1"] + v * (D["schedule.a2"] + v * D["schedule.a3"]))
          for v in SPEEDS]
TABLES = {"schedule.speeds": SPEEDS, "schedule.alpha": ANGLES,
          "forward_thrust.speeds": SPEEDS, "forward_thrust.thrust": [30.0] * KNOTS}
KEYS = ([f"schedule.alpha.{k}" for k in range(KNOTS)]
        + [f"forward_thrust.thrust.{k}" for k in range(KNOTS)])
LOW = np.array([-0.2618] * KNOTS + [0.0] * KNOTS)
HIGH = np.array([0.2618] * KNOTS + [60.0] * KNOTS)
CONSTRAINTS = ["alpha_max<=15", "alpha_min>=-15", "acceleration_max<=3"]


@functools.lru_cache(maxsize=None)
def run(x):
    return vtol_study.run({**TABLES, **dict(zip(KEYS, x))}, series=True)


def keys(u):
    return tuple(float(v) for v in LOW + np.asarray(u) * (HIGH - LOW))


def energy(u):
    r = run(keys(u))
    # Without a transition the end's energy, so that the objective stays
    # defined wherever SLSQP looks; the lift constraint keeps it out.
    return (r.transition.total_energy if r.transition else r.end.total_energy) / 1e4


def margins(u):
    r = run(keys(u))
    # At least 0 exactly when the lift reaches the weight, as in
    # python/examples/optimise_schedule_scipy.py: smooth, where the outcome
    # is a step.
    weight = r.aircraft["airframe.mass"] * r.aircraft["air.gravity"]
    lift = r.series["lift"].max() / weight - 1.0
    return np.array([15 - r.alpha_max, r.alpha_min + 15, 3 - r.acceleration_max, lift])


def feasible(r):
    """Within SLSQP's own tolerance of the limits: 1e-4 degree and m/s^2."""
    return (r.outcome == "transition" and r.alpha_max <= 15 + 1e-4 and r.alpha_min >= -15 - 1e-4
            and r.acceleration_max <= 3 + 1e-4)


def scipy_starts():
    given = (np.array(ANGLES + [30.0] * KNOTS) - LOW) / (HIGH - LOW)
    return [given] + list(np.random.default_rng(1).random((4, 2 * KNOTS)))


def scipy_five():
    best = None
    for start in scipy_starts():
        found = minimize(energy, start, method="SLSQP", bounds=[(0, 1)] * (2 * KNOTS),
                         constraints=[{"type": "ineq", "fun": margins}],
                         options={"maxiter": 500, "ftol": 1e-10})
        r = run(keys(found.x))
        if feasible(r) and (best is None or r.transition.total_energy < best.transition.total_energy):
            best = r
    return best


def timed(call):
    wall, cpu = time.perf_counter(), time.process_time()
    out = call()
    return out, time.perf_counter() - wall, time.process_time() - cpu


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    vary = {k: (lo, hi) for k, lo, hi in zip(KEYS, LOW, HIGH)}

    def ours():
        return vtol_study.optimize("transition_total_energy", vary, constraints=CONSTRAINTS,
                                   aircraft=TABLES, threads=1)

    times = [timed(ours) for _ in range(repeats)]
    found = times[0][0]
    wall = statistics.median(t[1] for t in times)
    cpu = statistics.median(t[2] for t in times)
    run.cache_clear()
    best, scipy_wall, scipy_cpu = timed(scipy_five)
    designs = run.cache_info().currsize
    print(f"vtol_study.optimize, 1 thread ({found.method}): {found.value:.3f} J, "
          f"{found.evaluations} designs, {wall:.3f} s wall, {cpu:.3f} s CPU "
          f"(median of {repeats})")
    print(f"SciPy SLSQP, finite differences, five starts: "
          f"{best.transition.total_energy:.3f} J, {designs} runs, {scipy_wall:.3f} s wall, "
          f"{scipy_cpu:.3f} s CPU")
    print(f"optimize against SciPy's best: {100 * (found.value / best.transition.total_energy - 1):+.3f} %, "
          f"{scipy_wall / wall:.1f} times as fast")


if __name__ == "__main__":
    main()
