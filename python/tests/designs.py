"""Designs that between them reach every outcome of a run, for the tests
that hold the module against the program, and the outcome of each."""

DESIGNS = {
    "built_in": {},
    "heavier_bigger_rotors": {"airframe.mass": 30, "rotors.diameter": 0.6},
    "rotors_idle_at_rest": {"schedule.a0": 0.5, "forward_thrust.c0": 600},
    "speed_limit": {"run.max_speed": 15.0},
    "step_limit": {"run.max_steps": 100},
    "diverged": {"forward_thrust.horizontal": 1e300},
    "reversed": {"forward_thrust.horizontal": -300},
    "diverged_power": {"rotors.power_factor": 1e308, "airframe.wing_area": 1e6},
}

OUTCOMES = {
    "built_in": "transition",
    "heavier_bigger_rotors": "transition",
    "rotors_idle_at_rest": "step_limit",
    "speed_limit": "speed_limit",
    "step_limit": "step_limit",
    "diverged": "diverged",
    "reversed": "reversed",
    "diverged_power": "diverged",
}
