"""evaluate and sweep against vtol-study sweep: every value bit for bit, in
order, for any thread count; the inputs they take and those they refuse."""

import csv
import io
import math
import struct
import sys
import time

import numpy as np
import pandas as pd
import pytest

import vtol_study

from designs import DESIGNS

RESULTS = ["outcome", "steps", "time", "speed", "distance", "energy", "transition_time",
           "transition_speed", "transition_distance", "transition_energy", "rotors_idle_time",
           "peak_power", "alpha_max", "alpha_min", "acceleration_max", "propulsor_energy",
           "transition_propulsor_energy", "total_energy", "transition_total_energy"]

# Every key that a design of DESIGNS sets, so that each design is one row.
KEYS = list(dict.fromkeys(key for design in DESIGNS.values() for key in design))


def row_of(design):
    defaults = vtol_study.defaults()
    return [design.get(k, defaults[k]) for k in KEYS]


def cli_rows(study, vary, *extra):
    """The rows of vtol-study sweep, one list of values per --vary key, as
    dicts under evaluate's names."""
    args = [a for key, values in vary.items()
            for a in ("--vary", f"{key}=" + ",".join(repr(v) for v in values))]
    done = study("sweep", "--threads", "2", *extra, *args)
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(io.StringIO(done.stdout)))
    names = [name.split("(")[0] for name in rows[0]]
    return [dict(zip(names, row)) for row in rows[1:]]


def bits(x):
    return struct.pack("<d", x)


def assert_same(column, value, field, where):
    """One value against its CSV field: the same double, NaN for empty."""
    if column.dtype.kind == "f":
        if field == "":
            assert math.isnan(value), where
        else:
            assert bits(value) == bits(float(field)), (where, value, field)
    elif column.dtype.kind in "iu":
        assert value == int(field), where
    else:
        assert value == field, where


def assert_columns_equal(got, expected):
    assert list(got) == list(expected)
    for name in expected:
        a, b = np.asarray(got[name]), np.asarray(expected[name])
        assert a.dtype == b.dtype, name
        # Bit for bit, NaN included; strings as strings.
        assert a.tolist() == b.tolist() if a.dtype.kind in "OU" else a.tobytes() == b.tobytes(), name


def test_evaluate_gives_the_sweeps_rows(study):
    r = vtol_study.evaluate(KEYS, [row_of(d) for d in DESIGNS.values()])
    assert list(r) == RESULTS
    assert set(r["outcome"]) == {"transition", "speed_limit", "step_limit", "diverged",
                                 "reversed"}
    for i, (name, design) in enumerate(DESIGNS.items()):
        [expected] = cli_rows(study, {k: [v] for k, v in zip(KEYS, row_of(design))})
        for column in RESULTS:
            assert_same(r[column], r[column][i], expected[column], f"{name}.{column}")
    assert r["steps"].dtype == np.int32 and r["outcome"].dtype.kind == "U"


# The base aircraft as a path, as a dict and as None, against the program's
# file and --set.
@pytest.mark.parametrize("base,cli", [
    (None, []),
    ({"airframe.mass": 30, "rotors.count": 6}, ["--set", "airframe.mass=30", "--set", "rotors.count=6"]),
    ("file", ["FILE"]),
])
def test_evaluate_on_a_base_is_the_sweep_of_that_aircraft(study, tmp_path, base, cli):
    if base == "file":
        base = tmp_path / "my.toml"
        base.write_text("[airframe]\nmass = 27.5\n[run]\nmax_steps = 300\n")
        cli = [base]
    diameters = [0.3, 0.4826, 0.7]
    r = vtol_study.evaluate(["rotors.diameter"], np.array(diameters)[:, None], aircraft=base)
    expected = cli_rows(study, {"rotors.diameter": diameters}, *cli)
    for i, row in enumerate(expected):
        for column in RESULTS:
            assert_same(r[column], r[column][i], row[column], f"{i}.{column}")


VARY = {"airframe.mass": [15.0, 22.5, 35.0], "rotors.count": [2, 4, 8],
        "run.max_speed": [12.0, 100.0]}


