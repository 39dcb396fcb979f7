"""vtol-study report and python3 -m vtol_study.report: each input becomes its
section, the page holds the input's numbers where they belong, big inputs
are thinned within the page's limit, and bad input is refused with nothing
written."""

import base64
import gzip
import html
import json
import os
import re
import resource
import subprocess

import numpy as np
import pytest

pytest.importorskip("plotly")
pytest.importorskip("pandas")

from plotly.offline import get_plotlyjs  # noqa: E402
from vtol_study import report  # noqa: E402
from report_support import (  # noqa: E402,F401 (inputs is a fixture)
    RESULTS, inputs, run_report, sections_of)


@pytest.mark.parametrize("kind", ["grid", "sample", "series", "sensitivity", "optimum",
                                  "optimize"])
def test_each_input_becomes_its_section(inputs, tmp_path, kind):
    page = tmp_path / "page.html"
    done = run_report(inputs[kind], "-o", page)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "" and done.stderr == ""
    [section] = sections_of(page)
    assert section["kind"] == ("optimum" if kind == "optimize" else kind)
    text = page.read_text()
    # No network: plotly.js is in the page, and no element fetches a file
    # (plotly.js names its CDN for map data, which no section draws).
    packed = re.search(r'<script type="application/gzip;base64" id="plotly-gzip">([^<]*)</script>',
                       text)
    assert gzip.decompress(base64.b64decode(packed[1])).decode() == get_plotlyjs()
    assert not re.search(r'<script[^>]+src=|<link[\s>]|<img[\s>]|<iframe[\s>]', text)


def test_the_module_and_the_front_end_write_the_same_page(inputs, tmp_path):
    a, b = tmp_path / "a.html", tmp_path / "b.html"
    args = [inputs["grid"], inputs["series"]]
    assert run_report(*args, "-o", a).returncode == 0
    assert run_report(*args, "-o", b, python=True).returncode == 0
    assert a.read_bytes() == b.read_bytes()


def test_a_grid_map_holds_each_designs_values_at_its_place(inputs, tmp_path):
    import pandas as pd
    page = tmp_path / "page.html"
    # Rows in any order are the same grid.
    frame = pd.read_csv(inputs["grid"])
    shuffled = tmp_path / "shuffled.csv"
    frame.sample(frac=1, random_state=3).to_csv(shuffled, index=False)
    assert run_report(shuffled, "-o", page).returncode == 0
    [s] = sections_of(page)
    assert s["keys"] == ["airframe.mass", "rotors.diameter", "rotors.count"]
    assert s["shape"] == [5, 4, 2] and s["rows"] == 40
    stride = [8, 2, 1]
    for _, row in frame.iterrows():
        place = [s["values"][i].index(pytest.approx(row[k], rel=1e-5))
                 for i, k in enumerate(s["keys"])]
        flat = sum(p * q for p, q in zip(place, stride))
        for name, column in (("energy", "transition_energy(J)"), ("time", "transition_time(s)")):
            if np.isnan(row[column]):
                assert s[name][flat] is None
            else:
                assert s[name][flat] == pytest.approx(row[column], rel=1e-5)
    assert sum(s["counts"].values()) == 40


def test_rows_off_the_product_are_a_sample(inputs, tmp_path):
    lines = inputs["grid"].read_text().splitlines()
    partial = tmp_path / "partial.csv"
    partial.write_text("\n".join(lines[:-1]) + "\n")
    page = tmp_path / "page.html"
    assert run_report(partial, "-o", page).returncode == 0
    [s] = sections_of(page)
    assert s["kind"] == "sample" and s["kept"] == s["rows"] == 39


def test_a_sample_section_holds_every_design_and_its_outcome(inputs, tmp_path):
    import pandas as pd
    page = tmp_path / "page.html"
    assert run_report(inputs["sample"], "-o", page).returncode == 0
    [s] = sections_of(page)
    frame = pd.read_csv(inputs["sample"])
    assert s["rows"] == s["kept"] == len(frame) == 256
    assert s["outcome"] == frame["outcome"].tolist()
    assert s["counts"] == frame["outcome"].value_counts().to_dict()
    energy = frame["transition_energy(J)"].to_numpy()
    shown = np.array([np.nan if v is None else v for v in s["columns"]["transition_energy"]])
    assert np.allclose(shown, energy, rtol=1e-5, equal_nan=True)
    assert "Thinned" not in page.read_text()


