"""A study as one self-contained web page: ``python3 -m vtol_study.report``.

Reads what vtol-study writes and makes one section of the page per input,
chosen by the input's header:

- a sweep's CSV: a grid gets maps of rotor energy and transition time over
  any two of its keys, the others held at values chosen by sliders; a sample
  or a design file gets parallel coordinates whose axes filter a table of the
  best designs, a scatter matrix coloured by outcome, and the outcome counts;
- a run's series (``vtol-study run --series``): speed, forces, power and
  energy against time;
- a sensitivity table (columns ``column,key,S1,S1_low,S1_high,ST,ST_low,
  ST_high``, then mean, variance, missing and note): bars of S1 and ST with
  their intervals, and the reason for any number left out;
- an optimisation result (the JSON object of ``vtol-study optimize --json``):
  the optimum over the landscape of a sweep given beside it, or of one
  sampled around it.

The page embeds plotly.js (Debian's python3-plotly) and its data: it needs no
network and opens from disk. Inputs too large to draw are thinned, and the
page says how.

>>> from vtol_study import report
>>> report.main(["sweep.csv", "series.csv", "-o", "study.html"])  # doctest: +SKIP
0
"""

from __future__ import annotations

import argparse
import base64
import csv
import gzip
import html
import json
import math
import os
import shutil
import stat
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from . import Error

__all__ = ["ReportError", "main", "write_report", "write_sweep_csv"]

# plotly.js is 8.66 MB in Debian 12's python3-plotly (unminified); the page
# holds it gzip-compressed in base64, 2.5 MB, which the browser unpacks. The
# numbers of all sections share 80,000, each written to 6 significant digits,
# at most 12 characters with its comma.
PAGE_LIMIT = 10_000_000
NUMBERS = 80_000
DIGITS = 6

# The first columns of a sweep's CSV from the outcome on, which every version
# of vtol-study writes; the results after them (alpha_max, ...) are read as
# further results.
SWEEP_RESULTS = ("outcome", "steps", "time(s)", "speed(m/s)", "distance(m)", "energy(J)",
                 "transition_time(s)", "transition_speed(m/s)", "transition_distance(m)",
                 "transition_energy(J)", "rotors_idle_time(s)", "peak_power(W)")
SERIES = ("t(s)", "v(m/s)", "x(m)", "w(J)", "acceleration(m/s^2)", "alpha(deg)", "lift(N)",
          "drag(N)", "thrust(N)", "power(W)")
SENSITIVITY = ("column", "key", "S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high")
OUTCOMES = ("transition", "speed_limit", "step_limit", "diverged", "reversed")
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
    """Every dotted key, and whether it takes integers only."""
    from . import keys
    return {k.name: k.integer for k in keys()}


# --------------------------------------------------------------------------
# Reading


@dataclass
class Section:
    kind: str
    title: str
    source: str
    data: Dict[str, Any]
    notes: List[str] = field(default_factory=list)
    # The number of numbers the section would embed unthinned, for its share.
    size: int = 0


def _first_line(path: str) -> str:
    try:
        with open(path, "rb") as f:
            head = f.read(65536)
    except OSError as e:
        raise ReportError(f"cannot read {path}: {e.strerror}") from None
    if not head.strip():
        raise ReportError(f"{path} is empty")
    try:
        text = head.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.start < len(head) - 4:
            raise ReportError(f"{path}: not a file vtol-study writes (not UTF-8 text)") from None
        text = head[:e.start].decode("utf-8")
    return text.lstrip("\ufeff").splitlines()[0].rstrip("\r") if text else ""


def _header(line: str) -> Tuple[List[str], bool]:
    """The fields of a header line as vtol-study names them, and whether a
    first one was pandas's index. What pandas's to_csv writes of the module's
    frames is read too: the index first under an empty name, names without
    their units (those of columns() and series_columns()), fields quoted."""
    from . import columns, series_columns
    with_units = {c.name: f"{c.name}({c.unit})" if c.unit else c.name
                  for c in [*columns(), *series_columns()]}
    fields = next(csv.reader([line]), [])
    index = len(fields) > 1 and fields[0] == ""
    return [with_units.get(f, f) for f in fields[index:]], index


def _bad_field(path: str, columns: Sequence[str], text: Sequence[str]) -> ReportError:
    """The first line with a field that is not what its column holds, found
    by reading the file again row by row: only on the way to an error."""
    with open(path, newline="", encoding="utf-8") as f:
        for line, row in enumerate(csv.reader(f), start=1):
            if line == 1:
                continue
            if len(row) != len(columns):
                return ReportError(f"{path}:{line}: {len(row)} fields, not {len(columns)}")
            for column, value in zip(columns, row):
                problem = _field_problem(column, value, text)
                if problem:
                    return ReportError(f"{path}:{line}: {column} = {value!r}: {problem}")
    return ReportError(f"{path}: not a file vtol-study writes")


def _field_problem(column: str, value: str, text: Sequence[str]) -> Optional[str]:
    # pandas takes a NUL for the end of its field, and would read the number
    # before it.
    if "\0" in value:
        return "a NUL byte"
    if column == "outcome":
        return None if value in OUTCOMES else "not an outcome"
    if column in text:
        return None
    # Every number but a key's value and the step count may be left empty.
    if value == "" and column != "steps" and "." not in column:
        return None
    try:
        float(value)
    except ValueError:
        return "not a number"
    return None


def _check_lines(path: str, columns: Sequence[str], text: Sequence[str],
                 block: int = 1 << 24) -> None:
    """Raises ReportError for the first line (from 1) whose field count is not
    the header's, as pandas fills a short row with empty fields instead of
    refusing it; for a last line without its line end (a file cut short,
    which pandas reads as a shorter last field); and for a NUL byte. Counts
    commas a block at a time where no field is quoted, as vtol-study writes."""
    fields = len(columns)
    line, pending, partial, nul, quoted = 0, 0, False, False, False
    wrong: Optional[Tuple[int, int]] = None
    with open(path, "rb") as f:
        while True:
            chunk = f.read(block)
            if not chunk:
                break
            a = np.frombuffer(chunk, dtype=np.uint8)
            nul = nul or bool((a == 0).any())
            quoted = quoted or bool((a == 34).any())
            partial = a[-1] != 10
            ends = np.flatnonzero(a == 10)
            commas = np.cumsum(a == 44, dtype=np.int64)
            if len(ends) == 0:
                pending += int(commas[-1])
                continue
            at = commas[ends]
            if wrong is None:
                per = np.diff(at, prepend=0)
                # The head of a line that the block before began.
                per[0] += pending
                bad = np.flatnonzero(per != fields - 1)
                if len(bad):
                    wrong = line + int(bad[0]) + 1, int(per[bad[0]]) + 1
            line += len(ends)
            pending = int(commas[-1] - at[-1])
    if quoted:
        wrong = None
        try:
            with open(path, newline="", encoding="utf-8") as f:
                rows = csv.reader(f)
                for row in rows:
                    if len(row) != fields and rows.line_num <= line:
                        wrong = rows.line_num, max(len(row), 1)
                        break
        except (UnicodeDecodeError, csv.Error):
            raise ReportError(f"{path}: not a file vtol-study writes (not UTF-8 CSV)") from None
    if wrong is not None:
        raise ReportError(f"{path}:{wrong[0]}: {wrong[1]} fields, not {fields}")
    if partial:
        raise ReportError(f"{path}:{line + 1}: cut short: its last line has no line end")
    if nul:
        raise _bad_field(path, columns, text)


