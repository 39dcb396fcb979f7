"""vtol-study report and write_report writing the page: an output that is an
input is refused, a page replaced keeps its mode and links, devices and
standard output are written through, and a pipe is read once."""

import os
import stat
import subprocess

import pytest

pytest.importorskip("plotly")
pytest.importorskip("pandas")

from vtol_study import report  # noqa: E402
from report_support import (  # noqa: E402,F401 (inputs is a fixture)
    RESULTS, inputs, run_report, sections_of)


def report_of(inputs, output, how):
    """The report of inputs written to output by the program (its exit status
    and error stream) or by write_report (0 and "", or 2 and the message of
    the ReportError it raised)."""
    if how == "program":
        done = run_report(*inputs, "-o", output)
        return done.returncode, done.stderr
    try:
        report.write_report([str(p) for p in inputs], str(output))
    except report.ReportError as e:
        return 2, f"vtol-study report: {e}\n"
    return 0, ""


@pytest.mark.parametrize("how", ["program", "write_report"])
@pytest.mark.parametrize("case", ["itself", "a link to it", "it through a link",
                                  "a hard link to it", "the second input"])
def test_an_output_that_is_an_input_is_refused_and_the_input_kept(inputs, tmp_path, how, case):
    """By device and inode through any links, as sweep refuses its aircraft
    file; before any input is read."""
    sample = tmp_path / "sample.csv"
    sample.write_bytes(inputs["sample"].read_bytes())
    given, output = [sample], sample
    if case == "a link to it":
        output = tmp_path / "page.html"
        output.symlink_to("sample.csv")
    elif case == "it through a link":
        given = [tmp_path / "link.csv"]
        given[0].symlink_to(sample)
    elif case == "a hard link to it":
        output = tmp_path / "page.html"
        os.link(sample, output)
    elif case == "the second input":
        given = [inputs["series"], sample]
    before = sorted(os.listdir(tmp_path))
    status, message = report_of(given, output, how)
    assert status == 2
    assert message == (f"vtol-study report: cannot write {output}: it is {given[-1]}, "
                       "read as input\n")
    assert sample.read_bytes() == inputs["sample"].read_bytes()
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o755])
def test_a_replaced_page_keeps_its_mode_and_a_link_to_it_stays_a_link(inputs, tmp_path, mode):
    page = tmp_path / "page.html"
    page.write_text("the old page")
    page.chmod(mode)
    link = tmp_path / "link.html"
    link.symlink_to("page.html")
    status, message = report_of([inputs["series"]], link, "program")
    assert (status, message) == (0, "")
    assert link.is_symlink() and os.readlink(link) == "page.html"
    assert os.stat(page).st_mode & 0o7777 == mode
    assert sections_of(page)[0]["kind"] == "series"
    assert sorted(os.listdir(tmp_path)) == ["link.html", "page.html"]


def test_a_new_page_takes_the_umask(inputs, tmp_path):
    page = tmp_path / "page.html"

    def umask_027():
        os.umask(0o027)

    done = run_report(inputs["series"], "-o", page, preexec_fn=umask_027)
    assert done.returncode == 0, done.stderr
    assert os.stat(page).st_mode & 0o7777 == 0o640


def test_a_link_to_standard_output_writes_through_it(inputs, tmp_path):
    link = tmp_path / "out.html"
    link.symlink_to("/proc/self/fd/1")
    done = run_report(inputs["series"], "-o", link)
    assert done.returncode == 0, done.stderr
    page = tmp_path / "page.html"
    assert run_report(inputs["series"], "-o", page).returncode == 0
    assert done.stdout == page.read_text()
    assert link.is_symlink() and os.readlink(link) == "/proc/self/fd/1"
    assert sorted(os.listdir(tmp_path)) == ["out.html", "page.html"]


