#!/usr/bin/python3
"""The least-energy schedule (docs/optimize.md) solved four ways, each timed
in the same run: vtol-study optimize from the shell (one process each, start
to end), vtol_study.optimize from Python (the call alone), a user's own
one-start NLopt COBYLA over vtol_study.run (bench/user_cobyla.py, its optimise()
call), and SciPy's SLSQP over vtol_study.run
(python/examples/optimise_schedule_scipy.py), both its optimise() call and
the whole script from the shell. Medians of REPEATS (default 20), then
optimize's time over the user's script's. Not a test: it only reports.

Usage: optimize_bench.py VTOL_STUDY [REPEATS]
"""

import importlib.util
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import vtol_study

ROOT = Path(__file__).resolve().parents[1]
VARY = {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)}
CONSTRAINTS = ["alpha_max<=15", "alpha_min>=-15"]


def median_seconds(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    program = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    cli = [program, "optimize", "--minimize", "transition_energy"]
    for key, (low, high) in VARY.items():
        cli += ["--vary", f"{key}={low}:{high}"]
    for c in CONSTRAINTS:
        cli += ["--constraint", c]

    location = importlib.util.spec_from_file_location(
        "optimise_schedule_scipy", ROOT / "python/examples/optimise_schedule_scipy.py")
    scipy_example = importlib.util.module_from_spec(location)
    location.loader.exec_module(scipy_example)

    location = importlib.util.spec_from_file_location("user_cobyla", ROOT / "bench/user_cobyla.py")
    user = importlib.util.module_from_spec(location)
    location.loader.exec_module(user)

    def user_call():
        user.run.cache_clear()
        return user.optimise()

    def scipy_call():
        # Each repeat runs its own designs, not the last one's cached runs.
        scipy_example.run.cache_clear()
        return scipy_example.optimise()

    cores = vtol_study._core.available_cores()
    found = vtol_study.optimize("transition_energy", VARY, constraints=CONSTRAINTS, threads=1)
    slsqp = scipy_call()
    mine, mine_designs = user_call()
    rows = [
        ("vtol-study optimize, 1 thread, from the shell",
         median_seconds(lambda: subprocess.run(cli + ["--threads", "1"], check=True,
                                               stdout=subprocess.DEVNULL), repeats)),
        (f"vtol-study optimize, {cores} threads, from the shell",
         median_seconds(lambda: subprocess.run(cli, check=True, stdout=subprocess.DEVNULL),
                        repeats)),
        ("vtol_study.optimize, 1 thread",
         median_seconds(lambda: vtol_study.optimize("transition_energy", VARY,
                                                    constraints=CONSTRAINTS, threads=1), repeats)),
        (f"vtol_study.optimize, {cores} threads",
         median_seconds(lambda: vtol_study.optimize("transition_energy", VARY,
                                                    constraints=CONSTRAINTS), repeats)),
        ("a user's one-start COBYLA over run(), optimise() alone",
         median_seconds(user_call, repeats)),
        ("SciPy SLSQP over run(), optimise() alone", median_seconds(scipy_call, repeats)),
        ("SciPy SLSQP example, whole script from the shell",
         median_seconds(lambda: subprocess.run(
             [sys.executable, str(ROOT / "python/examples/optimise_schedule_scipy.py")],
             check=True, stdout=subprocess.DEVNULL, env=os.environ), repeats)),
    ]
    print(f"optimum: {found.value:.3f} J in {found.evaluations} designs by {found.method}; "
          f"the user's COBYLA: {mine.transition.energy:.3f} J in {mine_designs} runs; "
          f"SLSQP: {slsqp.transition.energy:.3f} J in {scipy_example.run.cache_info().currsize} runs")
    for name, seconds in rows:
        print(f"{name:55} {seconds * 1e3:9.2f} ms")
    times = dict(rows)
    script = times["a user's one-start COBYLA over run(), optimise() alone"]
    print(f"vtol_study.optimize over the user's script: "
          f"{times['vtol_study.optimize, 1 thread'] / script:.2f} on 1 thread, "
          f"{times[f'vtol_study.optimize, {cores} threads'] / script:.2f} on {cores}")


if __name__ == "__main__":
    main()
