"""The progress bar of the long calls: the same values with it and without,
the bar on standard error when asked for and never when refused, and the
automatic choice: a bar on a terminal or in a notebook for a call that runs
more than a second, none on a stream that is neither."""

import io
import resource
import sys
import threading
import types

import numpy as np
import pandas as pd
import pytest

import vtol_study

pytest.importorskip("tqdm", reason="the bar is tqdm's: install Debian's python3-tqdm")

SCHEDULE = {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)}
CALLS = {
    "evaluate": lambda progress: vtol_study.evaluate(
        ["airframe.mass", "rotors.diameter"],
        np.column_stack([np.linspace(15, 40, 50), np.linspace(0.3, 0.7, 50)]),
        threads=3, progress=progress),
    "sweep": lambda progress: vtol_study.sweep(
        {"airframe.mass": [20, 25, 30], "rotors.count": [4, 6]}, threads=2, progress=progress),
    "optimize": lambda progress: vtol_study.optimize(
        "transition_energy", SCHEDULE, constraints=["alpha_max<=15", "alpha_min>=-15"],
        threads=2, progress=progress),
    "sensitivity": lambda progress: vtol_study.sensitivity(
        {"airframe.mass": ("normal", 25, 1), "rotors.diameter": (0.4, 0.6)}, 256,
        threads=2, progress=progress),
}


def bits(result):
    """What a call returned, as bytes and names that are equal only when
    every value is the same double."""
    if isinstance(result, vtol_study.Optimum):
        found = result.to_dict()
        del found["seconds"]  # the wall clock's
        return repr(found)
    if isinstance(result, pd.DataFrame):
        return [(name, result[name].to_numpy().tobytes() if result[name].dtype != object
                 else list(result[name])) for name in result.columns] + [list(result.index)]
    return [(name, a.tobytes() if a.dtype != object else list(a)) for name, a in result.items()]


@pytest.mark.parametrize("call", CALLS)
def test_the_values_are_the_same_with_the_bar_and_without(call, capsys):
    with_bar = bits(CALLS[call](True))
    assert bits(CALLS[call](False)) == with_bar
    assert bits(CALLS[call](None)) == with_bar


# The last line each call's bar leaves: the designs it ran, of how many.
def last_count(call, result):
    if call == "optimize":
        return f"{result.evaluations} designs"
    count = {"evaluate": 50, "sweep": 6, "sensitivity": 256 * 4}[call]
    return f"{count}/{count}"


@pytest.mark.parametrize("call", CALLS)
def test_progress_true_draws_the_bar_on_standard_error_and_false_never(call, capsys):
    result = CALLS[call](True)
    out, err = capsys.readouterr()
    assert out == ""
    assert last_count(call, result) in err.splitlines()[-1], err
    assert err.endswith("\n")
    CALLS[call](False)
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("call", CALLS)
def test_no_bar_where_standard_error_is_no_terminal(call, capsys):
    CALLS[call](None)
    assert capsys.readouterr() == ("", "")


class Terminal(io.StringIO):
    def isatty(self):
        return True


class ZMQInteractiveShell:
    """Named as Jupyter's kernel names its shell."""


def notebook_ipython():
    module = types.ModuleType("IPython")
    shell = ZMQInteractiveShell()
    module.get_ipython = lambda: shell
    return module


# A design without a transition, which runs all its run.max_steps.
NEVER = {"lift.c0": 0, "lift.c1": 0, "run.max_speed": 1e300}


def run_for(designs):
    """Runs that many such designs of 10,000 steps each on one worker;
    returns the CPU time they took. Short designs keep the last call's
    overshoot of the delay small in any build: a sanitizer's vector lanes
    run a design's steps hundreds of times slower than Release's."""
    aircraft = {**NEVER, "run.max_steps": 10_000}
    before = cpu_seconds()
    vtol_study.evaluate(list(aircraft), [list(aircraft.values())] * designs, threads=1)
    return cpu_seconds() - before


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


@pytest.mark.parametrize("where", ["terminal", "notebook"])
def test_a_call_of_more_than_a_second_shows_the_bar_on_its_own(where, monkeypatch):
    # One worker, so that the CPU time the call takes is a lower bound of its
    # length on the wall clock; the designs double until a call takes 1.2 s
    # of it, past the bar's second of delay however fast the build. Only that
    # call's stream is judged: a shorter one may show the bar or not, by the
    # machine's load.
    if where == "notebook":
        monkeypatch.setitem(sys.modules, "IPython", notebook_ipython())
    designs = 1
    while True:
        stream = Terminal() if where == "terminal" else io.StringIO()
        monkeypatch.setattr(sys, "stderr", stream)
        if run_for(designs) > 1.2:
            break
        designs *= 2
    assert f"{designs}/{designs}" in stream.getvalue(), stream.getvalue()


def test_without_tqdm_the_calls_run_without_a_bar_unless_one_is_asked_for(monkeypatch):
    # None in sys.modules makes the import fail, as it does without tqdm.
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setattr(sys, "stderr", Terminal())
    assert len(CALLS["sweep"](None)) == 6
    assert sys.stderr.getvalue() == ""
    with pytest.raises(ImportError, match="progress=True needs tqdm") as raised:
        CALLS["sweep"](True)
    assert raised.value.name == "tqdm"


@pytest.mark.parametrize("given", ["yes", 1, 0.0])
def test_progress_is_a_bool_or_none(given):
    with pytest.raises(TypeError, match=r"progress must be True, False or None \(automatic\), not "):
        CALLS["sweep"](given)


class BrokenStream(io.StringIO):
    """A standard error whose reader has gone, as a closed pipe's."""
    def isatty(self):
        return True

    def write(self, text):
        raise BrokenPipeError(32, "Broken pipe")


# tqdm's bar, failing as it is made, is left half made, and its __del__
# then raises AttributeError, which Python ignores; that is tqdm's own.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
@pytest.mark.parametrize("call", CALLS)
def test_a_bar_whose_stream_fails_leaves_the_call_its_values(call, monkeypatch):
    expected = bits(CALLS[call](False))
    monkeypatch.setattr(sys, "stderr", BrokenStream())
    assert bits(CALLS[call](True)) == expected


def test_the_bar_starts_no_monitor_thread(capsys):
    # tqdm's monitor can deadlock with the last bar's close, which holds
    # tqdm's lock while it joins the monitor; the bars here need none.
    from tqdm._monitor import TMonitor
    CALLS["sweep"](True)
    assert not [t for t in threading.enumerate() if isinstance(t, TMonitor)]