def _read_frame(path: str, columns: Sequence[str], text: Sequence[str] = ()):
    import pandas as pd
    _, index = _header(_first_line(path))
    if index:
        columns, text = ["", *columns], ["", *text]
    if len(set(columns)) != len(columns):
        raise ReportError(f"{path}: not a file vtol-study writes (its columns change)")
    _check_lines(path, columns, text)
    dtypes = {c: (str if c in text else np.float64) for c in columns}
    try:
        frame = pd.read_csv(path, header=0, names=list(columns), dtype=dtypes,
                            keep_default_na=False, na_values=[""], encoding="utf-8", engine="c")
    except (ValueError, pd.errors.ParserError):
        raise _bad_field(path, columns, text) from None
    return frame.drop(columns="") if index else frame


def _sweep(path: str, header: List[str]) -> Section:
    n = len(SWEEP_RESULTS)
    start = next(i for i in range(len(header)) if tuple(header[i:i + n]) == SWEEP_RESULTS)
    keys, results = header[:start], header[start:]
    known = _known_keys()
    for k in keys:
        if k not in known:
            raise ReportError(f"{path}:1: {k!r} is not a key of the aircraft file")
    if not keys:
        raise ReportError(f"{path}:1: no varied key before the outcome column")
    frame = _read_frame(path, header, text=("outcome",))
    if len(frame) == 0:
        raise ReportError(f"{path}: a sweep's header but no designs")
    bad = ~frame["outcome"].isin(OUTCOMES)
    if bad.any():
        row = int(np.flatnonzero(bad.to_numpy())[0])
        raise ReportError(f"{path}:{row + 2}: outcome = {frame['outcome'].iloc[row]!r}: "
                          "not an outcome")
    for k in keys:
        missing = frame[k].isna().to_numpy()
        if missing.any():
            row = int(np.flatnonzero(missing)[0])
            raise ReportError(f"{path}:{row + 2}: {k} has no value")
    counts = {o: int(c) for o, c in frame["outcome"].value_counts().items()}
    counts = {o: counts[o] for o in OUTCOMES if o in counts}
    grid = _grid_of(frame, keys)
    if grid is not None:
        return _grid_section(path, frame, keys, grid, counts)
    return _sample_section(path, frame, keys, results, counts)


def _grid_of(frame, keys: List[str]) -> Optional[Tuple[List[np.ndarray], np.ndarray]]:
    """Each key's values, sorted, and each row's place in their full product
    (first key slowest), when the rows are that product, each design once."""
    values, index = [], []
    for k in keys:
        v, inverse = np.unique(frame[k].to_numpy(), return_inverse=True)
        values.append(v)
        index.append(inverse)
    shape = tuple(len(v) for v in values)
    if math.prod(shape) != len(frame):
        return None
    flat = np.asarray(np.ravel_multi_index(index, shape))
    if len(np.unique(flat)) != len(frame):
        return None
    return values, flat


def _spread(count: int, keep: int) -> np.ndarray:
    """keep indices of range(count), evenly spread, both ends included."""
    if count <= keep:
        return np.arange(count)
    return np.unique(np.round(np.linspace(0, count - 1, keep)).astype(np.int64))


def _grid_section(path, frame, keys, grid, counts) -> Section:
    values, flat = grid
    shape = tuple(len(v) for v in values)
    varied = [i for i, v in enumerate(values) if len(v) > 1]
    if not varied:
        raise ReportError(f"{path}: a single design; a sample or a grid has more")
    energy = np.full(math.prod(shape), np.nan)
    time = np.full(math.prod(shape), np.nan)
    energy[flat] = frame["transition_energy(J)"].to_numpy()
    time[flat] = frame["transition_time(s)"].to_numpy()
    return Section("grid", f"Grid of {len(frame):,} designs", path,
                   {"keys": keys, "values": values, "energy": energy.reshape(shape),
                    "time": time.reshape(shape), "counts": counts, "rows": len(frame)},
                   size=2 * len(frame))


def _sample_section(path, frame, keys, results, counts) -> Section:
    columns = {k: frame[k].to_numpy() for k in keys}
    for c in results:
        if c != "outcome":
            columns[_name(c)] = frame[c].to_numpy(dtype=np.float64)
    units = {k: "" for k in keys}
    units.update({_name(c): _unit(c) for c in results if c != "outcome"})
    return Section("sample", f"Sample of {len(frame):,} designs", path,
                   {"keys": keys, "columns": columns, "units": units,
                    "outcome": frame["outcome"].to_numpy(), "counts": counts,
                    "rows": len(frame)},
                   size=len(frame) * len(columns))


def _series(path: str, header: List[str]) -> Section:
    frame = _read_frame(path, header)
    if len(frame) == 0:
        raise ReportError(f"{path}: a series' header but no states")
    columns = {_name(c): frame[c].to_numpy(dtype=np.float64) for c in header}
    return Section("series", f"A run of {len(frame):,} states", path,
                   {"columns": columns, "rows": len(frame)}, size=len(frame) * len(SERIES))


def _sensitivity(path: str, header: List[str]) -> Section:
    frame = _read_frame(path, header, text=("column", "key", "note"))
    if len(frame) == 0:
        raise ReportError(f"{path}: a sensitivity table's header but no rows")
    known = _known_keys()
    for row, key in enumerate(frame["key"]):
        if key not in known:
            raise ReportError(f"{path}:{row + 2}: {key!r} is not a key of the aircraft file")
    tables, notes = {}, []
    for column, part in frame.groupby("column", sort=False):
        # vtol-study sensitivity's note gives the reason for every number
        # it leaves out; a CSV of an earlier version, without it, has the
        # count of designs without a value and the variance to tell why.
        said = ""
        if "note" in part:
            said = next((n for n in part["note"].fillna("") if n.startswith(f"{column}: ")), "")
        if part[["S1", "ST"]].isna().to_numpy().any():
            if said:
                notes.append(f"{column}: no indices: {said[len(column) + 2:]}.")
                continue
            missing = part["missing"].max() if "missing" in part else math.nan
            variance = part["variance"].max() if "variance" in part else math.nan
            if math.isfinite(missing) and missing > 0:
                why = f" ({int(missing):,} designs had no value)"
            elif variance == 0:
                why = " (the same value for every design)"
            else:
                why = ""
            notes.append(f"{column}: no indices{why}.")
            continue
        table: Dict[str, Any] = {c: _numbers(part[c].to_numpy(dtype=np.float64))
                                 for c in SENSITIVITY[2:]}
        table["key"] = part["key"].tolist()
        table["intervals"] = not part[list(SENSITIVITY[2:])].isna().to_numpy().any()
        if not table["intervals"]:
            notes.append(f"{said}." if said else
                         f"{column}: no intervals (an analysis without bootstrap).")
        if "note" in part:
            for key, note in zip(part["key"], part["note"].fillna("")):
                if note and not note.startswith(f"{column}: "):
                    notes.append(f"{column}, {key}: {note}.")
        for name in ("mean", "variance"):
            if name in part:
                table[name] = _numbers(part[name].to_numpy(dtype=np.float64)[:1])[0]
        tables[column] = table
    section = Section("sensitivity", "Sensitivity", path, {"tables": tables})
    section.notes.extend(notes)
    return section


