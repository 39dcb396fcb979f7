"""Bad input: InputError with the program's message, and the OSError Python
raises for a file it cannot open."""

import errno
import math
import os

import numpy as np
import pandas as pd
import pytest

import vtol_study

# Aircraft files the program refuses, with what it says after "vtol-study: "
# and the file's name.
BAD_FILES = {
    "unknown_key": ("[airframe]\nmas = 30\n", ":2:1: unknown key 'airframe.mas'; did you mean 'airframe.mass'?"),
    "not_finite": ("[airframe]\nmass = nan\n", ":2:8: airframe.mass = nan: is not a finite number"),
    "out_of_range": ("[rotors]\ndiameter = -0.4\n", ":2:12: rotors.diameter = -0.4: must be greater than 0"),
    "integer_given_a_fraction": ("[run]\nmax_steps = 2.5\n", ":2:13: run.max_steps = 2.5: must be an integer"),
    "table_named_as_a_key": ("[airframe]\nrotors = 4\n", ":2:1: unknown key 'airframe.rotors'"),
    "overflow": ("[airframe]\nmass = 1e309\n", ":2:8: '1e309' overflows a double"),
    "integer_out_of_range": ("[rotors]\ncount = 0\n", ":2:9: rotors.count = 0: must be an integer from 1 to 2147483647"),
    "syntax_error": ("[airframe]\nmass = = 3\n", ":2:8: TOML syntax error: "),
    "boolean": ("[airframe]\nmass = true\n", ":2:8: airframe.mass: expected a number, found a boolean"),
}


@pytest.mark.parametrize("name", BAD_FILES)
def test_a_bad_file_raises_the_programs_message(study, tmp_path, name):
    text, message = BAD_FILES[name]
    path = tmp_path / "bad.toml"
    path.write_text(text)
    done = study("run", path)
    assert done.returncode == 2
    assert done.stderr.startswith(f"vtol-study: {path}{message}")

    for call in (vtol_study.load, vtol_study.run):
        with pytest.raises(vtol_study.InputError) as raised:
            call(path)
        assert f"vtol-study: {raised.value}\n" == done.stderr
        assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize("kind", ["regular_file", "device"])
def test_a_file_past_one_mebibyte_is_refused_as_the_program_refuses_it(study, tmp_path, kind):
    # A valid aircraft padded past the limit, and /dev/zero, which has no end:
    # neither is read whole.
    if kind == "regular_file":
        path = tmp_path / "big.toml"
        path.write_text("[airframe]\nmass = 30\n#" + "x" * (1 << 20) + "\n")
    else:
        path = "/dev/zero"
    done = study("run", path)
    assert done.returncode == 2
    assert done.stderr == f"vtol-study: cannot read {path}: larger than 1 MiB\n"
    for call in (vtol_study.load, vtol_study.run):
        with pytest.raises(vtol_study.InputError) as raised:
            call(path)
        assert f"vtol-study: {raised.value}\n" == done.stderr


