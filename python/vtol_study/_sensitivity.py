"""Sobol' indices of result columns to uncertain keys: sensitivity()."""

from __future__ import annotations

import os
import warnings
from collections.abc import Mapping, Sequence
from typing import Any, List, Optional, Tuple, Union

from . import _core, _progress
from ._checks import _DISTRIBUTIONS, _number, _settings, _threads, _vary_entry, _whole
from ._errors import InputError
from ._records import Number


def _entry(name: str, given: object) -> Tuple[str, Optional[str], List[float]]:
    """One entry of sensitivity()'s vary as _core.sensitivity takes it: the
    key, the distribution's name or None for (low, high), and the numbers as
    the very doubles given, which the core checks as the CLI's --vary."""
    kind, parts = _vary_entry(name, given, "(low, high) or a distribution such as "
                                           "('normal', mean, sd)")
    if kind is not None and kind.lower() not in _DISTRIBUTIONS:
        raise InputError(f"vary: {name}: unknown distribution {kind!r}: expected "
                         "normal, lognormal, triangular or uniform")
    return name, kind, [_number(f"vary: {name}", v) for v in parts]


def sensitivity(
    vary: Mapping[str, Any],
    samples: int,
    *,
    columns: Optional[Sequence[str]] = None,
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    seed: int = 0,
    replicates: Optional[int] = None,
    bootstrap: Optional[int] = None,
    threads: Optional[int] = None,
    progress: Optional[bool] = None,
) -> Any:
    """Sobol' indices of result columns to uncertain keys, as ``vtol-study
    sensitivity`` computes them: Saltelli's design on a Sobol' sequence of 2d
    dimensions, samples * (d + 2) runs on every core, first-order indices by
    Saltelli et al. (2010) and total ones by Jansen (1999), each with a 95 %
    interval.

    vary: {dotted key: (low, high)} for a uniform range, or a distribution:
        ("normal", mean, sd), ("normal", mean, sd, low, high) truncated,
        ("lognormal", mean, sd) with the key's own mean and SD (truncated
        the same way), ("triangular", low, mode, high), ("uniform", low, high).
    samples: N, the Sobol' points: a multiple of the replicates, with at
        least 32 points in each (N >= 256 for the default 8), or at least 32
        with the bootstrap.
    columns: result column names ("transition_energy", with or without its
        unit); None for transition_time, transition_energy,
        transition_distance and peak_power.
    aircraft: the base aircraft, as run() takes it.
    seed: the seed of the replicates' scrambling, or of the resamples.
    replicates: the intervals' independent Owen-scrambled replicates, each
        of samples / replicates points (default 8): each index is their
        mean, and its interval Student's t-interval of their spread.
    bootstrap: in place of replicates, the resamples of one unscrambled
        design for percentile intervals (0 for no intervals, NaN then).
    threads: as for evaluate(); the numbers are the same for any count.
    progress: as for evaluate(); the bar counts the runs.

    Returns a pandas DataFrame indexed by (column, key), with the columns S1,
    S1_low, S1_high, ST, ST_low, ST_high, the column's mean and variance,
    missing (the designs without a value for the column) and note: why a
    row lacks numbers, or why its interval has no width ("" where neither).
    Where a column lacks its indices (designs without a value, a variance of
    0 or one past the largest double) or its intervals, a RuntimeWarning
    says why. Every number equals the CLI's, bit for bit.
    Raises InputError before any run for a bad key, range, distribution,
    column or count, or a bootstrap whose outputs do not fit in the
    available memory (replicates keep sums alone); runs without the GIL, and Ctrl-C raises KeyboardInterrupt within
    a second.

    >>> frame = vtol_study.sensitivity(
    ...     {"airframe.mass": ("normal", 25, 1), "rotors.diameter": (0.4, 0.6)}, 1024,
    ...     columns=["transition_time", "transition_energy"])
    >>> frame.loc["transition_time", "ST"].round(1).to_dict()
    {'airframe.mass': 1.0, 'rotors.diameter': 0.0}
    >>> frame.sort_values("ST", ascending=False).loc["transition_energy"].index[0]
    'rotors.diameter'
    """
    if not isinstance(vary, Mapping):
        raise TypeError(f"vary must be a dict of dotted keys to ranges, not {type(vary).__name__}")
    entries = []
    for name, given in vary.items():
        if not isinstance(name, str):
            raise TypeError(f"vary's keys are dotted names (str), not {name!r}")
        _core.check_name(name)
        entries.append(_entry(name, given))
    if columns is None:
        names: List[str] = []
    else:
        if isinstance(columns, str) or not all(isinstance(c, str) for c in columns):
            raise TypeError(f"columns must be a list of column names (str), not {columns!r}")
        names = list(columns)
        if not names:
            raise InputError("columns: no column given")
    if replicates is not None and bootstrap is not None:
        raise InputError("replicates and bootstrap: the intervals come from one or the other")
    chosen_replicates = 0 if bootstrap is not None else (
        8 if replicates is None else _whole("replicates", replicates, 2, 1000))
    chosen_bootstrap = 0 if bootstrap is None else _whole("bootstrap", bootstrap, 0, 100000)
    with _progress.bar(progress) as report:
        result = _core.sensitivity(
            _settings(aircraft), entries, _whole("samples", samples, 2, 2**32 - 1), names,
            _whole("seed", seed, 0, 2**64 - 1), chosen_replicates, chosen_bootstrap,
            _threads(threads), report)
    import pandas
    index = pandas.MultiIndex.from_arrays([result.pop("column"), result.pop("key")],
                                          names=["column", "key"])
    result.pop("runs")
    notes = result.pop("warnings")
    frame = pandas.DataFrame(result, index=index)
    for note in notes:
        warnings.warn(note, RuntimeWarning, stacklevel=2)
    return frame
