"""The hover-to-wing-borne transition of your own VTOL aircraft.

The same flight model, Gill integrator and checks as the ``vtol-study``
program, from Python: the built-in aircraft, aircraft files, runs with the
moment the wing takes the weight located inside the step, and their time
series as NumPy arrays.

>>> import vtol_study
>>> r = vtol_study.run({"airframe.mass": 30})
>>> r.outcome
'transition'
"""

from __future__ import annotations

import dataclasses
import json
import math
import numbers
import os
from collections.abc import Mapping
from typing import Any, Dict, List, NamedTuple, Optional, Union

import numpy as np

from . import _core

InputError = _core.InputError
InputError.__module__ = __name__
InputError.__doc__ = """Bad input: an unknown key, a value a key may not take, a malformed file.

A ValueError. Its message is vtol-study's own, without the program's name,
for example ``airframe.mass = -5: must be greater than 0`` or
``my.toml:3:8: TOML syntax error: ...``.
"""

__all__ = ["InputError", "Key", "Moment", "Run", "defaults", "keys", "load", "run"]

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


class Moment(NamedTuple):
    """The state at a moment of a run: time (s), speed (m/s), distance (m)
    and rotor energy (J)."""

    time: float
    speed: float
    distance: float
    energy: float


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class Run:
    """What one run gives.

    outcome: "transition", "speed_limit", "step_limit" or "diverged".
    steps: the number of steps taken.
    end: the Moment at the end of the last step.
    transition: the Moment the lift reaches the weight, located inside its
        step, or None.
    rotors_idle_time: when the rotors' demand first reaches 0 (s), or None.
    peak_power: the largest rotor power at rest and at the step ends (W).
    aircraft: every key's value, a flat dict of dotted names.
    series: with run(..., series=True), the time series as NumPy arrays under
        the CSV's column names t, v, x, w, acceleration, alpha (degrees),
        lift, drag, thrust and power, one element per state (rest, then each
        step's end); else None.
    """

    outcome: str
    steps: int
    end: Moment
    transition: Optional[Moment]
    rotors_idle_time: Optional[float]
    peak_power: float
    aircraft: Dict[str, Number]
    series: Optional[Dict[str, np.ndarray]]
    _summary: str

    def to_dict(self) -> Dict[str, Any]:
        """The summary as ``vtol-study run --json`` prints it: the same keys in
        the same order, the aircraft nested by table, and None where the
        program writes null (no transition, a value that is not finite).

        >>> vtol_study.run().to_dict()["transition"]["time"]
        15.974212830528852
        """
        return json.loads(self._summary)

    def __repr__(self) -> str:
        series = (
            "None"
            if self.series is None
            else f"<{len(self.series)} columns of {len(self.series['t'])} rows>"
        )
        return (
            f"Run(outcome={self.outcome!r}, steps={self.steps}, end={self.end!r}, "
            f"transition={self.transition!r}, rotors_idle_time={self.rotors_idle_time!r}, "
            f"peak_power={self.peak_power!r}, aircraft=<{len(self.aircraft)} keys>, "
            f"series={series})"
        )


_KEYS = tuple(Key(*k) for k in _core.keys())


def keys() -> List[Key]:
    """Every key of the aircraft file, in the file's order, as Key records
    (name, default, unit, meaning, integer).

    >>> vtol_study.keys()[2]
    Key(name='airframe.mass', default=25.0, unit='kg', meaning='mass of the aircraft', integer=False)
    """
    return list(_KEYS)


def defaults() -> Dict[str, Number]:
    """The built-in aircraft: every key's value under its dotted name, in the
    order of ``vtol-study defaults``. Integer keys are ints.

    >>> vtol_study.defaults()["rotors.count"]
    4
    """
    return {k.name: k.default for k in _KEYS}


def load(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> Dict[str, Number]:
    """Reads an aircraft file (TOML) with the program's checks and messages.

    path: a str, bytes or os.PathLike. Keys the file leaves out take their
    built-in values. Returns the aircraft as a flat dict, as defaults() does.

    Raises InputError for bad content (an unknown key, with the closest one;
    a value out of range; a TOML syntax error, with its line and column), and
    the OSError that open() raises when the file cannot be read
    (FileNotFoundError, PermissionError, IsADirectoryError, ...).

    >>> from pathlib import Path
    >>> _ = Path("my.toml").write_text("[airframe]\\nmass = 30\\n")
    >>> vtol_study.load("my.toml")["airframe.mass"]
    30.0
    >>> vtol_study.run("my.toml").transition.time
    21.43...
    """
    path = os.fspath(path)
    with open(path, "rb") as file:
        text = file.read()
    return _core.parse(text, os.fsencode(path))


def _number(name: str, value: object) -> float:
    # bool is an int to Python, but True is no mass: the file refuses it too.
    if isinstance(value, (bool, np.bool_)):
        raise InputError(f"{name}: expected a number, found a boolean")
    if isinstance(value, numbers.Integral):
        try:
            return float(value)
        except OverflowError:
            # Too large for a double: refused as the program refuses 1e999.
            return math.inf if value > 0 else -math.inf
    if isinstance(value, numbers.Real):
        return float(value)
    raise InputError(f"{name}: expected a number, found {type(value).__name__}")


def _settings(aircraft: object) -> List[tuple]:
    if aircraft is None:
        return []
    if isinstance(aircraft, (str, bytes, os.PathLike)):
        return list(load(aircraft).items())
    if isinstance(aircraft, Mapping):
        settings = []
        for name, value in aircraft.items():
            if not isinstance(name, str):
                raise TypeError(f"an aircraft's keys are dotted names (str), not {name!r}")
            _core.check_name(name)
            settings.append((name, _number(name, value)))
        return settings
    raise TypeError(
        "aircraft must be a path, a dict of dotted keys or None, not "
        f"{type(aircraft).__name__}"
    )


def run(
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    *,
    series: bool = False,
) -> Run:
    """Runs one aircraft from rest, as ``vtol-study run`` does.

    aircraft: None for the built-in aircraft; a path (str, bytes or
        os.PathLike) to an aircraft file, read as load() reads it; or a dict
        of dotted keys, {"airframe.mass": 30}, the other keys built-in. A
        dict's values are checked as the program checks them: an unknown
        key (with the closest one), a value that is not finite or out of
        range, an integer key given 2.5, or a bool raise InputError.
    series: also keep the time series (Run.series), keyword only.

    Returns a Run. The computation runs without the GIL, so threads can run
    aircraft side by side.

    >>> r = vtol_study.run({"airframe.mass": 30, "rotors.diameter": 0.6}, series=True)
    >>> r.outcome, r.transition.time
    ('transition', 21.43...)
    >>> r.series["v"][-1]
    20.44...
    """
    result = _core.run(_settings(aircraft), bool(series))
    transition = result["transition"]
    return Run(
        outcome=result["outcome"],
        steps=result["steps"],
        end=Moment(*result["end"]),
        transition=None if transition is None else Moment(*transition),
        rotors_idle_time=result["rotors_idle_time"],
        peak_power=result["peak_power"],
        aircraft=result["aircraft"],
        series=result["series"],
        _summary=result["summary"],
    )
