#!/usr/bin/python3
"""The sweep's designs as a Python user who knows Numba would write them
without vtol-study (Debian's python3-numba, so /usr/bin/python3): the same
model, Gill's step with its four stages and the first stage taken from the
last step's end, and the transition located by linear interpolation of
lift - weight inside its step. It computes the transition's time, speed,
distance and energy of each design; no idle time, no peak power, no Hermite
crossing, no divergence tests, no rows. Times designs per second on one core
and on every core (numba's prange), and checks the transition against
vtol-study's.

Usage: numba_peer.py [SECONDS]   (default 3: how long to keep timing each)
"""

import math
import os
import sys
import time

import numpy as np
from numba import njit, prange, set_num_threads

# The built-in aircraft; each design is a row of these.
from peer_support import (A0, A1, A2, A3, CX0, CX1, CX2, CZ0, CZ1, DIAMETER, GRAVITY,
                          HORIZONTAL, MASS, POWER_FACTOR, RHO, ROTORS, T0, T1, T2, WING_AREA,
                          agrees, print_transition)
STEP, MAX_STEPS, MAX_SPEED = 0.05, 600, 25.0

# Linear interpolation of the lift inside a 0.05 s step lands 1e-5 s from the
# located crossing here.
AGREEMENT = 1e-3

# The design's numbers, one row per design.
(P_MASS, P_WING, P_ROTORS, P_DIAMETER, P_FACTOR, P_HORIZONTAL, P_T0, P_T1, P_T2,
 P_A0, P_A1, P_A2, P_A3, P_CX0, P_CX1, P_CX2, P_CZ0, P_CZ1, P_RHO, P_G, P_STEP,
 P_MAX_STEPS, P_MAX_SPEED, P_COUNT) = range(24)


def built_in_designs(n):
    row = np.empty(P_COUNT)
    row[[P_MASS, P_WING, P_ROTORS, P_DIAMETER, P_FACTOR, P_HORIZONTAL, P_T0, P_T1, P_T2,
         P_A0, P_A1, P_A2, P_A3, P_CX0, P_CX1, P_CX2, P_CZ0, P_CZ1, P_RHO, P_G, P_STEP,
         P_MAX_STEPS, P_MAX_SPEED]] = [
        MASS, WING_AREA, ROTORS, DIAMETER, POWER_FACTOR, HORIZONTAL, T0, T1, T2,
        A0, A1, A2, A3, CX0, CX1, CX2, CZ0, CZ1, RHO, GRAVITY, STEP, MAX_STEPS, MAX_SPEED]
    return np.tile(row, (n, 1))


@njit(cache=False, fastmath=False)
def model(p, v):
    """(acceleration, rotor power, lift) at speed v, as model/aircraft.h's evaluate."""
    rho = p[P_RHO]
    weight = p[P_MASS] * p[P_G]
    disc = p[P_DIAMETER] * 0.7853981633974483 * p[P_DIAMETER] * p[P_ROTORS]
    alpha = ((p[P_A3] * v + p[P_A2]) * v + p[P_A1]) * v + p[P_A0]
    q = 0.5 * rho * v * v
    drag = q * p[P_WING] * ((p[P_CX2] * alpha + p[P_CX1]) * alpha + p[P_CX0])
    lift = q * p[P_WING] * (p[P_CZ1] * alpha + p[P_CZ0])
    tp = p[P_T0] + p[P_T1] * v + p[P_T2] * v * v
    s = math.sin(alpha)
    c = math.cos(alpha)
    thrust = max(0.0, (weight - lift - s * tp) / c)
    acc = (c * p[P_HORIZONTAL] - drag - s * thrust) / p[P_MASS]
    wi = math.sqrt(thrust / disc / rho)
    power = disc * p[P_FACTOR] * rho * wi * wi * wi
    return acc, power, lift


@njit(fastmath=False)
def stage(p, h, a, e, c, f, y, q):
    """One of Gill's stages: f the rates, y the state and q the accumulator,
    each (speed, distance, energy); returns the new y and q."""
    kv, kx, kw = f[0] * h, f[1] * h, f[2] * h
    rv = a * kv - e * q[0]
    rx = a * kx - e * q[1]
    rw = a * kw - e * q[2]
    return ((y[0] + rv, y[1] + rx, y[2] + rw),
            (q[0] + (rv * 3.0 - c * kv), q[1] + (rx * 3.0 - c * kx), q[2] + (rw * 3.0 - c * kw)))


@njit(fastmath=False)
def rates_at(p, y):
    acc, power, _ = model(p, y[0])
    return (acc, y[0], power)


@njit(fastmath=False)
def design(p, out):
    """Runs one design; out gets (time, speed, distance, energy) at the
    transition, or NaNs where there is none."""
    h = p[P_STEP]
    weight = p[P_MASS] * p[P_G]
    y = (0.0, 0.0, 0.0)
    acc, power, lift = model(p, 0.0)
    out[:] = np.nan
    for i in range(int(p[P_MAX_STEPS])):
        # Gill's four stages with vtol-study's coefficients (integrator/gill.h),
        # the first with the rates at the last step's end.
        q = (0.0, 0.0, 0.0)
        z, q = stage(p, h, 0.5, 1.0, 0.5, (acc, y[0], power), y, q)
        z, q = stage(p, h, 0.292893219, 0.292893219, 0.292893219, rates_at(p, z), z, q)
        z, q = stage(p, h, 1.707106781, 1.707106781, 1.707106781, rates_at(p, z), z, q)
        z, q = stage(p, h, 0.1666666667, 0.33333333, 0.5, rates_at(p, z), z, q)
        acc_end, power_end, lift_end = model(p, z[0])
        if lift_end >= weight:
            # The transition by linear interpolation of lift - weight.
            theta = (weight - lift) / (lift_end - lift)
            out[0] = (i + theta) * h
            out[1] = y[0] + theta * (z[0] - y[0])
            out[2] = y[1] + theta * (z[1] - y[1])
            out[3] = y[2] + theta * (z[2] - y[2])
            return
        if z[0] > p[P_MAX_SPEED]:
            return
        y = z
        acc, power, lift = acc_end, power_end, lift_end


@njit(fastmath=False)
def batch_serial(designs, out):
    for i in range(designs.shape[0]):
        design(designs[i], out[i])


@njit(parallel=True, fastmath=False)
def batch_parallel(designs, out):
    for i in prange(designs.shape[0]):
        design(designs[i], out[i])


def rate(batch, designs, seconds):
    out = np.empty((designs.shape[0], 4))
    batch(designs, out)  # compiled before the clock starts
    count = 0
    start = time.perf_counter()
    while True:
        batch(designs, out)
        count += designs.shape[0]
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return count / elapsed, out


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    cores = sorted(os.sched_getaffinity(0))
    # One core first, pinned as the per-core comparison asks.
    os.sched_setaffinity(0, {cores[0]})
    one, out = rate(batch_serial, built_in_designs(2000), seconds)
    t_event = out[0, 0]
    os.sched_setaffinity(0, set(cores))
    set_num_threads(len(cores))
    many, _ = rate(batch_parallel, built_in_designs(20000 * len(cores)), seconds)

    print_transition(t_event)
    print(f"designs_per_second {one:.1f}")
    print(f"cores {len(cores)}")
    print(f"designs_per_second_every_core {many:.1f}")
    return 0 if agrees("numba_peer", t_event, AGREEMENT) else 1


if __name__ == "__main__":
    sys.exit(main())
