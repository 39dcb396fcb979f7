"""Runs and batches leak nothing, hold no more than their arrays, let other
threads run meanwhile and stop at Ctrl-C."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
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


def test_other_threads_run_during_an_evaluate():
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())

    counter = threading.Thread(target=count)
    counter.start()
    started = time.monotonic()
    vtol_study.evaluate(list(LONG), [list(LONG.values())] * 4, threads=2)
    ended = time.monotonic()
    stop.set()
    counter.join()

    during = [t for t in ticks if started <= t <= ended]
    gaps = [b - a for a, b in zip([started, *during], [*during, ended])]
    # Holding the interpreter's lock through the batch would leave one gap
    # as long as the batch.
    assert len(during) > 1000 and max(gaps) < (ended - started) / 4, (len(during), max(gaps))


def test_a_row_another_thread_changes_during_the_batch_is_refused_as_it_is_taken():
    # 20,000 built-in designs, a second or more of work on the one worker:
    # the writer runs long before the last of them is taken.
    values = np.full((20_000, 1), 25.0)
    armed = threading.Event()

    def write():
        armed.wait()
        values[1:] = -5.0

    writer = threading.Thread(target=write)
    writer.start()
    interval = sys.getswitchinterval()
    # The writer then waits for the GIL until evaluate releases it, which it
    # does once every row has passed its checks and the batch runs.
    sys.setswitchinterval(1000)
    try:
        armed.set()
        with pytest.raises(vtol_study.InputError,
                           match=r"^values row \d+: airframe.mass = -5: must be greater than 0$"):
            vtol_study.evaluate(["airframe.mass"], values, threads=1)
    finally:
        sys.setswitchinterval(interval)
        writer.join()


# Designs that would run for seconds each: no lift, no speed limit.
NEVER = {"lift.c0": 0, "lift.c1": 0, "run.max_speed": 1e300, "run.max_steps": 10_000_000}
CALLS = {
    "evaluate": "vtol_study.evaluate(list(NEVER), [list(NEVER.values())] * 64)",
    "sweep": "vtol_study.sweep({**{k: [v] for k, v in NEVER.items()}, 'airframe.mass': range(20, 84)})",
    "run": "vtol_study.run(NEVER, series=True)",
    "optimize": "vtol_study.optimize('transition_time', {'airframe.mass': (20, 30)}, aircraft=NEVER)",
    "sensitivity": "vtol_study.sensitivity({'airframe.mass': (20, 30)}, 256, aircraft=NEVER)",
}
CHILD = """
import sys
import vtol_study
NEVER = {never!r}
print("started", flush=True)
try:
    {call}
except KeyboardInterrupt:
    sys.exit(3)
"""


def cpu_seconds(pid):
    """The CPU time a live process has used so far, over all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.parametrize("call", CALLS)
def test_ctrl_c_stops_a_long_call_with_keyboard_interrupt(call):
    # Bounded by the work the child does after the signal, not by the wall
    # clock, so that a loaded machine cannot fail it: a call that missed the
    # interrupt would run on for the whole timeout on every core it has.
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(never=NEVER, call=CALLS[call])],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.3)
        before = cpu_seconds(child.pid)
        child.send_signal(signal.SIGINT)
        # Only a guard against a child that never ends, not a bound.
        deadline = time.monotonic() + 60
        pid = 0
        while pid == 0 and time.monotonic() < deadline:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            time.sleep(0.01)
        assert pid == child.pid, "the child did not end within a minute of the interrupt"
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if child.returncode is None:
            child.kill()
        stderr = child.stderr.read()
        child.stdout.close()
        child.stderr.close()
    after = usage.ru_utime + usage.ru_stime - before
    # 3: the child caught KeyboardInterrupt, and under LeakSanitizer left
    # nothing behind, which would have changed the status.
    assert child.returncode == 3, stderr
    assert after < 1, f"{after:.2f} s of CPU after the interrupt"


# The child exits once the call has done 0.2 s of CPU work in threads other
# than the main one, counted from the moment the daemon thread starts it, so
# that it is well inside its computation, without the GIL and past its first
# polls for Ctrl-C, however slow the build and loaded the machine: after a
# fixed 0.3 s, a sanitized Debug build on one CPU shared with seven busy
# loops had done 0.03 s of it. OpenBLAS gets no threads of its own, whose
# start-up spinning would count as the call's work.
DAEMON = """
import threading
import time
import vtol_study
NEVER = {never!r}
calling = threading.Event()
def call():
    calling.set()
    {call}
threading.Thread(target=call, daemon=True).start()
calling.wait()
others = time.process_time() - time.thread_time()
while time.process_time() - time.thread_time() - others < 0.2:
    time.sleep(0.005)
print("exiting", flush=True)
"""


@pytest.mark.parametrize("call", ["evaluate", "run"])
def test_python_exits_cleanly_under_a_daemon_threads_long_call(call):
    # The interpreter ends a daemon thread that takes the GIL back while it
    # shuts down; that must not abort the process.
    done = subprocess.run([sys.executable, "-c", DAEMON.format(never=NEVER, call=CALLS[call])],
                          capture_output=True, text=True, timeout=60, check=False,
                          env={**os.environ, "OPENBLAS_NUM_THREADS": "1"})
    assert done.returncode == 0, done.stderr
    assert done.stdout == "exiting\n"


@pytest.mark.skipif(bool(os.environ.get("VTOL_SANITIZED")),
                    reason="the sanitizer's allocator keeps freed memory by design")
def test_a_batch_holds_its_input_and_output_arrays_alone():
    n = 400_000
    # The peak resident memory of the child's own address space (ru_maxrss
    # would start from this process's peak).
    script = f"""
import re
import numpy as np
import vtol_study
def peak():
    with open("/proc/self/status") as status:
        return int(re.search(r"VmHWM:\\s*(\\d+) kB", status.read())[1]) * 1024
values = np.ones(({n}, 1))
vtol_study.evaluate(["run.max_steps"], values[:1000])
before = peak()
r = vtol_study.evaluate(["run.max_steps"], values)
print(peak() - before, sum(a.nbytes for a in r.values()))
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True)
    grown, output = map(int, done.stdout.split())
    # The outcome codes, a byte a design, are replaced by its strings; the
    # engine's blocks take some kilobytes a thread.
    assert output <= grown < output + n + 8 * 2**20, (grown, output)
