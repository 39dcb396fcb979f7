"""The best design of a box of keys under constraints: optimize()."""

from __future__ import annotations

import os
from collections.abc import Mapping, Sequence
from typing import Any, Optional, Tuple, Union

import numpy as np

from . import _core, _progress, _robust
from ._checks import (_DISTRIBUTIONS, _number, _settings, _stating_the_thread_limit, _threads,
                      _vary_entry)
from ._errors import InputError, NoFeasibleDesign
from ._records import ConstraintValue, Number, Optimum
from ._run import run


@_stating_the_thread_limit
def optimize(
    objective: str,
    vary: Mapping[str, Any],
    *,
    constraints: Sequence[str] = (),
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    maximize: bool = False,
    uncertain: Optional[Mapping[str, Any]] = None,
    conditions: int = 256,
    threads: Optional[int] = None,
    progress: Optional[bool] = None,
    method: Optional[str] = None,
) -> Optimum:
    """The least (or with maximize=True the greatest) value of a result column
    within a box of keys, under constraints on the results, as ``vtol-study
    optimize`` finds it: the same optimum, bit for bit.

    objective: a result column, with or without its unit: "transition_energy",
        "transition_time", "peak_power", "energy(J)", ...; with uncertain keys,
        a statistic of one over the conditions too, as the CLI takes it:
        "mean(C)", "sd(C)", "pNN(C)" (a percentile, "p95(transition_time)")
        or "mean(C)+K*sd(C)".
    vary: {dotted key: (low, high)}, the variables and their boxes, as
        --vary KEY=FROM:TO; ("uniform", low, high) is the same box, as
        uniform:FROM:TO is, and other distributions are refused. Integer
        keys cannot be varied.
    constraints: strings "COLUMN<=VALUE" or "COLUMN>=VALUE", such as
        "peak_power<=2500". A design is feasible when it ends in a
        transition and every constraint holds. With uncertain keys, a
        statistic may stand for the column ("p95(alpha_max)<=15"), and
        "prob(C>V)<=P" or "prob(C<V)<=P" bounds the fraction of the
        conditions beyond V (or without a value of C).
    aircraft: the base aircraft, as run() takes it; the box of a varied key
        replaces its value there, so the dict of defaults() or a Run's
        aircraft may be given whole.
    maximize: a bool.
    uncertain: {dotted key: (low, high) or a distribution}, as sensitivity()'s
        vary takes them and --uncertain reads them: each design also runs in
        `conditions` scrambled Sobol' draws of these keys, the same for every
        design. The optimum's statistics, their standard errors and a check
        on 2^14 independent conditions are then in Optimum.uncertain.
    conditions: the draws, a power of two from 2 to 2^24.
    threads: worker threads, 1 to {MAX_THREADS}; None for every core. The optimum does
        not depend on it.
    progress: as for evaluate(); the bar counts the designs run, with no
        total, as the local searches' length is not known before they end.
    method: the local searches' method, as --method takes it: "slsqp" or
        "mma" along the exact gradients of the objective and the constrained
        columns, "cobyla" without derivatives; None for "slsqp", or "cobyla"
        with uncertain keys.

    A Sobol' sample of the box (16 designs per key for the gradient methods,
    256 for COBYLA, to the next power of two) runs first on every core; the
    local searches then refine from the best few feasible points it found,
    until their steps are below 1e-6 of each key's range. The search runs without the GIL; Ctrl-C stops it within a
    second with KeyboardInterrupt.

    Returns an Optimum. Raises InputError for an unknown column or key, an
    integer key varied, low = high, a distribution or a malformed
    constraint, TypeError for a maximize that is no bool, and
    NoFeasibleDesign when no design it ran is feasible.

    >>> best = vtol_study.optimize("transition_energy",
    ...                            {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)},
    ...                            constraints=["alpha_max<=15", "alpha_min>=-15"])
    >>> round(best.value), [c.active for c in best.constraints]
    (14120, [False, True])
    >>> best.method, round(best.x["schedule.a0"], 12)  # the angle at rest on its limit, -15 degrees
    ('slsqp', -0.261799387799)
    >>> vtol_study.run(best.run.aircraft).transition.energy == best.value
    True
    """
    if not isinstance(objective, str):
        raise TypeError(f"objective must be a result column's name (str), not {objective!r}")
    if not isinstance(vary, Mapping):
        raise TypeError(f"vary must be a dict of dotted keys to (low, high), not {type(vary).__name__}")
    if isinstance(constraints, str) or not all(isinstance(c, str) for c in constraints):
        raise TypeError(f"constraints must be a list of strings such as 'alpha_max<=15', not "
                        f"{constraints!r}")
    # bool("no") is True: only a bool says which way.
    if not isinstance(maximize, (bool, np.bool_)):
        raise TypeError(f"maximize must be a bool (True or False), not {maximize!r}")
    if method is not None and not isinstance(method, str):
        raise TypeError(f"method must be 'slsqp', 'mma' or 'cobyla' (str), not {method!r}")
    if not isinstance(conditions, int) or isinstance(conditions, bool):
        raise TypeError(f"conditions must be an int, a power of two, not {conditions!r}")
    column, statistic = _robust.objective(objective)
    settings = _settings(aircraft)
    boxes = []
    for name, box in vary.items():
        if not isinstance(name, str):
            raise TypeError(f"vary's keys are dotted names (str), not {name!r}")
        _core.check_name(name)
        boxes.append((name, *_box(name, box)))
    _core.check_boxes(settings, column, boxes)
    read = [_robust.constraint(c) or (*_constraint(c), _robust.NOMINAL) for c in constraints]
    entries = _robust.uncertain(uncertain)
    with _progress.bar(progress) as report:
        found = _core.optimize(settings, column, statistic, boxes, read, bool(maximize), entries,
                               conditions, method, _threads(threads), report)
    if "why" in found:
        raise NoFeasibleDesign(f"no feasible design among the {found['evaluations']} run: "
                               f"{found['why']}", found["x"])
    return Optimum(
        x=found["x"],
        value=found["value"],
        constraints=[ConstraintValue(*c) for c in found["constraints"]],
        run=run(dict(settings + list(found["x"].items()))),
        evaluations=found["evaluations"],
        objective=found["column"],
        maximize=bool(maximize),
        box=found["box"],
        sampled=found["sampled"],
        seconds=found["seconds"],
        status=found["status"],
        message=found["message"],
        method=found["method"],
        statistic=found.get("statistic"),
        uncertain=found.get("uncertain"),
    )


