"""Calls that fail at run time and that mypy finds against the package's
stubs (test_stubs.py): each function makes one, on the line marked
"# mypy finds", and raises what its name says."""

from typing import Any, Dict, List

import numpy as np

import vtol_study


def type_error_keys_a_lone_str() -> Dict[str, Any]:
    return vtol_study.evaluate("airframe.mass", [[25.0]])  # mypy finds


def type_error_keys_a_set() -> Dict[str, Any]:
    return vtol_study.evaluate({"airframe.mass"}, [[25.0]])  # mypy finds


def type_error_no_values() -> Dict[str, Any]:
    return vtol_study.evaluate(["airframe.mass"])  # mypy finds


def type_error_an_aircraft_of_pairs() -> vtol_study.Run:
    return vtol_study.run([("airframe.mass", 30.0)])  # mypy finds


def type_error_series_positional() -> vtol_study.Run:
    return vtol_study.run(None, True)  # mypy finds


def input_error_a_mass_in_words() -> vtol_study.Run:
    return vtol_study.run({"airframe.mass": "30"})  # mypy finds


def input_error_threads_a_float() -> Dict[str, Any]:
    return vtol_study.evaluate(["airframe.mass"], [[25.0]], threads=2.0)  # mypy finds


def attribute_error_a_frozen_run() -> None:
    vtol_study.run().steps = 3  # mypy finds


def type_error_units_read_only() -> None:
    vtol_study.units["t"] = "min"  # mypy finds


def attribute_error_no_such_call() -> List[str]:
    return vtol_study.keys_of()  # mypy finds


def input_error_an_array_for_a_number() -> vtol_study.Run:
    return vtol_study.run({"airframe.mass": np.array([25.0, 30.0])})  # mypy finds


def type_error_constraints_positional() -> vtol_study.Optimum:
    return vtol_study.optimize("transition_time", {"schedule.a0": (0.0, 0.1)}, ["alpha_max<=15"])  # mypy finds


def type_error_objective_not_a_str() -> vtol_study.Optimum:
    return vtol_study.optimize(3, {"schedule.a0": (0.0, 0.1)})  # mypy finds


def type_error_points_a_float() -> Any:
    box = {"schedule.a0": (-0.3, 0.1)}
    return vtol_study.front("transition_energy", "transition_time", box, points=5.0)  # mypy finds


def type_error_progress_in_words() -> Dict[str, Any]:
    return vtol_study.evaluate(["airframe.mass"], [[25.0]], progress="yes")  # mypy finds


def type_error_gradient_keys_a_lone_str() -> Any:
    return vtol_study.gradient(keys="airframe.mass")  # mypy finds