def _flat_aircraft(value: Any, prefix: str = "") -> Dict[str, float]:
    out: Dict[str, float] = {}
    if isinstance(value, dict):
        for k, v in value.items():
            name = f"{prefix}.{k}" if prefix else str(k)
            if isinstance(v, dict):
                out.update(_flat_aircraft(v, name))
            elif isinstance(v, (int, float)) and not isinstance(v, bool):
                out[name] = float(v)
    return out


def _non_finite(value: Any, where: str = "", name: str = "") -> Optional[Tuple[str, str, float]]:
    """The first number in the JSON value that is not finite: the path of the
    object that holds it, its member's name (with the index in a list), and
    the number: ("x", "airframe.mass", nan), ("constraints[0]", "limit", inf)."""
    if isinstance(value, float) and not math.isfinite(value):
        return where, name, value
    items: Sequence[Tuple[str, str, Any]] = ()
    if isinstance(value, dict):
        inner = f"{where}.{name}" if where and name else where or name
        items = [(inner, str(k), v) for k, v in value.items()]
    elif isinstance(value, list):
        items = [(where, f"{name}[{i}]", v) for i, v in enumerate(value)]
    for item in items:
        found = _non_finite(item[2], item[0], item[1])
        if found is not None:
            return found
    return None


def _optimum(path: str) -> Section:
    try:
        with open(path, encoding="utf-8") as f:
            result = json.load(f)
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        where = f":{e.lineno}" if isinstance(e, json.JSONDecodeError) else ""
        raise ReportError(f"{path}{where}: not a file vtol-study writes ({e})") from None
    known = _known_keys()
    problem = "not the JSON of vtol-study optimize: "
    if not isinstance(result, dict):
        raise ReportError(f"{path}: {problem}not an object")
    # Python's json reads NaN, Infinity and 1e999, which are no JSON numbers
    # and which optimize never writes (a missing number is null).
    found = _non_finite(result)
    if found is not None:
        where, name, v = found
        raise ReportError(f"{path}: {where + ': ' if where else ''}{name} = {v!r}: "
                          "not a finite number")
    # As vtol-study optimize --json writes it: "x", the optimum's dotted keys
    # and values; "objective", its column, sense and value; "constraints",
    # "evaluations" and "run" (the optimum's run --json) besides; "box",
    # {KEY: [FROM, TO]} with either end first, the box searched. "bounds",
    # {KEY: [FROM, TO]} with FROM < TO, may be added by hand to draw the
    # landscape over another box, and is taken before "box".
    point = result.get("x")
    if not isinstance(point, dict) or not point:
        raise ReportError(f"{path}: {problem}no \"x\" object of the optimum's key values")
    for k, v in point.items():
        if k not in known:
            raise ReportError(f"{path}: x: {k!r} is not a key of the aircraft file")
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
            raise ReportError(f"{path}: x: {k} = {v!r}: not a finite number")
    objective = result.get("objective")
    column = objective.get("column") if isinstance(objective, dict) else None
    if not isinstance(column, str) or not column:
        raise ReportError(f"{path}: {problem}no \"objective\" object naming its \"column\"")
    column = _name(column)
    if column == "outcome":
        raise ReportError(f"{path}: objective: column = 'outcome': not a number to "
                          "minimize or maximize")
    value = objective.get("value")
    if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise ReportError(f"{path}: objective: value = {value!r}: not a number")
    sense = objective.get("sense", "minimize")
    if sense not in ("minimize", "maximize"):
        raise ReportError(f"{path}: objective: sense = {sense!r}: not minimize or maximize")
    run = result.get("run") if isinstance(result.get("run"), dict) else None
    base = _flat_aircraft(run.get("aircraft")) if run else {}
    base = {k: v for k, v in base.items() if k in known}
    bounds = {}
    field = "bounds" if "bounds" in result else "box"
    given = result.get(field)
    if isinstance(given, dict):
        for k, b in given.items():
            ends = b
            if field == "box" and isinstance(b, list) and len(b) == 2 and not any(
                    isinstance(x, bool) or not isinstance(x, (int, float)) for x in b):
                ends = sorted(b)
            if not (k in point and isinstance(ends, list) and len(ends) == 2
                    and all(isinstance(x, (int, float)) for x in ends) and ends[0] < ends[1]):
                raise ReportError(f"{path}: {field}: {k}: expected [FROM, TO] of a key in x"
                                  + (", FROM < TO" if field == "bounds" else ""))
            bounds[k] = [float(ends[0]), float(ends[1])]
    box_from = field if bounds else None
    listed = result.get("constraints")
    constraints = [c for c in listed if isinstance(c, dict)] if isinstance(listed, list) else []
    for i, c in enumerate(constraints):
        if c.get("column") == "outcome":
            raise ReportError(f"{path}: constraints[{i}]: column = 'outcome': not a number "
                              "a constraint can bound")
    return Section("optimum", f"Optimum of {column}", path,
                   {"point": {k: float(v) for k, v in point.items()}, "column": column,
                    "value": value, "sense": sense, "base": base, "bounds": bounds,
                    "box_from": box_from,
                    "integer": {k: known[k] for k in point}, "constraints": constraints,
                    "designs": result.get("evaluations")})


def _read_stream(path: str) -> Section:
    """The section of a pipe, a FIFO or a device (``<(...)``, /dev/stdin),
    which can be read only once where the readers read a file up to three
    times: read once into an unnamed temporary file, which they read in its
    stead and which vanishes with it, whatever ends the program."""
    try:
        # Unbuffered, so that each read is one system call, after which a
        # Ctrl-C is seen; a buffered read would wait for its whole block.
        source = open(path, "rb", buffering=0)
    except OSError as e:
        raise ReportError(f"cannot read {path}: {e.strerror}") from None
    with source, tempfile.TemporaryFile() as copy:
        try:
            shutil.copyfileobj(source, copy, 1 << 20)
            copy.flush()
        except OSError as e:
            raise ReportError(f"cannot read {path}: {e.strerror}") from None
        spool = f"/proc/self/fd/{copy.fileno()}"
        try:
            section = read_input(spool)
        except ReportError as e:
            raise ReportError(str(e).replace(spool, path)) from None
    section.source = path
    return section


def read_input(path: str) -> Section:
    """The section of one input, by its header; raises ReportError."""
    if os.path.isdir(path):
        raise ReportError(f"cannot read {path}: is a directory")
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return _read_stream(path)
    except FileNotFoundError:
        pass  # named by the reader that opens it
    line = _first_line(path)
    if line.lstrip().startswith(("{", "[")):
        return _optimum(path)
    header, _ = _header(line)
    if tuple(header) == SERIES or tuple(header[:len(SERIES)]) == SERIES:
        return _series(path, header)
    if tuple(header[:len(SENSITIVITY)]) == SENSITIVITY:
        return _sensitivity(path, header)
    n = len(SWEEP_RESULTS)
    if any(tuple(header[i:i + n]) == SWEEP_RESULTS for i in range(len(header))):
        return _sweep(path, header)
    known = _known_keys()
    if header and all(h in known for h in header):
        raise ReportError(f"{path}: designs without results; run them first with "
                          f"vtol-study sweep --designs {path} --output RESULTS.csv")
    shown = line if len(line) <= 60 else line[:57] + "..."
    raise ReportError(f"{path}:1: not a file vtol-study writes: its header is {shown!r}; "
                      "expected a sweep's CSV, a run's series, a sensitivity table or the "
                      "JSON of optimize")