def synthetic_sweep(path, rows, keys=("airframe.mass", "rotors.diameter")):
    """A sweep's CSV of random designs and made-up results: the report reads
    its form, not the physics."""
    rng = np.random.default_rng(7)
    values = rng.uniform(0.3, 40, size=(rows, len(keys)))
    energy = rng.uniform(1e3, 1e5, size=rows)
    energy[rng.uniform(size=rows) < 0.1] = np.nan
    with open(path, "w") as f:
        f.write(",".join(keys) + "," + RESULTS + "\n")
        for i in range(rows):
            e = "" if np.isnan(energy[i]) else repr(energy[i])
            outcome = "transition" if e else "speed_limit"
            f.write(",".join(repr(v) for v in values[i]) +
                    f",{outcome},300,15.0,19.5,190.0,{energy[i] if e else 2e4},"
                    f"{'15.5' if e else ''},{'19.4' if e else ''},{'189.0' if e else ''},{e},"
                    f"15.2,{energy[i] / 10 if e else 2000}\n")
    return energy


def test_a_big_sample_is_thinned_under_the_limit_keeping_the_best(tmp_path):
    big = tmp_path / "big.csv"
    energy = synthetic_sweep(big, 120_000)
    page = tmp_path / "page.html"
    done = run_report(big, "-o", page)
    assert done.returncode == 0, done.stderr
    assert page.stat().st_size < report.PAGE_LIMIT
    [s] = sections_of(page)
    assert s["rows"] == 120_000 and s["kept"] < 120_000
    assert len(s["outcome"]) == s["kept"] == len(s["columns"]["transition_energy"])
    note = re.search(r"Thinned for display: ([\d,]+) of the ([\d,]+) designs", page.read_text())
    assert note and int(note[1].replace(",", "")) == s["kept"] and note[2] == "120,000"
    # The best and the worst by energy are among those kept.
    shown = [v for v in s["columns"]["transition_energy"] if v is not None]
    assert min(shown) == pytest.approx(np.nanmin(energy), rel=1e-5)
    assert max(shown) == pytest.approx(np.nanmax(energy), rel=1e-5)
    assert sum(s["counts"].values()) == 120_000


def test_a_big_grid_is_thinned_evenly_with_its_ends(tmp_path):
    mass = np.linspace(15, 35, 401)
    diameter = np.linspace(0.3, 0.7, 301)
    grid = tmp_path / "grid.csv"
    with open(grid, "w") as f:
        f.write("airframe.mass,rotors.diameter," + RESULTS + "\n")
        for m in mass:
            for d in diameter:
                f.write(f"{m!r},{d!r},transition,300,15,19,190,{m * d!r},{m!r},19,190,"
                        f"{m * d!r},15,2000\n")
    page = tmp_path / "page.html"
    assert run_report(grid, "-o", page).returncode == 0
    assert page.stat().st_size < report.PAGE_LIMIT
    [s] = sections_of(page)
    assert s["rows"] == 401 * 301
    assert 2 * s["shape"][0] * s["shape"][1] <= report.NUMBERS
    assert s["values"][0][0] == 15 and s["values"][0][-1] == 35
    assert s["values"][1][0] == 0.3 and s["values"][1][-1] == 0.7
    assert s["values"][0][1] - s["values"][0][0] == pytest.approx(
        s["values"][0][2] - s["values"][0][1])
    # Each kept cell is the value of its design.
    i, j = 3, 5
    m, d = s["values"][0][i], s["values"][1][j]
    assert s["energy"][i * s["shape"][1] + j] == pytest.approx(m * d, rel=1e-5)
    assert s["time"][i * s["shape"][1] + j] == pytest.approx(m, rel=1e-5)
    assert "of the 401 values of airframe.mass" in page.read_text()


