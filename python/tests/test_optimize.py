"""vtol_study.optimize finds the CLI's optimum bit for bit, refuses bad
problems as the CLI does, and says when no design is feasible."""

import json
import math

import numpy as np
import pytest

import vtol_study

from threads_support import beside_a_counting_thread

VARY = {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)}
CONSTRAINTS = ["alpha_max<=15", "alpha_min>=-15"]


def cli_args(objective, vary, constraints, maximize=False, settings=(), method=None):
    args = ["optimize", "--maximize" if maximize else "--minimize", objective, "--json"]
    if method is not None:
        args += ["--method", method]
    for key, (low, high) in vary.items():
        args += ["--vary", f"{key}={low!r}:{high!r}"]
    for c in constraints:
        args += ["--constraint", c]
    for key, value in settings:
        args += ["--set", f"{key}={value!r}"]
    return args


PROBLEMS = {
    "least_energy": ("transition_energy", VARY, CONSTRAINTS, False, {}),
    "least_time": ("transition_time", {"forward_thrust.horizontal": (30, 90),
                                        "schedule.a0": (-0.1, 0.1)},
                   # Read in Python as the CLI reads it: spaces, a unit, an exponent.
                   [" acceleration_max(m/s^2) <= 2.5e0 "], False, {}),
    "farthest_heavier": ("transition_distance", {"schedule.a1": (-0.01, 0.03)},
                         ["peak_power<=2600"], True, {"airframe.mass": 26.5}),
}


# The method asked for, and the one each names: SLSQP when none is asked.
METHODS = [(None, "slsqp"), ("slsqp", "slsqp"), ("mma", "mma"), ("cobyla", "cobyla")]


@pytest.mark.parametrize("method, named", METHODS)
@pytest.mark.parametrize("name", PROBLEMS)
def test_the_optimum_is_the_programs_bit_for_bit(study, name, method, named):
    objective, vary, constraints, maximize, aircraft = PROBLEMS[name]
    found = vtol_study.optimize(objective, vary, constraints=constraints, maximize=maximize,
                                aircraft=aircraft or None, threads=2, method=method)
    done = study(*cli_args(objective, vary, constraints, maximize, aircraft.items(), method))
    assert done.returncode == 0, done.stderr
    expected = json.loads(done.stdout)
    assert (found.method, expected["method"]) == (named, named)
    assert found.x == expected["x"]
    assert found.value == expected["objective"]["value"]
    assert found.evaluations == expected["evaluations"]
    # Each search ends within its budget, on its steps' tolerance.
    assert (found.status, expected["status"]) == ("xtol_reached", "xtol_reached")
    assert found.message == "the local search's steps fell below 1e-6 of each key's range"
    assert [tuple(c) for c in found.constraints] == [
        (c["constraint"], c["value"], c["margin"], c["active"], c["column"], c["limit"])
        for c in expected["constraints"]]
    assert found.run.to_dict() == expected["run"]
    # The x it gives runs to the same run.
    assert vtol_study.run({**aircraft, **found.x}).to_dict() == expected["run"]
    # to_dict() is the --json object, key for key and in order, but for the
    # time each search took.
    given = found.to_dict()
    assert given["seconds"] > 0
    given["seconds"] = expected["seconds"]
    assert json.dumps(given) == json.dumps(expected)


def test_a_uniform_box_is_the_plain_box_as_on_the_command_line(study):
    uniform = {"schedule.a0": ("uniform", -0.3, 0.1), "schedule.a1": ["uniform", 0.03, -0.01]}
    found = vtol_study.optimize("transition_energy", uniform, constraints=CONSTRAINTS)
    plain = vtol_study.optimize("transition_energy", {"schedule.a0": (-0.3, 0.1),
                                                      "schedule.a1": (0.03, -0.01)},
                                constraints=CONSTRAINTS)
    assert (found.x, found.value, found.box) == (plain.x, plain.value, plain.box)
    assert found.box == {"schedule.a0": (-0.3, 0.1), "schedule.a1": (0.03, -0.01)}
    done = study("optimize", "--minimize", "transition_energy", "--json",
                 "--vary", "schedule.a0=uniform:-0.3:0.1", "--vary", "schedule.a1=uniform:0.03:-0.01",
                 *[a for c in CONSTRAINTS for a in ("--constraint", c)])
    assert done.returncode == 0, done.stderr
    expected = json.loads(done.stdout)
    assert (found.x, found.to_dict()["box"]) == (expected["x"], expected["box"])


