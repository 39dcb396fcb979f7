"""sensitivity() against vtol-study sensitivity: every number bit for bit,
for any thread count; the forms of vary it takes and those it refuses."""

import csv
import io
import math
import struct

import numpy as np
import pytest

import vtol_study

VARY = {
    "airframe.mass": ("normal", 25, 1.5, 21, 29),
    "rotors.diameter": (0.4, 0.6),
    "air.density": ("triangular", 1.05, 1.2, 1.225),
    "rotors.power_factor": ("lognormal", 0.5, 0.02),
    "lift.c1": ("uniform", 5.8, 6.4),
}
TEXTS = ["airframe.mass=normal:25:1.5:21:29", "rotors.diameter=0.4:0.6",
         "air.density=triangular:1.05:1.2:1.225", "rotors.power_factor=lognormal:0.5:0.02",
         "lift.c1=uniform:5.8:6.4"]
NUMBERS = ["S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high", "mean", "variance"]


def bits(x):
    return struct.pack("<d", x)


def cli_frame(study, *extra):
    args = [a for text in TEXTS for a in ("--vary", text)]
    done = study("sensitivity", "--samples", "128", "--bootstrap", "200", "--seed", "9",
                 "--output", "-", *args, *extra)
    assert done.returncode == 0, done.stderr
    return list(csv.DictReader(io.StringIO(done.stdout)))


@pytest.mark.parametrize("threads", [1, 3])
def test_every_number_is_the_clis_bit_for_bit(study, threads):
    rows = cli_frame(study, "--threads", "2")
    frame = vtol_study.sensitivity(VARY, 128, bootstrap=200, seed=9, threads=threads)
    assert list(frame.index.names) == ["column", "key"]
    assert [(r["column"], r["key"]) for r in rows] == list(frame.index)
    assert list(frame.columns) == NUMBERS + ["missing", "note"]
    for r in rows:
        got = frame.loc[(r["column"], r["key"])]
        for name in NUMBERS:
            assert bits(float(r[name])) == bits(got[name]), (r["column"], r["key"], name)
        assert int(r["missing"]) == got["missing"] == 0
        assert r["note"] == got["note"]


@pytest.mark.parametrize("threads", [1, 3])
def test_replicates_are_the_clis_bit_for_bit(study, threads):
    args = [a for text in TEXTS[:2] for a in ("--vary", text)]
    done = study("sensitivity", "--samples", "256", "--seed", "4", "--columns", "peak_power",
                 "--output", "-", *args)
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(io.StringIO(done.stdout)))
    frame = vtol_study.sensitivity(dict(list(VARY.items())[:2]), 256, seed=4,
                                   columns=["peak_power"], threads=threads)
    for r in rows:
        got = frame.loc[(r["column"], r["key"])]
        for name in NUMBERS:
            assert bits(float(r[name])) == bits(got[name]), (r["key"], name)
        assert r["note"] == got["note"]


def test_vary_takes_numpy_ranges_and_numbers_as_the_same_doubles():
    plain = vtol_study.sensitivity({"airframe.mass": (20, 30.5), "lift.c1": ("normal", 6.1, 0.1)},
                                   32, bootstrap=20, threads=2)
    numpy = vtol_study.sensitivity({"airframe.mass": np.array([20, 30.5]),
                                    "lift.c1": ("normal", np.float64(6.1), np.float64(0.1))},
                                   np.int64(32), bootstrap=20, threads=2)
    assert plain.equals(numpy)


def test_the_default_columns_are_the_transitions_and_peak_power():
    frame = vtol_study.sensitivity({"airframe.mass": (20, 30)}, 32, bootstrap=0)
    assert list(frame.index.get_level_values("column")) == [
        "transition_time", "transition_energy", "transition_distance", "peak_power"]
    assert frame["S1_low"].isna().all()  # no resamples, no intervals
    assert frame["S1"].notna().all()


def test_transition_time_depends_on_the_mass_alone():
    frame = vtol_study.sensitivity({"airframe.mass": (20, 30), "rotors.diameter": (0.4, 0.6)},
                                   1024, columns=["transition_time(s)"])
    mass = frame.loc[("transition_time", "airframe.mass")]
    diameter = frame.loc[("transition_time", "rotors.diameter")]
    assert mass["ST"] == pytest.approx(1, abs=0.02) and mass["S1_low"] <= 1 <= mass["ST_high"]
    assert diameter["ST"] == 0 and diameter["S1_low"] <= 0 <= diameter["S1_high"]
    assert mass["note"] == ""
    assert "has no width" in diameter["note"]


def test_a_column_some_designs_lack_is_nan_with_a_warning():
    with pytest.warns(RuntimeWarning, match=r"transition_time: [0-9]+ of 768 designs have no "
                                            r"value \(step_limit [0-9]+\).*raise run.max_steps "
                                            r"\(now 600\) or narrow the ranges"):
        frame = vtol_study.sensitivity({"airframe.mass": (20, 45)}, 256,
                                       columns=["transition_time", "peak_power"])
    lacking = frame.loc["transition_time"]
    assert lacking[NUMBERS].isna().all().all()
    assert (lacking["missing"] > 0).all()
    assert frame.loc["peak_power", "missing"].eq(0).all()
    assert frame.loc["peak_power", "ST"].notna().all()