@pytest.mark.parametrize("content, message", [
    ("", "{f} is empty"),
    ("airframe.mass," + RESULTS + "\n", "{f}: a sweep's header but no designs"),
    ("a,b,c\n1,2,3\n", "{f}:1: not a file vtol-study writes: its header is 'a,b,c'"),
    ("airframe.mass,rotors.count\n25,4\n",
     "{f}: designs without results; run them first with vtol-study sweep --designs {f}"),
    ("airframe.mas," + RESULTS + "\n25,transition,1,1,1,1,1,1,1,1,1,1,1\n",
     "{f}:1: 'airframe.mas' is not a key of the aircraft file"),
    ("airframe.mass," + RESULTS + "\n25,transition,1,1,1,1,1,1,1,1,1,1,1\n"
     "26,landed,1,1,1,1,1,1,1,1,1,1,1\n", "{f}:3: outcome = 'landed': not an outcome"),
    ("airframe.mass," + RESULTS + "\n25,transition,1,1,1,1,1,1,1,1,1,1,1\n"
     "x,transition,1,1,1,1,1,1,1,1,1,1,1\n", "{f}:3: airframe.mass = 'x': not a number"),
    ("airframe.mass," + RESULTS + "\n25,transition,1,1,1,1,1,1,1,1,1,1\n",
     "{f}:2: 12 fields, not 13"),
    ("airframe.mass," + RESULTS + "\n25,transition,1,1,1,1,1,1,1,1,1,1,1\n",
     "{f}: a single design; a sample or a grid has more"),
    (",".join(report.SERIES) + "\n", "{f}: a series' header but no states"),
    ("column,key,S1,S1_low,S1_high,ST,ST_low,ST_high\nt,wing,1,1,1,1,1,1\n",
     "{f}:2: 'wing' is not a key of the aircraft file"),
    ('{"objective": {"column": "transition_time"}}', "{f}: not the JSON of vtol-study optimize: "
     "no \"x\" object of the optimum's key values"),
    ('{"x": {"airframe.mass": 25}}', "{f}: not the JSON of vtol-study optimize: no "
     "\"objective\" object naming its \"column\""),
    ('{"x": {"airframe.mas": 25}, "objective": {"column": "peak_power"}}',
     "{f}: x: 'airframe.mas' is not a key of the aircraft file"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power", "sense": "least"}}',
     "{f}: objective: sense = 'least': not minimize or maximize"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power"}, '
     '"bounds": {"airframe.mass": [30, 20]}}',
     "{f}: bounds: airframe.mass: expected [FROM, TO] of a key in x, FROM < TO"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power"}, '
     '"box": {"airframe.mass": [25, 25]}}',
     "{f}: box: airframe.mass: expected [FROM, TO] of a key in x"),
    # A bool is no number, whichever end it is or whether it sorts first.
    *[('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power"}, '
       f'"{field}": {{"airframe.mass": {ends}}}}}',
       f"{{f}}: {field}: airframe.mass: expected [FROM, TO] of a key in x{tail}")
      for field, tail in (("box", ""), ("bounds", ", FROM < TO"))
      for ends in ("[false, 1]", "[true, 0]", "[0, true]", "[20, false]")],
    ('{"x": {"airframe.mass": 25', "{f}:1: cut short: the JSON ends before it is complete"),
    # Python's json reads these, which are no JSON numbers; each ended in a
    # traceback where the page's data was written.
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power", "value": NaN}}',
     "{f}: objective: value = nan: not a finite number"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power", "value": Infinity}}',
     "{f}: objective: value = inf: not a finite number"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power"}, "constraints": '
     '[{"constraint": "alpha_max<=15", "column": "alpha_max", "limit": 15}, '
     '{"constraint": "alpha_min>=-15", "column": "alpha_min", "limit": NaN}]}',
     "{f}: constraints[1]: limit = nan: not a finite number"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power"}, '
     '"bounds": {"airframe.mass": [20, 1e999]}}',
     "{f}: bounds: airframe.mass[1] = inf: not a finite number"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power"}, '
     '"run": {"aircraft": {"airframe": {"mass": -Infinity}}}}',
     "{f}: run.aircraft.airframe: mass = -inf: not a finite number"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "outcome"}}',
     "{f}: objective: column = 'outcome': not a number to minimize or maximize"),
    ('{"x": {"airframe.mass": 25}, "objective": {"column": "peak_power"}, '
     '"constraints": [{"constraint": "outcome<=1", "column": "outcome", "limit": 1}]}',
     "{f}: constraints[0]: column = 'outcome': not a number a constraint can bound"),
])
def test_bad_input_exits_2_naming_the_file_and_writes_nothing(tmp_path, content, message):
    bad = tmp_path / "input.csv"
    bad.write_text(content)
    page = tmp_path / "page.html"
    done = run_report(bad, "-o", page)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("vtol-study report: " + message.format(f=bad)), done.stderr
    assert done.stderr.count("\n") == 1
    assert os.listdir(tmp_path) == ["input.csv"]


