"""The type stubs against mypy (Debian's python3-mypy): every call a typed
program makes passes --strict, and each mistake that fails at run time is
found."""

import inspect
import re
from pathlib import Path

import pytest
from mypy import api

import vtol_study

import typed_calls
import typed_mistakes

HERE = Path(__file__).resolve().parent
ERRORS = {"type_error": TypeError, "input_error": vtol_study.InputError,
          "attribute_error": AttributeError}


def mypy_errors(tmp_path, monkeypatch):
    """The lines of each file where mypy --strict finds an error."""
    # The package as built, stubs and all, and mypy's cache outside the tree.
    monkeypatch.setenv("MYPYPATH", str(Path(vtol_study.__file__).parents[1]))
    stdout, stderr, status = api.run(["--strict", "--cache-dir", str(tmp_path / "cache"),
                                      "--no-error-summary", str(HERE / "typed_calls.py"),
                                      str(HERE / "typed_mistakes.py")])
    assert stderr == "" and status in (0, 1), (stdout, stderr)
    found = {}
    for line in stdout.splitlines():
        match = re.match(r"(.+?):(\d+): error: ", line)
        if match:
            found.setdefault(Path(match[1]).name, set()).add(int(match[2]))
    return found, stdout


def test_mypy_passes_every_call_and_finds_every_mistake(tmp_path, monkeypatch):
    found, report = mypy_errors(tmp_path, monkeypatch)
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
