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
import os
import sys
# Section's annotations are strings, which typing.get_type_hints reads in the
# namespace of the module it names as its own: this one.
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

from . import Column, Error, _core, columns, keys, series_columns
from ._report_csv import (_bad_field, _check_lines, _field_problem, _first_line, _grid_of,
                          _grid_section, _header, _read_frame, _sample_section, _sensitivity,
                          _series, _sweep)
from ._report_inputs import (_cut_short, _flat_aircraft, _last_line, _non_finite, _optimum,
                             _read_stream, read_input)
from ._report_page import (_check_output, _packed, _page_file, _payload, _script_json, _units,
                           _write, page, write_report, write_sweep_csv)
from ._report_sections import (DIGITS, MAIN_RESULTS, NUMBERS, OUTCOMES, PAGE_LIMIT, SENSITIVITY,
                               SERIES, SWEEP_RESULTS, TABLE_ROWS, ReportError, Section, _headed,
                               _known_keys, _name, _numbers, _spread, _unit)
from ._report_thin import (_any, _infeasible, _landscape, _thin, _thin_grid, _thin_sample,
                           _thin_series)

__all__ = ["ReportError", "main", "write_report", "write_sweep_csv"]


def _as_the_reports(value: Any) -> None:
    """Names this module as that of a class or function the report's files
    define, and of a class's own methods: so that reprs, pickles, help() and
    doctest see vtol_study.report.ReportError as before the split. Named in
    full, as python3 -m runs this file as __main__."""
    written = value.__module__
    value.__module__ = "vtol_study.report"
    if isinstance(value, type):
        for member in vars(value).values():
            if callable(member) and getattr(member, "__module__", None) == written:
                member.__module__ = "vtol_study.report"


for _public in (ReportError, Section, page, read_input, write_report, write_sweep_csv):
    _as_the_reports(_public)
del _public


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
