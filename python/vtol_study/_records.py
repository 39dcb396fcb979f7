"""The records the calls return, and the tables of keys and columns they
name."""

from __future__ import annotations

import dataclasses
import math
import types
from typing import Any, Dict, List, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _core


Number = Union[int, float]


class Key(NamedTuple):
    """One key of the aircraft file.

    name: dotted name, "airframe.mass"; default: its built-in value (an int
    for an integer key); unit: "" for a pure number; meaning: what it is;
    integer: whether it takes integers only (rotors.count, run.max_steps).
    """

    name: str
    default: Number
    unit: str
    meaning: str
    integer: bool


class Column(NamedTuple):
    """A column of results: name, as Python and the CSV's header name it, and
    unit, "" for a pure number. The CSV heads it name(unit), or name alone
    for a pure number."""

    name: str
    unit: str


class Moment(NamedTuple):
    """The state at a moment of a run: time (s), speed (m/s), distance (m),
    rotor energy (J) and the forward propulsor's energy (J); total_energy is
    the two energies together (J), as the columns total_energy and
    transition_total_energy give it."""

    time: float
    speed: float
    distance: float
    energy: float
    propulsor_energy: float

    @property
    def total_energy(self) -> float:
        """The rotors' and the propulsor's energy together (J)."""
        return self.energy + self.propulsor_energy


def _same(a: object, b: object) -> bool:
    """a and b hold the same values, NaN equal to NaN: the same run gives the
    same doubles, also where it diverged."""
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.dtype == b.dtype
                and np.array_equal(a, b, equal_nan=a.dtype.kind == "f"))
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(_same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


def _json_number(value: Number) -> Optional[Number]:
    # The program writes null for a value that is not finite.
    return value if math.isfinite(value) else None


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class Run:
    """What one run gives.

    outcome: "transition", "speed_limit", "step_limit", "diverged" or "reversed".
    steps: the number of steps taken.
    end: the Moment at the end of the last step.
    transition: the Moment the lift reaches the weight, located inside its
        step, or None.
    rotors_idle_time: when the rotors' demand first reaches 0 (s), or None.
    peak_power: the largest rotor power at rest and at the step ends (W).
    alpha_max, alpha_min: the largest and smallest angle of attack over the
        same states (degrees).
    acceleration_max: the largest acceleration over the same states (m/s^2).
    aircraft: every key's value, a flat dict of dotted names; a table as its
        two arrays, lists under "schedule.speeds" and "schedule.alpha" (or
        "forward_thrust.speeds" and "forward_thrust.thrust"), in place of the
        keys it replaces.
    series: with run(..., series=True), the time series as NumPy arrays under
        the names of series_columns(), the CSV's columns without their units:
        t, v, x, w, acceleration, alpha (degrees), lift, drag, thrust, power,
        propulsor_power and propulsor_energy, one element per state (rest,
        then each step's end); else None.

    Two Runs are equal when they hold the same values, NaN equal to NaN, as
    runs of the same aircraft do; an unpickled Run equals its original.
    """

    outcome: str
    steps: int
    end: Moment
    transition: Optional[Moment]
    rotors_idle_time: Optional[float]
    peak_power: float
    alpha_max: float
    alpha_min: float
    acceleration_max: float
    aircraft: Dict[str, Union[Number, List[float]]]
    series: Optional[Dict[str, np.ndarray]]

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Run):
            return NotImplemented
        return all(_same(getattr(self, f.name), getattr(other, f.name))
                   for f in dataclasses.fields(self))

    def to_dict(self) -> Dict[str, Any]:
        """The summary as ``vtol-study run --json`` prints it: the same keys in
        the same order, the aircraft nested by table, and None where the
        program writes null (no transition, a value that is not finite).

        >>> vtol_study.run().to_dict()["transition"]["time"]
        15.974212830528852
        """
        summary: Dict[str, Any] = _core.summary(
            list(self.aircraft.items()), self.outcome, self.steps, tuple(self.end),
            None if self.transition is None else tuple(self.transition), self.rotors_idle_time,
            self.peak_power, self.alpha_max, self.alpha_min, self.acceleration_max)
        return summary

    def __repr__(self) -> str:
        series = (
            "None"
            if self.series is None
            else f"<{len(self.series)} columns of {len(self.series['t'])} rows>"
        )
        return (
            f"Run(outcome={self.outcome!r}, steps={self.steps}, end={self.end!r}, "
            f"transition={self.transition!r}, rotors_idle_time={self.rotors_idle_time!r}, "
            f"peak_power={self.peak_power!r}, alpha_max={self.alpha_max!r}, "
            f"alpha_min={self.alpha_min!r}, acceleration_max={self.acceleration_max!r}, "
            f"aircraft=<{len(self.aircraft)} keys>, "
            f"series={series})"
        )


