#!/usr/bin/python3
"""The vtol_study module's speed: evaluate on one thread and on every core
against vtol-study sweep of the same designs, one run() call against the C++
run alone, and evaluate per core against SciPy's solve_ivp
(bench/scipy_peer.py). Not a test: it only reports. Run by bench/python-run,
which builds Release and passes the paths.

Usage: python_bench.py VTOL_STUDY SWEEP_BENCH [DESIGNS]
  VTOL_STUDY   the built vtol-study
  SWEEP_BENCH  the built bench/sweep_bench, for BM_Simulate
  DESIGNS      designs per batch (default 20000)
"""

import json
import os
import subprocess
import sys
import time
import timeit
from pathlib import Path

import numpy as np

import vtol_study

REPEATS = 5


def best_seconds(call):
    """The least wall time of REPEATS calls: the one least disturbed."""
    times = []
    for _ in range(REPEATS):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return min(times)


def per_call(call, number):
    return min(timeit.repeat(call, number=number, repeat=REPEATS)) / number


def main(argv):
    study, sweep_bench = argv[1], argv[2]
    n = int(argv[3]) if len(argv) > 3 else 20_000
    cores = vtol_study._core.available_cores()
    # Each design the built-in aircraft (320 steps), as bench/sweep-run's.
    values = np.full((n, 1), 25.0)

    def cli(threads):
        subprocess.run([study, "sweep", "--threads", str(threads), "--quiet",
                        "--vary", f"airframe.mass=25:25:{n}"],
                       stdout=subprocess.DEVNULL, check=True)

    rates = {}
    for threads in (1, cores):
        rates["cli", threads] = n / best_seconds(lambda: cli(threads))
        rates["evaluate", threads] = n / best_seconds(
            lambda: vtol_study.evaluate(["airframe.mass"], values, threads=threads))

    run_plain = per_call(vtol_study.run, 2000)
    run_series = per_call(lambda: vtol_study.run(series=True), 2000)
    done = subprocess.run([sweep_bench, "--benchmark_filter=^BM_Simulate$",
                           f"--benchmark_repetitions={REPEATS}",
                           "--benchmark_report_aggregates_only=true",
                           "--benchmark_format=json"], capture_output=True, text=True, check=True)
    simulate = next(b for b in json.loads(done.stdout)["benchmarks"]
                    if b.get("aggregate_name") == "median")
    simulate_s = simulate["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[simulate["time_unit"]]

    peer = Path(__file__).with_name("scipy_peer.py")
    done = subprocess.run([sys.executable, str(peer), os.environ.get("SCIPY_SECONDS", "3")],
                          capture_output=True, text=True, check=True)
    scipy_rate = float(dict(line.split() for line in done.stdout.splitlines())["designs_per_second"])

    rows = [
        ("vtol-study sweep, 1 thread", f"{rates['cli', 1]:,.0f} designs/s", ""),
        ("evaluate, 1 thread", f"{rates['evaluate', 1]:,.0f} designs/s",
         f"{rates['evaluate', 1] / rates['cli', 1]:.1%} of the sweep's (target >= 95 %)"),
        (f"vtol-study sweep, {cores} threads", f"{rates['cli', cores]:,.0f} designs/s", ""),
        (f"evaluate, {cores} threads", f"{rates['evaluate', cores]:,.0f} designs/s",
         f"{rates['evaluate', cores] / rates['cli', cores]:.1%} of the sweep's"),
        ("C++ simulate alone (BM_Simulate)", f"{simulate_s * 1e6:.1f} us", ""),
        ("run()", f"{run_plain * 1e6:.1f} us",
         f"{(run_plain - simulate_s) * 1e6:+.1f} us over the C++ run (target < 100 us)"),
        ("run(series=True)", f"{run_series * 1e6:.1f} us",
         f"{(run_series - simulate_s) * 1e6:+.1f} us over the C++ run (target < 200 us)"),
        ("SciPy solve_ivp, 1 core", f"{scipy_rate:,.0f} designs/s",
         f"evaluate per core {rates['evaluate', 1] / scipy_rate:,.0f}x (target >= 50x)"),
    ]
    width = max(len(r[0]) for r in rows)
    print(f"{n} designs of the built-in aircraft a batch; best of {REPEATS}")
    for name, value, note in rows:
        print(f"{name:<{width}}  {value:>18}  {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
