"""The built vtol-study, to hold the module against the program."""

import os
import subprocess

import pytest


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