@pytest.mark.parametrize("name, base", [
    ("defaults", vtol_study.defaults),
    ("a_runs_aircraft", lambda: vtol_study.run().aircraft),
    ("a_runs_aircraft_nested", lambda: vtol_study.run().to_dict()["aircraft"]),
    ("a_varied_key_of_another_value", lambda: {"schedule.a0": 0.05, "schedule.a1": -0.5}),
])
def test_a_varied_key_of_the_aircraft_is_replaced_by_its_box(name, base):
    # Every one of these aircraft is the built-in one but for the varied keys.
    found = vtol_study.optimize("transition_energy", VARY, constraints=CONSTRAINTS,
                                aircraft=base())
    alone = vtol_study.optimize("transition_energy", VARY, constraints=CONSTRAINTS)
    assert (found.x, found.value, found.evaluations) == (alone.x, alone.value, alone.evaluations)
    assert found.run == alone.run


def test_the_aircraft_other_keys_stay():
    heavier = {**vtol_study.defaults(), "airframe.mass": 26.5}
    found = vtol_study.optimize("transition_time", {"schedule.a0": (-0.3, 0.1)}, aircraft=heavier)
    assert found.run.aircraft == {**heavier, **found.x}


def test_the_least_energy_schedule_binds_the_angle_at_rest():
    found = vtol_study.optimize("transition_energy", VARY, constraints=CONSTRAINTS)
    assert found.value == pytest.approx(14120, abs=5)
    assert found.x["schedule.a0"] == pytest.approx(math.radians(-15), abs=1e-6)
    assert [c.active for c in found.constraints] == [False, True]
    assert all(c.margin >= 0 for c in found.constraints)
    assert found.run.transition.energy == found.value
    assert found.value < 0.75 * vtol_study.run().transition.energy


def test_the_thread_count_changes_nothing():
    runs = [vtol_study.optimize("transition_energy", VARY, constraints=CONSTRAINTS, threads=t)
            for t in (1, 3)]
    assert runs[0].x == runs[1].x and runs[0].evaluations == runs[1].evaluations


def test_no_feasible_design_raises_naming_what_came_closest():
    with pytest.raises(vtol_study.NoFeasibleDesign) as raised:
        vtol_study.optimize("transition_energy", VARY, constraints=["peak_power<=1000"])
    assert isinstance(raised.value, RuntimeError)
    message = str(raised.value)
    assert message.startswith("no feasible design among the ")
    assert "peak_power<=1000 came closest to holding: peak_power is " in message
    assert set(raised.value.x) == set(VARY)
    assert f"schedule.a0={raised.value.x['schedule.a0']!r}" in message