@pytest.mark.parametrize("name, number, status, message", [
    ("null", 3, 0, ""),
    ("full", 7, 1, "cannot write {d}: No space left on device"),
])
def test_a_device_is_written_through_and_kept(inputs, tmp_path, name, number, status, message):
    """Through a node of its own, never the system's /dev/null or /dev/full,
    which a writer that replaces its target would replace as root."""
    device = tmp_path / name
    try:
        os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, number))
        os.close(os.open(device, os.O_WRONLY))
    except PermissionError:
        pytest.skip("this user may not make or open a device node")
    before = os.stat(device)
    done = run_report(inputs["series"], "-o", device)
    expected = f"vtol-study report: {message.format(d=device)}\n" if message else ""
    assert (done.returncode, done.stderr) == (status, expected)
    after = os.lstat(device)
    assert stat.S_ISCHR(after.st_mode)
    assert (after.st_ino, after.st_rdev) == (before.st_ino, before.st_rdev)
    assert os.listdir(tmp_path) == [name]


def test_a_pipe_is_read_once_as_its_file_would_be(inputs, tmp_path):
    """vtol-study report <(cat sample.csv): the stream is read once, and
    gives the sections of the file, under the stream's name."""
    for kind in ("sample", "grid", "series", "optimum"):
        direct = tmp_path / "direct.html"
        assert run_report(inputs[kind], "-o", direct, "--title", "t").returncode == 0
        feeder = subprocess.Popen(["cat", inputs[kind]], stdout=subprocess.PIPE)
        piped = tmp_path / "piped.html"
        stream = f"/dev/fd/{feeder.stdout.fileno()}"
        done = run_report(stream, "-o", piped, "--title", "t",
                          pass_fds=[feeder.stdout.fileno()])
        feeder.stdout.close()
        assert feeder.wait() == 0
        assert done.returncode == 0, done.stderr
        [a], [b] = sections_of(direct), sections_of(piped)
        assert b.pop("source") == stream
        a.pop("source")
        assert a == b


@pytest.mark.parametrize("kind", ["sample", "grid", "series", "sensitivity", "optimize"])
@pytest.mark.parametrize("how", ["pipe", "stdin", "fifo"])
def test_a_stream_gives_the_page_of_its_file(inputs, tmp_path, kind, how):
    """vtol-study report <(cat FILE), cat FILE | vtol-study report /dev/stdin,
    and a FIFO that a writer fills: the stream is read once, and every reader
    reads that one copy, so that the page is the file's, but for the name it
    is given by."""
    direct = tmp_path / "direct.html"
    assert run_report(inputs[kind], "-o", direct, "--title", "t").returncode == 0
    piped = tmp_path / "piped.html"
    if how == "fifo":
        stream = str(tmp_path / "input.fifo")
        os.mkfifo(stream)
        feeder = subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', inputs[kind], stream])
        done = run_report(stream, "-o", piped, "--title", "t")
    else:
        feeder = subprocess.Popen(["cat", inputs[kind]], stdout=subprocess.PIPE)
        if how == "stdin":
            stream = "/dev/stdin"
            done = run_report(stream, "-o", piped, "--title", "t", stdin=feeder.stdout)
        else:
            stream = f"/dev/fd/{feeder.stdout.fileno()}"
            done = run_report(stream, "-o", piped, "--title", "t",
                              pass_fds=[feeder.stdout.fileno()])
        feeder.stdout.close()
    assert feeder.wait() == 0
    assert done.returncode == 0, done.stderr
    page = piped.read_text()
    assert stream in page
    assert page.replace(stream, str(inputs[kind])) == direct.read_text()


@pytest.mark.parametrize("content, message", [
    ("", "{f} is empty"),
    ("a,b,c\n1,2,3\n", "{f}:1: not a file vtol-study writes: its header is 'a,b,c'"),
    ("airframe.mass," + RESULTS + "\n25,transition,1,1,1,1,1,1,1,1,1,1,1\n"
     "25,transition,1,1,1,1,1,1,1,1,1,1\n", "{f}:3: 12 fields, not 13"),
])
def test_a_pipe_of_bad_input_is_named_as_given(tmp_path, content, message):
    read, write = os.pipe()
    os.write(write, content.encode())
    os.close(write)
    try:
        done = run_report(f"/dev/fd/{read}", "-o", tmp_path / "page.html", pass_fds=[read])
    finally:
        os.close(read)
    assert done.returncode == 2
    assert done.stderr.startswith(f"vtol-study report: {message.format(f=f'/dev/fd/{read}')}"), \
        done.stderr
    assert done.stderr.count("\n") == 1
    assert os.listdir(tmp_path) == []
