"""The type stubs against mypy (Debian's python3-mypy): every call a typed
program makes passes --strict, and each mistake that fails at run time is
found."""

import inspect
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import vtol_study

import typed_calls
import typed_mistakes

HERE = Path(__file__).resolve().parent
ERRORS = {"type_error": TypeError, "input_error": vtol_study.InputError,
          "attribute_error": AttributeError}


def mypy_errors(tmp_path):
    """The lines of each file where mypy --strict finds an error."""
    # The package as built, stubs and all, and mypy's cache outside the tree.
    # mypy runs in a process of its own, without a sanitizer's runtime that
    # the tests' interpreter may have preloaded for the module's sake: mypy
    # reads the stubs and loads none of the module.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    environment["MYPYPATH"] = str(Path(vtol_study.__file__).parents[1])
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir",
                           tmp_path / "cache", "--no-error-summary", HERE / "typed_calls.py",
                           HERE / "typed_mistakes.py"],
                          capture_output=True, text=True, env=environment, check=False)
    assert done.stderr == "" and done.returncode in (0, 1), (done.stdout, done.stderr)
    found = {}
    for line in done.stdout.splitlines():
        match = re.match(r"(.+?):(\d+): error: ", line)
        if match:
            found.setdefault(Path(match[1]).name, set()).add(int(match[2]))
    return found, done.stdout


def test_mypy_passes_every_call_and_finds_every_mistake(tmp_path):
    found, report = mypy_errors(tmp_path)
    assert "typed_calls.py" not in found, report
    marked = {n for n, line in enumerate((HERE / "typed_mistakes.py").read_text().splitlines(), 1)
              if line.endswith("# mypy finds")}
    assert found.get("typed_mistakes.py") == marked, report


def test_the_typed_calls_run(tmp_path):
    outcomes = typed_calls.calls(tmp_path)
    assert "transition" in outcomes
    assert outcomes[-1] == "airframe.mass = -5: must be greater than 0"


MISTAKES = [f for name, f in inspect.getmembers(typed_mistakes, inspect.isfunction)
            if f.__module__ == typed_mistakes.__name__]


@pytest.mark.parametrize("mistake", MISTAKES, ids=lambda f: f.__name__)
def test_each_mistake_fails_at_run_time(mistake):
    error = next(e for prefix, e in ERRORS.items() if mistake.__name__.startswith(prefix))
    with pytest.raises(error):
        mistake()