@pytest.mark.parametrize("kwargs, error, message", [
    ({"objective": "time_to_transition"}, vtol_study.InputError,
     "objective: unknown column 'time_to_transition'; the columns are time, "),
    ({"objective": "outcome"}, vtol_study.InputError, "objective: the column 'outcome' is not a number"),
    ({"vary": {"rotors.count": (2, 6)}}, vtol_study.InputError,
     "vary: rotors.count takes integers only"),
    ({"vary": {"schedule.a0": (0.1, 0.1)}}, vtol_study.InputError,
     "vary: schedule.a0: the low end equals the high end"),
    ({"vary": {"schedule.a0": (0.1,)}}, vtol_study.InputError,
     "vary: schedule.a0: expected (low, high), found (0.1,)"),
    ({"vary": {"schedule.a0": (0, "1")}}, vtol_study.InputError,
     "vary: schedule.a0: expected a number, found str"),
    ({"vary": {"schedule.a9": (0, 1)}}, vtol_study.InputError,
     "unknown key 'schedule.a9'; did you mean 'schedule.a0'?"),
    ({"vary": {}}, vtol_study.InputError, "vary: no key given"),
    ({"vary": {"airframe.mass": (-1, 30)}}, vtol_study.InputError,
     "vary: airframe.mass = -1: must be greater than 0"),
    ({"constraints": ["alpha_max<15"]}, vtol_study.InputError,
     "constraint 'alpha_max<15': expected COLUMN<=VALUE or COLUMN>=VALUE"),
    ({"constraints": "alpha_max<=15"}, TypeError, "constraints must be a list of strings"),
    ({"constraints": ["alpha_max=<15"]}, vtol_study.InputError,
     "constraint 'alpha_max=<15': expected COLUMN<=VALUE or COLUMN>=VALUE"),
    ({"constraints": ["alpha_max"]}, vtol_study.InputError,
     "constraint 'alpha_max': expected COLUMN<=VALUE or COLUMN>=VALUE"),
    ({"constraints": [" >=1"]}, vtol_study.InputError, "constraint ' >=1': no column before >="),
    ({"constraints": ["alpha_max<=fifteen"]}, vtol_study.InputError,
     "constraint 'alpha_max<=fifteen': the limit 'fifteen' is not a number"),
    # The CLI's grammar of numbers, not Python's float().
    ({"constraints": ["alpha_max<=1_5"]}, vtol_study.InputError,
     "constraint 'alpha_max<=1_5': the limit '1_5' is not a number"),
    ({"constraints": ["alpha_max<= 15 x"]}, vtol_study.InputError,
     "constraint 'alpha_max<= 15 x': the limit '15 x' is not a number"),
    ({"constraints": ["peak_power>=1e999"]}, vtol_study.InputError,
     "constraint 'peak_power>=1e999': the limit '1e999' overflows a double"),
    ({"constraints": ["alpha_max<=nan"]}, vtol_study.InputError,
     "constraint 'alpha_max<=nan': the limit must be a finite number"),
    # The column is named before the limit, whichever of the two is wrong.
    ({"constraints": ["alpha<=x"]}, vtol_study.InputError,
     "constraint 'alpha<=x': unknown column 'alpha'; the columns are time, "),
    # The objective and the boxes are named before the constraints, as by the CLI.
    ({"objective": "time", "vary": {"schedule.a0": (0.1, 0.1)}, "constraints": ["alpha_max<"]},
     vtol_study.InputError, "vary: schedule.a0: the low end equals the high end"),
    ({"objective": "tim", "constraints": ["alpha_max<"]}, vtol_study.InputError,
     "objective: unknown column 'tim'"),
    ({"constraints": ["alpha_max<=15", "outcome>=1"]}, vtol_study.InputError,
     "constraint 'outcome>=1': the column 'outcome' is not a number"),
    ({"constraints": ["a\x1b<=1"]}, vtol_study.InputError,
     "constraint 'a\\x1b<=1': unknown column 'a\\x1b'"),
    ({"vary": {"schedule.a0": ("normal", 0, 0.1)}}, vtol_study.InputError,
     "vary: schedule.a0: the search varies a key over a box (low, high), not a distribution"),
    ({"vary": {"schedule.a0": ("triangular", -0.3, 0, 0.1)}}, vtol_study.InputError,
     "vary: schedule.a0: the search varies a key over a box (low, high), not a distribution"),
    # Names in any case, as --vary reads them.
    ({"vary": {"schedule.a0": ("Normal", 0, 1)}}, vtol_study.InputError,
     "vary: schedule.a0: the search varies a key over a box (low, high), not a distribution"),
    ({"vary": {"schedule.a0": ("LOGNORMAL", 1, 0.1)}}, vtol_study.InputError,
     "vary: schedule.a0: the search varies a key over a box (low, high), not a distribution"),
    ({"vary": {"schedule.a0": ("Beta", -0.3, 0.1)}}, vtol_study.InputError,
     "vary: schedule.a0: unknown distribution 'Beta'"),
    ({"vary": {"schedule.a0": ("beta", -0.3, 0.1)}}, vtol_study.InputError,
     "vary: schedule.a0: unknown distribution 'beta'"),
    ({"vary": {"schedule.a0": ("uniform", -0.3)}}, vtol_study.InputError,
     "vary: schedule.a0: expected (low, high), found ('uniform', -0.3)"),
    ({"vary": {"schedule.a0": "-0.3:0.1"}}, vtol_study.InputError,
     "vary: schedule.a0: expected (low, high), found '-0.3:0.1'"),
    # bool("no") is True, and 1 or None say nothing of a sense.
    ({"maximize": "no"}, TypeError, "maximize must be a bool (True or False), not 'no'"),
    ({"maximize": 1}, TypeError, "maximize must be a bool (True or False), not 1"),
    ({"maximize": None}, TypeError, "maximize must be a bool (True or False), not None"),
    ({"vary": {"schedule.a0": {"low": -0.3, "high": 0.1}}}, vtol_study.InputError,
     "vary: schedule.a0: expected (low, high), found {'low': -0.3, 'high': 0.1}"),
    ({"vary": {"schedule.a0": 0.1}}, vtol_study.InputError,
     "vary: schedule.a0: expected (low, high), found 0.1"),
    ({"threads": 0}, vtol_study.InputError, "threads = 0: must be an integer from 1 to 4096"),
    ({"method": "bfgs"}, vtol_study.InputError, "method = bfgs: expected slsqp, mma or cobyla"),
    ({"method": 1}, TypeError, "method must be 'slsqp', 'mma' or 'cobyla' (str), not 1"),
])
def test_refuses_a_bad_problem(kwargs, error, message):
    call = {"objective": "transition_time", "vary": {"schedule.a0": (-0.3, 0.1)}, **kwargs}
    with pytest.raises(error) as raised:
        vtol_study.optimize(call.pop("objective"), call.pop("vary"), **call)
    assert str(raised.value).startswith(message), str(raised.value)


