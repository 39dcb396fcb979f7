#!/usr/bin/python3
"""A user's own NSGA-II (Deb et al., 2002: fast non-dominated sorting,
crowding distance, binary tournaments, SBX crossover and polynomial mutation,
constraint-domination) of 100 designs over 100 generations, each generation
run by vtol_study.evaluate on one thread, against vtol_study.front on one
thread, for the power-energy problem of docs/front.md. Reports the time of
each and how far each NSGA-II design of its last non-dominated set lies from
the ε-constraint front. Not a test: it only reports; the times are wall
times, so run it on a quiet machine.

Usage: PYTHONPATH=build/python nsga2_front.py [SEED]
"""

import sys
import time

import numpy as np

import vtol_study

KEYS = ["schedule.a0", "schedule.a1"]
LOW, HIGH = np.array([-0.3, -0.01]), np.array([0.1, 0.03])
CONSTRAINTS = ["alpha_max<=15", "alpha_min>=-15"]
POPULATION, GENERATIONS = 100, 100


EVALUATING = [0.0]  # the seconds spent in vtol_study.evaluate


def evaluate(x):
    """The two objectives and the total violation of each design (0: feasible)."""
    start = time.perf_counter()
    r = vtol_study.evaluate(KEYS, x, threads=1)
    EVALUATING[0] += time.perf_counter() - start
    f = np.stack([r["peak_power"], r["transition_energy"]], axis=1)
    violation = np.maximum(r["alpha_max"] - 15, 0) + np.maximum(-15 - r["alpha_min"], 0)
    bad = (r["outcome"] != "transition") | ~np.isfinite(f).all(axis=1) | ~np.isfinite(violation)
    violation = np.where(bad, np.inf, violation)
    return np.where(bad[:, None], np.inf, f), violation


def dominates(fa, va, fb, vb):
    if va != vb:
        return va < vb
    return bool(np.all(fa <= fb) and np.any(fa < fb))


def fronts(f, v):
    n = len(f)
    dominated_by = [[] for _ in range(n)]
    count = np.zeros(n, dtype=int)
    for i in range(n):
        for j in range(i + 1, n):
            if dominates(f[i], v[i], f[j], v[j]):
                dominated_by[i].append(j)
                count[j] += 1
            elif dominates(f[j], v[j], f[i], v[i]):
                dominated_by[j].append(i)
                count[i] += 1
    out, current = [], [i for i in range(n) if count[i] == 0]
    while current:
        out.append(current)
        following = []
        for i in current:
            for j in dominated_by[i]:
                count[j] -= 1
                if count[j] == 0:
                    following.append(j)
        current = following
    return out


def crowding(f):
    n = len(f)
    d = np.zeros(n)
    finite = np.isfinite(f).all()
    for m in range(f.shape[1]):
        order = np.argsort(f[:, m], kind="stable")
        d[order[0]] = d[order[-1]] = np.inf
        span = f[order[-1], m] - f[order[0], m] if finite else 0.0
        if n > 2 and span > 0:
            d[order[1:-1]] += (f[order[2:], m] - f[order[:-2], m]) / span
    return d


def ranked(f, v):
    rank, crowd = np.zeros(len(f), dtype=int), np.zeros(len(f))
    for k, front in enumerate(fronts(f, v)):
        rank[front] = k
        crowd[front] = crowding(f[front])
    return rank, crowd


def offspring(x, rank, crowd, rng, eta_c=15.0, eta_m=20.0):
    n, d = x.shape
    a, b = rng.integers(n, size=(2, n))
    better = (rank[a] < rank[b]) | ((rank[a] == rank[b]) & (crowd[a] > crowd[b]))
    parents = np.where(better, a, b)
    u = (x[parents] - LOW) / (HIGH - LOW)
    children = u.copy()
    for i in range(0, n - 1, 2):
        if rng.random() < 0.9:
            r = rng.random(d)
            beta = np.where(r <= 0.5, (2 * r) ** (1 / (eta_c + 1)),
                            (1 / (2 * (1 - r))) ** (1 / (eta_c + 1)))
            p, q = u[i], u[i + 1]
            children[i] = 0.5 * ((1 + beta) * p + (1 - beta) * q)
            children[i + 1] = 0.5 * ((1 - beta) * p + (1 + beta) * q)
    r = rng.random(children.shape)
    delta = np.where(r < 0.5, (2 * r) ** (1 / (eta_m + 1)) - 1, 1 - (2 * (1 - r)) ** (1 / (eta_m + 1)))
    mutate = rng.random(children.shape) < 1 / d
    children = np.clip(np.where(mutate, children + delta, children), 0, 1)
    return LOW + children * (HIGH - LOW)


def nsga2(seed):
    rng = np.random.default_rng(seed)
    x = LOW + rng.random((POPULATION, 2)) * (HIGH - LOW)
    f, v = evaluate(x)
    for _ in range(GENERATIONS - 1):
        rank, crowd = ranked(f, v)
        y = offspring(x, rank, crowd, rng)
        g, w = evaluate(y)
        x, f, v = np.vstack([x, y]), np.vstack([f, g]), np.concatenate([v, w])
        rank, crowd = ranked(f, v)
        keep = np.lexsort((-crowd, rank))[:POPULATION]
        x, f, v = x[keep], f[keep], v[keep]
    rank, _ = ranked(f, v)
    return f[(rank == 0) & (v == 0)]


def main():
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    start = time.perf_counter()
    found = nsga2(seed)
    nsga_seconds = time.perf_counter() - start
    start = time.perf_counter()
    front = vtol_study.front("peak_power", "transition_energy", dict(zip(KEYS, zip(LOW, HIGH))),
                             constraints=CONSTRAINTS, threads=1)
    front_seconds = time.perf_counter() - start
    power = front["peak_power"].to_numpy()
    energy = front["transition_energy"].to_numpy()
    # Each NSGA-II design's excess peak power over the ε-front at its energy
    # (the front's line between its points), as a fraction.
    order = np.argsort(energy)
    excess = [p / np.interp(e, energy[order], power[order]) - 1
              for p, e in found if energy.min() <= e <= energy.max()]
    print(f"NSGA-II {POPULATION} x {GENERATIONS} over evaluate, 1 thread: {nsga_seconds:.2f} s "
          f"({EVALUATING[0]:.2f} s in evaluate), "
          f"{len(found)} non-dominated feasible designs; peak power over the front's at the "
          f"same energy: median {np.median(excess) * 100:.3f} %, most {np.max(excess) * 100:.3f} %")
    print(f"vtol_study.front, 21 points, 1 thread: {front_seconds:.2f} s, "
          f"{front.attrs['evaluations']} designs")


if __name__ == "__main__":
    main()
