"""The report's readers of CSV: sweeps, series and sensitivity tables."""

from __future__ import annotations

import csv
import math
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from . import columns, series_columns
from ._report_sections import (MAIN_RESULTS, OUTCOMES, SENSITIVITY, SERIES, SWEEP_RESULTS, ReportError, Section,
                               _headed, _known_keys, _name, _numbers, _unit)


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


# The preference among columns the page cannot tell apart by their values:
# those it draws first, then the others in the sweep's order.
def _preferred(names: List[str]) -> List[str]:
    return [c for c in MAIN_RESULTS if c in names] + [c for c in names if c not in MAIN_RESULTS]


def _front_axes(columns: Dict[str, np.ndarray]) -> Tuple[str, str]:
    """The two objectives a front most likely traded, which its CSV does not
    name: B, bounded at evenly spaced values between the ends, is the column
    nearest to evenly spaced along the points; A, optimized under each bound,
    the column that runs one way along the points and is farthest from evenly
    spaced. The page lets a reader choose others."""
    names = _preferred(list(columns))
    monotone = []
    for c in names:
        d = np.diff(columns[c])
        if np.isfinite(columns[c]).all() and len(d) and ((d > 0).all() or (d < 0).all()):
            monotone.append(c)
    if len(monotone) < 2:
        monotone = [c for c in names if np.isfinite(columns[c]).all()
                    and np.ptp(columns[c]) > 0] or names

    def uneven(c: str) -> float:
        v = columns[c]
        span = abs(v[-1] - v[0])
        line = np.linspace(v[0], v[-1], len(v))
        return float(np.max(np.abs(v - line)) / span) if span > 0 else math.inf

    b = min(monotone, key=uneven)
    a = max((c for c in monotone if c != b), key=uneven, default=b)
    return a, b


def _front(path: str, header: List[str]) -> Section:
    n = len(SWEEP_RESULTS)
    start = next(i for i in range(len(header)) if tuple(header[i:i + n]) == SWEEP_RESULTS)
    keys, results = header[1:start], header[start:]
    known = _known_keys()
    for k in keys:
        if k not in known:
            raise ReportError(f"{path}:1: {k!r} is not a key of the aircraft file")
    if not keys:
        raise ReportError(f"{path}:1: no varied key between the point and the outcome columns")
    frame = _read_frame(path, header, text=("outcome",))
    if len(frame) == 0:
        raise ReportError(f"{path}: a front's header but no points")
    numbers = [c for c in results if c not in ("outcome", "steps")]
    columns = {_name(c): frame[c].to_numpy(dtype=np.float64) for c in numbers}
    a, b = _front_axes(columns)
    return Section("front", f"Front of {len(frame)} points", path,
                   {"keys": keys, "points": frame["point"].to_numpy(), "columns": columns,
                    "x": {k: frame[k].to_numpy(dtype=np.float64) for k in keys},
                    "units": {_name(c): _unit(c) for c in numbers}, "a": a, "b": b},
                   size=len(frame) * (len(columns) + len(keys)))
