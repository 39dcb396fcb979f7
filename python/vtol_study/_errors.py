"""The package's errors: the core's, given their documents here, and optimize()'s."""

from __future__ import annotations

from typing import Dict

from . import _core


Error = _core.Error
Error.__doc__ = """The root of every error the package raises of its own.

Each of them is also the built-in error it stands for: InputError a
ValueError, NoFeasibleDesign a RuntimeError, WriteError an OSError, and
report.ReportError an Exception, so ``except vtol_study.Error`` catches them
all and ``except ValueError`` still catches an InputError.
"""

InputError = _core.InputError
InputError.__doc__ = """Bad input: an unknown key, a value a key may not take, a malformed file.

A ValueError. Its message is vtol-study's own, without the program's name,
for example ``airframe.mass = -5: must be greater than 0`` or
``my.toml:3:8: TOML syntax error: ...``.
"""

WriteError = _core.WriteError
WriteError.__doc__ = """An output file that could not be written (report.write_report's).

An OSError. The message names the file and the system's reason; the file
is left as it was.
"""


class NoFeasibleDesign(Error, RuntimeError):
    """optimize() found no design that ends in a transition with every
    constraint held.

    The message names the requirement that came closest to holding at the
    design nearest to feasible, and that design; x is that design's key
    values, a dict of the varied keys.
    """

    def __init__(self, message: str, x: Dict[str, float]):
        super().__init__(message)
        self.x = x