@pytest.mark.parametrize("output, message", [
    ("missing/page.html", "cannot write {t}/missing/page.html: no such directory"),
    (".", "cannot write {t}/.: is a directory"),
])
def test_an_unwritable_output_exits_2_before_reading(inputs, tmp_path, output, message):
    done = run_report(inputs["series"], "-o", f"{tmp_path}/{output}")
    assert done.returncode == 2
    assert done.stderr == f"vtol-study report: {message.format(t=tmp_path)}\n"


def test_missing_arguments_exit_2_with_usage(tmp_path):
    for args in ([], ["x.csv"]):
        done = run_report(*args)
        assert done.returncode == 2
        assert done.stderr.startswith("usage: vtol-study report"), done.stderr


@pytest.mark.parametrize("args, message", [
    (["-o", "a.html", "-o", "b.html"], "--output is given twice (a.html and b.html)"),
    (["--output", "a.html", "-o", "b.html"], "--output is given twice (a.html and b.html)"),
    (["-o", "a.html", "--title", "A", "--title", "B\tC", "--title", "C"],
     "--title is given 3 times (A, B\\x09C and C)"),
])
@pytest.mark.parametrize("python", [False, True])
def test_an_option_given_twice_exits_2_and_writes_nothing(inputs, tmp_path, args, message,
                                                          python):
    """As every other command of vtol-study refuses it, where argparse would
    take the last value without a word."""
    done = run_report(inputs["series"], *args, python=python, cwd=tmp_path)
    prog = "python3 -m vtol_study.report" if python else "vtol-study report"
    assert (done.returncode, done.stderr) == (2, f"{prog}: {message}: give it once\n")
    assert os.listdir(tmp_path) == []


def test_a_failed_write_leaves_the_old_page_and_no_partial_one(inputs, tmp_path):
    page = tmp_path / "page.html"
    page.write_text("the old page")

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

    done = run_report(inputs["series"], "-o", page, preexec_fn=small_files)
    assert done.returncode == 1
    assert done.stderr.startswith(f"vtol-study report: cannot write {page}: "), done.stderr
    assert page.read_text() == "the old page"
    assert os.listdir(tmp_path) == ["page.html"]


def test_the_optimum_is_drawn_over_a_sample_of_its_keys(inputs, tmp_path):
    optimum = tmp_path / "optimum.json"
    optimum.write_text(json.dumps({"x": {"airframe.mass": 20.5, "rotors.diameter": 0.61},
                                   "objective": {"column": "transition_energy(J)",
                                                 "value": 9000.0}}))
    page = tmp_path / "page.html"
    assert run_report(inputs["sample"], optimum, "-o", page).returncode == 0
    sample, best = sections_of(page)
    assert best["column"] == "transition_energy" and best["value"] == 9000.0
    land = best["landscape"]
    assert land["source"] == str(inputs["sample"])
    assert land["x"][0] == sample["columns"]["airframe.mass"]
    assert land["z"] == sample["columns"]["transition_energy"]