def test_a_column_without_variance_or_intervals_warns_why():
    with pytest.warns(RuntimeWarning) as caught:
        frame = vtol_study.sensitivity({"airframe.mass": (25, 25.03), "rotors.diameter": (0.3, 0.7)},
                                       32, columns=["time", "alpha_min"], bootstrap=1000)
    said = [str(w.message) for w in caught]
    assert "alpha_min: the same value for every design; so it has no indices" in said
    assert any(m.startswith("time: no intervals: resamples whose outputs are all one value")
               for m in said), said
    assert frame.loc["alpha_min", "variance"].eq(0).all()
    assert frame.loc["alpha_min", "ST"].isna().all()
    assert frame.loc["time", "S1_low"].isna().all()
    assert frame.loc[("time", "airframe.mass"), "note"].startswith("time: no intervals")


def test_no_intervals_asked_for_warns_of_nothing(recwarn):
    frame = vtol_study.sensitivity({"airframe.mass": (20, 30)}, 32, bootstrap=0,
                                   columns=["peak_power"])
    assert frame["S1_low"].isna().all()
    assert not [w for w in recwarn if issubclass(w.category, RuntimeWarning)]


@pytest.mark.parametrize("vary, kwargs, error, message", [
    ({"airframe.mass": ("normal", 5, 1)}, {}, vtol_study.InputError,
     "vary: airframe.mass: can give -3.2"),
    ({"airframe.mass": ("weibull", 5, 1)}, {}, vtol_study.InputError,
     "unknown distribution 'weibull'"),
    ({"airframe.mass": ("normal", 25, 0)}, {}, vtol_study.InputError, "SD must be greater than 0"),
    ({"airframe.mass": ("triangular", 20, 35, 30)}, {}, vtol_study.InputError,
     "MODE must lie in [LOW, HIGH]"),
    ({"airframe.mass": (20, 30, 40)}, {}, vtol_study.InputError, "expected (low, high), found 3"),
    ({"airframe.mass": 25}, {}, vtol_study.InputError, "expected (low, high) or a distribution"),
    ({"airframe.mass": ("normal", "25", 1)}, {}, vtol_study.InputError, "expected a number"),
    ({"rotors.count": (2, 6)}, {}, vtol_study.InputError, "rotors.count takes integers only"),
    ({"airframe.mas": (20, 30)}, {}, vtol_study.InputError, "did you mean 'airframe.mass'"),
    ({}, {}, vtol_study.InputError, "an analysis needs a key"),
    ({"airframe.mass": (20, 30)}, {"samples": 1}, vtol_study.InputError,
     "samples = 1: must be an integer from 2"),
    ({"airframe.mass": (20, 30)}, {"samples": 16.0}, vtol_study.InputError, "samples = 16.0"),
    ({"airframe.mass": (20, 30)}, {"columns": ["energi"]}, vtol_study.InputError,
     "columns: unknown column 'energi'; the result columns are time, speed, "),
    ({"airframe.mass": (20, 30)}, {"columns": ["peak_power", "peak_power(W)"]},
     vtol_study.InputError, "columns: peak_power is named twice"),
    # Each name is one column, commas and all: nothing is joined and split again.
    ({"airframe.mass": (20, 30)}, {"columns": ["peak_power,energy"]}, vtol_study.InputError,
     "columns: unknown column 'peak_power,energy'"),
    ({"airframe.mass": (20, 30)}, {"columns": []}, vtol_study.InputError, "no column given"),
    ({"airframe.mass": (20, 30)}, {"columns": "peak_power"}, TypeError, "columns must be a list"),
    ({"airframe.mass": (20, 30)}, {"bootstrap": -1}, vtol_study.InputError, "bootstrap = -1"),
    ({"airframe.mass": (20, 30)}, {"samples": 2}, vtol_study.InputError,
     "samples = 2: each of the 8 replicates would hold 0 points, and an estimate needs 32 (N at "
     "least 256): with fewer, an index's estimate and its interval mean nothing"),
    ({"airframe.mass": (20, 30)}, {"samples": 16, "bootstrap": 10}, vtol_study.InputError,
     "N must be at least 32"),
    ({"airframe.mass": (20, 30)}, {"replicates": 1}, vtol_study.InputError,
     "replicates = 1: must be an integer from 2 to 1000"),
    ({"airframe.mass": (20, 30)}, {"replicates": 8, "bootstrap": 10}, vtol_study.InputError,
     "replicates and bootstrap: the intervals come from one or the other"),
    ({"airframe.mass": (20, 30)}, {"samples": 4294967295, "bootstrap": 0}, vtol_study.InputError,
     "GB is available"),
    ({"airframe.mass": (20, 30)}, {"seed": True}, vtol_study.InputError, "seed = True"),
    ([("airframe.mass", (20, 30))], {}, TypeError, "vary must be a dict"),
])
def test_refuses_bad_input_before_any_run(vary, kwargs, error, message):
    kwargs = {"samples": 16, **kwargs}
    samples = kwargs.pop("samples")
    with pytest.raises(error) as raised:
        vtol_study.sensitivity(vary, samples, **kwargs)
    assert message in str(raised.value)
    assert isinstance(raised.value, (ValueError, TypeError))
