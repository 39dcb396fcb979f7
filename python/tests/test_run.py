"""The module's runs against vtol-study's: the JSON summary value for value,
bit for bit, and every double of the series."""

import dataclasses
import json
import math
import pickle
import pydoc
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
    end = r.end._asdict()
    assert list(end) == ["time", "speed", "distance", "energy", "propulsor_energy"]
    for field, got in [*end.items(), ("total_energy", r.end.total_energy)]:
        assert expected[field] is None if not math.isfinite(got) else bits(got) == bits(expected[field])
    assert (r.transition is None) == (expected["transition"] is None)
    if r.transition is not None:
        assert_same({**r.transition._asdict(), "total_energy": r.transition.total_energy},
                    expected["transition"])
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


@pytest.mark.parametrize("name", ["built_in", "diverged", "diverged_power"])
def test_runs_of_the_same_aircraft_are_equal_also_once_pickled(name):
    for series in (False, True):
        r = vtol_study.run(DESIGNS[name], series=series)
        again = vtol_study.run(DESIGNS[name], series=series)
        assert r == again and not r != again
        assert pickle.loads(pickle.dumps(r)) == r
    # A diverged run holds NaN, which equals itself here.
    assert vtol_study.run(DESIGNS["diverged"]) != vtol_study.run()


def test_runs_of_different_aircraft_or_series_differ():
    r = vtol_study.run(series=True)
    assert r != vtol_study.run()
    assert r != vtol_study.run({"run.max_steps": 319}, series=True)
    shorter = dataclasses.replace(r, series={**r.series, "power": r.series["power"][:-1]})
    assert r != shorter
    assert r != r.to_dict()


def test_the_run_record_shows_its_fields_alone():
    r = vtol_study.run()
    assert list(dataclasses.asdict(r)) == ["outcome", "steps", "end", "transition",
                                           "rotors_idle_time", "peak_power", "alpha_max",
                                           "alpha_min", "acceleration_max", "aircraft", "series"]
    assert "_summary" not in pydoc.render_doc(vtol_study.Run)
    # A Run made by hand is a full one: its summary comes from its fields.
    assert_same(vtol_study.Run(**{f.name: getattr(r, f.name)
                                  for f in dataclasses.fields(r)}).to_dict(), r.to_dict())


def test_the_module_shows_its_api_alone():
    assert dir(vtol_study) == sorted(vtol_study.__all__)
    for name in vtol_study.__all__:
        if callable(getattr(vtol_study, name)):
            assert getattr(vtol_study, name).__module__ == "vtol_study", name


def heading(column):
    return f"{column.name}({column.unit})" if column.unit else column.name


def test_the_columns_are_the_csvs_headers_without_their_units(study, tmp_path):
    done = study("sweep", "--vary", "airframe.mass=25")
    assert done.returncode == 0, done.stderr
    header = done.stdout.splitlines()[0].split(",")
    assert header == ["airframe.mass"] + [heading(c) for c in vtol_study.columns()]
    results = vtol_study.evaluate(["airframe.mass"], [[25.0]])
    assert list(results) == [c.name for c in vtol_study.columns()]
    assert list(vtol_study.sweep({"airframe.mass": [25.0]}).columns) == ["airframe.mass"] + list(results)

    series = tmp_path / "series.csv"
    assert study("run", "--series", series).returncode == 0
    header = series.read_text().splitlines()[0].split(",")
    assert header == [heading(c) for c in vtol_study.series_columns()]
    assert list(vtol_study.run(series=True).series) == [c.name for c in vtol_study.series_columns()]


def test_units_name_every_key_series_column_and_result():
    units = vtol_study.units
    assert units["airframe.mass"] == "kg" and units["rotors.count"] == ""
    assert units["t"] == "s" and units["alpha"] == "deg" and units["transition_energy"] == "J"
    # A series column and a result of the same name (propulsor_energy) are
    # the same quantity, in the same unit.
    assert list(units) == list(dict.fromkeys([k.name for k in vtol_study.keys()]
                                             + [c.name for c in vtol_study.series_columns()]
                                             + [c.name for c in vtol_study.columns()]))
    assert all(units[k.name] == k.unit for k in vtol_study.keys())
    assert all(units[c.name] == c.unit for c in vtol_study.series_columns() + vtol_study.columns())
    with pytest.raises(TypeError):
        units["t"] = "min"
