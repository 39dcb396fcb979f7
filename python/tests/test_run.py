"""The module's runs against vtol-study's: the JSON summary value for value,
bit for bit, and every double of the series."""

import json
import math
import struct
import tomllib

import numpy as np
import pytest

import vtol_study

from designs import DESIGNS, OUTCOMES


def settings(design):
    args = []
    for name, value in design.items():
        args += ["--set", f"{name}={value!r}"]
    return args


def bits(x):
    return struct.pack("<d", x)


def assert_same(got, expected, where="summary"):
    """Equal structure, key order, types, and doubles bit for bit."""
    assert type(got) is type(expected), f"{where}: {got!r} against {expected!r}"
    if isinstance(expected, dict):
        assert list(got) == list(expected), where
        for key in expected:
            assert_same(got[key], expected[key], f"{where}.{key}")
    elif isinstance(expected, float):
        assert bits(got) == bits(expected), f"{where}: {got!r} against {expected!r}"
    else:
        assert got == expected, where


@pytest.mark.parametrize("name", DESIGNS)
def test_summary_is_the_programs_json(study, name):
    done = study("run", *settings(DESIGNS[name]), "--json")
    assert done.returncode == 0, done.stderr
    expected = json.loads(done.stdout)

    r = vtol_study.run(DESIGNS[name])

    assert r.outcome == OUTCOMES[name]
    assert_same(r.to_dict(), expected)
    # The record holds the same run as its dict, the doubles unrounded where
    # JSON has null for a value that is not finite.
    assert (r.outcome, r.steps) == (expected["outcome"], expected["steps"])
    for got, field in zip(r.end, ("time", "speed", "distance", "energy")):
        assert expected[field] is None if not math.isfinite(got) else bits(got) == bits(expected[field])
    assert (r.transition is None) == (expected["transition"] is None)
    if r.transition is not None:
        assert_same(r.transition._asdict(), expected["transition"])
    assert r.rotors_idle_time == expected["rotors_idle_time"]
    flat = {f"{table}.{key}": v for table, keys in expected["aircraft"].items() for key, v in keys.items()}
    assert_same(r.aircraft, flat)
    assert r.series is None


def test_a_file_runs_as_the_program_runs_it(study, tmp_path):
    path = tmp_path / "my.toml"
    path.write_text("[airframe]\nmass = 28\n\n[rotors]\ncount = 6\ndiameter = 0.4\n")
    done = study("run", path, "--json")
    assert done.returncode == 0, done.stderr

    for given in (path, str(path)):
        assert_same(vtol_study.run(given).to_dict(), json.loads(done.stdout))
    assert vtol_study.load(path)["rotors.count"] == 6


@pytest.mark.parametrize("name", ["built_in", "step_limit", "diverged", "diverged_power"])
def test_series_holds_every_double_of_the_programs(study, name, tmp_path):
    csv = tmp_path / "series.csv"
    done = study("run", *settings(DESIGNS[name]), "--series", csv)
    assert done.returncode == 0, done.stderr
    header, *rows = csv.read_text().splitlines()

    series = vtol_study.run(DESIGNS[name], series=True).series

    assert [column.split("(")[0] for column in header.split(",")] == list(series)
    for column in series.values():
        assert isinstance(column, np.ndarray) and column.dtype == np.float64
        assert column.shape == (len(rows),)
    for i, row in enumerate(rows):
        for field, column in zip(row.split(","), series.values()):
            value = column[i]
            if field == "":
                assert not math.isfinite(value), f"row {i}: {value!r} where the CSV has none"
            else:
                assert bits(value) == bits(float(field)), f"row {i}: {value!r} against {field}"


def test_defaults_are_the_programs(study):
    done = study("defaults")
    assert done.returncode == 0, done.stderr
    expected = {f"{table}.{key}": v
                for table, keys in tomllib.loads(done.stdout).items() for key, v in keys.items()}

    assert_same(vtol_study.defaults(), expected)
    # Each key line of the file ends in "# unit, meaning" ("# meaning" for a
    # pure number) and " (an integer)" for an integer key.
    comments = [line.split("# ", 1)[1] for line in done.stdout.splitlines()
                if " = " in line and not line.startswith("#")]
    records = [(k.name, k.default, (f"{k.unit}, " if k.unit else "") + k.meaning
                + (" (an integer)" if k.integer else "")) for k in vtol_study.keys()]
    assert records == [(name, value, comment)
                       for (name, value), comment in zip(expected.items(), comments)]
    assert [k.name for k in vtol_study.keys() if k.integer] == ["rotors.count", "run.max_steps"]
    # A dict of the defaults is the built-in aircraft, bit for bit.
    assert_same(vtol_study.run(vtol_study.defaults()).to_dict(), vtol_study.run().to_dict())
