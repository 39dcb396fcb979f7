"""Runs and batches leak nothing, hold no more than their arrays, let other
threads run meanwhile and stop at Ctrl-C."""

import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import pytest

import vtol_study

from threads_support import beside_a_counting_thread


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
    worker_cpu = {}

    def work():
        started = time.thread_time()
        worker_cpu["result"] = vtol_study.run(LONG)
        worker_cpu["seconds"] = time.thread_time() - started

    worker = threading.Thread(target=work)
    started = time.thread_time()
    worker.start()
    while worker.is_alive():
        pass
    spun = time.thread_time() - started

    assert worker_cpu["result"].steps == 2_000_000
    # Holding the interpreter's lock through the run would keep this loop off
    # the CPU for all of it, while the two threads share the CPU alike when
    # the run lets go of the lock. CPU time, not the wall clock's gaps: on a
    # loaded machine the scheduler alone can stall the loop for as long as a
    # short run takes.
    assert spun > worker_cpu["seconds"] / 4, (spun, worker_cpu["seconds"])
    assert worker_cpu["result"].to_dict() == vtol_study.run(LONG).to_dict()


def test_other_threads_run_during_an_evaluate():
    results, counted, process = beside_a_counting_thread(
        lambda: vtol_study.evaluate(list(LONG), [list(LONG.values())] * 4, threads=2))
    assert list(results["steps"]) == [2_000_000] * 4
    # The counter, the batch's two workers and the waiting caller: holding
    # the interpreter's lock through the batch would leave the counter no
    # CPU time, where sharing it gives the counter about a third of the
    # process's, on any number of cores and under any load.
    assert counted > process / 12, (counted, process)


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
    "evaluate with gradients": "vtol_study.evaluate(['lift.c0'], [[0]] * 64, aircraft=NEVER, "
                               "gradient=True)",
    # One key, as evaluate's case: the call whose stop is tested is the
    # same, and the pass of every key once overran the bound of work after
    # the interrupt in a fresh machine's sanitizer build (a dozen tries since
    # did not).
    "gradient": "vtol_study.gradient(NEVER, keys=['lift.c0'])",
    "sweep": "vtol_study.sweep({**{k: [v] for k, v in NEVER.items()}, 'airframe.mass': range(20, 84)})",
    "run": "vtol_study.run(NEVER, series=True)",
    "optimize": "vtol_study.optimize('transition_time', {'airframe.mass': (20, 30)}, aircraft=NEVER)",
    "sensitivity": "vtol_study.sensitivity({'airframe.mass': (20, 30)}, 256, aircraft=NEVER)",
}
# Python raises KeyboardInterrupt at SIGINT only where SIGINT was not ignored
# when it started, and a shell ignores it in the commands it starts in the
# background, so the child asks for it. "started" inside the try, so that the
# interrupt cannot land between the two and end the child with a traceback.
CHILD = """
import signal
import sys
import vtol_study
NEVER = {never!r}
signal.signal(signal.SIGINT, signal.default_int_handler)
try:
    print("started", flush=True)
    {call}
except KeyboardInterrupt:
    sys.exit(3)
"""