def test_an_optimum_alone_gets_a_landscape_run_over_its_bounds(inputs, tmp_path):
    import vtol_study
    page = tmp_path / "page.html"
    assert run_report(inputs["optimum"], "-o", page).returncode == 0
    [s] = sections_of(page)
    land = s["landscape"]
    assert land["axes"][0][0] == -0.3 and land["axes"][0][-1] == 0.1
    assert len(land["axes"][0]) == len(land["axes"][1]) == 41
    # Each cell is the run of its design, blank where it has no transition or
    # breaks one of the optimum's constraints.
    a0, a1 = np.meshgrid(np.linspace(-0.3, 0.1, 41), np.linspace(-0.01, 0.03, 41), indexing="ij")
    r = vtol_study.evaluate(["schedule.a0", "schedule.a1"],
                            np.column_stack([a0.ravel(), a1.ravel()]))
    feasible = (np.isfinite(r["transition_energy"]) & (r["alpha_max"] <= 15)
                & (r["alpha_min"] >= -15)).reshape(41, 41)
    assert 0 < feasible.sum() < 41 * 41
    energy = r["transition_energy"].reshape(41, 41)
    for i in range(41):
        for j in range(41):
            cell = land["z"][i][j]
            if feasible[i, j]:
                assert cell == pytest.approx(energy[i, j], rel=1e-5)
            else:
                assert cell is None
    assert "Designs that break a constraint (alpha_max&lt;=15, alpha_min&gt;=-15), or have no " \
        "value for its column, are drawn in the landscape as grey crosses." in page.read_text()
    # Those that break one are marked so, apart from those with no transition.
    meets = (r["alpha_max"] <= 15) & (r["alpha_min"] >= -15)
    assert land["broken"] == (~meets).reshape(41, 41).astype(int).tolist()
    assert "run by vtol_study.sweep for this page" in page.read_text()


def test_sensitivity_bars_hold_each_index_and_interval(inputs, tmp_path):
    page = tmp_path / "page.html"
    assert run_report(inputs["sensitivity"], "-o", page).returncode == 0
    [s] = sections_of(page)
    assert list(s["tables"]) == ["transition_time", "peak_power"]
    t = s["tables"]["transition_time"]
    assert t["key"] == ["airframe.mass", "rotors.diameter"]
    assert t["S1"] == [0.9, 0.01] and t["ST_high"] == [0.97, 0.05]


def test_write_sweep_csv_gives_the_sweeps_columns_and_values(study, tmp_path, monkeypatch):
    import doctest

    import pandas as pd
    import vtol_study
    keys = ["airframe.mass", "rotors.count", "schedule.a0"]
    # 1e-4 is "1e-04" in the program's shortest form and "0.0001" in Python's.
    designs = np.array([[20, 4, -0.074], [60, 2, 0.3], [25.5, 6, -0.2], [1e-3, 4, 1e-5],
                        [25, 4, 1e-4]])
    ours = tmp_path / "ours.csv"
    report.write_sweep_csv(ours, keys, designs, vtol_study.evaluate(keys, designs))
    listed = tmp_path / "designs.csv"
    listed.write_text(",".join(keys) + "\n" +
                      "".join(",".join(repr(float(v)) for v in row) + "\n" for row in designs))
    done = study("sweep", "--designs", listed, "--quiet")
    assert done.returncode == 0, done.stderr
    # The program's own rows, byte for byte: every outcome and empty field.
    assert ours.read_text() == done.stdout
    assert pd.read_csv(ours)["outcome"].nunique() > 1
    # And the report's doctests hold.
    monkeypatch.chdir(tmp_path)
    result = doctest.testmod(report, extraglobs={"vtol_study": vtol_study},
                             optionflags=doctest.ELLIPSIS)
    assert result.failed == 0 and result.attempted >= 2


@pytest.mark.parametrize("keys, designs, message", [
    (["airframe.mas"], [[20.0]], "unknown key 'airframe.mas'; did you mean 'airframe.mass'?"),
    (["airframe.mass"], [[float("nan")]],
     "values row 0: airframe.mass = nan: is not a finite number"),
    (["airframe.mass"], [[20.0, 1.0]], "values: expected shape (n, 1), found (1, 2)"),
])
def test_write_sweep_csv_refuses_what_evaluate_refuses(tmp_path, keys, designs, message):
    import vtol_study
    results = vtol_study.evaluate(["airframe.mass"], [[20.0]])
    out = tmp_path / "out.csv"
    with pytest.raises(ValueError) as caught:
        report.write_sweep_csv(out, keys, designs, results)
    assert str(caught.value) == message
    assert not out.exists()


@pytest.mark.skipif(bool(os.environ.get("VTOL_SANITIZED")),
                    reason="the sanitized core needs its runtime, which the program must not get")
