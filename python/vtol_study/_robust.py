"""optimize()'s robust problems read as the CLI reads them: statistics of a
column over the conditions ("mean(C)", "sd(C)", "pNN(C)", "mean(C)+K*sd(C)"),
constraints on them and chance constraints ("prob(C>V)<=P"), and the
uncertain keys' distributions, in the same words and to the same doubles."""

from __future__ import annotations

import math
from collections.abc import Mapping
from typing import Any, Callable, List, Optional, Tuple

from . import _core
from ._checks import _DISTRIBUTIONS, _number, _vary_entry
from ._errors import InputError
from ._records import _RESULT_COLUMNS

# (kind, p, k), as _core.optimize takes a statistic.
Statistic = Tuple[str, float, float]
NOMINAL: Statistic = ("nominal", 0.0, 0.0)

_COLUMN_NAMES = frozenset(c.name for c in _RESULT_COLUMNS)


def _call_at(text: str, where: str) -> Optional[Tuple[str, str, str]]:
    """"NAME(ARGUMENT)REST" at the start of text, each part trimmed of spaces."""
    opening = text.find("(")
    if opening < 0:
        return None
    # The ')' that closes it: a column may be named with its unit, "energy(J)".
    depth = 0
    closing = -1
    for i in range(opening, len(text)):
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        if depth == 0:
            closing = i
            break
    if closing < 0:
        raise InputError(f"{where}a '(' without its ')'")
    return (text[:opening].strip(" "), text[opening + 1:closing].strip(" "),
            text[closing + 1:].strip(" "))


def _finite(text: str, where: str, what: str) -> float:
    v = _core.read_number(text.strip(" "), f"{where}{what} ")
    if not math.isfinite(v):
        raise InputError(f"{where}{what} must be a finite number")
    return v


def _statistic(text: str, where: str,
               column: Callable[[str], None]) -> Optional[Tuple[str, Statistic]]:
    """A statistic of a column, as (column, statistic), or None for a plain
    column; column(name) refuses a name that is no result column."""
    call = _call_at(text, where)
    # A column named with its unit, "energy(J)", is no statistic: the plain
    # column's reading takes it, and words a wrong unit as it always has.
    if call is None or call[0] in _COLUMN_NAMES:
        return None
    name, argument, rest = call
    p = 0.0
    if name == "mean":
        kind = "mean"
    elif name == "sd":
        kind = "sd"
    elif len(name) > 1 and name[0] == "p":
        kind = "percentile"
        p = _finite(name[1:], where, "the percentile")
        if not 0.0 < p < 100.0:
            raise InputError(f"{where}the percentile must lie between 0 and 100")
    else:
        raise InputError(f"{where}unknown statistic '{_core.printable(name)}': expected mean, sd, "
                         "pNN (a percentile) or prob")
    column(argument)
    if not rest:
        return argument, (kind, p, 0.0)
    star = rest.find("*")
    if kind != "mean" or rest[0] not in "+-" or star < 0:
        raise InputError(f"{where}expected mean(C), sd(C), pNN(C) or mean(C)+K*sd(C)")
    k = _finite(rest[1:star], where, "K")
    sd = _call_at(rest[star + 1:], where)
    if sd is None or sd[0] != "sd" or sd[2]:
        raise InputError(f"{where}expected mean(C)+K*sd(C)")
    column(sd[1])
    if _unitless(sd[1]) != _unitless(argument):
        raise InputError(f"{where}mean and sd of different columns; expected mean(C)+K*sd(C)")
    return argument, ("mean_plus_sd", 0.0, -k if rest[0] == "-" else k)


def _unitless(name: str) -> str:
    """A result column's name without its unit."""
    for column, unit in _core.result_columns():
        if name == f"{column}({unit})":
            return column
    return name


def objective(text: str) -> Tuple[str, Statistic]:
    """The objective's column and its statistic (NOMINAL for a plain column)."""
    where = f"objective '{_core.printable(text)}': "
    found = _statistic(text.strip(" "), where,
                       lambda name: _core.check_objective_column(name, where))
    return found if found is not None else (text, NOMINAL)


def constraint(text: str) -> Optional[Tuple[str, bool, float, str, Statistic]]:
    """A constraint on a statistic, or a chance constraint, as (column,
    at_most, limit, text, statistic); None for a plain one."""
    where = f"constraint '{_core.printable(text)}': "
    t = text.strip(" ")

    def column(name: str) -> None:
        _core.check_constraint_column(name, text)

    if t[:4] == "prob" and t[4:].strip(" ")[:1] == "(":
        name, argument, rest = _call_at(t, where) or ("", "", "")
        at = min((i for i in map(argument.find, "<>") if i >= 0), default=-1)
        if at < 0 or argument[at + 1:at + 2] == "=":
            raise InputError(f"{where}expected prob(COLUMN>VALUE)<=P or prob(COLUMN<VALUE)<=P")
        bounded = argument[:at].strip(" ")
        column(bounded)
        beyond = _finite(argument[at + 1:], where, "the value")
        if rest[:2] != "<=":
            raise InputError(f"{where}expected prob(...)<=P: a probability is bounded from above")
        p = _finite(rest[2:], where, "the probability")
        if not 0.0 <= p < 1.0:
            raise InputError(f"{where}the probability must be at least 0 and below 1")
        return bounded, argument[at] == ">", beyond, text, ("chance", p, 0.0)
    if "(" not in t:
        return None
    call = _call_at(t, where)
    if call is not None and call[0] in _COLUMN_NAMES:
        return None
    closing = t.rfind(")")
    at = min((i for i in (t.find("<", closing), t.find(">", closing)) if i >= 0), default=-1)
    if at < 0 or at + 1 >= len(t) or t[at + 1] != "=":
        raise InputError(f"{where}expected STATISTIC<=VALUE or STATISTIC>=VALUE")
    found = _statistic(t[:at], where, column)
    assert found is not None
    limit = _finite(t[at + 2:], where, "the limit")
    return found[0], t[at] == "<", limit, text, found[1]


def uncertain(given: Optional[Mapping[str, Any]]) -> List[Tuple[str, Optional[str], List[float]]]:
    """optimize()'s uncertain keys as _core.optimize takes them: the key, the
    distribution's name or None for (low, high), and the numbers as given,
    which the core checks as the CLI's --uncertain."""
    if given is None:
        return []
    if not isinstance(given, Mapping):
        raise TypeError("uncertain must be a dict of dotted keys to distributions, not "
                        f"{type(given).__name__}")
    entries = []
    for name, entry in given.items():
        if not isinstance(name, str):
            raise TypeError(f"uncertain's keys are dotted names (str), not {name!r}")
        _core.check_name(name)
        kind, parts = _vary_entry(name, entry, "(low, high) or a distribution such as "
                                               "('normal', mean, sd)")
        if kind is not None and kind.lower() not in _DISTRIBUTIONS:
            raise InputError(f"uncertain: {name}: unknown distribution {kind!r}: expected "
                             "normal, lognormal, triangular or uniform")
        entries.append((name, kind, [_number(f"uncertain: {name}", v) for v in parts]))
    return entries