def cpu_seconds(pid):
    """The CPU time a process that has not been waited for has used so far,
    over all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_within_cpu(child, seconds):
    """Waits for the child to end and returns its resource usage, failing once
    it has used `seconds` of CPU time in all: a bound on its work, which a
    loaded machine stretches in wall time but does not raise. Only a child
    that gets no CPU time at all for ten minutes, which load alone does not
    do, is taken for hung."""
    progress = (cpu_seconds(child.pid), time.monotonic())
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            child.returncode = os.waitstatus_to_exitcode(status)
            return usage
        spent = cpu_seconds(child.pid)
        assert spent < seconds, f"the child still runs after {spent:.2f} s of CPU time"
        if spent > progress[0]:
            progress = (spent, time.monotonic())
        assert time.monotonic() - progress[1] < 600, "the child got no CPU time for ten minutes"
        time.sleep(0.01)


# The calls that draw a progress bar, with it forced on: its updates take the
# GIL from the pool's poll, and Ctrl-C must still reach the call.
WITH_BAR = [(call, False) for call in CALLS] + [
    (call, True) for call in CALLS
    if call not in ("run", "gradient") and importlib.util.find_spec("tqdm")]


@pytest.mark.parametrize("call,bar", WITH_BAR,
                         ids=[call + (" with the bar" if bar else "") for call, bar in WITH_BAR])
def test_ctrl_c_stops_a_long_call_with_keyboard_interrupt(call, bar):
    # Every wait is on the child's CPU time, not the wall clock, so that a
    # loaded machine cannot fail it. OpenBLAS gets no threads of its own,
    # whose start-up spinning would count as the call's work.
    # The error stream goes to a file, which a long report cannot fill as it
    # would a pipe that nobody reads while the child runs.
    errors = tempfile.TemporaryFile("w+")
    code = CALLS[call][:-1] + ", progress=True)" if bar else CALLS[call]
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(never=NEVER, call=code)],
                             stdout=subprocess.PIPE, stderr=errors, text=True,
                             env={**os.environ, "OPENBLAS_NUM_THREADS": "1"})
    try:
        assert child.stdout.readline() == "started\n"
        # The bar is drawn as the workers start: the interrupt comes once it
        # is there, within the same bound of work as the call's whole run.
        while bar and b" designs" not in os.pread(errors.fileno(), 4096, 0):
            assert child.poll() is None, "the call ended before its bar was drawn"
            assert cpu_seconds(child.pid) < 5, "no bar after 5 s of CPU time"
            time.sleep(0.01)
        # Well inside the call, past its first polls for Ctrl-C: 0.2 s of its
        # work, where a fixed wait of the wall clock may find it not yet begun.
        started = cpu_seconds(child.pid)
        while cpu_seconds(child.pid) - started < 0.2:
            assert child.poll() is None, "the call ended before the interrupt"
            time.sleep(0.01)
        before = cpu_seconds(child.pid)
        child.send_signal(signal.SIGINT)
        # A call that missed the interrupt would run on every core it has.
        usage = wait_within_cpu(child, before + 5)
    finally:
        if child.returncode is None:
            child.kill()
            child.wait()
        child.stdout.close()
        errors.seek(0)
        stderr = errors.read()
        errors.close()
    after = usage.ru_utime + usage.ru_stime - before
    # 3: the child caught KeyboardInterrupt, and under LeakSanitizer left
    # nothing behind, which would have changed the status.
    assert child.returncode == 3, stderr
    # A call that missed the interrupt runs to the 5 s bound above. Under the
    # sanitizers the child's exit costs more (LeakSanitizer scans the
    # process's memory, and the sanitized code runs slower): the CPU time
    # after the interrupt came to 1.00 and 1.11 s there on a fresh machine.
    bound = 3 if os.environ.get("VTOL_SANITIZED") else 1
    assert after < bound, f"{after:.2f} s of CPU after the interrupt"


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


@pytest.mark.skipif(os.environ.get("VTOL_SANITIZED") == "GNU",
                    reason="GCC 12's sanitizer runtimes report the forced unwind by which the "
                           "interpreter ends the thread (libasan its own sigaltstack call, "
                           "UBSan the catch of abi::__forced_unwind); the clang++ sanitizer "
                           "build runs it")
@pytest.mark.parametrize("call", ["evaluate", "run"])
def test_python_exits_cleanly_under_a_daemon_threads_long_call(call):
    # The interpreter ends a daemon thread that takes the GIL back while it
    # shuts down; that must not abort the process.
    # Bounded by the child's CPU time, not by a wall-clock timeout, which a
    # loaded machine can outlast while the child imports NumPy. A child that
    # went on with its call instead of exiting would run on every core.
    # Both streams go to files, which the child cannot fill as it would pipes
    # that nobody reads while it runs.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as errors:
        child = subprocess.Popen([sys.executable, "-c", DAEMON.format(never=NEVER, call=CALLS[call])],
                                 stdout=out, stderr=errors, text=True,
                                 env={**os.environ, "OPENBLAS_NUM_THREADS": "1"})
        try:
            wait_within_cpu(child, 60)
        finally:
            if child.returncode is None:
                child.kill()
                child.wait()
        out.seek(0)
        errors.seek(0)
        stdout, stderr = out.read(), errors.read()
    assert child.returncode == 0, stderr
    assert stdout == "exiting\n"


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
