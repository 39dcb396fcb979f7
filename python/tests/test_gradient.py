"""gradient() and evaluate(gradient=True): the frame's labels against the
run, its doubles against vtol-study run --gradient's JSON, evaluate's
derivatives against gradient() design by design on any thread count, the
results' values unchanged beside them, and the refusals."""

import json

import numpy as np
import pytest

import vtol_study

TABLES = {"schedule.speeds": [0, 10, 20, 25], "schedule.alpha": [-0.07, -0.03, 0.05, 0.1],
          "forward_thrust.speeds": [0, 10, 20, 30], "forward_thrust.thrust": [40, 32, 26, 22]}

# Aircraft whose runs have every column, none of the transition's, and tables.
AIRCRAFT = {
    "built_in": None,
    "heavier": {"airframe.mass": 30, "rotors.diameter": 0.6},
    "step_limit": {"run.max_steps": 100},
    "speed_limit": {"run.max_speed": 19.52},
    "tables": TABLES,
}

# The columns with a derivative, in order: every float column but the end time.
DERIVED = [c.name for c in vtol_study.columns()][3:]


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def continuous_keys(aircraft):
    return [k.name for k in vtol_study.keys(aircraft) if not k.integer]


def with_values(run):
    """The derived columns that have a value in the run."""
    values = {
        "speed": run.end.speed, "distance": run.end.distance, "energy": run.end.energy,
        "transition_time": run.transition and run.transition.time,
        "transition_speed": run.transition and run.transition.speed,
        "transition_distance": run.transition and run.transition.distance,
        "transition_energy": run.transition and run.transition.energy,
        "rotors_idle_time": run.rotors_idle_time, "peak_power": run.peak_power,
        "alpha_max": run.alpha_max, "alpha_min": run.alpha_min,
        "acceleration_max": run.acceleration_max, "propulsor_energy": run.end.propulsor_energy,
        "transition_propulsor_energy": run.transition and run.transition.propulsor_energy,
        "total_energy": run.end.total_energy,
        "transition_total_energy": run.transition and run.transition.total_energy,
    }
    assert list(values) == DERIVED
    return [c for c, v in values.items() if v is not None and np.isfinite(v)]


def test_the_columns_with_a_derivative_are_every_float_column_but_time():
    assert DERIVED[0] == "speed" and "time" not in DERIVED and len(DERIVED) == 16


@pytest.mark.parametrize("name", AIRCRAFT)
def test_the_frame_has_a_row_per_column_with_a_value_and_a_column_per_key(name):
    aircraft = AIRCRAFT[name]
    frame = vtol_study.gradient(aircraft)
    assert list(frame.index) == with_values(vtol_study.run(aircraft))
    assert list(frame.columns) == continuous_keys(aircraft)
    assert frame.index.name == "column" and frame.columns.name == "key"
    assert frame.dtypes.unique().tolist() == [np.float64]


@pytest.mark.parametrize("name", AIRCRAFT)
def test_the_frame_is_the_programs_json(name, study, tmp_path):
    aircraft = AIRCRAFT[name] or {}
    sets = []
    for key, value in aircraft.items():
        text = "[" + ",".join(map(repr, value)) + "]" if isinstance(value, list) else repr(value)
        sets += ["--set", f"{key}={text}"]
    done = study("run", "--json", "--gradient", "all", *sets)
    assert done.returncode == 0, done.stderr
    program = json.loads(done.stdout)["gradient"]
    frame = vtol_study.gradient(aircraft)
    assert [c for c, v in program.items() if v is not None] == list(frame.index)
    for column in frame.index:
        assert list(program[column]) == list(frame.columns)
        assert bits(list(program[column].values())).tolist() == \
            bits(frame.loc[column].to_numpy()).tolist(), column


def test_keys_and_columns_choose_and_order_the_frame():
    whole = vtol_study.gradient()
    keys = ["schedule.a0", "airframe.mass"]
    columns = ["peak_power(W)", "transition_energy", "speed"]
    part = vtol_study.gradient(keys=keys, columns=columns)
    assert list(part.index) == ["peak_power", "transition_energy", "speed"]
    assert list(part.columns) == keys
    assert bits(part.to_numpy()).tolist() == \
        bits(whole.loc[list(part.index), keys].to_numpy()).tolist()


def test_a_column_named_without_a_value_in_the_run_is_nan():
    frame = vtol_study.gradient({"run.max_steps": 100}, keys=["airframe.mass"],
                                columns=["transition_time", "speed"])
    assert np.isnan(frame.loc["transition_time", "airframe.mass"])
    assert np.isfinite(frame.loc["speed", "airframe.mass"])


