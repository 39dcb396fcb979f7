"""The report's sections and what its readers and writers share: the headers
they know, the page's limits, its error."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, List

import numpy as np

from . import Column, Error, _core, columns, keys, series_columns


# plotly.js is 8.66 MB in Debian 12's python3-plotly (unminified); the page
# holds it gzip-compressed in base64, 2.5 MB, which the browser unpacks. The
# numbers of all sections share 80,000, each written to 6 significant digits,
# at most 12 characters with its comma.
PAGE_LIMIT = 10_000_000
NUMBERS = 80_000
DIGITS = 6



def _headed(column: Column) -> str:
    """A column as a CSV's header names it: transition_time(s)."""
    return f"{column.name}({column.unit})" if column.unit else column.name


# The first twelve result columns, outcome to peak_power, which every version
# of vtol-study writes first in a sweep's CSV; the results after them
# (alpha_max, ...) are read as further results.
SWEEP_RESULTS = tuple(_headed(c) for c in columns()[:12])
SERIES = tuple(_headed(c) for c in series_columns())
# A series of an earlier version ends at power(W), before the propulsor's
# power and energy: its columns are the first of SERIES.
EARLIER_SERIES = SERIES[:SERIES.index("power(W)") + 1]
SENSITIVITY = ("column", "key", "S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high")
OUTCOMES = tuple(_core.outcomes())
# The results drawn in the parallel coordinates and the scatter matrix.
MAIN_RESULTS = ("transition_time", "transition_energy", "transition_distance", "peak_power")
# Rows of the table of best designs, and designs kept for it whatever the
# thinning: the best of every result column, both ways.
TABLE_ROWS = 15


class ReportError(Error):
    """Bad input: the message names the file, and the line where there is one.
    A vtol_study.Error, as every error of the package's own is."""


def _name(column: str) -> str:
    """transition_time(s) -> transition_time."""
    return column.split("(", 1)[0]


def _unit(column: str) -> str:
    return column[len(_name(column)) + 1:-1] if "(" in column else ""


def _known_keys() -> Dict[str, bool]:
    """Every dotted key, and whether it takes integers only: the knot keys
    of any table among them, as a file read here comes without its aircraft."""
    known = {k.name: k.integer for k in keys()}
    for values in _core.TABLE_ARRAYS[1::2]:
        known.update({f"{values}.{i}": False for i in range(_core.MAX_KNOTS)})
    return known


@dataclass
class Section:
    kind: str
    title: str
    source: str
    data: Dict[str, Any]
    notes: List[str] = field(default_factory=list)
    # The number of numbers the section would embed unthinned, for its share.
    size: int = 0


def _spread(count: int, keep: int) -> np.ndarray:
    """keep indices of range(count), evenly spread, both ends included."""
    if count <= keep:
        return np.arange(count)
    return np.unique(np.round(np.linspace(0, count - 1, keep)).astype(np.int64))


def _numbers(values: Any) -> Any:
    """An array as nested lists of numbers to 6 significant digits, None where
    a value is not finite (no transition)."""
    a = np.asarray(values)
    if a.dtype.kind in "iu":
        return a.tolist()
    if a.dtype.kind != "f":
        return a.tolist()
    if a.ndim > 1:
        return [_numbers(row) for row in a]
    return [float(f"{x:.{DIGITS}g}") if math.isfinite(x) else None for x in a.tolist()]
