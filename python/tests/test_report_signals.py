"""vtol-study report writing the page into a FIFO, and stopped by SIGTERM or
Ctrl-C in the middle of its write. They wait on the running report, so CTest
runs them alone (the label timing)."""

import os
import signal
import stat
import subprocess
import sys

import pytest

pytest.importorskip("plotly")
pytest.importorskip("pandas")

from report_support import (  # noqa: E402,F401 (inputs is a fixture)
    inputs, run_report)


def test_a_fifo_gets_the_page_and_stays_a_fifo(inputs, tmp_path):
    fifo = tmp_path / "page.fifo"
    os.mkfifo(fifo)
    received = tmp_path / "received.html"
    with open(received, "wb") as into:
        reader = subprocess.Popen(["cat", fifo], stdout=into)
        done = run_report(inputs["series"], "-o", fifo)
        kept = stat.S_ISFIFO(os.lstat(fifo).st_mode)
        if not kept:
            reader.kill()  # it waits on a FIFO that the name no longer leads to
        reader.wait()
    assert done.returncode == 0, done.stderr
    assert kept
    page = tmp_path / "page.html"
    assert run_report(inputs["series"], "-o", page).returncode == 0
    assert received.read_bytes() == page.read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["page.fifo", "page.html", "received.html"]


# Writes the page over and over, as the report's last step does, once it has
# said it is ready; for a test to stop it in the middle of a write.
WRITE_FOREVER = """
import sys
from vtol_study import report
page = b"<!DOCTYPE html>" + b"x" * (8 << 20)
print("ready", flush=True)
while True:
    report._write(sys.argv[1], page, [])
"""


def cpu_ticks(pid):
    """The CPU time a process has had, user and system, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def test_sigterm_during_the_write_leaves_the_old_page_and_no_temporary_file(tmp_path):
    """The writer is stopped (SIGSTOP) after each two ticks of its own CPU
    time until a stop finds its temporary file there, then ended by SIGTERM:
    bounded by the writer's work, not by time."""
    folder = tmp_path / "out"
    folder.mkdir()
    page = folder / "page.html"
    page.write_bytes(b"the old page")
    child = subprocess.Popen([sys.executable, "-c", WRITE_FOREVER, str(page)],
                             stdout=subprocess.PIPE)
    try:
        assert child.stdout.readline() == b"ready\n"
        for _ in range(500):
            start = cpu_ticks(child.pid)
            while cpu_ticks(child.pid) < start + 2:
                pass
            os.kill(child.pid, signal.SIGSTOP)
            assert os.WIFSTOPPED(os.waitpid(child.pid, os.WUNTRACED)[1])
            if any(n.startswith(".vtol-study.") for n in os.listdir(folder)):
                os.kill(child.pid, signal.SIGTERM)
                os.kill(child.pid, signal.SIGCONT)
                break
            os.kill(child.pid, signal.SIGCONT)
        else:
            pytest.fail("no stop found the writer in the middle of a write")
        assert child.wait() == -signal.SIGTERM
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert os.listdir(folder) == ["page.html"]
    assert page.read_bytes() in (b"the old page", b"<!DOCTYPE html>" + b"x" * (8 << 20))


def test_ctrl_c_exits_130_with_no_traceback_and_no_page(inputs, tmp_path):
    """Ctrl-C while the report reads its input: the input is a pipe fed more
    than it holds, so that the report is past its start and reading when the
    signal comes, and never given its end."""
    page = tmp_path / "page.html"
    read, write = os.pipe()
    command = ([sys.executable, "-m", "vtol_study.report", "--prog", "vtol-study report"]
               if os.environ.get("VTOL_SANITIZED") else [os.environ["VTOL_STUDY"], "report"])
    env = dict(os.environ) if os.environ.get("VTOL_SANITIZED") else \
        {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    child = subprocess.Popen(command + [f"/dev/fd/{read}", "-o", str(page)], pass_fds=[read],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    os.close(read)
    try:
        header, first = inputs["sample"].read_bytes().split(b"\n")[:2]
        os.write(write, header + b"\n")
        rows = (first + b"\n") * 4096
        fed = 0
        while fed < 4 << 20:
            fed += os.write(write, rows)
        child.send_signal(signal.SIGINT)
        # A signal that comes between Python's look for one and its next read
        # is seen once that read returns: rows are fed until the report is
        # gone and the pipe is broken.
        try:
            while True:
                os.write(write, rows)
        except BrokenPipeError:
            pass
        out, err = child.communicate()
    finally:
        os.close(write)
    assert (child.returncode, out, err) == (130, b"", b"")
    assert os.listdir(tmp_path) == []