# --------------------------------------------------------------------------
# Thinning: each section gets its share of the page's numbers.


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


# --------------------------------------------------------------------------
# The optimum's landscape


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
    from . import InputError, evaluate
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
    mesh = np.meshgrid(*axes, indexing="ij")
    designs = np.column_stack([m.ravel() for m in mesh])
    try:
        results = evaluate(names, designs, aircraft=d["base"] or None)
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
    optimum.notes.append(f"The landscape is a grid of {len(designs):,} designs over {where}, "
                         "run by vtol_study.evaluate for this page, the other keys those of "
                         "the optimum's aircraft" + ("" if d["base"] else " (built-in)") + ".")
    z = np.array(results[column], dtype=np.float64)
    bad = _any(_infeasible(optimum, results), len(z))
    z[bad] = np.nan
    d["landscape"] = {"keys": names, "source": None, "axes": axes,
                      "z": z.reshape(mesh[0].shape), "broken": bad.reshape(mesh[0].shape)}


# --------------------------------------------------------------------------
# Writing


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


def _units(names: Any) -> Dict[str, str]:
    """The unit of each of names that is a key or a result column and has one."""
    from . import columns, keys
    every = {c.name: c.unit for c in columns()}
    every.update({k.name: k.unit for k in keys()})
    return {n: every[n] for n in names if every.get(n)}


def _payload(s: Section) -> Dict[str, Any]:
    d = s.data
    out: Dict[str, Any] = {"kind": s.kind, "title": s.title, "source": s.source}
    if s.kind == "grid":
        out.update(keys=d["keys"], values=[_numbers(v) for v in d["values"]],
                   shape=list(d["energy"].shape), energy=_numbers(d["energy"].ravel()),
                   time=_numbers(d["time"].ravel()), counts=d["counts"], rows=d["rows"],
                   units=_units(d["keys"]))
    elif s.kind == "sample":
        broken = d.get("constraints", {})
        out.update(keys=d["keys"], units={**d["units"], **_units(d["keys"])}, rows=d["rows"],
                   kept=d["kept"], counts=d["counts"], outcome=d["outcome"].tolist(),
                   tableRows=TABLE_ROWS,
                   columns={k: _numbers(v) for k, v in d["columns"].items()},
                   main=[c for c in MAIN_RESULTS if c in d["columns"]],
                   constraints=[{"constraint": text, "breaks": bad.astype(np.int8).tolist()}
                                for text, bad in broken.items()])
    elif s.kind == "series":
        out.update(rows=d["rows"], columns={k: _numbers(v) for k, v in d["columns"].items()})
    elif s.kind == "sensitivity":
        out.update(tables=d["tables"], units=_units(d["tables"]))
    elif s.kind == "optimum":
        land = d.get("landscape")
        if land is not None:
            land = dict(land, z=_numbers(land["z"]),
                        broken=np.asarray(land["broken"]).astype(np.int8).tolist())
            if "x" in land:
                land["x"] = [_numbers(v) for v in land["x"]]
            if "axes" in land:
                land["axes"] = [_numbers(v) for v in land["axes"]]
        named = [d["column"]] + list(d["point"]) + [c.get("column") for c in d["constraints"]]
        out.update(point=d["point"], column=d["column"], value=d["value"], sense=d["sense"],
                   constraints=d["constraints"], designs=d["designs"], landscape=land,
                   units=_units(named))
    return out


def _script_json(value: Any) -> str:
    # Inside <script>, "</" could end the element; "<\/" is the same string.
    return json.dumps(value, allow_nan=False, separators=(",", ":")).replace("</", "<\\/")


def _packed(script: str) -> str:
    """A script gzip-compressed in base64, for the page's DecompressionStream.
    The header's time is left 0, so that the same inputs give the same page."""
    return base64.b64encode(gzip.compress(script.encode("utf-8"), mtime=0)).decode("ascii")


def page(sections: List[Section], title: str) -> str:
    """The whole page as text."""
    from plotly.offline import get_plotlyjs, get_plotlyjs_version
    parts = []
    for i, s in enumerate(sections):
        notes = "".join(f'<p class="note">{html.escape(n)}</p>' for n in s.notes)
        parts.append(
            f'<section class="{s.kind}" id="section-{i}"><h2>{html.escape(s.title)}</h2>'
            f'<p class="source">{html.escape(s.source)}</p>{notes}'
            f'<div class="body" id="body-{i}"></div>'
            f'<script type="application/json" id="data-{i}">{_script_json(_payload(s))}</script>'
            "</section>")
    return (_TEMPLATE.replace("@TITLE@", html.escape(title))
            .replace("@PLOTLY_VERSION@", get_plotlyjs_version())
            .replace("@PLOTLY@", _packed(get_plotlyjs()))
            .replace("@SECTIONS@", "\n".join(parts))
            .replace("@SCRIPT@", _SCRIPT))


def _check_output(path: str, inputs: Sequence[str]) -> None:
    """Refuses, before any input is read, an output that cannot be written
    or that is one of the inputs (by device and inode, through any links)."""
    if os.path.isdir(path):
        raise ReportError(f"cannot write {path}: is a directory")
    folder = os.path.dirname(path) or "."
    if not os.path.isdir(folder):
        raise ReportError(f"cannot write {path}: no such directory")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise ReportError(f"cannot write {path}: permission denied")
    from . import _core
    try:
        _core.check_output(os.fsencode(path), [os.fsencode(p) for p in inputs])
    except _core.InputError as e:
        raise ReportError(str(e)) from None


def _write(path: str, data: bytes, inputs: Sequence[str]) -> None:
    """Writes the page through vtol-study's own writer: a regular file is
    replaced whole, with its mode, or left as it was (also when SIGTERM ends
    the write); a FIFO, a device or standard output is written through; an
    input is refused. Raises ReportError, or _core.WriteError (an OSError)."""
    from . import _core
    try:
        _core.write_file(os.fsencode(path), data, [os.fsencode(p) for p in inputs])
    except _core.InputError as e:
        raise ReportError(str(e)) from None


def write_report(inputs: Sequence[str], output: str, title: Optional[str] = None) -> List[Section]:
    """Reads the inputs and writes the page; returns its sections. Raises
    ReportError for bad input, OSError when the page cannot be written."""
    if not inputs:
        raise ReportError("no input given")
    _check_output(output, inputs)
    sections = [read_input(p) for p in inputs]
    _thin(sections)
    for s in sections:
        if s.kind == "optimum":
            _landscape(s, sections)
    text = page(sections, title or "vtol-study report: " + ", ".join(
        os.path.basename(p) for p in inputs))
    data = text.encode("utf-8")
    if len(data) > PAGE_LIMIT:
        raise ReportError(f"the page would be {len(data):,} bytes, more than {PAGE_LIMIT:,}")
    _write(output, data, inputs)
    return sections