# Dicts run() refuses, and the message: the sweep's "KEY = VALUE: problem",
# as a dict has no line to name.
BAD_DICTS = [
    ({"airframe.mas": 30}, "unknown key 'airframe.mas'; did you mean 'airframe.mass'?"),
    ({"mass": 30}, "unknown key 'mass'; did you mean 'airframe.mass'?"),
    # A table's name gets the table's keys; a name near no key, no key.
    ({"air": 1.2}, "unknown key 'air': air is a table; did you mean 'air.density' or 'air.gravity'?"),
    ({"rotors": 4}, "unknown key 'rotors': rotors is a table; did you mean 'rotors.count', "
                    "'rotors.diameter' or 'rotors.power_factor'?"),
    ({"run": 1}, "unknown key 'run': run is a table; did you mean 'run.step', 'run.max_steps' or "
                 "'run.max_speed'?"),
    ({"n_rotors": 4}, "unknown key 'n_rotors'"),
    # What a terminal would act on, or shows otherwise, byte by byte.
    ({"air.dens\u202eity": 1}, "unknown key 'air.dens\\xe2\\x80\\xaeity'"),
    ({"\ufeffairframe.mass": 1}, "unknown key '\\xef\\xbb\\xbfairframe.mass'; did you mean 'airframe.mass'?"),
    ({"airframe.m\x9bss": 1}, "unknown key 'airframe.m\\xc2\\x9bss'; did you mean 'airframe.mass'?"),
    ({"airframe.mäss": 1}, "unknown key 'airframe.mäss'; did you mean 'airframe.mass'?"),
    ({"airframe.mass": math.inf}, "airframe.mass = inf: is not a finite number"),
    ({"airframe.mass": np.nan}, "airframe.mass = nan: is not a finite number"),
    ({"airframe.mass": -5}, "airframe.mass = -5: must be greater than 0"),
    ({"rotors.count": 2.5}, "rotors.count = 2.5: must be an integer"),
    ({"rotors.count": 2**31}, "rotors.count = 2147483648: must be an integer from 1 to 2147483647"),
    ({"rotors.count": 10**400}, "rotors.count = 1.00e+400: is beyond a double's range"),
    ({"airframe.mass": -3 * 10**400}, "airframe.mass = -3.00e+400: is beyond a double's range"),
    ({"rotors.count": pd.NA}, "rotors.count: expected a number, found a missing value (<NA>)"),
    ({"airframe.mass": None}, "airframe.mass: expected a number, found a missing value (None)"),
    ({"airframe.mass": (m for m in [30])}, "airframe.mass: expected a number, found a generator"),
    ({"airframe.mass": np.array([25.0, 30.0])},
     "airframe.mass: expected a number, found an array of shape (2,)"),
    ({"airframe": {"mas": 30}}, "unknown key 'airframe.mas'; did you mean 'airframe.mass'?"),
    ({"airframe": {"mass": -5}}, "airframe.mass = -5: must be greater than 0"),
    (pd.Series({"airframe.mass": 30.0, "rotors.count": 2.5}),
     "rotors.count = 2.5: must be an integer"),
    (pd.DataFrame({"airframe.mass": [25.0, 26.0],
                   "rotors.count": pd.array([4, None], dtype="Int64")}).iloc[1],
     "rotors.count: expected a number, found a missing value (<NA>)"),
    ({"run.max_steps": 10_000_001}, "run.max_steps = 10000001: must be an integer from 1 to 10000000"),
    ({"airframe.mass": True}, "airframe.mass: expected a number, found a boolean"),
    ({"airframe.mass": np.bool_(True)}, "airframe.mass: expected a number, found a boolean"),
    ({"airframe.mass": "30"}, "airframe.mass: expected a number, found str"),
    # The first fault in the dict's order is the one reported.
    ({"airframe.mass": 30, "run.step": 0, "air.density": -1}, "run.step = 0: must be greater than 0"),
]


@pytest.mark.parametrize("aircraft,message", BAD_DICTS)
def test_a_bad_dict_raises_input_error(aircraft, message):
    with pytest.raises(vtol_study.InputError) as raised:
        vtol_study.run(aircraft)
    assert str(raised.value) == message


def test_numbers_of_any_real_type_are_taken():
    given = vtol_study.run({"rotors.count": np.int64(6), "airframe.mass": np.float32(27.5),
                            "run.max_steps": 400.0, "rotors.diameter": np.array(0.5)})
    assert given.aircraft["rotors.count"] == 6 and type(given.aircraft["rotors.count"]) is int
    assert given == vtol_study.run({"rotors.count": 6, "airframe.mass": 27.5,
                                    "run.max_steps": 400, "rotors.diameter": 0.5})


CHANGED = {"airframe.mass": 28.0, "rotors.count": 6, "schedule.a1": 0.001}


# What a pandas user holds of an aircraft, each the same as the flat dict.
@pytest.mark.parametrize("given", [
    pd.DataFrame([CHANGED, {**CHANGED, "airframe.mass": 40.0}]).iloc[0],
    pd.Series(CHANGED),
    vtol_study.run(CHANGED).to_dict()["aircraft"],
    {"airframe": {"mass": 28.0}, "rotors.count": 6, "schedule": {"a1": 0.001}},
])
def test_a_series_or_a_nested_dict_is_the_aircraft_it_names(given):
    expected = vtol_study.run(CHANGED)
    assert vtol_study.run(given) == expected
    diameters = np.array([[0.4], [0.6]])
    assert_same_arrays(vtol_study.evaluate(["rotors.diameter"], diameters, aircraft=given),
                       vtol_study.evaluate(["rotors.diameter"], diameters, aircraft=CHANGED))


def assert_same_arrays(got, expected):
    assert list(got) == list(expected)
    for name in expected:
        np.testing.assert_array_equal(got[name], expected[name])


def test_unknown_keys_get_the_programs_suggestions(study):
    for name in ("rotors", "n_rotors", "airframe.mas"):
        done = study("run", "--set", f"{name}=4")
        with pytest.raises(vtol_study.InputError) as raised:
            vtol_study.run({name: 4})
        assert done.stderr == f"vtol-study: --set {name}=4: {raised.value}\n"


