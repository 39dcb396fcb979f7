"""vtol_study.front gives the CLI's front bit for bit, refuses bad problems as
the CLI does, and says when no design is feasible."""

import io
import math

import pandas as pd
import pytest

import vtol_study

VARY = {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)}
CONSTRAINTS = ["alpha_max<=15", "alpha_min>=-15"]


def cli_args(a, b, vary, constraints, points, maximize_b=False):
    args = ["front", "--minimize", a, "--maximize" if maximize_b else "--minimize", b,
            "--points", str(points), "--output", "-"]
    for key, (low, high) in vary.items():
        args += ["--vary", f"{key}={low!r}:{high!r}"]
    for c in constraints:
        args += ["--constraint", c]
    return args


@pytest.mark.parametrize("a, b, maximize_b, points", [
    ("transition_energy", "transition_time", False, 5),
    ("transition_energy", "transition_speed", True, 4),
])
def test_the_front_is_the_programs_bit_for_bit(study, a, b, maximize_b, points):
    found = vtol_study.front(a, b, VARY, constraints=CONSTRAINTS, points=points,
                             maximize_b=maximize_b, threads=2)
    done = study(*cli_args(a, b, VARY, CONSTRAINTS, points, maximize_b))
    assert done.returncode == 0, done.stderr
    expected = pd.read_csv(io.StringIO(done.stdout), float_precision="round_trip")
    # The CSV's headers carry units; the frame's columns are the bare names.
    expected.columns = [c.split("(")[0] for c in expected.columns]
    assert list(found.columns) == list(expected.columns)
    # Bit for bit, an empty field being NaN in both.
    pd.testing.assert_frame_equal(found, expected, check_dtype=False, check_exact=True)
    assert len(found) + len(found.attrs["dropped"]) == points
    assert found.attrs["bounds"][0] is None and found.attrs["bounds"][-1] is None


def test_each_point_holds_its_bound_and_the_constraints():
    found = vtol_study.front("transition_energy", "transition_time", VARY,
                             constraints=CONSTRAINTS, points=6)
    assert (found["alpha_max"] <= 15).all() and (found["alpha_min"] >= -15).all()
    for bound, time in zip(found.attrs["bounds"], found["transition_time"]):
        assert bound is None or time <= bound
    assert found["transition_energy"].is_monotonic_increasing
    assert found["transition_time"].is_monotonic_decreasing


@pytest.mark.parametrize("call, error, message", [
    (lambda: vtol_study.front("transition_energy", "transition_energy", VARY),
     vtol_study.InputError, "objectives: both are transition_energy: a front trades two different columns"),
    (lambda: vtol_study.front("transition_energy", "transition_time", VARY, points=1),
     vtol_study.InputError, "points 1: expected a whole number from 2 to 1000"),
    (lambda: vtol_study.front("transition_energy", "transition_time", VARY, points=2.0),
     TypeError, "points must be an int, not 2.0"),
    (lambda: vtol_study.front("transition_energy", "speeed", VARY),
     vtol_study.InputError, "objective: unknown column 'speeed'"),
    (lambda: vtol_study.front("transition_energy", "transition_time", {"rotors.count": (2, 6)}),
     vtol_study.InputError, "rotors.count takes integers only"),
    (lambda: vtol_study.front("transition_energy", "transition_time", VARY, maximize_b="yes"),
     TypeError, "maximize_b must be a bool"),
])
def test_refuses_what_the_cli_refuses(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_with_nothing_feasible_raises_no_feasible_design():
    with pytest.raises(vtol_study.NoFeasibleDesign, match="alpha_max<=-40"):
        vtol_study.front("transition_energy", "transition_time", VARY,
                         constraints=CONSTRAINTS + ["alpha_max<=-40"], points=3)
