"""The report's reading of an input: by its header, a CSV or optimize's JSON;
a pipe or a device once, through a temporary file."""

from __future__ import annotations

import json
import math
import os
import re
import shutil
import stat
import tempfile
from typing import Any, Dict, Optional, Sequence, Tuple

from . import _core
from ._report_csv import _first_line, _front, _header, _sensitivity, _series, _sweep
from ._report_sections import (EARLIER_SERIES, SENSITIVITY, SWEEP_RESULTS, ReportError, Section, _known_keys,
                               _name)


def _flat_aircraft(value: Any, prefix: str = "") -> Dict[str, float]:
    out: Dict[str, float] = {}
    if isinstance(value, dict):
        for k, v in value.items():
            name = f"{prefix}.{k}" if prefix else str(k)
            if isinstance(v, dict):
                out.update(_flat_aircraft(v, name))
            elif isinstance(v, (int, float)) and not isinstance(v, bool):
                out[name] = float(v)
            elif isinstance(v, list) and name in _core.TABLE_ARRAYS[1::2]:
                # A table's values are its knot keys' values.
                out.update({f"{name}.{i}": float(x) for i, x in enumerate(v)
                            if isinstance(x, (int, float)) and not isinstance(x, bool)})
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
    # A robust optimum's "uncertain" object holds each constrained column at
    # the optimum in each condition, null where it has none.
    uncertain = result.get("uncertain")
    given = uncertain.get("distributions") if isinstance(uncertain, dict) else None
    distributions = {}
    for name, values in (given.items() if isinstance(given, dict) else ()):
        if not isinstance(values, list) or any(
                v is not None and (isinstance(v, bool) or not isinstance(v, (int, float)))
                for v in values):
            raise ReportError(f"{path}: uncertain: distributions: {name}: expected a list of "
                              "numbers or null")
        distributions[_name(name)] = values
    return Section("optimum", f"Optimum of {column}", path,
                   {"point": {k: float(v) for k, v in point.items()}, "column": column,
                    "value": value, "sense": sense, "base": base, "bounds": bounds,
                    "box_from": box_from,
                    "integer": {k: known[k] for k in point}, "constraints": constraints,
                    "designs": result.get("evaluations"), "distributions": distributions})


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
    if tuple(header[:len(EARLIER_SERIES)]) == EARLIER_SERIES:
        return _series(path, header)
    if tuple(header[:len(SENSITIVITY)]) == SENSITIVITY:
        return _sensitivity(path, header)
    n = len(SWEEP_RESULTS)
    if any(tuple(header[i:i + n]) == SWEEP_RESULTS for i in range(len(header))):
        # vtol-study front's CSV: a sweep's columns after its point's number.
        if header[0] == "point":
            return _front(path, header)
        return _sweep(path, header)
    known = _known_keys()
    if header and all(h in known for h in header):
        raise ReportError(f"{path}: designs without results; run them first with "
                          f"vtol-study sweep --designs {path} --output RESULTS.csv")
    shown = line if len(line) <= 60 else line[:57] + "..."
    raise ReportError(f"{path}:1: not a file vtol-study writes: its header is {shown!r}; "
                      "expected a sweep's CSV, a run's series, a sensitivity table or the "
                      "JSON of optimize")