def write_sweep_csv(path: Any, keys: Sequence[str], values: Any,
                    results: Mapping[str, Any]) -> None:
    """Writes designs and what evaluate() gave for them as a sweep's CSV: the
    columns, names and order of ``vtol-study sweep``'s, so that the report
    (and plot-sweep) read it as one.

    keys, values: as given to evaluate(), an (n, d) array-like; results:
    evaluate()'s dict of arrays, or a DataFrame holding those columns. A NaN
    is left empty, as the program leaves it. Numbers are written in Python's
    shortest round-trip form, which may differ from the program's in form
    (``1e-04`` against ``0.0001``), never in value.

    >>> keys = ["airframe.mass", "rotors.diameter"]
    >>> designs = [[20, 0.4], [30, 0.6]]
    >>> write_sweep_csv("mine.csv", keys, designs, vtol_study.evaluate(keys, designs))
    >>> open("mine.csv").readline().split(",")[:3]
    ['airframe.mass', 'rotors.diameter', 'outcome']
    """
    rows = np.asarray(values, dtype=np.float64)
    if rows.ndim != 2 or rows.shape[1] != len(keys):
        raise ValueError(f"values: expected shape (n, {len(keys)}), found {rows.shape}")
    from . import columns as result_columns
    named = result_columns()
    header = [f"{c.name}({c.unit})" if c.unit else c.name for c in named]
    columns = [np.asarray(results[c.name]) for c in named]
    if any(len(c) != len(rows) for c in columns):
        raise ValueError("results: each column needs one value per row of values")

    def text(x: float) -> str:
        if not math.isfinite(x):
            return ""
        shown = repr(x)
        return shown[:-2] if shown.endswith(".0") else shown

    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(",".join(list(keys) + header) + "\n")
        for i in range(len(rows)):
            fields = [text(float(v)) for v in rows[i]]
            fields.append(str(columns[0][i]))
            fields.append(str(int(columns[1][i])))
            fields.extend(text(float(c[i])) for c in columns[2:])
            f.write(",".join(fields) + "\n")


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status: 0, 2 for bad input, 1 when
    the page cannot be written, 130 when Ctrl-C stops it."""
    parser = argparse.ArgumentParser(
        prog="python3 -m vtol_study.report",
        description="Writes one self-contained HTML page of vtol-study's outputs: sweeps "
                    "(grids, samples, design files), run series, sensitivity tables and "
                    "optimisation results, each chosen by its header.")
    parser.add_argument("--prog", help=argparse.SUPPRESS)
    parser.add_argument("inputs", nargs="+", metavar="INPUT",
                        help="a sweep's CSV, a run's series, a sensitivity CSV or optimize's JSON")
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="the page to write (replaced whole, or left as it was)")
    parser.add_argument("--title", help="the page's title")
    args = list(sys.argv[1:] if argv is None else argv)
    if len(args) >= 2 and args[0] == "--prog":
        parser.prog = args[1]
    options = parser.parse_args(args)
    prog = parser.prog
    try:
        write_report(options.inputs, options.output, options.title)
    except ReportError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 2
    except ImportError as e:
        # The two libraries the page needs beyond the package's own.
        library = (e.name or "").split(".")[0]
        if library not in ("plotly", "pandas"):
            raise
        print(f"{prog}: {library} is missing: install Debian's python3-{library}",
              file=sys.stderr)
        return 1
    except OSError as e:
        from . import _core
        # The writer's own message names the file and the system's reason.
        shown = e if isinstance(e, _core.WriteError) else \
            f"cannot write {options.output}: {e.strerror or e}"
        print(f"{prog}: {shown}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # As sweep and sensitivity end at Ctrl-C: no word, status 130.
        return 130
    return 0


_TEMPLATE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>@TITLE@</title>
<style>
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1200px; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.25em; border-bottom: 1px solid #ccc; margin-top: 2em; }
.source { color: #666; font-family: monospace; margin-top: -0.5em; }
.note { background: #fff7e0; border-left: 4px solid #e0a000; padding: 0.4em 0.8em; }
.controls { margin: 0.5em 0; display: flex; flex-wrap: wrap; gap: 1em; align-items: center; }
.controls label { white-space: nowrap; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }
th, td { border: 1px solid #ddd; padding: 0.2em 0.5em; text-align: right; }
th { background: #f2f2f2; } td.text { text-align: left; }
.row { display: flex; flex-wrap: wrap; } .row > div { flex: 1 1 500px; min-width: 0; }
.plot { width: 100%; } .scroll { overflow-x: auto; }
</style>
<!-- plotly.js v@PLOTLY_VERSION@, gzip-compressed in base64; the page's script unpacks it -->
<script type="application/gzip;base64" id="plotly-gzip">@PLOTLY@</script>
</head><body>
<h1>@TITLE@</h1>
@SECTIONS@
<script>@SCRIPT@</script>
</body></html>
"""

