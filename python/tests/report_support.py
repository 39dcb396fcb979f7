"""What the tests of vtol-study report share: one input of each kind, written
by vtol-study itself where it can, the report run as the program or as the
module, and the sections of a page as its script reads them."""

import json
import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("plotly")
pytest.importorskip("pandas")

from vtol_study import report  # noqa: E402

RESULTS = ",".join(report.SWEEP_RESULTS)


def sections_of(page_path):
    """The data of each section, as the page's script reads it."""
    text = page_path.read_text()
    found = re.findall(r'<script type="application/json" id="data-(\d+)">(.*?)</script>', text,
                       flags=re.S)
    return [json.loads(body.replace("<\\/", "</")) for _, body in found]


def make(study, tmp_path, name, *args):
    path = tmp_path / name
    done = study(*args)
    assert done.returncode == 0, done.stderr
    path.write_text(done.stdout)
    return path


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """One input of each kind, written by vtol-study itself where it can."""
    tmp = tmp_path_factory.mktemp("inputs")
    program = os.environ["VTOL_STUDY"]
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def study(*args):
        return subprocess.run([program, *map(str, args)], capture_output=True, text=True,
                              env=env, check=False)

    out = {
        "grid": make(study, tmp, "grid.csv", "sweep", "--quiet", "--vary",
                     "airframe.mass=15:35:5", "--vary", "rotors.diameter=0.3:0.7:4",
                     "--vary", "rotors.count=4,6"),
        "sample": make(study, tmp, "sample.csv", "sweep", "--quiet", "--sample", "sobol:256",
                       "--vary", "airframe.mass=15:40", "--vary", "rotors.diameter=0.3:0.7",
                       "--vary", "forward_thrust.horizontal=10:60"),
    }
    series = tmp / "series.csv"
    assert study("run", "--series", series).returncode == 0
    out["series"] = series
    sens = tmp / "sensitivity.csv"
    sens.write_text("column,key,S1,S1_low,S1_high,ST,ST_low,ST_high,mean,variance\n"
                    "transition_time,airframe.mass,0.9,0.85,0.95,0.92,0.88,0.97,16,4\n"
                    "transition_time,rotors.diameter,0.01,-0.02,0.04,0.02,0.0,0.05,16,4\n"
                    "peak_power,airframe.mass,0.5,0.4,0.6,0.55,0.45,0.65,2000,9e4\n"
                    "peak_power,rotors.diameter,0.4,0.3,0.5,0.45,0.35,0.55,2000,9e4\n")
    out["sensitivity"] = sens
    # As vtol-study optimize --json writes it: its "box" is the landscape's.
    done = study("optimize", "--minimize", "transition_energy", "--vary",
                 "schedule.a0=-0.3:0.1", "--vary", "schedule.a1=-0.01:0.03", "--constraint",
                 "alpha_max<=15", "--constraint", "alpha_min>=-15", "--json", "--threads", "2")
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    out["optimize"] = tmp / "optimize.json"
    out["optimize"].write_text(done.stdout)
    optimum = tmp / "optimum.json"
    optimum.write_text(json.dumps(result))
    out["optimum"] = optimum
    return out


def run_report(*args, python=False, **kwargs):
    """vtol-study report, or with python, the module it runs. Under the
    sanitizers the module is run straight, with their runtime preloaded for
    the compiled core, which the program (carrying its own) must not get."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    if python:
        command = [sys.executable, "-m", "vtol_study.report"]
        env = dict(os.environ)
    elif os.environ.get("VTOL_SANITIZED"):
        command = [sys.executable, "-m", "vtol_study.report", "--prog", "vtol-study report"]
        env = dict(os.environ)
    else:
        command = [os.environ["VTOL_STUDY"], "report"]
    return subprocess.run(command + [str(a) for a in args], capture_output=True, text=True,
                          env={**env, **kwargs.pop("env", {})}, check=False, **kwargs)
