"""Thinning: each section gets its share of the page's numbers; and the
optimum's landscape."""

from __future__ import annotations

import math
from typing import Any, Dict, List, Mapping

import numpy as np

from ._report_sections import NUMBERS, TABLE_ROWS, Section, _spread


def _thin(sections: List[Section]) -> None:
    big = [s for s in sections if s.size > 0]
    share = NUMBERS // max(1, len(big))
    for s in big:
        if s.kind == "grid":
            _thin_grid(s, share)
        elif s.kind == "sample":
            _thin_sample(s, share)
        elif s.kind == "series":
            _thin_series(s, share)


def _thin_grid(s: Section, share: int) -> None:
    values = s.data["values"]
    keep = [np.arange(len(v)) for v in values]
    # Halving the longest axis until the two maps fit keeps the spacing even.
    while 2 * math.prod(len(k) for k in keep) > share:
        longest = max(range(len(keep)), key=lambda i: len(keep[i]))
        if len(keep[longest]) <= 2:
            break
        keep[longest] = _spread(len(values[longest]), (len(keep[longest]) + 1) // 2)
    if any(len(k) < len(v) for k, v in zip(keep, values)):
        parts = [f"{len(k):,} of the {len(v):,} values of {name}" for k, v, name in
                 zip(keep, values, s.data["keys"]) if len(k) < len(v)]
        s.notes.append("Thinned for display: the maps show " + ", ".join(parts) +
                       ", evenly spread, ends included; the outcome counts are of every design.")
        index = np.ix_(*keep)
        s.data["energy"] = s.data["energy"][index]
        s.data["time"] = s.data["time"][index]
        s.data["values"] = [v[k] for v, k in zip(values, keep)]


def _thin_sample(s: Section, share: int) -> None:
    columns = s.data["columns"]
    rows = s.data["rows"]
    limit = max(100, share // len(columns))
    if rows <= limit:
        s.data["kept"] = rows
        return
    kept = set(_spread(rows, limit).tolist())
    # The best designs by every result column, both ways, stay: the table of
    # the best is then exact for any column until an axis is brushed.
    best = 0
    for name, values in columns.items():
        if name in s.data["keys"]:
            continue
        finite = np.flatnonzero(np.isfinite(values))
        if len(finite) == 0:
            continue
        order = finite[np.argsort(values[finite], kind="stable")]
        for i in np.concatenate([order[:TABLE_ROWS], order[-TABLE_ROWS:]]).tolist():
            if i not in kept:
                kept.add(i)
                best += 1
    index = np.array(sorted(kept))
    s.data["columns"] = {k: v[index] for k, v in columns.items()}
    s.data["outcome"] = s.data["outcome"][index]
    s.data["kept"] = len(index)
    s.notes.append(f"Thinned for display: {len(index):,} of the {rows:,} designs are drawn "
                   f"and tabled ({len(index) - best:,} evenly spread through the file, and the "
                   f"{TABLE_ROWS} best and worst by each result column); the outcome counts "
                   "are of every design.")


def _thin_series(s: Section, share: int) -> None:
    rows = s.data["rows"]
    limit = max(100, share // len(s.data["columns"]))
    if rows <= limit:
        return
    index = _spread(rows, limit)
    s.data["columns"] = {k: v[index] for k, v in s.data["columns"].items()}
    s.notes.append(f"Thinned for display: {len(index):,} of the {rows:,} states are drawn, "
                   "evenly spread, the first and last included.")


def _infeasible(optimum: Section, columns: Mapping[str, Any]) -> Dict[str, np.ndarray]:
    """Where each design breaks each of the optimum's constraints whose column
    the designs have, by the constraint's text; says on the page which were
    applied. A design with no value for the column breaks it, as optimize
    counts it infeasible."""
    broken: Dict[str, np.ndarray] = {}
    for c in optimum.data["constraints"]:
        text, name, limit = c.get("constraint"), c.get("column"), c.get("limit")
        if not (isinstance(text, str) and isinstance(name, str) and name in columns
                and isinstance(limit, (int, float)) and not isinstance(limit, bool)):
            continue
        values = np.asarray(columns[name], dtype=np.float64)
        with np.errstate(invalid="ignore"):
            if "<=" in text:
                broken[text] = ~(values <= limit)
            elif ">=" in text:
                broken[text] = ~(values >= limit)
    if broken:
        # Over one key a design has no place without its value: it is left out.
        shown = "drawn in the landscape as grey crosses" if len(optimum.data["point"]) > 1 \
            else "left out of the landscape"
        optimum.notes.append("Designs that break a constraint (" + ", ".join(broken) +
                             f"), or have no value for its column, are {shown}.")
    return broken


def _any(broken: Mapping[str, np.ndarray], count: int) -> np.ndarray:
    out = np.zeros(count, dtype=bool)
    for bad in broken.values():
        out |= bad
    return out


def _landscape(optimum: Section, sections: List[Section]) -> None:
    """The designs the optimum is drawn over: a sample among the inputs that
    varies its keys, else a grid run around it."""
    d = optimum.data
    names = list(d["point"])[:2]
    if len(d["point"]) > 2:
        optimum.notes.append(f"The landscape is drawn over the first two of the optimum's "
                             f"{len(d['point'])} keys.")
    column = d["column"]
    for s in sections:
        if s.kind == "sample" and all(k in s.data["keys"] for k in names) \
                and column in s.data["columns"]:
            z = np.array(s.data["columns"][column], dtype=np.float64)
            broken = _infeasible(optimum, s.data["columns"])
            bad = _any(broken, len(z))
            z[bad] = np.nan
            # The sample's table marks the designs that break them.
            s.data.setdefault("constraints", {}).update(broken)
            d["landscape"] = {"keys": names, "source": s.source,
                              "x": [s.data["columns"][k] for k in names], "z": z,
                              "broken": bad}
            return
    from . import InputError, sweep
    axes = []
    for k in names:
        v = d["point"][k]
        low, high = d["bounds"].get(k, (v * 0.8, v * 1.2) if v != 0 else (-1.0, 1.0))
        if low > high:
            low, high = high, low
        count = 41 if len(names) == 2 else 201
        axis = np.linspace(low, high, count)
        if d["integer"][k]:
            axis = np.unique(np.round(axis))
        axes.append(axis)
    shape = tuple(len(a) for a in axes)
    try:
        # The first key slowest: the rows reshape to the axes' grid.
        results = sweep(dict(zip(names, axes)), aircraft=d["base"] or None)
    except InputError as e:
        optimum.notes.append(f"No landscape drawn: its designs are refused ({e}).")
        return
    if column not in results:
        optimum.notes.append(f"No landscape drawn: {column} is not a result column.")
        return
    where = "±20 % of the optimum's values"
    given = "the box the search was given" if d["box_from"] == "box" else "the bounds of the result"
    if all(k in d["bounds"] for k in names):
        where = given
    elif any(k in d["bounds"] for k in names):
        where = f"{given} where it holds the key, else {where}"
    optimum.notes.append(f"The landscape is a grid of {len(results):,} designs over {where}, "
                         "run by vtol_study.sweep for this page, the other keys those of "
                         "the optimum's aircraft" + ("" if d["base"] else " (built-in)") + ".")
    z = np.array(results[column], dtype=np.float64)
    bad = _any(_infeasible(optimum, results), len(z))
    z[bad] = np.nan
    d["landscape"] = {"keys": names, "source": None, "axes": axes,
                      "z": z.reshape(shape), "broken": bad.reshape(shape)}
