#!/usr/bin/python3
"""The run of vtol-study, computed again in plain Python, bit for bit.

    independent_run.py CASE VTOL_STUDY

Python's floats are IEEE doubles and math.sin, math.cos and math.sqrt are the
C library's, so the model (model/aircraft.h, evaluate), Gill's step
(integrator/gill.h) and the run with its located transition
(study/simulate.cpp) give the same doubles as the program when every
operation comes in the same order and grouping. CASE names an aircraft of
the table below; the program's `run --json` must give the same outcome,
steps, final state, peak power, transition and rotors' idle time, and the
forward propulsor's and the total energy at the end and at the transition,
bit for bit. Exit status 0 when they agree, 1 with the differences otherwise.
"""

import json
import math
import subprocess
import sys

# Each case varies what the built-in aircraft does not show: rotor count,
# density, diameter and power factor enter the power's last bits through the
# disc area and the induced velocity; mass and wing area move the transition.
CASES = {
    "six_rotors_thin_air": {
        "rotors.count": 6, "air.density": 0.9, "airframe.mass": 30.0,
        "rotors.power_factor": 0.7071,
    },
    "three_rotors_fine_step": {
        "rotors.count": 3, "air.density": 1.1, "rotors.diameter": 0.61,
        "airframe.mass": 21.5, "airframe.wing_area": 1.35, "run.step": 0.02,
        "run.max_steps": 2000,
    },
    # Light on a big wing: the rotors still work at the transition.
    "light_no_idle": {"airframe.mass": 5.0, "airframe.wing_area": 0.6, "rotors.count": 2},
    # The energy overflows on step 81 while the power, at its largest at that
    # step's end, is still finite: the peak comes from the diverging step.
    "diverges_at_peak_power": {"rotors.power_factor": 1e304, "lift.c0": -0.5},
    "speed_limit": {"run.max_speed": 12.5, "air.gravity": 9.80665, "rotors.count": 8},
    # No forward thrust, and one backwards: the propulsor takes no power.
    "no_forward_thrust": {"forward_thrust.horizontal": 0.0, "run.max_steps": 200},
    "thrust_backwards": {"forward_thrust.horizontal": -5.0, "forward_thrust.c0": 300.0},
    # The wing carries the weight at 1.8e-149 m/s: the crossing is found to
    # its own digits, far below the step's middle.
    "transition_near_rest": {"lift.c0": 1e300},
    # The last step blows up, and the crossing inside it lies at a speed
    # below zero: diverged, not a transition.
    "crossing_backwards": {
        "airframe.mass": 30.754118725257964, "airframe.wing_area": 1.0346985749442186,
        "forward_thrust.horizontal": 76.18272196713912, "schedule.a0": -0.023631645342496066,
        "lift.c0": -0.08838910232737351, "run.step": 0.04164751872008712,
        "lift.c1": 8.654187245808888, "drag.c0": 0.6115790898981115,
        "forward_thrust.c0": -58.525, "schedule.a1": -0.07137279430129569,
        "run.max_speed": 39.5,
    },
}

BUILT_IN = {
    "air.density": 1.225, "air.gravity": 9.81,
    "airframe.mass": 25.0, "airframe.wing_area": 1.2,
    "rotors.count": 4, "rotors.diameter": 0.4826, "rotors.power_factor": 0.5,
    "forward_thrust.horizontal": 30.0, "forward_thrust.c0": 39.85,
    "forward_thrust.c1": -1.0136, "forward_thrust.c2": 0.0145,
    "schedule.a0": -0.074, "schedule.a1": 0.0004, "schedule.a2": 0.000164,
    "schedule.a3": 0.000007,
    "drag.c0": 0.0431, "drag.c1": 0.2131, "drag.c2": 1.0792,
    "lift.c0": 0.5776, "lift.c1": 6.1069,
    "run.step": 0.05, "run.max_steps": 600, "run.max_speed": 25.0,
}

# The forward propulsor of model/built_in.h: the cases leave its disc and
# its figure of merit as built in.
PROPULSOR = {"forward_thrust.diameter": 0.4, "forward_thrust.figure_of_merit": 1.0}

# Gill's coefficients as the integrator writes them: offset, a, e, c.
STAGES = [
    (0.0, 0.5, 1.0, 0.5),
    (0.5, 0.292893219, 0.292893219, 0.292893219),
    (0.5, 1.707106781, 1.707106781, 1.707106781),
    (1.0, 0.1666666667, 0.33333333, 0.5),
]


