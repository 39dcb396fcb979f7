"""The readers of result files, vtol-study stats and the report's: what
pandas writes of the module's own frames is read as the program's CSV, and a
file cut short or a number with a NUL in it is refused, never read as a
shorter number."""

import csv
import json
import os
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("pandas")

import vtol_study  # noqa: E402
from vtol_study import report  # noqa: E402

GRID = {"airframe.mass": [20, 25, 30], "rotors.count": [4, 6],
        "rotors.diameter": [0.4, 0.6]}


@pytest.fixture(scope="module")
def program_csv(tmp_path_factory):
    """vtol-study sweep's CSV of GRID, which the frames are held against."""
    args = []
    for key, values in GRID.items():
        args += ["--vary", f"{key}={','.join(map(str, values))}"]
    path = tmp_path_factory.mktemp("sweep") / "program.csv"
    done = subprocess.run([os.environ["VTOL_STUDY"], "sweep", "--quiet", *args,
                           "--output", str(path)],
                          env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"},
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return path


def stats(path):
    done = subprocess.run([os.environ["VTOL_STUDY"], "stats", str(path), "--json"],
                          env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"},
                          capture_output=True, text=True, check=False)
    return done


def report_of(path, python=False):
    """vtol-study report of the file, or with python, the module it runs."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    if python or os.environ.get("VTOL_SANITIZED"):
        command = [sys.executable, "-m", "vtol_study.report", "--prog", "vtol-study report"]
        env = dict(os.environ)
    else:
        command = [os.environ["VTOL_STUDY"], "report"]
    page = os.path.join(os.path.dirname(path), "page.html")
    return subprocess.run(command + [str(path), "-o", page], capture_output=True, text=True,
                          env=env, check=False)


@pytest.mark.parametrize("how", [
    {"index": False},
    {},
    {"index": False, "quoting": csv.QUOTE_ALL},
    {"quoting": csv.QUOTE_ALL},
    {"quoting": csv.QUOTE_NONNUMERIC},
], ids=["names-without-units", "index", "quoted", "quoted-index", "text-quoted"])
def test_the_modules_frames_read_as_the_programs_csv(program_csv, tmp_path, how):
    frame_csv = tmp_path / "frame.csv"
    vtol_study.sweep(GRID).to_csv(frame_csv, **how)

    ours, theirs = stats(frame_csv), stats(program_csv)
    assert ours.returncode == 0, ours.stderr
    ours, theirs = json.loads(ours.stdout), json.loads(theirs.stdout)
    del ours["source"], theirs["source"]
    assert ours == theirs

    got, want = report.read_input(str(frame_csv)), report.read_input(str(program_csv))
    assert (got.kind, got.title) == (want.kind, want.title) == ("grid", "Grid of 12 designs")
    assert got.data["keys"] == want.data["keys"]
    for name in ("energy", "time"):
        np.testing.assert_array_equal(got.data[name], want.data[name])
    for a, b in zip(got.data["values"], want.data["values"]):
        np.testing.assert_array_equal(a, b)
    assert got.data["counts"] == want.data["counts"]


def test_a_sample_frames_units_come_back(tmp_path):
    """Rows off the product are a sample, whose columns keep their units."""
    frame = vtol_study.sweep(GRID).iloc[[0, 3, 5, 8]]
    frame.to_csv(tmp_path / "sample.csv")
    section = report.read_input(str(tmp_path / "sample.csv"))
    assert section.kind == "sample"
    assert section.data["units"]["transition_energy"] == "J"
    np.testing.assert_array_equal(section.data["columns"]["transition_energy"],
                                  frame["transition_energy"].to_numpy())


def test_a_runs_series_frame_reads_as_the_programs_series(study, tmp_path):
    series = tmp_path / "series.csv"
    assert study("run", "--series", series).returncode == 0
    import pandas as pd
    frame = pd.read_csv(series, float_precision="round_trip")
    frame.columns = [report._name(c) for c in frame.columns]
    frame.to_csv(tmp_path / "frame.csv")
    got, want = report.read_input(str(tmp_path / "frame.csv")), report.read_input(str(series))
    assert got.kind == want.kind == "series"
    assert list(got.data["columns"]) == list(want.data["columns"])
    for name, values in want.data["columns"].items():
        np.testing.assert_array_equal(got.data["columns"][name], values)


def test_a_series_of_an_earlier_version_reads_without_the_propulsors_columns(study, tmp_path):
    series = tmp_path / "series.csv"
    assert study("run", "--series", series).returncode == 0
    lines = series.read_text().splitlines(keepends=True)
    earlier = tmp_path / "earlier.csv"
    earlier.write_text("".join(",".join(line.rstrip("\n").split(",")[:10]) + "\n" for line in lines))
    got, want = report.read_input(str(earlier)), report.read_input(str(series))
    assert got.kind == want.kind == "series"
    assert list(want.data["columns"])[10:] == ["propulsor_power", "propulsor_energy"]
    assert list(got.data["columns"]) == list(want.data["columns"])[:10]
    for name, values in got.data["columns"].items():
        np.testing.assert_array_equal(values, want.data["columns"][name])


def cut(program_csv, tmp_path, how):
    """The program's CSV spoilt one way; the message its readers give, with
    the file's path for {f} and the report's and stats's wording of a NUL."""
    text = program_csv.read_bytes()
    lines = text.split(b"\n")
    bad = tmp_path / "bad.csv"
    if how == "nul":
        fields = lines[1].split(b",")
        at = lines[0].split(b",").index(b"transition_energy(J)")
        fields[at] = b"15\x00971.93"
        lines[1] = b",".join(fields)
        bad.write_bytes(b"\n".join(lines))
        return bad, ("{f}:2: transition_energy(J) = '15\\x00971.93': a NUL byte",
                     "{f}:2: transition_energy(J): '15\\x00971.93' is not a number")
    bad.write_bytes(text[:-how])
    return bad, ("{f}:13: cut short: its last line has no line end",) * 2


@pytest.mark.parametrize("how", [1, 2, 40, "nul"])
def test_a_file_cut_short_or_a_nul_in_a_number_is_refused(program_csv, tmp_path, how):
    bad, (says_report, says_stats) = cut(program_csv, tmp_path, how)
    for python in (False, True):
        done = report_of(bad, python=python)
        assert done.returncode == 2, done.stderr
        assert done.stderr == f"vtol-study report: {says_report.format(f=bad)}\n"
        assert os.listdir(tmp_path) == ["bad.csv"]
    done = stats(bad)
    assert done.returncode == 2
    assert done.stderr == f"vtol-study: {says_stats.format(f=bad)}\n"


def test_optimizes_json_cut_anywhere_is_named_cut_short(study, tmp_path):
    """Every cut of optimize's own JSON that loses more than its final line
    end is "cut short" at its last line, never Python's "Unterminated
    string..."; the whole file, and the file less that line end, are read."""
    done = study("optimize", "--minimize", "transition_energy", "--vary",
                 "schedule.a0=-0.3:0.1", "--constraint", "alpha_max<=15", "--json",
                 "--threads", "2")
    assert done.returncode == 0, done.stderr
    text = done.stdout.encode()
    assert text.endswith(b"}\n")
    path = tmp_path / "best.json"
    for end in range(1, len(text) + 1):
        path.write_bytes(text[:end])
        if end >= len(text) - 1:
            assert report.read_input(str(path)).kind == "optimum"
            continue
        line = text[:end].count(b"\n") + (not text[:end].endswith(b"\n"))
        with pytest.raises(report.ReportError) as refused:
            report.read_input(str(path))
        assert str(refused.value) == \
            f"{path}:{line}: cut short: the JSON ends before it is complete", end


@pytest.mark.parametrize("text, says", [
    ('{"x": ]\n', "{f}:1: not a file vtol-study writes (Expecting value: line 1 column 7"),
    ('{"x": {"airframe.mass": 25}} x\n', "{f}:1: not a file vtol-study writes (Extra data"),
    ('{"x": tx}\n', "{f}:1: not a file vtol-study writes (Expecting value"),
    ('{"x": 1,\n}\n', "{f}:2: not a file vtol-study writes (Expecting property name"),
    ('{"x": "a\nb"}\n', "{f}:1: not a file vtol-study writes (Invalid control character"),
])
def test_a_broken_json_is_not_called_cut_short(tmp_path, text, says):
    path = tmp_path / "best.json"
    path.write_text(text)
    with pytest.raises(report.ReportError) as refused:
        report.read_input(str(path))
    assert str(refused.value).startswith(says.format(f=path)), refused.value


@pytest.mark.parametrize("lines, says", [
    ([b"a,b,c", b"1,2,3", b"4,5,6", b""], None),
    ([b"a,b,c", b"1,2,3", b"4,5", b"7,8,9", b""], "{f}:3: 2 fields, not 3"),
    ([b"a,b,c", b"1,2,3", b"4,5,6,7", b""], "{f}:3: 4 fields, not 3"),
    ([b"a,b,c", b"10,20,30", b"40,50,60"], "{f}:3: cut short: its last line has no line end"),
    ([b'"a","b","c"', b'"1","2,5","3"', b'"4",,', b""], None),
    ([b'"a","b","c"', b'"1","2,5"', b'"4",,', b""], "{f}:2: 2 fields, not 3"),
])
def test_lines_are_counted_across_blocks_of_any_size(tmp_path, lines, says):
    """A line cut by a block boundary keeps the commas of its head: the
    answer of every block size is that of one block holding the file."""
    path = tmp_path / "f.csv"
    path.write_bytes(b"\n".join(lines))
    size = path.stat().st_size
    for block in range(1, size + 2):
        try:
            report._check_lines(str(path), ["a", "b", "c"], (), block=block)
            got = None
        except report.ReportError as e:
            got = str(e)
        assert got == (says.format(f=path) if says else None), f"block of {block}"


FRONT_BOX = ["--vary", "schedule.a0=-0.3:0.1", "--vary", "schedule.a1=-0.01:0.03",
             "--constraint", "alpha_max<=15", "--constraint", "alpha_min>=-15"]


@pytest.mark.parametrize("a, b", [("peak_power", "transition_energy"),
                                  ("transition_energy", "transition_time")])
def test_a_fronts_csv_is_read_with_the_objectives_it_traded(study, tmp_path, a, b):
    path = tmp_path / "front.csv"
    done = study("front", "--minimize", a, "--minimize", b, "--points", "7", *FRONT_BOX,
                 "--output", path)
    assert done.returncode == 0, done.stderr
    section = report.read_input(str(path))
    assert section.kind == "front"
    assert (section.data["a"], section.data["b"]) == (a, b)
    assert section.data["keys"] == ["schedule.a0", "schedule.a1"]
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    assert section.data["points"].tolist() == [int(r["point"]) for r in rows]
    # pandas' reader, which the report's page needs to 6 digits only, may
    # miss the last bit.
    assert section.data["columns"][b].tolist() == pytest.approx(
        [float(r[f"{b}(" + section.data["units"][b] + ")"]) for r in rows], rel=1e-15)


def test_a_front_with_an_unknown_key_is_refused(study, tmp_path):
    path = tmp_path / "front.csv"
    done = study("front", "--minimize", "transition_energy", "--minimize", "transition_time",
                 "--points", "3", *FRONT_BOX, "--output", path)
    assert done.returncode == 0, done.stderr
    path.write_text(path.read_text().replace("schedule.a1", "schedule.b1", 1))
    with pytest.raises(report.ReportError, match=r"front.csv:1: 'schedule.b1' is not a key"):
        report.read_input(str(path))
