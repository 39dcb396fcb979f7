"""Writing: the page, and a sweep's CSV of evaluate()'s results."""

from __future__ import annotations

import base64
import gzip
import html
import json
import os
from importlib import resources
from typing import Any, Dict, List, Mapping, Optional, Sequence

import numpy as np

from . import _core, columns, keys
from ._report_inputs import read_input
from ._report_sections import MAIN_RESULTS, PAGE_LIMIT, TABLE_ROWS, ReportError, Section, _numbers
from ._report_thin import _landscape, _thin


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
                   distributions=d.get("distributions", {}), units=_units(named))
    elif s.kind == "front":
        out.update(keys=d["keys"], points=d["points"].tolist(),
                   columns={k: _numbers(v) for k, v in d["columns"].items()},
                   x={k: _numbers(v) for k, v in d["x"].items()},
                   units={**d["units"], **_units(d["keys"])}, a=d["a"], b=d["b"],
                   cloud=d.get("cloud"))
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


def _cloud(front: Section, sections: List[Section]) -> None:
    """The sample the front is drawn over: the first among the inputs that
    varies the front's keys, as the index of its section, whose designs the
    page reads from that section's own data."""
    for i, s in enumerate(sections):
        if s.kind == "sample" and all(k in s.data["keys"] for k in front.data["keys"]):
            front.data["cloud"] = i
            front.notes.append(f"Drawn over the designs of {s.source} that end in a transition. "
                               "The front's CSV does not hold its constraints, so sampled "
                               "designs that break them may lie beyond it.")
            return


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
        if s.kind == "front":
            _cloud(s, sections)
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
