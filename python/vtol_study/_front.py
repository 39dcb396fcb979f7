"""The trade between two result columns within a box of keys: front()."""

from __future__ import annotations

import os
from collections.abc import Mapping, Sequence
from typing import Any, Optional, Union

import numpy as np

from . import _core, _progress
from ._checks import _settings, _stating_the_thread_limit, _threads
from ._errors import InputError, NoFeasibleDesign
from ._optimize import _box, _constraint
from ._records import Number


@_stating_the_thread_limit
def front(
    a: str,
    b: str,
    vary: Mapping[str, Any],
    *,
    constraints: Sequence[str] = (),
    points: int = 21,
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    maximize_a: bool = False,
    maximize_b: bool = False,
    threads: Optional[int] = None,
    progress: Optional[bool] = None,
) -> Any:
    """The ε-constraint front of result column a against result column b
    within a box of keys, under constraints, as ``vtol-study front --minimize
    A --minimize B`` finds it: the same points, bit for bit.

    a, b: result columns, with or without their units, each made least (or
        with maximize_a, maximize_b the greatest). Point 1 is a's optimum
        alone and the last point b's; each point between them is the optimum
        of a with b bounded, the bounds evenly spaced in b between the two
        ends, each search started from its neighbour's optimum. Every point
        is found by optimize(), so each is a constrained optimum.
    vary, constraints, aircraft, threads, progress: as for optimize().
    points: the points of the front, its two ends among them, 2 to 1000.

    Returns a pandas DataFrame, one row per point of the front, a rising
    and b falling along it: "point" (its place among the points asked for),
    the varied keys, then the outcome, the steps and every result column, as
    the CLI's CSV holds them. Dominated points (a search that ended in a
    local optimum, or the same values as an earlier point) are dropped: the
    frame's attrs["dropped"] lists (point, why) for each, and attrs also
    hold "bounds" (each point's bound on b, None at the ends), "evaluations",
    "sampled" and "seconds". Raises InputError as optimize() does and for a
    and b the same column or points out of range, and NoFeasibleDesign when
    no design it ran is feasible; Ctrl-C stops it within a second with
    KeyboardInterrupt.

    >>> f = vtol_study.front("transition_energy", "transition_time",
    ...                      {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)},
    ...                      constraints=["alpha_max<=15", "alpha_min>=-15"], points=5)
    >>> f[["point", "transition_energy", "transition_time"]].round(1)
       point  transition_energy  transition_time
    0      1            14120.2             12.0
    1      2            14144.8             11.8
    2      3            14243.8             11.5
    3      4            14508.6             11.3
    4      5            16161.6             11.1
    """
    try:
        import pandas
    except ImportError:
        raise ImportError("front() returns a pandas DataFrame: install Debian's python3-pandas, "
                          "or pip install pandas", name="pandas") from None
    for argument, column in (("a", a), ("b", b)):
        if not isinstance(column, str):
            raise TypeError(f"{argument} must be a result column's name (str), not {column!r}")
    if not isinstance(vary, Mapping):
        raise TypeError(f"vary must be a dict of dotted keys to (low, high), not {type(vary).__name__}")
    if isinstance(constraints, str) or not all(isinstance(c, str) for c in constraints):
        raise TypeError(f"constraints must be a list of strings such as 'alpha_max<=15', not "
                        f"{constraints!r}")
    for argument, sense in (("maximize_a", maximize_a), ("maximize_b", maximize_b)):
        # bool("no") is True: only a bool says which way.
        if not isinstance(sense, (bool, np.bool_)):
            raise TypeError(f"{argument} must be a bool (True or False), not {sense!r}")
    if isinstance(points, (bool, np.bool_)) or not isinstance(points, (int, np.integer)):
        raise TypeError(f"points must be an int, not {points!r}")
    if not 2 <= points <= 1000:
        raise InputError(f"points {points}: expected a whole number from 2 to 1000")
    settings = _settings(aircraft)
    boxes = []
    for name, box in vary.items():
        if not isinstance(name, str):
            raise TypeError(f"vary's keys are dotted names (str), not {name!r}")
        _core.check_name(name)
        boxes.append((name, *_box(name, box)))
    _core.check_boxes(settings, a, boxes)
    with _progress.bar(progress) as report:
        found = _core.front(settings, a, bool(maximize_a), b, bool(maximize_b), boxes,
                            [_constraint(c) for c in constraints], int(points), _threads(threads),
                            report)
    if not found["columns"]["point"]:
        raise NoFeasibleDesign(f"no feasible design among the {found['evaluations']} run: "
                               f"{found['why']}", {})
    frame = pandas.DataFrame(found["columns"])
    frame.attrs = {key: found[key] for key in ("bounds", "dropped", "evaluations", "sampled",
                                               "seconds")}
    return frame