def test_the_builds_program_runs_the_builds_package_without_pythonpath(inputs, tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    page = tmp_path / "page.html"
    done = subprocess.run([os.environ["VTOL_STUDY"], "report", inputs["series"], "-o", page],
                          capture_output=True, text=True, env=env, check=False)
    assert done.returncode == 0, done.stderr
    assert sections_of(page)[0]["kind"] == "series"


def test_an_interpreter_that_cannot_start_exits_1_naming_it(inputs, tmp_path):
    done = subprocess.run([os.environ["VTOL_STUDY"], "report", inputs["series"], "-o",
                           tmp_path / "page.html"], capture_output=True, text=True,
                          env={"VTOL_PYTHON": str(tmp_path / "no-python")}, check=False)
    assert done.returncode == 1
    assert done.stderr == (f"vtol-study: report: cannot run {tmp_path}/no-python: No such file "
                           "or directory (VTOL_PYTHON names the Python 3 to use)\n")
    assert not (tmp_path / "page.html").exists()


def test_without_plotly_it_exits_1_naming_the_package(inputs, tmp_path):
    shadow = tmp_path / "shadow" / "plotly"
    shadow.mkdir(parents=True)
    (shadow / "__init__.py").write_text(
        "raise ModuleNotFoundError(\"No module named 'plotly'\", name='plotly')\n")
    path = os.pathsep.join([str(tmp_path / "shadow"), os.environ.get("PYTHONPATH", "")])
    done = run_report(inputs["series"], "-o", tmp_path / "page.html", python=True,
                      env={"PYTHONPATH": path})
    assert done.returncode == 1
    assert done.stderr == ("python3 -m vtol_study.report: plotly is missing: install Debian's "
                           "python3-plotly\n")
    assert not (tmp_path / "page.html").exists()


def test_an_earlier_csv_without_notes_gets_the_reason_from_its_numbers(tmp_path):
    """A column of zero variance was said to have "0 designs" without a value."""
    table = tmp_path / "old.csv"
    table.write_text("column,key,S1,S1_low,S1_high,ST,ST_low,ST_high,mean,variance,missing\n"
                     "alpha_min,airframe.mass,,,,,,,-4.2,0,0\n"
                     "transition_time,airframe.mass,,,,,,,,,12\n")
    page = tmp_path / "page.html"
    assert run_report(table, "-o", page).returncode == 0
    text = page.read_text()
    assert "alpha_min: no indices (the same value for every design)." in text
    assert "transition_time: no indices (12 designs had no value)." in text
    assert "0 designs had no value" not in text


def test_sensitivity_as_the_program_writes_it(study, tmp_path):
    """Columns whose indices it left empty are named, not drawn, with the
    reason the CSV gives; without a bootstrap the bars have no intervals; a
    key whose interval has no width is named."""
    cases = [
        (["--vary", "airframe.mass=20:30", "--vary", "rotors.diameter=0.4:0.6",
          "--vary", "forward_thrust.horizontal=20:40", "--bootstrap", "50"],
         ["peak_power"], True,
         ["transition_time: no indices: ", "have no value (step_limit ",
          "transition_energy: no indices: "]),
        (["--vary", "airframe.mass=20:30", "--vary", "rotors.diameter=0.4:0.6",
          "--bootstrap", "0"],
         ["transition_time", "transition_energy", "transition_distance", "peak_power"], False,
         ["transition_time: no intervals"]),
        (["--vary", "airframe.mass=20:30", "--vary", "rotors.diameter=0.4:0.6",
          "--columns", "alpha_min,transition_time"],
         ["transition_time"], True,
         ["alpha_min: no indices: the same value for every design",
          "transition_time, rotors.diameter: the interval of S1 and ST has no width"]),
    ]
    for args, drawn, intervals, said in cases:
        table = tmp_path / "sensitivity.csv"
        done = study("sensitivity", *args, "--samples", "256", "--threads", "2", "--quiet",
                     "--output", table)
        assert done.returncode == 0, done.stderr
        page = tmp_path / "page.html"
        assert run_report(table, "-o", page).returncode == 0
        [s] = sections_of(page)
        assert list(s["tables"]) == drawn
        assert all(t["intervals"] == intervals for t in s["tables"].values())
        text = page.read_text()
        assert all(line in text for line in said), said


@pytest.mark.parametrize("given, field, drawn", [
    # optimize writes the box as --vary gave it, either end first.
    ({"box": {"schedule.a0": [0.1, -0.3]}}, "box", [-0.3, 0.1]),
    ({"box": {"schedule.a0": [-0.3, 0.1]}}, "box", [-0.3, 0.1]),
    # bounds added by hand draw another box, whatever optimize searched.
    ({"box": {"schedule.a0": [-0.3, 0.1]}, "bounds": {"schedule.a0": [-0.2, 0]}}, "bounds",
     [-0.2, 0.0]),
])
def test_an_optimums_landscape_is_drawn_over_its_box(tmp_path, given, field, drawn):
    path = tmp_path / "optimum.json"
    path.write_text(json.dumps({"x": {"schedule.a0": -0.25},
                                "objective": {"column": "transition_time"}, **given}))
    assert report.read_input(str(path)).data["bounds"] == {"schedule.a0": drawn}, field


@pytest.mark.parametrize("box, ends, where", [
    # optimize's "box".
    ({"schedule.a0": [-0.3, 0.1], "schedule.a1": [-0.01, 0.03]},
     [[-0.3, 0.1], [-0.01, 0.03]], "the box the search was given"),
    # Either end first, as --vary gave it.
    ({"schedule.a0": [0.1, -0.3], "schedule.a1": [0.03, -0.01]},
     [[-0.3, 0.1], [-0.01, 0.03]], "the box the search was given"),
    # A box that leaves out a key: ±20 % of the optimum's value for that one.
    ({"schedule.a0": [-0.3, 0.1]}, [[-0.3, 0.1], None],
     "the box the search was given where it holds the key, else ±20 % of the optimum's values"),
])
def test_the_landscape_is_drawn_over_optimizes_box(inputs, tmp_path, box, ends, where):
    result = json.loads(inputs["optimize"].read_text())
    assert "bounds" not in result
    result["box"] = box
    given = tmp_path / "optimum.json"
    given.write_text(json.dumps(result))
    page = tmp_path / "page.html"
    done = run_report(given, "-o", page)
    assert done.returncode == 0, done.stderr
    [s] = sections_of(page)
    axes = s["landscape"]["axes"]
    x = result["x"]
    ends = [e or sorted([0.8 * x[k], 1.2 * x[k]]) for e, k in zip(ends, ("schedule.a0", "schedule.a1"))]
    assert [[a[0], a[-1]] for a in axes] == [pytest.approx(e, rel=1e-5) for e in ends]
    assert html.escape(f"The landscape is a grid of 1,681 designs over {where},") in \
        page.read_text()


def test_hand_given_bounds_come_before_optimizes_box(inputs, tmp_path):
    result = json.loads(inputs["optimum"].read_text())
    result["box"] = {"schedule.a0": [-1, 1], "schedule.a1": [-1, 1]}
    result["bounds"] = {"schedule.a0": [-0.3, 0.1], "schedule.a1": [-0.01, 0.03]}
    given = tmp_path / "optimum.json"
    given.write_text(json.dumps(result))
    page = tmp_path / "page.html"
    assert run_report(given, "-o", page).returncode == 0
    [s] = sections_of(page)
    assert [[a[0], a[-1]] for a in s["landscape"]["axes"]] == [[-0.3, 0.1], [-0.01, 0.03]]
    assert "over the bounds of the result," in page.read_text()


def test_a_sample_of_exactly_its_share_is_drawn_whole(tmp_path):
    # One section's share: every number of the page's, over its keys and
    # result columns (all but the outcome).
    limit = report.NUMBERS // (2 + len(report.SWEEP_RESULTS) - 1)
    for rows, thinned in ((limit, False), (limit + 1, True)):
        sample = tmp_path / f"sample-{rows}.csv"
        synthetic_sweep(sample, rows)
        page = tmp_path / "page.html"
        assert run_report(sample, "-o", page).returncode == 0
        [s] = sections_of(page)
        assert (s["kept"] < rows) == thinned, rows
        assert ("Thinned for display" in page.read_text()) == thinned, rows


@pytest.mark.parametrize("constraint, values, broken", [
    # A design with no value for the column breaks the constraint either way.
    ("transition_distance<=200", ["150", "200", "250", ""], [0, 0, 1, 1]),
    ("transition_distance>=200", ["150", "200", "250", ""], [1, 0, 0, 1]),
])
def test_designs_that_break_a_constraint_are_marked_in_the_landscape_and_table(
        tmp_path, constraint, values, broken):
    sample = tmp_path / "sample.csv"
    lines = ["airframe.mass,rotors.diameter," + RESULTS]
    for i, v in enumerate(values):
        outcome, energy = ("transition", f"{9000 + i}") if v else ("speed_limit", "")
        lines.append(f"{20 + i},{0.4 + i / 10},{outcome},300,15,19,190,2e4,{15 if v else ''},"
                     f"{19 if v else ''},{v},{energy},15,2000")
    sample.write_text("\n".join(lines) + "\n")
    optimum = tmp_path / "optimum.json"
    optimum.write_text(json.dumps({
        "x": {"airframe.mass": 21, "rotors.diameter": 0.5},
        "objective": {"column": "transition_energy", "value": 9001.0},
        "constraints": [{"constraint": constraint, "column": "transition_distance",
                         "limit": 200.0}]}))
    page = tmp_path / "page.html"
    done = run_report(sample, optimum, "-o", page)
    assert done.returncode == 0, done.stderr
    table, best = sections_of(page)
    assert best["landscape"]["broken"] == broken
    assert best["landscape"]["z"] == [None if b or not v else 9000 + i
                                      for i, (v, b) in enumerate(zip(values, broken))]
    assert table["constraints"] == [{"constraint": constraint, "breaks": broken}]


def test_over_one_key_the_designs_that_break_a_constraint_are_left_out(tmp_path):
    import vtol_study
    optimum = tmp_path / "optimum.json"
    optimum.write_text(json.dumps({
        "x": {"airframe.mass": 25}, "objective": {"column": "transition_energy"},
        "bounds": {"airframe.mass": [10, 60]},
        "constraints": [{"constraint": "transition_time<=20", "column": "transition_time",
                         "limit": 20.0}]}))
    page = tmp_path / "page.html"
    assert run_report(optimum, "-o", page).returncode == 0
    [s] = sections_of(page)
    mass = np.linspace(10, 60, 201)
    time = vtol_study.evaluate(["airframe.mass"], mass[:, None])["transition_time"]
    broken = ~(time <= 20)
    assert 0 < broken.sum() < 201
    assert s["landscape"]["broken"] == broken.astype(int).tolist()
    assert all(z is None for z, b in zip(s["landscape"]["z"], broken) if b)
    assert "Designs that break a constraint (transition_time&lt;=20), or have no value for its " \
        "column, are left out of the landscape." in page.read_text()


def test_a_robust_optimum_carries_each_constrained_columns_distribution(study, tmp_path):
    done = study("optimize", "--minimize", "mean(transition_energy)", "--vary",
                 "schedule.a0=-0.3:0.1", "--uncertain", "airframe.mass=normal:25:1.5",
                 "--conditions", "8", "--constraint", "prob(transition_time>13.5)<=0.25",
                 "--constraint", "alpha_min>=-15", "--json")
    assert done.returncode == 0, done.stderr
    optimum = tmp_path / "robust.json"
    optimum.write_text(done.stdout)
    given = json.loads(optimum.read_text())["uncertain"]["distributions"]
    assert list(given) == ["transition_time", "alpha_min"]
    assert all(len(v) == 8 for v in given.values())
    page = tmp_path / "page.html"
    assert run_report(optimum, "-o", page).returncode == 0
    [s] = sections_of(page)
    assert s["distributions"] == given
    # A list that is not one of numbers is refused, naming it.
    bad = json.loads(optimum.read_text())
    bad["uncertain"]["distributions"]["alpha_min"] = ["low"]
    optimum.write_text(json.dumps(bad))
    done = run_report(optimum, "-o", page)
    assert done.returncode == 2
    assert done.stderr == (f"vtol-study report: {optimum}: uncertain: distributions: alpha_min: "
                           "expected a list of numbers or null\n")