def evaluate(k, v):
    """The model at speed v, in evaluate's order and grouping."""
    rho = k["air.density"]
    q_weight = k["airframe.mass"] * k["air.gravity"]
    d = k["rotors.diameter"]
    area = ((d * 0.7853981633974483) * d) * float(k["rotors.count"])
    qq = ((rho * 0.5) * v) * v
    alpha = ((((k["schedule.a3"] * v) * v) * v + (k["schedule.a2"] * v) * v)
             + k["schedule.a1"] * v) + k["schedule.a0"]
    cx = ((alpha * k["drag.c2"]) * alpha + alpha * k["drag.c1"]) + k["drag.c0"]
    cz = alpha * k["lift.c1"] + k["lift.c0"]
    drag = (qq * k["airframe.wing_area"]) * cx
    lift = (qq * k["airframe.wing_area"]) * cz
    tp = (k["forward_thrust.c0"] + k["forward_thrust.c1"] * v) + (k["forward_thrust.c2"] * v) * v
    sin_a = math.sin(alpha)
    cos_a = math.cos(alpha)
    demand = ((q_weight - lift) - sin_a * tp) / cos_a
    thrust = 0.0 if demand < 0.0 else demand
    force = cos_a * k["forward_thrust.horizontal"] + ((-drag) - sin_a * thrust)
    acc = force / k["airframe.mass"]
    wi = math.sqrt((thrust / area) / rho)
    power = ((((area * k["rotors.power_factor"]) * rho) * wi) * wi) * wi
    values = [v, qq, alpha, cx, cz, drag, lift, tp, demand, thrust, force, acc, wi, power]
    return {"lift": lift, "demand": demand, "acc": acc, "power": power, "alpha": alpha,
            "propulsor_power": propulsor_power(k, k["forward_thrust.horizontal"], v),
            "values": values}


def propulsor_power(k, thrust, v):
    """Momentum theory's T (v + vi) / FM, with v + vi in the form without
    cancellation that the model writes, v/2 + sqrt((v/2)^2 + k)."""
    if not thrust > 0.0:
        return 0.0 if thrust <= 0.0 else thrust
    dp = k["forward_thrust.diameter"]
    area = (dp * 0.7853981633974483) * dp
    half = 0.5 * v
    through = half + math.sqrt(half * half + thrust / ((2.0 * k["air.density"]) * area))
    return (thrust * through) / k["forward_thrust.figure_of_merit"]


def rates(e, v):
    return [e["acc"], v, e["power"], e["propulsor_power"]]


def gill_step(k, y, f, h):
    """One step from y, whose rates f are already known (the first stage's)."""
    q = [0.0] * len(y)
    out = list(y)
    for n, (_, a, e, c) in enumerate(STAGES):
        dydx = f if n == 0 else rates(evaluate(k, out[0]), out[0])
        for i in range(len(y)):
            kk = dydx[i] * h
            r = a * kk - e * q[i]
            out[i] = out[i] + r
            q[i] = q[i] + (r * 3.0 - c * kk)
    return out


def hermite(y0, f0, y1, f1, h, theta):
    t2 = theta * theta
    t3 = t2 * theta
    return ((2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + theta) * h * f0
            + (3.0 * t2 - 2.0 * t3) * y1 + (t3 - t2) * h * f1)


def crossing(g, g0, g1):
    """Regula falsi, Illinois variant, finished by bisection, as
    study/simulate.cpp has it."""
    a, b, ga, gb = 0.0, 1.0, g0, g1
    if ga == 0.0:
        return a
    if gb == 0.0:
        return b
    negative_at_a = ga < 0.0

    def closed():
        return b - a <= 1e-15 and (b >= 1e-6 or b - a <= 1e-15 * b)

    side = 0
    i = 0
    while i < 200 and not closed():
        c = (a * gb - b * ga) / (gb - ga)
        if not (a < c < b):
            c = 0.5 * (a + b)
        gc = g(c)
        if gc == 0.0:
            return c
        if (gc < 0.0) == negative_at_a:
            a, ga = c, gc
            if side == -1:
                gb *= 0.5
            side = -1
        else:
            b, gb = c, gc
            if side == 1:
                ga *= 0.5
            side = 1
        i += 1
    while not closed():
        c = 0.5 * (a + b)
        if not (a < c < b):
            break
        gc = g(c)
        if gc == 0.0:
            return c
        if (gc < 0.0) == negative_at_a:
            a, ga = c, gc
        else:
            b, gb = c, gc
    return 0.5 * (a + b)


