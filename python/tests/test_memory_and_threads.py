"""Runs leak nothing, and let other threads run meanwhile."""

import os
import threading
import time

import pytest

import vtol_study


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def calls(n):
    for _ in range(n):
        vtol_study.run({"airframe.mass": 30}, series=True)
        vtol_study.run()
        try:
            vtol_study.run({"rotors.count": 2.5})
        except vtol_study.InputError:
            pass


@pytest.mark.skipif(bool(os.environ.get("VTOL_SANITIZED")),
                    reason="the sanitizer's allocator keeps freed memory by design; "
                           "LeakSanitizer checks this build")
def test_ten_thousand_runs_leak_nothing():
    calls(1000)
    before = resident_bytes()
    calls(10_000)
    assert resident_bytes() - before < 5 * 2**20


# Two million tiny steps that end at the step limit: long enough that a
# thread blocked for the whole run would stand out.
LONG = {"run.step": 1e-7, "run.max_steps": 2_000_000}


def test_the_interpreter_runs_other_threads_during_a_run():
    results = {}
    worker = threading.Thread(target=lambda: results.update(long=vtol_study.run(LONG)))
    started = last = time.monotonic()
    longest_wait = 0.0
    worker.start()
    while worker.is_alive():
        now = time.monotonic()
        longest_wait = max(longest_wait, now - last)
        last = now
    # The wait that saw the worker end counts too.
    longest_wait = max(longest_wait, time.monotonic() - last)
    duration = time.monotonic() - started

    assert results["long"].steps == 2_000_000
    # Holding the interpreter's lock through the run would stall this loop
    # for all of it.
    assert longest_wait < duration / 2, (longest_wait, duration)
    assert results["long"].to_dict() == vtol_study.run(LONG).to_dict()
