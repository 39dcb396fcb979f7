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
import re
import shutil
import stat
import sys
import tempfile
from dataclasses import dataclass, field
from importlib import resources
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from . import Column, Error, _core, columns, keys, series_columns

__all__ = ["ReportError", "main", "write_report", "write_sweep_csv"]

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
    """Every dotted key, and whether it takes integers only."""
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
    with_units = {c.name: _headed(c) for c in [*columns(), *series_columns()]}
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


def _cut_short(text: str, error: json.JSONDecodeError) -> bool:
    """Whether the JSON failed only because it ends too soon: inside a
    string, or where what is left could begin a value or the rest of one (a
    number's digits, true, false, null) or nothing was left at all."""
    if error.msg.startswith("Unterminated string"):
        return True
    rest = text[error.pos:].rstrip()
    return (re.fullmatch(r"[-+0-9.eE]*", rest) is not None
            or any(word.startswith(rest) for word in ("true", "false", "null")))


def _last_line(text: str) -> int:
    """The number (from 1) of the text's last line."""
    return text.count("\n") + (not text.endswith("\n"))


def _optimum(path: str) -> Section:
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        result = json.loads(text)
    except (OSError, UnicodeDecodeError) as e:
        raise ReportError(f"{path}: not a file vtol-study writes ({e})") from None
    except json.JSONDecodeError as e:
        if _cut_short(text, e):
            raise ReportError(f"{path}:{_last_line(text)}: cut short: the JSON ends before "
                              "it is complete") from None
        raise ReportError(f"{path}:{e.lineno}: not a file vtol-study writes ({e})") from None
    # A complete object without its final line end is taken, unlike a CSV's
    # last line: any cut that loses more than that line end leaves the
    # object open, which the JSON refuses above, and json.dump, as the
    # notebook saves an optimum, writes none.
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
            # A bool is an int to Python, and no number in JSON.
            numbers = isinstance(b, list) and len(b) == 2 and not any(
                isinstance(x, bool) or not isinstance(x, (int, float)) for x in b)
            ends = sorted(b) if numbers and field == "box" else b
            if not (k in point and numbers and ends[0] < ends[1]):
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


def _page_file(name: str) -> str:
    """One of the page's files, package data in vtol_study/page/."""
    return resources.files("vtol_study").joinpath("page").joinpath(name).read_text(encoding="utf-8")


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
    # The style goes in first, so that the markers are those of report.html
    # alone; the script goes in last, so that no marker is looked for in it.
    template = _page_file("report.html").replace("@STYLE@", _page_file("report.css"))
    return (template.replace("@TITLE@", html.escape(title))
            .replace("@PLOTLY_VERSION@", get_plotlyjs_version())
            .replace("@PLOTLY@", _packed(get_plotlyjs()))
            .replace("@SECTIONS@", "\n".join(parts))
            .replace("@SCRIPT@", _page_file("report.js")))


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
    try:
        _core.check_output(os.fsencode(path), [os.fsencode(p) for p in inputs])
    except _core.InputError as e:
        raise ReportError(str(e)) from None


def _write(path: str, data: bytes, inputs: Sequence[str]) -> None:
    """Writes the page through vtol-study's own writer: a regular file is
    replaced whole, with its mode, or left as it was (also when SIGTERM ends
    the write); a FIFO, a device or standard output is written through; an
    input is refused. Raises ReportError, or _core.WriteError (an OSError)."""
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
    evaluate()'s dict of arrays, or a DataFrame holding those columns. The
    rows are those of vtol-study sweep's own writer, byte for byte: an integer
    key in digits, any other number in shortest round-trip form, a NaN left
    empty. A key or a value that evaluate() refuses raises ValueError.

    >>> keys = ["airframe.mass", "rotors.diameter"]
    >>> designs = [[20, 0.4], [30, 0.6]]
    >>> write_sweep_csv("mine.csv", keys, designs, vtol_study.evaluate(keys, designs))
    >>> open("mine.csv").readline().split(",")[:3]
    ['airframe.mass', 'rotors.diameter', 'outcome']
    """
    rows = np.asarray(values, dtype=np.float64)
    if rows.ndim != 2 or rows.shape[1] != len(keys):
        raise ValueError(f"values: expected shape (n, {len(keys)}), found {rows.shape}")
    given = [np.asarray(results[c.name]) for c in columns()]
    if any(len(c) != len(rows) for c in given):
        raise ValueError("results: each column needs one value per row of values")
    numbers = np.empty((len(rows), len(given) - 2))
    for i, c in enumerate(given[2:]):
        numbers[:, i] = c
    text = _core.sweep_csv(list(keys), rows, [str(o) for o in given[0]],
                           [int(s) for s in given[1]], numbers)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def _times(values: Sequence[str]) -> str:
    """"twice (a.html and b.html)", "3 times (a, b and c)": the values as
    vtol-study's messages show them."""
    from . import _core
    shown = [_core.printable(os.fsencode(v)) for v in values]
    listed = ", ".join(shown[:-1]) + " and " + shown[-1]
    return f"{'twice' if len(values) == 2 else f'{len(values)} times'} ({listed})"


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
    # Appended, so that an option given twice is refused as vtol-study's
    # other commands refuse it, where argparse would keep the last silently.
    parser.add_argument("-o", "--output", required=True, metavar="FILE", action="append",
                        help="the page to write (replaced whole, or left as it was)")
    parser.add_argument("--title", action="append", help="the page's title")
    args = list(sys.argv[1:] if argv is None else argv)
    if len(args) >= 2 and args[0] == "--prog":
        parser.prog = args[1]
    options = parser.parse_args(args)
    prog = parser.prog
    for name in ("output", "title"):
        given = getattr(options, name) or [None]
        if len(given) > 1:
            print(f"{prog}: --{name} is given {_times(given)}: give it once", file=sys.stderr)
            return 2
        setattr(options, name, given[0])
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
        # The writer's own message names the file and the system's reason.
        shown = e if isinstance(e, _core.WriteError) else \
            f"cannot write {options.output}: {e.strerror or e}"
        print(f"{prog}: {shown}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # As sweep and sensitivity end at Ctrl-C: no word, status 130.
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
