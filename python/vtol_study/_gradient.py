"""The exact derivatives of one run's results: gradient()."""

from __future__ import annotations

import os
from collections.abc import Mapping
from typing import Any, List, Optional, Sequence, Union

import numpy as np

from . import _core
from ._checks import _settings
from ._errors import InputError
from ._records import _RESULT_COLUMNS, Number


def gradient(
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    keys: Optional[Sequence[str]] = None,
    columns: Optional[Sequence[str]] = None,
) -> Any:
    """The exact derivatives of the results of run(aircraft) with respect
    to its keys, as ``vtol-study run --gradient`` gives them.

    aircraft: as run() takes it; None for the built-in aircraft.
    keys: dotted key names, as evaluate() takes them (a list or tuple of
        str, a dict's keys, a NumPy array of str); None for every key of the aircraft with a
        derivative, in the order of keys(aircraft): its knot keys among
        them, and none of its integer keys.
    columns: result column names, as columns() names them, with or without
        their units; None for every column with a derivative and a value in
        this run. A column named here that has no value in the run (no
        transition) has a row of NaN.

    Returns a pandas DataFrame: one row per column (the index, named
    "column") and one column per key (named "key"), each value
    d row / d key in the row's unit per the key's. The derivatives are
    forward-mode automatic differentiation through the very steps of the
    run, exact to rounding; where a result has a corner (the rotors' clamp
    at zero, a maximum whose arg max moves to another step, a table's knot),
    they are the one-sided ones of the branch the run took. The values are
    those of evaluate(keys, [values], gradient=True) for the one design.

    Raises InputError: for an unknown key (with the key it is a slip for,
    if any), a key that does not apply to the aircraft (a knot past its
    table's end, a key its table replaces), an integer key, which has no
    derivative, or a key named twice; for an unknown column, one without a
    derivative (time, the run's end, a whole number of fixed steps) or one
    named twice;
    and for an empty list of either. ImportError without pandas.

    >>> g = vtol_study.gradient(keys=["airframe.mass", "rotors.diameter"])
    >>> g.loc["transition_energy", "rotors.diameter"] < 0    # larger rotors, less energy
    True
    >>> vtol_study.gradient(keys=["rotors.count"])
    Traceback (most recent call last):
    ...
    vtol_study.InputError: keys: rotors.count ...
    """
    if keys is not None and (isinstance(keys, str) or not all(isinstance(k, str) for k in keys)):
        raise TypeError(f"keys must be a list of dotted key names (str), not {keys!r}")
    if columns is not None and (isinstance(columns, str)
                                or not all(isinstance(c, str) for c in columns)):
        raise TypeError(f"columns must be a list of column names (str), not {columns!r}")
    try:
        import pandas
    except ImportError:
        raise ImportError("gradient() returns a pandas DataFrame: install Debian's "
                          "python3-pandas, or pip install pandas", name="pandas") from None
    settings = _settings(aircraft)
    names = _core.gradient_keys(settings, None if keys is None else list(keys))
    chosen = None if columns is None else _columns(list(columns))
    # The one design is the aircraft itself: each key set to its own value.
    own = {record[0]: record[1] for record in _core.keys(settings)}
    row = np.array([[own[name] for name in names]], dtype=np.float64)
    result = _core.evaluate(settings, names, row, 1, None, True)
    if chosen is None:
        chosen = [name for name in _core.gradient_columns() if not np.isnan(result[name][0])]
    table = np.array([result[f"d({name})"][0] for name in chosen]).reshape(len(chosen), len(names))
    return pandas.DataFrame(table, index=pandas.Index(chosen, name="column"),
                            columns=pandas.Index(names, name="key"))


def _columns(given: List[str]) -> List[str]:
    """The column names given, without their units, each one with a
    derivative and named once."""
    if not given:
        raise InputError("columns: no column given")
    known = {c.name: c for c in _RESULT_COLUMNS}
    by_header = {f"{c.name}({c.unit})": c for c in _RESULT_COLUMNS}
    out: List[str] = []
    for name in given:
        column = known.get(name) or by_header.get(name)
        if column is None:
            raise InputError(f"columns: unknown column '{_core.printable(name)}'; the columns "
                             f"with a derivative are {', '.join(_core.gradient_columns())}")
        if column.name not in _core.gradient_columns():
            raise InputError(f"columns: {column.name} has no derivative")
        if column.name in out:
            raise InputError(f"columns: {column.name} is named twice")
        out.append(column.name)
    return out