_SCRIPT = r"""
"use strict";
// The page's sections, for whoever inspects the page: each one's kind, its
// plots' elements, and what it shows.
window.vtolReport = { sections: [], ready: false };
(function () {
const OUTCOMES = ["transition", "speed_limit", "step_limit", "diverged", "reversed"];
const COLOURS = { transition: "#1f77b4", speed_limit: "#ff7f0e", step_limit: "#9467bd",
                  diverged: "#d62728", reversed: "#8c564b" };
const CONFIG = { responsive: true, displaylogo: false };
function el(tag, attrs, text) {
  const e = document.createElement(tag);
  for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}
function plotDiv(parent, id, height) {
  const d = el("div", { id: id, class: "plot" });
  d.style.height = (height || 420) + "px";
  parent.appendChild(d);
  return d;
}
function fmt(v) {
  if (v === null || v === undefined) return "";
  if (typeof v !== "number") return String(v);
  return Number.isInteger(v) ? String(v) : String(Number(v.toPrecision(6)));
}
function label(name, units) {
  const u = units && units[name];
  return u ? name + " (" + u + ")" : name;
}
// A value of name followed by its unit.
function measure(v, name, units) {
  const u = units && units[name];
  return fmt(v) + (u && v !== null && v !== undefined ? " " + u : "");
}
// Plotly's toolbar is a row at the top of the plot's element: the title hangs
// from under that row, and the top margin holds both, a line for each line of
// the title, and extra for what a plot sets above its area (parcoords' labels).
// Plotly sets a title of several lines higher than its anchor says, by about
// 18 pixels for each line past the first (measured in Chromium with plotly.js
// 2.6.3): the title is set lower by as much.
const TOOLBAR = 36;
function titled(d, layout, text, extra) {
  const lines = text.split("<br>").length;
  const height = parseFloat(d.style.height);
  layout.title = { text: text, yref: "container", yanchor: "top",
                   y: 1 - (TOOLBAR + 18 * (lines - 1)) / height };
  layout.margin = Object.assign({}, layout.margin || {},
                                { t: TOOLBAR + 26 * lines + 8 + (extra || 0) });
  return layout;
}
function counts(parent, id, c, rows) {
  const names = OUTCOMES.filter(o => o in c);
  const d = plotDiv(parent, id, 280);
  Plotly.newPlot(d, [{ type: "bar", x: names, y: names.map(o => c[o]),
    marker: { color: names.map(o => COLOURS[o]) }, text: names.map(o => String(c[o])),
    textposition: "auto", hovertemplate: "%{x}: %{y} designs<extra></extra>" }],
    titled(d, { margin: { b: 40 }, yaxis: { title: "designs" } },
           "Outcomes of the " + rows.toLocaleString("en") + " designs"), CONFIG);
  return d;
}

function grid(body, s, n) {
  const keys = s.keys, values = s.values, shape = s.shape, units = s.units;
  const varied = keys.map((k, i) => i).filter(i => shape[i] > 1);
  const stride = shape.map((_, i) => shape.slice(i + 1).reduce((a, b) => a * b, 1));
  const controls = el("div", { class: "controls" });
  body.appendChild(controls);
  const fixed = keys.map(() => 0);
  let pair = varied.length > 1 ? [varied[0], varied[1]] : [varied[0]];
  const maps = el("div", { class: "row" });
  body.appendChild(maps);
  const e = el("div"), t = el("div");
  maps.appendChild(e); maps.appendChild(t);
  const ed = plotDiv(e, "grid-energy-" + n, 480), td = plotDiv(t, "grid-time-" + n, 480);
  if (varied.length > 1) {
    const select = el("select", { id: "grid-pair-" + n });
    for (let a = 0; a < varied.length; a++)
      for (let b = a + 1; b < varied.length; b++) {
        const o = el("option", { value: varied[a] + "," + varied[b] },
                     keys[varied[a]] + " × " + keys[varied[b]]);
        select.appendChild(o);
      }
    const l = el("label", {}, "Maps over ");
    l.appendChild(select);
    controls.appendChild(l);
    select.addEventListener("change", () => { pair = select.value.split(",").map(Number); draw(); });
  }
  const sliders = el("div", { class: "controls" });
  body.appendChild(sliders);
  function drawSliders() {
    sliders.textContent = "";
    keys.forEach((k, i) => {
      if (pair.includes(i) || shape[i] < 2) return;
      const l = el("label", {}, k + " = ");
      const v = el("span", { id: "grid-slider-value-" + n + "-" + k },
                   measure(values[i][fixed[i]], k, units));
      const r = el("input", { type: "range", min: 0, max: shape[i] - 1, value: fixed[i],
                              id: "grid-slider-" + n + "-" + k });
      r.addEventListener("input", () => { fixed[i] = Number(r.value);
        v.textContent = measure(values[i][fixed[i]], k, units); drawMaps(); });
      l.appendChild(v); l.appendChild(r);
      sliders.appendChild(l);
    });
  }
  function slice(z) {
    const idx = fixed.slice();
    const [a, b] = pair;
    if (b === undefined) return values[a].map((_, i) => { idx[a] = i;
      return z[idx.reduce((s2, v, j) => s2 + v * stride[j], 0)]; });
    const rows = [];
    for (let j = 0; j < shape[b]; j++) {
      const row = [];
      for (let i = 0; i < shape[a]; i++) {
        idx[a] = i; idx[b] = j;
        row.push(z[idx.reduce((s2, v, k) => s2 + v * stride[k], 0)]);
      }
      rows.push(row);
    }
    return rows;
  }
  function drawMaps() {
    const [a, b] = pair;
    const held = keys.filter((k, i) => !pair.includes(i) && shape[i] > 1)
      .map(k => k + " = " + measure(values[keys.indexOf(k)][fixed[keys.indexOf(k)]], k, units))
      .join(", ");
    const sub = held ? "<br><sub>" + held + "</sub>" : "";
    [[ed, s.energy, "Rotor energy at the transition (J)"],
     [td, s.time, "Transition time (s)"]].forEach(([d, z, title]) => {
      if (b === undefined) {
        Plotly.react(d, [{ type: "scatter", mode: "lines+markers", x: values[a], y: slice(z),
          hovertemplate: label(keys[a], units) + " = %{x}<br>%{y}<extra></extra>" }],
          titled(d, { xaxis: { title: label(keys[a], units) } }, title + sub), CONFIG);
      } else {
        Plotly.react(d, [{ type: "heatmap", x: values[a], y: values[b], z: slice(z),
          colorscale: "Viridis", hoverongaps: false,
          hovertemplate: label(keys[a], units) + " = %{x}<br>" + label(keys[b], units) +
            " = %{y}<br>%{z}<extra></extra>" }],
          titled(d, { xaxis: { title: label(keys[a], units) },
                   yaxis: { title: label(keys[b], units) }, plot_bgcolor: "#dddddd" },
                 title + sub), CONFIG);
      }
    });
  }
  function draw() { drawSliders(); drawMaps(); }
  draw();
  const c = counts(body, "counts-" + n, s.counts, s.rows);
  body.appendChild(el("p", { id: "grid-caption-" + n }, varied.length > 1 ?
    "Grey cells: designs without a transition." :
    "Gaps in the lines: designs without a transition."));
  return { kind: "grid", plots: [ed.id, td.id, c.id], shape: shape };
}

function sample(body, s, n) {
  const cols = s.columns, keys = s.keys, rows = s.kept, units = s.units;
  const results = Object.keys(cols).filter(k => !keys.includes(k));
  const shown = keys.concat(s.main);
  // Designs with a value on every axis: the others have no transition.
  const lines = [];
  for (let i = 0; i < rows; i++)
    if (shown.every(k => cols[k][i] !== null)) lines.push(i);
  const pc = plotDiv(body, "parcoords-" + n, 480);
  Plotly.newPlot(pc, [{ type: "parcoords",
    line: { color: lines.map(i => cols["transition_energy"] ? cols["transition_energy"][i] : 0),
            colorscale: "Viridis", showscale: true,
            colorbar: { title: "energy (J)" } },
    dimensions: shown.map(k => ({ label: label(k, units), values: lines.map(i => cols[k][i]) })) }],
    titled(pc, { margin: { l: 80, r: 120 } },
           "Parallel coordinates: drag along an axis to filter the table below", 40), CONFIG);
  if (lines.length < rows)
    body.appendChild(el("p", {}, (rows - lines.length).toLocaleString("en") +
      " designs without a transition have no value on the transition's axes and are left out of the parallel coordinates; the table keeps them."));
  // The optimum's constraints, where an optimum is drawn over this sample:
  // the names of those each design breaks.
  const broken = [];
  for (let i = 0; i < rows; i++)
    broken.push(s.constraints.filter(c => c.breaks[i]).map(c => c.constraint));
  // The table of the best designs among those the brushes pass.
  const controls = el("div", { class: "controls" });
  const by = el("select", { id: "table-column-" + n });
  results.forEach(k => by.appendChild(el("option", { value: k }, label(k, units))));
  by.value = results.includes("transition_energy") ? "transition_energy" : results[0];
  const order = el("select", { id: "table-order-" + n });
  order.appendChild(el("option", { value: "asc" }, "smallest first"));
  order.appendChild(el("option", { value: "desc" }, "largest first"));
  const l1 = el("label", {}, "Best designs by "); l1.appendChild(by);
  const l2 = el("label", {}, ""); l2.appendChild(order);
  controls.appendChild(l1); controls.appendChild(l2);
  const feasible = el("input", { type: "checkbox", id: "table-feasible-" + n });
  if (s.constraints.length) {
    const l3 = el("label", {}, "");
    l3.appendChild(feasible);
    l3.appendChild(document.createTextNode(" only those that meet the optimum's constraints"));
    controls.appendChild(l3);
    feasible.addEventListener("change", () => drawTable());
  }
  const passing = el("span", { id: "table-count-" + n });
  controls.appendChild(passing);
  body.appendChild(controls);
  if (s.constraints.length) {
    const breaking = broken.filter(b => b.length).length;
    body.appendChild(el("p", { id: "table-constraints-" + n }, breaking.toLocaleString("en") +
      " of the " + rows.toLocaleString("en") + " designs shown break one of the optimum's " +
      "constraints (" + s.constraints.map(c => c.constraint).join(", ") +
      "): the table names it in its column \"breaks\"."));
  }
  const table = el("table", { id: "table-" + n });
  const scroll = el("div", { class: "scroll" });
  scroll.appendChild(table);
  body.appendChild(scroll);
  function selected() {
    const dims = pc.data[0].dimensions;
    const ranges = dims.map((d, j) => [shown[j], d.constraintrange]).filter(r => r[1]);
    const inRange = (v, r) => {
      const list = Array.isArray(r[0]) ? r : [r];
      return v !== null && list.some(x => v >= x[0] && v <= x[1]);
    };
    const out = [];
    for (let i = 0; i < rows; i++)
      if (ranges.every(([k, r]) => inRange(cols[k][i], r)) &&
          !(feasible.checked && broken[i].length)) out.push(i);
    return out;
  }
  function drawTable() {
    const pass = selected();
    const k = by.value, sign = order.value === "asc" ? 1 : -1;
    const ranked = pass.filter(i => cols[k][i] !== null)
      .sort((i, j) => sign * (cols[k][i] - cols[k][j]) || i - j).slice(0, s.tableRows);
    passing.textContent = pass.length.toLocaleString("en") + " of the " +
      rows.toLocaleString("en") + " designs shown pass the brushes" +
      (feasible.checked ? " and meet the optimum's constraints" : "");
    passing.dataset.count = String(pass.length);
    table.textContent = "";
    // The column ranked by comes first after the keys, in sight.
    const shownColumns = keys.concat([k], results.filter(c => c !== k));
    const head = el("tr");
    ["outcome"].concat(s.constraints.length ? ["breaks"] : [], shownColumns.map(c => label(c, units)))
      .forEach(c => head.appendChild(el("th", {}, c)));
    table.appendChild(head);
    ranked.forEach(i => {
      const tr = el("tr");
      tr.appendChild(el("td", { class: "text" }, s.outcome[i]));
      if (s.constraints.length)
        tr.appendChild(el("td", { class: "text breaks" }, broken[i].join(", ")));
      shownColumns.forEach(c => tr.appendChild(el("td", {}, fmt(cols[c][i]))));
      table.appendChild(tr);
    });
  }
  by.addEventListener("change", drawTable);
  order.addEventListener("change", drawTable);
  pc.on("plotly_restyle", drawTable);
  drawTable();
  // The scatter matrix, one trace per outcome so that the legend names them.
  const dims = keys.concat(s.main.slice(0, 3));
  const sp = plotDiv(body, "splom-" + n, Math.max(500, 120 * dims.length));
  const traces = OUTCOMES.filter(o => s.outcome.includes(o)).map(o => {
    const idx = [];
    for (let i = 0; i < rows; i++) if (s.outcome[i] === o) idx.push(i);
    return { type: "splom", name: o, showupperhalf: false, diagonal: { visible: false },
      marker: { color: COLOURS[o], size: 3, opacity: 0.6 },
      dimensions: dims.map(k => ({ label: label(k, units), values: idx.map(i => cols[k][i]) })) };
  });
  Plotly.newPlot(sp, traces, titled(sp, { dragmode: "select", hovermode: "closest",
    margin: { l: 80, b: 80 }, font: { size: 10 } }, "Scatter matrix, coloured by outcome"),
    CONFIG);
  const c = counts(body, "counts-" + n, s.counts, s.rows);
  return { kind: "sample", plots: [pc.id, sp.id, c.id], table: table.id,
           tableCount: passing.id, lines: lines.length, shown: shown };
}

function series(body, s, n) {
  const c = s.columns, t = c.t;
  const panels = [
    ["Speed and angle of attack", [["v", "speed v (m/s)", "#1f77b4", "y"],
                                   ["alpha", "angle of attack (deg)", "#d62728", "y2"]]],
    ["Forces (N)", [["lift", "wing lift", "#2ca02c"], ["thrust", "rotor thrust", "#ff7f0e"],
                    ["drag", "drag", "#9467bd"]]],
    ["Rotor power (W)", [["power", "rotor power", "#e377c2"]]],
    ["Rotor energy and distance", [["w", "rotor energy w (J)", "#8c564b", "y"],
                                   ["x", "distance x (m)", "#17becf", "y2"]]],
  ];
  const ids = [];
  panels.forEach(([title, lines], p) => {
    const d = plotDiv(body, "series-" + n + "-" + p, 320);
    ids.push(d.id);
    // The legend goes under the plot, clear of the title and the toolbar.
    const layout = titled(d, { hovermode: "x unified", xaxis: { title: "t (s)" },
      margin: { b: 45 }, legend: { orientation: "h", y: -0.25, x: 1, xanchor: "right" } },
      title);
    layout.margin.b = 80;
    if (lines.some(l => l[3] === "y2")) {
      layout.yaxis = { title: lines[0][1] };
      layout.yaxis2 = { title: lines[1][1], overlaying: "y", side: "right", showgrid: false,
                        zeroline: false };
    }
    Plotly.newPlot(d, lines.map(([k, name, colour, axis]) => ({ type: "scatter", mode: "lines",
      x: t, y: c[k], name: name, yaxis: axis || "y", line: { color: colour, width: 2 } })),
      layout, CONFIG);
  });
  return { kind: "series", plots: ids };
}

function sensitivity(body, s, n) {
  const ids = [];
  const units = s.units;
  // A variance is in the square of its column's unit.
  const squared = u => u ? (/[ /]/.test(u) ? "(" + u + ")^2" : u + "^2") : "";
  Object.keys(s.tables).forEach((column, p) => {
    const r = s.tables[column];
    const d = plotDiv(body, "sensitivity-" + n + "-" + p, 360);
    ids.push(d.id);
    const bar = (name, colour, v, lo, hi) => {
      const b = { type: "bar", name: name, x: r.key, y: r[v], marker: { color: colour } };
      if (r.intervals)
        b.error_y = { type: "data", symmetric: false, array: r[v].map((y, i) => r[hi][i] - y),
                      arrayminus: r[v].map((y, i) => y - r[lo][i]) };
      return b;
    };
    const u = units[column];
    const moments = r.mean !== undefined && r.variance !== undefined ?
      "<br><sub>mean " + fmt(r.mean) + (u ? " " + u : "") + ", variance " + fmt(r.variance) +
      (u ? " " + squared(u) : "") + "</sub>" : "";
    Plotly.newPlot(d, [bar("S1, first order", "#1f77b4", "S1", "S1_low", "S1_high"),
                       bar("ST, total", "#ff7f0e", "ST", "ST_low", "ST_high")],
      titled(d, { barmode: "group", yaxis: { title: "index" } }, "Sobol' indices of " + column +
          (r.intervals ? ", with their 95 % intervals" : "") + moments), CONFIG);
  });
  return { kind: "sensitivity", plots: ids };
}

function optimum(body, s, n) {
  const keys = Object.keys(s.point), units = s.units;
  const t = el("table", { id: "optimum-table-" + n });
  const row = (a, b) => { const tr = el("tr"); tr.appendChild(el("th", {}, a));
    tr.appendChild(el("td", {}, b)); t.appendChild(tr); };
  row("objective", s.sense + " " + s.column);
  if (s.value !== null && s.value !== undefined) row(s.column, measure(s.value, s.column, units));
  keys.forEach(k => row(k, measure(s.point[k], k, units)));
  (s.constraints || []).forEach(c => row(String(c.constraint || c.column || "constraint"),
    ["value", "margin", "active"].filter(k => k in c).map(k => k + " " +
      (k === "active" ? fmt(c[k]) : measure(c[k], c.column, units))).join(", ")));
  if (s.designs !== null && s.designs !== undefined) row("designs run", fmt(s.designs));
  body.appendChild(t);
  const ids = [];
  const land = s.landscape;
  if (land) {
    const d = plotDiv(body, "optimum-" + n, 520);
    ids.push(d.id);
    const k = land.keys;
    const traces = [];
    // Each design's place and value, flat, with whether it breaks a constraint.
    let px, py, pz, pb;
    if (land.x) {
      px = land.x[0]; py = k.length === 2 ? land.x[1] : land.z; pz = land.z; pb = land.broken;
    } else if (k.length === 2) {
      px = []; py = []; pz = []; pb = [];
      land.axes[0].forEach((x, i) => land.axes[1].forEach((y, j) => {
        px.push(x); py.push(y); pz.push(land.z[i][j]); pb.push(land.broken[i][j]); }));
    } else {
      px = land.axes[0]; py = land.z; pz = land.z; pb = land.broken;
    }
    const pick = f => px.map((_, i) => i).filter(f);
    const good = pick(i => !pb[i] && pz[i] !== null);
    const breaks = pick(i => pb[i]);
    const none = pick(i => !pb[i] && pz[i] === null);
    const colourTitle = label(s.column, units);
    if (land.x && k.length === 2) {
      traces.push({ type: "scattergl", mode: "markers", x: good.map(i => px[i]),
        y: good.map(i => py[i]), name: "designs",
        marker: { color: good.map(i => pz[i]), colorscale: "Viridis", showscale: true, size: 5,
                  colorbar: { title: colourTitle } } });
    } else if (land.x) {
      traces.push({ type: "scattergl", mode: "markers", x: good.map(i => px[i]),
        y: good.map(i => py[i]), name: "designs" });
    } else if (k.length === 2) {
      traces.push({ type: "contour", x: land.axes[0], y: land.axes[1],
        z: land.axes[1].map((_, j) => land.axes[0].map((_, i) => land.z[i][j])),
        colorscale: "Viridis", colorbar: { title: colourTitle }, name: s.column });
    } else {
      traces.push({ type: "scatter", mode: "lines", x: land.axes[0], y: land.z, name: s.column });
    }
    // Designs with no colour of their own are drawn apart from the colour
    // scale: light grey, a cross where a constraint is broken.
    if (k.length === 2) {
      if (breaks.length)
        traces.push({ type: "scattergl", mode: "markers", name: "breaks a constraint",
          x: breaks.map(i => px[i]), y: breaks.map(i => py[i]),
          marker: { symbol: "x", size: 6, color: "#b8b8b8" } });
      if (none.length)
        traces.push({ type: "scattergl", mode: "markers", name: "no value of " + s.column,
          x: none.map(i => px[i]), y: none.map(i => py[i]),
          marker: { symbol: "circle-open", size: 6, color: "#b8b8b8" } });
    }
    const oy = k.length === 2 ? s.point[k[1]] : s.value;
    traces.push({ type: "scatter", mode: "markers", name: "optimum", x: [s.point[k[0]]], y: [oy],
      marker: { symbol: "star", size: 18, color: "#d62728", line: { color: "white", width: 1.5 } } });
    Plotly.newPlot(d, traces, titled(d, { xaxis: { title: label(k[0], units) },
      yaxis: { title: label(k.length === 2 ? k[1] : s.column, units) },
      legend: { orientation: "h", y: -0.18 } }, "The optimum over " + (land.source ?
      "the designs of " + land.source : "a landscape sampled for this page")), CONFIG);
    const said = [];
    if (k.length === 2) {
      if (breaks.length) said.push("grey crosses: " + breaks.length.toLocaleString("en") +
        " designs that break a constraint");
      if (none.length) said.push("grey circles: " + none.length.toLocaleString("en") +
        " designs with no value of " + s.column + " (no transition)");
    } else if (breaks.length || none.length) {
      said.push((land.x ? "not drawn: " : "gaps in the line: ") +
        (breaks.length + none.length).toLocaleString("en") +
        " designs that break a constraint or have no value of " + s.column);
    }
    if (said.length) {
      const text = said.join("; ") + ".";
      body.appendChild(el("p", { id: "optimum-caption-" + n },
                          text[0].toUpperCase() + text.slice(1)));
    }
  }
  return { kind: "optimum", plots: ids };
}

const makers = { grid: grid, sample: sample, series: series, sensitivity: sensitivity,
                 optimum: optimum };
function draw() {
  document.querySelectorAll("script[type='application/json'][id^='data-']").forEach(node => {
    const n = node.id.slice(5);
    const s = JSON.parse(node.textContent);
    const made = makers[s.kind](document.getElementById("body-" + n), s, n);
    made.section = "section-" + n;
    window.vtolReport.sections.push(made);
  });
  window.vtolReport.ready = true;
}
// plotly.js is in the page gzip-compressed: unpacked here, it runs as an
// inline script, so that nothing is fetched, not even from the page itself.
function unpackPlotly() {
  const packed = atob(document.getElementById("plotly-gzip").textContent);
  const bytes = new Uint8Array(packed.length);
  for (let i = 0; i < packed.length; i++) bytes[i] = packed.charCodeAt(i);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Response(stream).text().then(code => {
    const script = document.createElement("script");
    script.textContent = code;
    document.head.appendChild(script);
  });
}
if (typeof DecompressionStream === "undefined") {
  const p = el("p", { class: "note" }, "This browser cannot unpack the plotly.js the page " +
    "holds (it has no DecompressionStream): open the page in Chromium 80, Firefox 113, " +
    "Safari 16.4 or a later version.");
  document.body.insertBefore(p, document.body.firstChild);
} else {
  unpackPlotly().then(draw);
}
})();
"""


if __name__ == "__main__":
    sys.exit(main())
