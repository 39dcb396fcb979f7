"""Tables given as lists, and the knot keys of an aircraft: the same
aircraft, the same results and the same refusals as the program's."""

import numpy as np
import pandas as pd
import pytest

import vtol_study

SPEEDS = [0, 5, 10, 15, 20, 25]
ALPHA = [-0.07, -0.06, -0.03, 0.0, 0.05, 0.1]
TABLE = {"schedule.speeds": SPEEDS, "schedule.alpha": ALPHA}


def test_keys_of_an_aircraft_list_its_knots_and_not_the_keys_they_replace():
    names = [k.name for k in vtol_study.keys(TABLE)]
    knots = [f"schedule.alpha.{i}" for i in range(6)]
    assert [n for n in names if n.startswith("schedule.")] == knots
    assert [k.default for k in vtol_study.keys(TABLE) if k.name in knots] == ALPHA
    assert [k.unit for k in vtol_study.keys(TABLE) if k.name in knots] == ["rad"] * 6
    # The built-in aircraft has no table, and so no knot key.
    assert [k.name for k in vtol_study.keys(None)] == [k.name for k in vtol_study.keys()]
    assert not any(".alpha." in k.name or ".thrust." in k.name for k in vtol_study.keys())


@pytest.mark.parametrize("given", [
    TABLE,
    {"schedule.speeds": tuple(SPEEDS), "schedule.alpha": np.array(ALPHA)},
    {"schedule": {"speeds": pd.Series(SPEEDS, dtype=float), "alpha": ALPHA}},
], ids=["lists", "tuple_and_array", "nested_with_a_series"])
def test_a_table_is_taken_as_any_sequence_of_numbers(given):
    values = np.array([[0.0], [0.05]])
    expected = vtol_study.evaluate(["schedule.alpha.3"], values, aircraft=TABLE)
    got = vtol_study.evaluate(["schedule.alpha.3"], values, aircraft=given)
    for name in expected:
        np.testing.assert_array_equal(got[name], expected[name])


def test_a_knot_key_varies_its_knot_as_a_table_with_that_knot_set():
    swept = vtol_study.evaluate(["schedule.alpha.3"], np.array([[0.05]]), aircraft=TABLE)
    set_ = vtol_study.evaluate(["airframe.mass"], np.array([[25.0]]),
                               aircraft={**TABLE, "schedule.alpha.3": 0.05})
    plain = vtol_study.evaluate(["airframe.mass"], np.array([[25.0]]), aircraft=TABLE)
    assert swept["transition_time"][0] == set_["transition_time"][0]
    assert swept["transition_time"][0] != plain["transition_time"][0]


# What the refusals say: the program's messages, in Python's words.
REFUSED = {
    "knot_past_the_end": ({**TABLE, "schedule.alpha.6": 0.1},
                          "schedule.alpha.6: the angle table has 6 knots, schedule.alpha.0 to schedule.alpha.5"),
    "knot_without_a_table": ({"forward_thrust.thrust.0": 3},
                             "forward_thrust.thrust.0: the aircraft has no thrust table "
                             "(forward_thrust.speeds and forward_thrust.thrust)"),
    "cubic_with_the_table": ({**TABLE, "schedule.a1": 0.0},
                             "schedule.alpha and schedule.a1 are both given: the table replaces "
                             "schedule.a0 to a3; give one or the other"),
    "one_array": ({"schedule.alpha": ALPHA},
                  "schedule.alpha needs schedule.speeds: a table is its two arrays together"),
    "lengths": ({"schedule.speeds": SPEEDS, "schedule.alpha": ALPHA[:5]},
                "schedule.alpha has 5 values and schedule.speeds 6: a table's two arrays have the same length"),
    "order": ({"schedule.speeds": [0, 5, 5], "schedule.alpha": [0, 0, 0]},
              "schedule.speeds[2] = 5: the speeds must be strictly increasing, and schedule.speeds[1] = 5 "
              "comes before it"),
    "one_knot": ({"schedule.speeds": [0], "schedule.alpha": [0]},
                 "schedule.speeds has 1 value: a table has 2 to 64 knots"),
    "not_finite": ({"schedule.speeds": [0, 1], "schedule.alpha": [0, float("nan")]},
                   "schedule.alpha[1] = nan: is not a finite number"),
    "a_number_for_an_array": ({"schedule.speeds": 3, "schedule.alpha": [0]},
                              "schedule.speeds: expected a list of numbers, found int"),
    "a_string_for_an_array": ({"schedule.speeds": "05", "schedule.alpha": [0, 1]},
                              "schedule.speeds: expected a list of numbers, found str"),
    "a_boolean_knot": ({"schedule.speeds": [0, True], "schedule.alpha": [0, 1]},
                       "schedule.speeds[1]: expected a number, found a boolean"),
    "a_list_for_a_key": ({"airframe.mass": [20, 30]}, "airframe.mass: expected a number, found list"),
    "a_2d_array": ({"schedule.speeds": np.zeros((2, 2)), "schedule.alpha": [0, 1]},
                   "schedule.speeds: expected a list of numbers, found an array of shape (2, 2)"),
}


@pytest.mark.parametrize("name", REFUSED)
def test_bad_tables_and_knots_raise_the_programs_message(name):
    aircraft, message = REFUSED[name]
    with pytest.raises(vtol_study.InputError) as raised:
        vtol_study.keys(aircraft)
    assert str(raised.value) == message


def test_a_knot_the_aircraft_lacks_is_refused_where_keys_are_varied():
    message = "schedule.alpha.6: the angle table has 6 knots, schedule.alpha.0 to schedule.alpha.5"
    with pytest.raises(vtol_study.InputError, match=message):
        vtol_study.evaluate(["schedule.alpha.6"], np.array([[0.0]]), aircraft=TABLE)
    with pytest.raises(vtol_study.InputError, match=message):
        vtol_study.sweep({"schedule.alpha.6": [0.0, 0.1]}, aircraft=TABLE)


def test_a_file_with_tables_loads_as_its_lists(tmp_path):
    path = tmp_path / "tables.toml"
    path.write_text("[forward_thrust]\nspeeds = [0, 10, 20, 30]\nthrust = [40, 32, 26, 22]\n")
    flat = vtol_study.load(path)
    assert flat["forward_thrust.speeds"] == [0.0, 10.0, 20.0, 30.0]
    assert flat["forward_thrust.thrust"] == [40.0, 32.0, 26.0, 22.0]
    assert "forward_thrust.horizontal" not in flat and "forward_thrust.c0" not in flat
    # The flat dict given back is the same aircraft.
    assert [(k.name, k.default) for k in vtol_study.keys(flat)] == \
        [(k.name, k.default) for k in vtol_study.keys(path)]


def test_the_report_reads_a_sweep_over_knot_keys(tmp_path):
    from vtol_study._report_inputs import read_input
    from vtol_study.report import write_sweep_csv
    keys = ["schedule.alpha.3", "forward_thrust.thrust.1"]
    designs = np.array([[0.0, 30.0], [0.05, 30.0], [0.05, 35.0]])
    aircraft = {**TABLE, "forward_thrust.speeds": [0, 20], "forward_thrust.thrust": [30, 30]}
    path = tmp_path / "knots.csv"
    write_sweep_csv(path, keys, designs, vtol_study.evaluate(keys, designs, aircraft=aircraft))
    # Three designs on no grid: a sample, whose keys are the two knots.
    section = read_input(str(path))
    assert section.kind == "sample"
    assert keys[0] in str(section.data) and keys[1] in str(section.data)