_KEYS = tuple(Key(*k) for k in _core.keys([]))


_SERIES_COLUMNS = tuple(Column(*c) for c in _core.series_columns())
_RESULT_COLUMNS = tuple(Column(*c) for c in _core.result_columns())


units = types.MappingProxyType({
    **{k.name: k.unit for k in _KEYS},
    **{c.name: c.unit for c in _SERIES_COLUMNS},
    **{c.name: c.unit for c in _RESULT_COLUMNS},
})


class ConstraintValue(NamedTuple):
    """One constraint at the optimum: constraint as given ("alpha_max<=15"),
    value of its column there, margin (how far inside its limit: 0 on it,
    never negative at a feasible design), active (whether it binds), and the
    column it bounds ("alpha_max", without its unit) and its limit."""

    constraint: str
    value: float
    margin: float
    active: bool
    column: str
    limit: float


@dataclasses.dataclass(frozen=True)
class Optimum:
    """What optimize() found.

    x: the optimum's values of the varied keys, {dotted key: value}.
    value: its objective.
    constraints: each constraint's ConstraintValue, in the order given.
    run: the optimum's Run, as run() gives it.
    evaluations: the number of designs the search ran.
    objective: the objective's column, without its unit; maximize: whether
        it was made greatest.
    box: each varied key's range as given, {dotted key: (from, to)}.
    sampled: the designs of the Sobol' sample among the evaluations.
    seconds: the time the search took.
    status: why the local search that gave the optimum stopped, as NLopt
        names it: "xtol_reached" (its steps below 1e-6 of each key's range),
        "maxeval_reached" (it ran the most designs it may), "roundoff_limited"
        (its steps below what a double resolves), or another of NLopt's
        results; "forced_stop" is not seen here, as a search that Ctrl-C
        stopped raises KeyboardInterrupt.
    message: the status in a sentence.
    method: the local searches' method, "slsqp" or "mma" (along exact
        gradients) or "cobyla" (without derivatives).
    statistic: with uncertain keys, the objective's statistic as the CLI
        shows it ("mean(transition_energy)"); else None.
    uncertain: with uncertain keys, what ``optimize --json`` writes under
        "uncertain": the keys, the conditions and how many lacked a
        transition, and each statistic's value with its standard error (a
        chance constraint's probability with its 95 % Wilson interval) over
        them and over 2^14 independent conditions ("check"); else None.
    """

    x: Dict[str, float]
    value: float
    constraints: List[ConstraintValue]
    run: Run
    evaluations: int
    objective: str
    maximize: bool
    box: Dict[str, Tuple[float, float]]
    sampled: int
    seconds: float
    status: str
    message: str
    method: str
    statistic: Optional[str] = None
    uncertain: Optional[Dict[str, Any]] = None

    def to_dict(self) -> Dict[str, Any]:
        """The optimum as ``vtol-study optimize --json`` prints it: the same
        keys in the same order, None where the program writes null. A search
        that Ctrl-C stopped raises KeyboardInterrupt, so "complete" is True.

        >>> best = vtol_study.optimize("transition_time", {"schedule.a0": (-0.3, 0.1)})
        >>> best.to_dict()["box"]
        {'schedule.a0': [-0.3, 0.1]}
        """
        objective: Dict[str, Any] = {
            "column": self.objective, "unit": units[self.objective],
            "sense": "maximize" if self.maximize else "minimize",
            "value": _json_number(self.value)}
        if self.statistic is not None:
            objective["statistic"] = self.statistic
        out = {
            "objective": objective,
            "x": dict(self.x),
            "box": {key: list(ends) for key, ends in self.box.items()},
            "constraints": [{"constraint": c.constraint, "column": c.column, "limit": c.limit,
                             "value": _json_number(c.value), "margin": _json_number(c.margin),
                             "active": c.active} for c in self.constraints],
            "evaluations": self.evaluations,
            "sampled": self.sampled,
            "seconds": self.seconds,
            "complete": True,
            "status": self.status,
            "method": self.method,
        }
        if self.uncertain is not None:
            out["uncertain"] = self.uncertain
        out["run"] = self.run.to_dict()
        return out