def _box(name: str, box: object) -> Tuple[float, float]:
    """One entry of optimize()'s vary: (low, high), or ("uniform", low, high)
    as the CLI takes uniform:FROM:TO."""
    kind, parts = _vary_entry(name, box, "(low, high)")
    if kind is not None:
        # Names in any case, as the CLI reads them.
        shape = kind.lower()
        if shape != "uniform" and shape in _DISTRIBUTIONS:
            raise InputError(f"vary: {name}: the search varies a key over a box (low, high), not "
                             "a distribution")
        if shape != "uniform":
            raise InputError(f"vary: {name}: unknown distribution {kind!r}: a box is "
                             "(low, high) or ('uniform', low, high)")
    if len(parts) != 2:
        raise InputError(f"vary: {name}: expected (low, high), found {box!r}")
    return _number(f"vary: {name}", parts[0]), _number(f"vary: {name}", parts[1])


def _constraint(text: str) -> Tuple[str, bool, float, str]:
    """One of optimize()'s constraints, "COLUMN<=VALUE" or "COLUMN>=VALUE", as
    (column, at_most, limit, text), read as the CLI reads --constraint: a
    column with or without its unit, spaces allowed around each part, and the
    limit in the CLI's grammar of numbers, so that it is the same double."""
    where = f"constraint '{_core.printable(text)}': "
    at = min((i for i in map(text.find, "<>=") if i >= 0), default=-1)
    if at < 0 or at + 1 >= len(text) or text[at] == "=" or text[at + 1] != "=":
        raise InputError(f"{where}expected COLUMN<=VALUE or COLUMN>=VALUE")
    column = text[:at].strip(" ")
    if not column:
        raise InputError(f"{where}no column before {text[at:at + 2]}")
    # The column is named before the limit, whichever of the two is wrong.
    _core.check_constraint_column(column, text)
    return column, text[at] == "<", _core.read_number(text[at + 2:].strip(" "),
                                                      f"{where}the limit "), text
