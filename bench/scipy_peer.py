#!/usr/bin/python3
"""The built-in aircraft's transition with SciPy's solve_ivp, as a user would
write it without vtol-study (with Debian's python3-scipy, so /usr/bin/python3): RK45 at rtol 1e-8 with a terminal event where
the wing's lift reaches the weight. Times designs per second on one core and
checks the event time against vtol-study's located transition.

Usage: scipy_peer.py [SECONDS]   (default 3: how long to keep timing)
"""

import math
import os
import sys
import time

from scipy.integrate import solve_ivp

from peer_support import (A0, A1, A2, A3, CX0, CX1, CX2, CZ0, CZ1, DIAMETER, GRAVITY,
                          HORIZONTAL, MASS, POWER_FACTOR, RHO, ROTORS, T0, T1, T2, WING_AREA,
                          agrees, print_transition)
MAX_TIME = 30.0  # the built-in run's 600 steps of 0.05 s

WEIGHT = MASS * GRAVITY
DISC_AREA = DIAMETER * math.pi / 4 * DIAMETER * ROTORS

AGREEMENT = 1e-4


def angle(v):
    return ((A3 * v + A2) * v + A1) * v + A0


def lift(v):
    return 0.5 * RHO * v * v * WING_AREA * (CZ0 + CZ1 * angle(v))


def rates(_t, y):
    """(speed, distance, rotor energy) -> (acceleration, speed, rotor power),
    as model/aircraft.h's evaluate."""
    v = y[0]
    alpha = angle(v)
    q = 0.5 * RHO * v * v
    drag = q * WING_AREA * ((CX2 * alpha + CX1) * alpha + CX0)
    lift_ = q * WING_AREA * (CZ0 + CZ1 * alpha)
    tp = T0 + T1 * v + T2 * v * v
    s, c = math.sin(alpha), math.cos(alpha)
    # The rotors carry what lift and the forward thrust leave of the weight,
    # and never pull down.
    thrust = max(0.0, (WEIGHT - lift_ - s * tp) / c)
    acc = (c * HORIZONTAL - drag - s * thrust) / MASS
    wi = math.sqrt(thrust / DISC_AREA / RHO)
    power = DISC_AREA * POWER_FACTOR * RHO * wi ** 3
    return [acc, v, power]


def transition(_t, y):
    return lift(y[0]) - WEIGHT


transition.terminal = True
transition.direction = 1


def design():
    return solve_ivp(rates, (0.0, MAX_TIME), [0.0, 0.0, 0.0], method="RK45",
                     rtol=1e-8, events=transition)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    # One core, as the per-core comparison asks.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})

    sol = design()
    if sol.status != 1 or len(sol.t_events[0]) != 1:
        print(f"scipy_peer: no transition event (status {sol.status})", file=sys.stderr)
        return 1
    t_event = sol.t_events[0][0]

    count = 0
    start = time.perf_counter()
    while True:
        design()
        count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            break
    rate = count / elapsed

    print_transition(t_event)
    print(f"model_evaluations_per_design {sol.nfev}")
    print(f"designs_per_second {rate:.1f}")
    return 0 if agrees("scipy_peer", t_event, AGREEMENT) else 1


if __name__ == "__main__":
    sys.exit(main())