# Designs of three keys, among them runs without a transition and runs that
# diverge, enough of them for every worker to take several blocks.
KEYS = ["airframe.mass", "schedule.a0", "forward_thrust.horizontal"]
ROWS = np.array([[m, a, h] for m in (15, 25, 40) for a in (-0.2, -0.05, 0.1, 0.5)
                 for h in (-300, 5, 25, 60, 1e300)] * 4, dtype=np.float64)


@pytest.mark.parametrize("threads", [1, 2, 6])
def test_evaluate_gives_each_designs_gradient_bit_for_bit(threads):
    result = vtol_study.evaluate(KEYS, ROWS, threads=threads, gradient=True)
    assert sorted(k for k in result if k.startswith("d(")) == sorted(f"d({c})" for c in DERIVED)
    for column in DERIVED:
        assert result[f"d({column})"].shape == (len(ROWS), len(KEYS))
        assert result[f"d({column})"].dtype == np.float64
    for i, row in enumerate(ROWS[:60]):
        frame = vtol_study.gradient(dict(zip(KEYS, row)), keys=KEYS, columns=DERIVED)
        for column in DERIVED:
            got = result[f"d({column})"][i]
            assert bits(got).tolist() == bits(frame.loc[column].to_numpy()).tolist() or \
                (np.isnan(got).all() and frame.loc[column].isna().all()), (i, column)
            if np.isnan(result[column][i]):
                assert np.isnan(got).all(), (i, column)


@pytest.mark.parametrize("threads", [1, 2, 15])
def test_the_results_are_the_same_doubles_with_and_without_the_gradient(threads):
    plain = vtol_study.evaluate(KEYS, ROWS, threads=threads)
    with_gradient = vtol_study.evaluate(KEYS, ROWS, threads=threads, gradient=True)
    assert list(with_gradient)[:len(plain)] == list(plain)
    for name, values in plain.items():
        if values.dtype == np.float64:
            assert bits(with_gradient[name]).tolist() == bits(values).tolist(), name
        else:
            assert (with_gradient[name] == values).all(), name


REFUSALS = {
    "integer_key": (lambda: vtol_study.gradient(keys=["air.density", "rotors.count"]),
                    vtol_study.InputError, "keys: rotors.count"),
    "unknown_key": (lambda: vtol_study.gradient(keys=["airframe.mas"]), vtol_study.InputError,
                    "keys: unknown key 'airframe.mas'; did you mean 'airframe.mass'?"),
    "knot_without_table": (lambda: vtol_study.gradient(keys=["schedule.alpha.0"]),
                           vtol_study.InputError, "keys: schedule.alpha.0: "),
    "replaced_key": (lambda: vtol_study.gradient(TABLES, keys=["schedule.a0"]),
                     vtol_study.InputError, "keys: schedule.a0"),
    "key_twice": (lambda: vtol_study.gradient(keys=["airframe.mass", "airframe.mass"]),
                  vtol_study.InputError, "keys: airframe.mass is named twice"),
    "no_key": (lambda: vtol_study.gradient(keys=[]), vtol_study.InputError,
               "keys: no key given"),
    "keys_a_str": (lambda: vtol_study.gradient(keys="airframe.mass"), TypeError,
                   "keys must be a list"),
    "unknown_column": (lambda: vtol_study.gradient(columns=["energi"]), vtol_study.InputError,
                       "columns: unknown column 'energi'; the columns with a derivative are "
                       "speed, distance, energy, transition_time"),
    "column_without_derivative": (lambda: vtol_study.gradient(columns=["time"]),
                                  vtol_study.InputError, "columns: time has no derivative"),
    "column_of_an_outcome": (lambda: vtol_study.gradient(columns=["outcome"]),
                             vtol_study.InputError, "columns: outcome has no derivative"),
    "column_twice": (lambda: vtol_study.gradient(columns=["speed", "speed(m/s)"]),
                     vtol_study.InputError, "columns: speed is named twice"),
    "no_column": (lambda: vtol_study.gradient(columns=[]), vtol_study.InputError,
                  "columns: no column given"),
    "bad_aircraft": (lambda: vtol_study.gradient({"airframe.mass": -5}), vtol_study.InputError,
                     "airframe.mass = -5: must be greater than 0"),
    "evaluate_integer_key": (lambda: vtol_study.evaluate(["rotors.count"], [[4]], gradient=True),
                             vtol_study.InputError, "gradient: rotors.count"),
}


@pytest.mark.parametrize("name", REFUSALS)
def test_each_refusal_says_why(name):
    call, error, message = REFUSALS[name]
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message), str(raised.value)