def test_an_integer_key_takes_a_whole_float_as_the_program_does(study, tmp_path):
    path = tmp_path / "six.toml"
    path.write_text("[rotors]\ncount = 6.0\n[run]\nmax_steps = 3e2\n")
    from_file = vtol_study.run(path)
    assert from_file.aircraft["rotors.count"] == 6 and from_file.aircraft["run.max_steps"] == 300
    assert vtol_study.run({"rotors.count": 6.0, "run.max_steps": 3e2}).to_dict() == from_file.to_dict()
    assert vtol_study.run({"rotors.count": 6, "run.max_steps": 300}).to_dict() == from_file.to_dict()
    done = study("run", "--json", path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == study("run", "--json", "--set", "rotors.count=6.0", "--set",
                                "run.max_steps=300").stdout


def test_what_is_no_aircraft_is_a_type_error():
    for aircraft in (3, [("airframe.mass", 30)], {30: 1}, pd.Series([25.0]),
                     {"airframe": {1: 25.0}}, (m for m in [30])):
        with pytest.raises(TypeError):
            vtol_study.run(aircraft)
    with pytest.raises(TypeError):
        vtol_study.run({}, True)


def unreadable(tmp_path):
    path = tmp_path / "locked.toml"
    path.write_text("[airframe]\nmass = 30\n")
    path.chmod(0)
    return path


@pytest.mark.parametrize("make,error,code", [
    (lambda tmp: tmp / "missing.toml", FileNotFoundError, errno.ENOENT),
    (lambda tmp: tmp, IsADirectoryError, errno.EISDIR),
    (lambda tmp: tmp / "missing" / "my.toml", FileNotFoundError, errno.ENOENT),
    (unreadable, PermissionError, errno.EACCES),
])
def test_a_file_that_cannot_be_opened_raises_oserror(tmp_path, make, error, code):
    path = make(tmp_path)
    if error is PermissionError and os.access(path, os.R_OK):
        pytest.skip("this user reads files of any mode")
    for call in (vtol_study.load, vtol_study.run):
        with pytest.raises(error) as raised:
            call(path)
        assert raised.value.errno == code
        assert raised.value.filename == str(path)


# Distributions near a double's limits that Boost refused with its own
# exception (a plain ValueError, exit status 1 from the CLI), or that the
# program refused in the wrong words: InputError, with the CLI's one line.
BAD_DISTRIBUTIONS = [
    ("airframe.mass", ("lognormal", 25, 1e-300, 20, 30),
     "SD 1e-300 is too small beside MEAN 25 for a double to show more than one value"),
    ("airframe.mass", ("normal", 25, 1e-300),
     "SD 1e-300 is too small beside MEAN 25 for a double to show more than one value"),
    ("schedule.a0", ("lognormal", 1e-200, 1e-8),
     "can give 0 (at a probability of 2^-53), below the least normal double (2.2e-308), where a "
     "double keeps too few digits"),
    ("schedule.a3", ("triangular", -1e308, 0, 1e308), "the range is wider than a double holds"),
    ("schedule.a0", ("lognormal", 1e-300, 1e300),
     "every value it can give is below the least double above 0"),
]


@pytest.mark.parametrize("key,given,message", BAD_DISTRIBUTIONS)
def test_a_distribution_beyond_a_doubles_reach_raises_input_error(study, key, given, message):
    text = f"{key}={':'.join([given[0]] + [repr(float(v)) for v in given[1:]])}"
    with pytest.raises(vtol_study.InputError) as raised:
        vtol_study.sensitivity({key: given}, 256, columns=["time"])
    assert str(raised.value) == f"vary: {key}: {message}"
    done = study("sensitivity", "--samples", "256", "--columns", "time", "--vary", text)
    assert done.returncode == 2
    assert done.stderr == f"vtol-study: --vary {text}: {message}\n"


# optimize() and sensitivity() read an entry of vary alike: a tuple, a list or
# a 1-D array, of numbers led by a distribution's name or not; anything else
# is refused in each call's words of what it takes.
EXPECTED = {"optimize": "(low, high)",
            "sensitivity": "(low, high) or a distribution such as ('normal', mean, sd)"}


def vary_of(call, entry):
    if call == "optimize":
        vtol_study.optimize("transition_time", {"schedule.a0": entry})
    else:
        vtol_study.sensitivity({"schedule.a0": entry}, 256, columns=["time"])


@pytest.mark.parametrize("call", list(EXPECTED))
@pytest.mark.parametrize("entry", [
    0.1, "-0.3:0.1", b"-0.3,0.1", {"low": -0.3, "high": 0.1}, {-0.3, 0.1}, None,
    np.array([[-0.3, 0.1]]), np.float64(0.1),
])
def test_either_call_refuses_what_is_no_sequence_alike(call, entry):
    with pytest.raises(vtol_study.InputError) as raised:
        vary_of(call, entry)
    assert str(raised.value) == f"vary: schedule.a0: expected {EXPECTED[call]}, found {entry!r}"


def test_either_call_refuses_an_iterator_it_would_use_up():
    for call in EXPECTED:
        entry = iter((-0.3, 0.1))
        with pytest.raises(vtol_study.InputError) as raised:
            vary_of(call, entry)
        assert str(raised.value).startswith(f"vary: schedule.a0: expected {EXPECTED[call]}, found "
                                            "<tuple_iterator")
        assert list(entry) == [-0.3, 0.1]


@pytest.mark.parametrize("call", list(EXPECTED))
@pytest.mark.parametrize("entry, message", [
    ((-0.3, "0.1"), "vary: schedule.a0: expected a number, found str"),
    ([-0.3, True], "vary: schedule.a0: expected a number, found a boolean"),
    (np.array(["uniform", -0.3, None], dtype=object),
     "vary: schedule.a0: expected a number, found a missing value (None)"),
])
def test_either_call_reads_the_numbers_of_an_entry_alike(call, entry, message):
    with pytest.raises(vtol_study.InputError) as raised:
        vary_of(call, entry)
    assert str(raised.value) == message


@pytest.mark.parametrize("entry", [(-0.3, 0.1), [-0.3, 0.1], np.array([-0.3, 0.1]),
                                   ("Uniform", -0.3, 0.1),
                                   np.array(["uniform", -0.3, 0.1], dtype=object)])
def test_sensitivity_takes_each_form_of_the_same_range(entry):
    plain = vtol_study.sensitivity({"schedule.a0": (-0.3, 0.1)}, 256, columns=["time"])
    assert vtol_study.sensitivity({"schedule.a0": entry}, 256, columns=["time"]).equals(plain)


def test_distribution_names_are_taken_in_any_case():
    lower = vtol_study.sensitivity({"airframe.mass": ("normal", 25, 1)}, 256, columns=["time"])
    upper = vtol_study.sensitivity({"airframe.mass": ("NORMAL", 25, 1)}, 256, columns=["time"])
    assert lower.equals(upper)


# One shape of error below the front ends, said in Python's words: an error
# that names its input ("samples", "columns", "vary") is said of that
# argument, with its value when it is about one; one the module catches for
# an entry of vary is said of the entry, and a range of one value is told to
# give the key to aircraft.
@pytest.mark.parametrize("call, message", [
    (lambda: vtol_study.sensitivity({"airframe.mass": (20, 30)}, 31, bootstrap=10),
     "samples = 31: N must be at least 32: with fewer, an index's estimate and its interval mean "
     "nothing"),
    (lambda: vtol_study.sensitivity({"airframe.mass": (20, 30)}, 64, bootstrap=10,
                                    columns=["peak_power", "peak_power(W)"]),
     "columns: peak_power is named twice"),
    (lambda: vtol_study.sensitivity({}, 64), "vary: no key given: an analysis needs a key"),
    (lambda: vtol_study.optimize("transition_time", {}), "vary: no key given"),
    (lambda: vtol_study.sensitivity({"airframe.mass": (20, 20)}, 64, bootstrap=10),
     "vary: airframe.mass: FROM equals TO: give the key its one value in aircraft instead"),
    (lambda: vtol_study.sensitivity({"airframe.mass": ("uniform", 20, 30, 40)}, 64, bootstrap=10),
     "vary: airframe.mass: expected (low, high), found 3 numbers"),
    (lambda: vtol_study.sensitivity({"rotors.count": (2, 6)}, 64, bootstrap=10),
     "vary: rotors.count: rotors.count takes integers only, and a sample varies a key over a "
     "continuous range"),
    (lambda: vtol_study.sweep({"airframe.mass": []}), "vary: airframe.mass: no values given"),
])
def test_an_error_from_below_is_said_of_its_argument(call, message):
    with pytest.raises(vtol_study.InputError) as raised:
        call()
    assert str(raised.value) == message