@pytest.mark.parametrize("box", [np.array([-0.3, 0.1]), [-0.3, 0.1],
                                 np.array(["uniform", -0.3, 0.1], dtype=object),
                                 ("UNIFORM", -0.3, 0.1), ["Uniform", -0.3, 0.1]])
def test_a_box_may_be_any_pair_of_numbers(box):
    given = vtol_study.optimize("transition_time", {"schedule.a0": box})
    assert given.x == vtol_study.optimize("transition_time", {"schedule.a0": (-0.3, 0.1)}).x
    assert given.box == {"schedule.a0": (-0.3, 0.1)}


def test_an_aircraft_file_may_give_a_varied_key_its_base(tmp_path):
    path = tmp_path / "my.toml"
    path.write_text("[schedule]\na0 = 0.05\n[airframe]\nmass = 26\n")
    found = vtol_study.optimize("transition_time", {"schedule.a0": (-0.3, 0.1)}, aircraft=path)
    assert found.run.aircraft["airframe.mass"] == 26
    assert found.run.aircraft["schedule.a0"] == found.x["schedule.a0"]


def test_other_threads_run_during_a_search():
    # Ten times the built-in steps, so that the search lasts.
    _, counted, process = beside_a_counting_thread(
        lambda: vtol_study.optimize("transition_energy", VARY, constraints=CONSTRAINTS,
                                    aircraft={"run.step": 0.005, "run.max_steps": 10_000},
                                    threads=2))
    # The counter, the search's two workers and the waiting caller: holding
    # the interpreter's lock through the search would leave the counter no
    # CPU time, where sharing it gives the counter about a third of the
    # process's, on any number of cores and under any load.
    assert counted > process / 12, (counted, process)