def test_sweep_gives_the_sweeps_grid(study):
    frame = vtol_study.sweep(VARY, aircraft={"rotors.diameter": 0.6})
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == list(VARY) + RESULTS
    assert frame["rotors.count"].dtype == np.int64
    expected = cli_rows(study, VARY, "--set", "rotors.diameter=0.6")
    assert len(frame) == len(expected) == 18
    assert {"transition", "speed_limit"} <= set(frame["outcome"])
    for column in frame.columns:
        values = frame[column].to_numpy()
        for i, row in enumerate(expected):
            assert_same(values, values[i], row[column], f"{i}.{column}")


def test_sweep_without_pandas_says_so_before_any_design_runs(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    # The core's sweep, which must not be reached: no design runs.
    monkeypatch.setattr(vtol_study._batch._core, "sweep",
                        lambda *args: pytest.fail("designs ran without pandas"))
    with pytest.raises(ImportError, match="python3-pandas") as raised:
        vtol_study.sweep(VARY)
    assert raised.value.name == "pandas"


def sample(n):
    from scipy.stats import qmc
    return qmc.scale(qmc.Sobol(d=3, seed=7).random(n), [15, 0.3, 0.0], [35, 0.7, 0.02])


@pytest.mark.parametrize("call", ["evaluate", "sweep"])
def test_any_thread_count_gives_the_same_arrays(call):
    if call == "evaluate":
        def run(threads):
            return vtol_study.evaluate(["airframe.mass", "rotors.diameter", "schedule.a1"],
                                       sample(1024), threads=threads)
    else:
        def run(threads):
            return dict(vtol_study.sweep({"airframe.mass": np.linspace(15, 35, 37),
                                          "schedule.a1": np.linspace(-0.01, 0.03, 29)},
                                         threads=threads))
    one = run(1)
    for threads in (2, 7):
        assert_columns_equal(run(threads), one)


def test_any_array_like_gives_the_same_results():
    exact = np.array([[25.0, 4.0], [30.5, 6.0], [18.25, 2.0]])
    expected = vtol_study.evaluate(["airframe.mass", "rotors.count"], exact)
    wide = np.zeros((3, 5))
    wide[:, ::3] = exact
    for given in (exact.tolist(), exact.astype(np.float32), np.asfortranarray(exact),
                  wide[:, ::3], [(25, 4), (30.5, 6), (18.25, 2)]):
        assert_columns_equal(vtol_study.evaluate(["airframe.mass", "rotors.count"], given),
                             expected)
    ints = vtol_study.evaluate(["rotors.count"], np.array([[2], [4]], dtype=np.int64))
    assert_columns_equal(ints, vtol_study.evaluate(["rotors.count"], [[2.0], [4.0]]))


def test_no_rows_give_empty_arrays():
    r = vtol_study.evaluate(["airframe.mass"], np.empty((0, 1)))
    assert list(r) == RESULTS and all(len(a) == 0 for a in r.values())


# evaluate's refusals: what it is given, and its message.
BAD_EVALUATIONS = [
    (["airframe.mas"], [[30]], {}, "unknown key 'airframe.mas'; did you mean 'airframe.mass'?"),
    ([], np.empty((3, 0)), {}, "keys: no key given"),
    (["airframe.mass", "rotors.count", "airframe.mass"], [[25, 4, 25]], {},
     "keys: airframe.mass is given twice"),
    (["airframe.mass", "rotors.count"], [25, 4], {},
     "values: expected shape (n, 2), one row per design and one column per key; found (2,)"),
    (["airframe.mass"], np.array(25.0), {},
     "values: expected an (n, 1) array, one row per design and one column per key; "
     "found a single value"),
    (["airframe.mass"], [[25, 30]], {},
     "values: expected shape (n, 1), one row per design and one column per key; found (1, 2)"),
    (["airframe.mass"], np.zeros((2, 1, 1)), {},
     "values: expected shape (n, 1), one row per design and one column per key; found (2, 1, 1)"),
    (["airframe.mass", "rotors.diameter"], [[25, 0.4], [30, np.nan]], {},
     "values row 1: rotors.diameter = nan: is not a finite number"),
    (["airframe.mass"], np.ma.array([[30.0], [25.0]], mask=[[0], [1]]), {},
     "values: masked entries have no value to run"),
    (["airframe.mass"], [[25], [30], [-np.inf]], {},
     "values row 2: airframe.mass = -inf: is not a finite number"),
    (["airframe.mass"], [[-5]], {}, "values row 0: airframe.mass = -5: must be greater than 0"),
    (["rotors.count"], [[4], [2.5]], {}, "values row 1: rotors.count = 2.5: must be an integer"),
    (["run.max_steps"], [[1e8]], {},
     "values row 0: run.max_steps = 1e+08: must be an integer from 1 to 10000000"),
    (["airframe.mass"], [["30"]], {}, "values: expected numbers, found str"),
    (["airframe.mass"], [[True]], {}, "values: expected numbers, found booleans"),
    (["airframe.mass"], [[None]], {},
     "values row 0: airframe.mass: expected a number, found a missing value (None)"),
    (["airframe.mass", "rotors.count"], [[25, 4], [30, 10**400]], {},
     "values row 1: rotors.count = 1.00e+400: is beyond a double's range"),
    (["airframe.mass"], [[25], [-10**400]], {},
     "values row 1: airframe.mass = -1.00e+400: is beyond a double's range"),
    (["airframe.mass"], ([m] for m in (25, 30)), {},
     "values: expected an array-like of numbers, found a generator, which can be read only "
     "once; give a list or an array"),
    (["airframe.mass", "rotors.count"],
     pd.DataFrame({"airframe.mass": [25.0, 26.0, 27.0],
                   "rotors.count": pd.array([4, None, 6], dtype="Int64")}), {},
     "values row 1: rotors.count: expected a number, found a missing value (<NA>)"),
    (["rotors.count"], pd.Series([4, 6, None], dtype="Int64"), {},
     "values row 2: rotors.count: expected a number, found a missing value (<NA>)"),
    (["rotors.diameter", "airframe.mass"],
     pd.DataFrame({"airframe.mass": [25.0], "rotors.diam": [0.5]}), {},
     "values: the DataFrame's columns ['airframe.mass', 'rotors.diam'] are not the keys "
     "['rotors.diameter', 'airframe.mass']; its columns are matched to the keys by name"),
    (["airframe.mass"], pd.DataFrame({"airframe.mass": [25.0], "rotors.count": [4]}), {},
     "values: the DataFrame's columns ['airframe.mass', 'rotors.count'] are not the keys "
     "['airframe.mass']; its columns are matched to the keys by name"),
    (["rotors.diameter"], pd.Series([25.0, 30.0], name="airframe.mass"), {},
     "values: the Series is named 'airframe.mass', not the key of ['rotors.diameter']; its "
     "values are those of the key it is named"),
    (["airframe.mass"], [[25]], {"threads": 0}, "threads = 0: must be an integer from 1 to 4096"),
    (["airframe.mass"], [[25]], {"threads": 4097},
     "threads = 4097: must be an integer from 1 to 4096"),
    (["airframe.mass"], [[25]], {"threads": 2.0},
     "threads = 2.0: must be an integer from 1 to 4096"),
    (["airframe.mass"], [[25]], {"threads": True},
     "threads = True: must be an integer from 1 to 4096"),
    (["airframe.mass"], [[25]], {"threads": np.bool_(True)},
     "threads = True: must be an integer from 1 to 4096"),
    (["airframe.mass"], [[25]], {"base": {"rotors.count": 0}},
     "rotors.count = 0: must be an integer from 1 to 2147483647"),
]


@pytest.mark.parametrize("keys,values,options,message", BAD_EVALUATIONS)
def test_evaluate_refuses_bad_input(keys, values, options, message):
    with pytest.raises(vtol_study.InputError) as raised:
        vtol_study.evaluate(keys, values, **options)
    assert str(raised.value) == message


def test_rows_of_different_lengths_are_refused():
    with pytest.raises(vtol_study.InputError, match="^values: not an array of numbers: "):
        vtol_study.evaluate(["airframe.mass", "rotors.count"], [[25, 4], [30]])


def test_keys_that_are_no_list_of_names_are_a_type_error():
    # A set has no order to match the columns to; a dict may be meant as a
    # base.
    for keys in ("airframe.mass", ["airframe.mass", 3], None, {"airframe.mass"},
                 {"airframe.mass": 25}, iter(["airframe.mass"])):
        with pytest.raises(TypeError):
            vtol_study.evaluate(keys, [[25]])


# Designs that run for seconds each: no lift, no speed limit.
NEVER = {"lift.c0": 0, "lift.c1": 0, "run.max_speed": 1e300, "run.max_steps": 10_000_000}


def test_a_bad_row_is_refused_before_any_design_runs():
    rows = [list(NEVER.values())] * 64 + [[0, 0, 1e300, 0]]
    started = time.process_time()
    with pytest.raises(vtol_study.InputError, match="^values row 64: run.max_steps = 0: "):
        vtol_study.evaluate(list(NEVER), rows, threads=2)
    # Running the 64 designs first would cost about three minutes of CPU time
    # (some 2.8 s each), counted over every thread of the process: a loaded
    # machine slows the clock on the wall, not this one.
    assert time.process_time() - started < 1


# sweep's refusals; where the program has the same check, its message after
# "vtol-study: --" is the same.
BAD_SWEEPS = [
    ({}, "vary: no key given", None),
    ({"airframe.mas": [30]}, "unknown key 'airframe.mas'; did you mean 'airframe.mass'?", None),
    ({"airframe.mass": []}, "vary: airframe.mass: no values given", None),
    ({"airframe.mass": 30}, "vary: airframe.mass: expected a sequence of values, found shape ()",
     None),
    ({"airframe.mass": [[25, 30]]},
     "vary: airframe.mass: expected a sequence of values, found shape (1, 2)", None),
    ({"airframe.mass": ["30"]}, "vary: airframe.mass: expected numbers, found str", None),
    ({"airframe.mass": [25, -5]}, "vary: airframe.mass = -5: must be greater than 0",
     "airframe.mass=25,-5"),
    ({"airframe.mass": [25], "rotors.count": [4, 2.5]},
     "vary: rotors.count = 2.5: must be an integer", "rotors.count=4,2.5"),
    ({"airframe.mass": [np.nan]}, "vary: airframe.mass = nan: is not a finite number", None),
    # Eight keys of 256 values: 2^64 designs, one more than a count holds.
    ({k.name: np.arange(1, 257) for k in vtol_study.keys()[:8]},
     "vary: the grid has more than 18446744073709551615 designs", None),
    # Seven of 512: 2^63 designs, one more than an array holds.
    ({k.name: np.arange(1, 513) for k in vtol_study.keys()[:7]},
     "vary: the grid has 9223372036854775808 designs, more than an array holds", None),
]


@pytest.mark.parametrize("vary,message,cli", BAD_SWEEPS)
def test_sweep_refuses_bad_input(study, vary, message, cli):
    with pytest.raises(vtol_study.InputError) as raised:
        vtol_study.sweep(vary)
    assert str(raised.value) == message
    if cli is not None:
        done = study("sweep", "--vary", cli)
        assert done.returncode == 2
        assert done.stderr == f"vtol-study: --{message}\n"


DESIGN_KEYS = ["rotors.diameter", "airframe.mass"]
DESIGN_ROWS = np.array([[0.5, 25.0], [0.6, 30.0], [0.4, 20.0]])


def test_a_dataframes_columns_are_matched_to_the_keys_by_name():
    expected = vtol_study.evaluate(DESIGN_KEYS, DESIGN_ROWS)
    # Each row against a run of its design by name: 19,074 J for 25 kg and
    # 0.5 m rotors, where taking the columns by position would run 0.5 kg
    # and 25 m rotors.
    for i, (diameter, mass) in enumerate(DESIGN_ROWS):
        r = vtol_study.run({"airframe.mass": mass, "rotors.diameter": diameter})
        assert expected["transition_energy"][i] == r.transition.energy
    frame = pd.DataFrame({"airframe.mass": DESIGN_ROWS[:, 1],
                          "rotors.diameter": DESIGN_ROWS[:, 0]})
    nullable = frame.astype({"airframe.mass": "Float64"})
    for got in (vtol_study.evaluate(DESIGN_KEYS, frame), vtol_study.evaluate(frame.columns, frame),
                vtol_study.evaluate(frame[DESIGN_KEYS]), vtol_study.evaluate(DESIGN_KEYS, nullable)):
        assert_columns_equal(got, expected)
    assert_columns_equal(vtol_study.evaluate(frame), vtol_study.evaluate(frame.columns, frame))


def test_keys_are_taken_in_any_ordered_form():
    expected = vtol_study.evaluate(DESIGN_KEYS, DESIGN_ROWS)
    d = {"rotors.diameter": 0.5, "airframe.mass": 25.0}
    for keys in (tuple(DESIGN_KEYS), list(d), d.keys(), np.array(DESIGN_KEYS), pd.Index(DESIGN_KEYS)):
        assert_columns_equal(vtol_study.evaluate(keys, DESIGN_ROWS), expected)


def test_one_key_takes_a_1d_array_or_a_series():
    masses = [20.0, 25.0, 32.5]
    expected = vtol_study.evaluate(["airframe.mass"], [[m] for m in masses])
    for values in (masses, np.array(masses), np.array(masses, dtype=np.float32),
                   pd.Series(masses), pd.Series(masses, name="airframe.mass")):
        assert_columns_equal(vtol_study.evaluate(["airframe.mass"], values), expected)
    counts = pd.Series([2, 4, 8], name="rotors.count", dtype="Int64")
    assert_columns_equal(vtol_study.evaluate(["rotors.count"], counts),
                         vtol_study.evaluate(["rotors.count"], [[2], [4], [8]]))


def test_every_thread_count_up_to_the_limit_is_taken():
    rows = [[20.0], [25.0], [30.0]]
    expected = vtol_study.evaluate(["airframe.mass"], rows, threads=1)
    for threads in (np.int64(3), 4096):
        assert_columns_equal(vtol_study.evaluate(["airframe.mass"], rows, threads=threads),
                             expected)


# The module's limit is the core's one constant, which the command line reads
# too, so that the two front ends take the same thread counts.
def test_the_thread_limit_is_the_cores():
    limit = vtol_study._core.MAX_THREADS
    rows = [[25.0]]
    assert_columns_equal(vtol_study.evaluate(["airframe.mass"], rows, threads=limit),
                         vtol_study.evaluate(["airframe.mass"], rows, threads=1))
    with pytest.raises(vtol_study.InputError,
                       match=f"^threads = {limit + 1}: must be an integer from 1 to {limit}$"):
        vtol_study.evaluate(["airframe.mass"], rows, threads=limit + 1)


def test_the_docstrings_give_the_cores_thread_limit():
    limit = vtol_study._core.MAX_THREADS
    for function in (vtol_study.evaluate, vtol_study.optimize):
        assert f"threads: worker threads, 1 to {limit}; None" in function.__doc__
        assert "MAX_THREADS" not in function.__doc__


def test_evaluate_without_values_takes_a_dataframe_alone():
    with pytest.raises(TypeError, match="^evaluate takes keys and values, or a DataFrame"):
        vtol_study.evaluate(["airframe.mass"])
    with pytest.raises(vtol_study.InputError, match=r"^values: the DataFrame's columns \[0\] "):
        vtol_study.evaluate(pd.DataFrame([[25.0]]))


def test_a_sweeps_csv_read_with_round_trip_parsing_is_the_sweeps_frame(study, tmp_path):
    vary = {"airframe.mass": np.linspace(15, 35, 41).tolist(), "rotors.count": [2, 4, 8],
            "run.max_speed": [12.0, 100.0]}
    path = tmp_path / "sweep.csv"
    args = [a for key, values in vary.items()
            for a in ("--vary", f"{key}=" + ",".join(repr(v) for v in values))]
    done = study("sweep", "--quiet", "--output", path, *args)
    assert done.returncode == 0, done.stderr
    expected = vtol_study.sweep(vary)

    def read(**options):
        frame = pd.read_csv(path, **options)
        frame.columns = [name.split("(")[0] for name in frame.columns]  # without the unit
        # A column of whole numbers, which the CSV writes in digits, reads as
        # int64: steps, and run.max_speed here.
        return frame.astype(expected.dtypes)

    pd.testing.assert_frame_equal(read(float_precision="round_trip"), expected, check_exact=True)
    # pandas' own parser is faster, and off by an ulp in some of the fields.
    fast = read()
    numbers = [c for c in expected.columns if expected[c].dtype == np.float64]
    differ = ~((fast[numbers] == expected[numbers]) | (fast[numbers].isna() & expected[numbers].isna()))
    assert differ.to_numpy().any()