def simulate(k):
    q_weight = k["airframe.mass"] * k["air.gravity"]
    h = k["run.step"]
    t = 0.0
    y = [0.0, 0.0, 0.0, 0.0]
    e = evaluate(k, 0.0)
    f = rates(e, 0.0)
    result = {"outcome": "step_limit", "steps": 0, "end": [0.0, 0.0, 0.0, 0.0, 0.0],
              "transition": None, "idle": 0.0 if e["demand"] <= 0.0 else None,
              "peak": e["power"], "alpha_max": e["alpha"], "alpha_min": e["alpha"],
              "acceleration_max": e["acc"]}
    for i in range(k["run.max_steps"]):
        y_end = gill_step(k, y, f, h)
        t_end = t + h
        e_end = evaluate(k, y_end[0])
        f_end = rates(e_end, y_end[0])
        result["steps"] = i + 1
        result["end"] = [t_end] + y_end
        if e_end["power"] > result["peak"]:
            result["peak"] = e_end["power"]
        if e_end["alpha"] > result["alpha_max"]:
            result["alpha_max"] = e_end["alpha"]
        if e_end["alpha"] < result["alpha_min"]:
            result["alpha_min"] = e_end["alpha"]
        if e_end["acc"] > result["acceleration_max"]:
            result["acceleration_max"] = e_end["acc"]
        if not all(math.isfinite(x) for x in e_end["values"] + y_end):
            result["outcome"] = "diverged"
            return result
        if y_end[0] < 0.0:
            result["outcome"] = "reversed"
            return result

        def speed_at(s):
            return hermite(y[0], f[0], y_end[0], f_end[0], h, s)

        def demand_at(s):
            return evaluate(k, speed_at(s))["demand"]

        idle = None
        if result["idle"] is None and e_end["demand"] <= 0.0:
            idle = crossing(demand_at, e["demand"], e_end["demand"])
        if e_end["lift"] >= q_weight:
            theta = crossing(lambda s: evaluate(k, speed_at(s))["lift"] - q_weight,
                             e["lift"] - q_weight, e_end["lift"] - q_weight)
            if result["idle"] is None and not (idle is not None and idle <= theta):
                at_transition = demand_at(theta)
                idle = None
                if at_transition <= 0.0:
                    idle = theta * crossing(lambda s: demand_at(s * theta), e["demand"],
                                            at_transition)
            speed = speed_at(theta)
            distance = hermite(y[1], f[1], y_end[1], f_end[1], h, theta)
            if not (speed >= 0.0) or not (distance >= y[1]):
                result["outcome"] = "diverged"
                return result
            if idle is not None:
                result["idle"] = t + idle * h
            energy = [min(max(hermite(y[j], f[j], y_end[j], f_end[j], h, theta),
                              min(y[j], y_end[j])), max(y[j], y_end[j])) for j in (2, 3)]
            result["transition"] = [t + theta * h, speed, distance] + energy
            result["outcome"] = "transition"
            return result
        if idle is not None:
            result["idle"] = t + idle * h
        if y_end[0] > k["run.max_speed"]:
            result["outcome"] = "speed_limit"
            return result
        t = t_end
        y = y_end
        f = f_end
        e = e_end
    return result


def degrees(rad):
    """An angle in degrees, as the program converts it."""
    return rad * 180.0 / 3.141592653589793


def shown(x):
    """A double as JSON carries it: null when it is not finite."""
    return x if x is not None and math.isfinite(x) else None


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        sys.exit("usage: independent_run.py CASE VTOL_STUDY; CASE one of " + ", ".join(CASES))
    settings = CASES[sys.argv[1]]
    k = dict(BUILT_IN, **PROPULSOR, **settings)
    args = [sys.argv[2], "run", "--json"]
    for key, value in settings.items():
        args += ["--set", "%s=%r" % (key, value)]
    j = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    # The table must be the program's built-in aircraft where it does not vary it.
    for key, value in BUILT_IN.items():
        table, name = key.split(".")
        if key not in settings and j["aircraft"][table][name] != value:
            sys.exit("%s: built in as %r, here %r" % (key, j["aircraft"][table][name], value))

    r = simulate(k)
    t = r["transition"]
    expected = {
        "outcome": r["outcome"], "steps": r["steps"],
        "time": shown(r["end"][0]), "speed": shown(r["end"][1]),
        "distance": shown(r["end"][2]), "energy": shown(r["end"][3]),
        "transition": None if t is None else dict(
            zip(["time", "speed", "distance", "energy", "propulsor_energy", "total_energy"],
                [shown(x) for x in t + [t[3] + t[4]]])),
        "rotors_idle_time": shown(r["idle"]), "peak_power": shown(r["peak"]),
        "alpha_max": shown(degrees(r["alpha_max"])), "alpha_min": shown(degrees(r["alpha_min"])),
        "acceleration_max": shown(r["acceleration_max"]),
        "propulsor_energy": shown(r["end"][4]),
        "total_energy": shown(r["end"][3] + r["end"][4]),
    }
    differences = []
    for field, want in expected.items():
        got = j[field]
        if isinstance(want, dict) and isinstance(got, dict):
            if list(got) != list(want):
                differences.append("%s: program's fields %s, Python's %s" % (field, list(got), list(want)))
            pairs = [("%s.%s" % (field, n), want[n], got.get(n)) for n in want]
        else:
            pairs = [(field, want, got)]
        for what, w, g in pairs:
            same = (w == g and type(w) is type(g)
                    and (not isinstance(w, float) or w.hex() == g.hex()))
            if not same:
                differences.append("%s: program %r, Python %r" % (what, g, w))
    if differences:
        print("%s:\n  %s" % (sys.argv[1], "\n  ".join(differences)))
        sys.exit(1)
    print("%s: %s after %d steps, the same bits" % (sys.argv[1], r["outcome"], r["steps"]))


if __name__ == "__main__":
    main()
