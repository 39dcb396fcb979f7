#!/usr/bin/python3
"""run() called from several Python threads against evaluate() on as many
worker threads: the time per design of 7,000 runs of the built-in aircraft.
Not a test: it only reports. Run by bench/python-run; the figures are wall
times, so run it on a quiet machine.

Usage: python_threads.py [THREADS...]   (default 1 2 4 7)
"""

import sys
import threading
import time

import numpy as np

import vtol_study

RUNS = 7000
REPEATS = 5


def runs_from_threads(threads):
    """Seconds per run of RUNS calls of run(), shared among threads that
    start together."""
    each = RUNS // threads
    start = threading.Barrier(threads + 1)

    def work():
        start.wait()
        for _ in range(each):
            vtol_study.run()

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for w in workers:
        w.start()
    start.wait()
    started = time.perf_counter()
    for w in workers:
        w.join()
    return (time.perf_counter() - started) / (each * threads)


def evaluate_on(threads):
    values = np.full((RUNS, 1), 25.0)
    started = time.perf_counter()
    vtol_study.evaluate(["airframe.mass"], values, threads=threads)
    return (time.perf_counter() - started) / RUNS


def main(argv):
    counts = [int(a) for a in argv[1:]] or [1, 2, 4, 7]
    print(f"{RUNS} runs of the built-in aircraft; best of {REPEATS}; microseconds per design")
    print(f"{'threads':>7}  {'run() from threads':>18}  {'evaluate(threads=N)':>19}")
    for threads in counts:
        run_s = min(runs_from_threads(threads) for _ in range(REPEATS))
        evaluate_s = min(evaluate_on(threads) for _ in range(REPEATS))
        print(f"{threads:>7}  {run_s * 1e6:>18.1f}  {evaluate_s * 1e6:>19.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
