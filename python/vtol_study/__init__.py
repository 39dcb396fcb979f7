"""The hover-to-wing-borne transition of your own VTOL aircraft.

The same flight model, Gill integrator and checks as the ``vtol-study``
program, from Python: the built-in aircraft, aircraft files, runs with the
moment the wing takes the weight located inside the step, and their time
series as NumPy arrays; evaluate() and sweep() run many designs on every
core, as ``vtol-study sweep`` does, and optimize() finds the best design of a
box of keys under constraints, as ``vtol-study optimize`` does; gradient()
gives the exact derivatives of a run's results with respect to its keys. A column's
name is the CSV's without its unit; columns(), series_columns() and units give
the units.

>>> import vtol_study
>>> r = vtol_study.run({"airframe.mass": 30})
>>> r.outcome
'transition'
"""

from __future__ import annotations

import types
# The records' annotations are strings, which typing.get_type_hints reads in
# the namespace of the module a record names as its own: this one.
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np

from . import _core
from ._batch import evaluate, sweep
from ._checks import load
from ._errors import Error, InputError, NoFeasibleDesign, WriteError
from ._front import front
from ._gradient import gradient
from ._optimize import optimize
from ._records import Column, ConstraintValue, Key, Moment, Number, Optimum, Run, units
from ._run import columns, defaults, keys, run, series_columns
from ._sensitivity import sensitivity

__version__: str = _core.__version__

__all__ = ["Column", "ConstraintValue", "Error", "InputError", "Key", "Moment", "NoFeasibleDesign",
           "Optimum", "Run", "WriteError", "columns", "defaults", "evaluate", "front", "gradient",
           "keys",
           "load", "optimize", "run", "sensitivity", "series_columns", "sweep", "units"]


def __dir__() -> List[str]:
    # The API alone: what the package imports for its own use is no part of it.
    return sorted(__all__)


def _as_this_modules(value: Any) -> None:
    """Names this package as the module of a public function or class, and of
    the methods a class defines, wherever it is written: so that reprs,
    pickles, help() and doctest see vtol_study.Run as before the split."""
    written = value.__module__
    value.__module__ = __name__
    if isinstance(value, type):
        for member in vars(value).values():
            if isinstance(member, types.FunctionType) and member.__module__ == written:
                member.__module__ = __name__


for _public in __all__:
    if isinstance(globals()[_public], (type, types.FunctionType)):
        _as_this_modules(globals()[_public])
del _public
