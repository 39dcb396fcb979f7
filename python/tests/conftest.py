"""The built vtol-study, to hold the module against the program."""

import os
import shutil
import subprocess
import tempfile

import pytest


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    """Without --basetemp, pytest keeps the folders of its last runs in
    pytest-of-USER under TMPDIR, so that the tests would leave it behind: the
    tests' folders go instead into a base folder of this run's own, removed
    when the run ends. First, before pytest reads the option."""
    if config.option.basetemp is None:
        base = tempfile.mkdtemp(prefix="vtol-pytest-")
        config.option.basetemp = base
        config.add_cleanup(lambda: shutil.rmtree(base, ignore_errors=True))


@pytest.fixture(scope="session")
def study():
    """Runs the built vtol-study with the arguments; returns the finished
    process, its output as text."""
    program = os.environ.get("VTOL_STUDY")
    if not program:
        pytest.fail("VTOL_STUDY must name the built vtol-study (CTest sets it)")

    # A sanitizer's runtime preloaded for Python must not be loaded into the
    # program, which carries its own.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def start(*args):
        return subprocess.run([program, *map(os.fspath, args)], capture_output=True, text=True,
                              check=False, env=environment)

    return start
