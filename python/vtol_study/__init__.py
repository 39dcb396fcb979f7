"""The hover-to-wing-borne transition of your own VTOL aircraft.

The same flight model, Gill integrator and checks as the ``vtol-study``
program, from Python: the built-in aircraft, aircraft files, runs with the
moment the wing takes the weight located inside the step, and their time
series as NumPy arrays; evaluate() and sweep() run many designs on every
core, as ``vtol-study sweep`` does.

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
from collections.abc import Mapping, Sequence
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

__version__: str = _core.__version__

__all__ = ["InputError", "Key", "Moment", "Run", "defaults", "evaluate", "keys", "load", "run",
           "sweep"]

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
    alpha_max: float
    alpha_min: float
    acceleration_max: float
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
            f"peak_power={self.peak_power!r}, alpha_max={self.alpha_max!r}, "
            f"alpha_min={self.alpha_min!r}, acceleration_max={self.acceleration_max!r}, "
            f"aircraft=<{len(self.aircraft)} keys>, "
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
    # One byte past the largest aircraft file tells that a file, a pipe or a
    # device such as /dev/zero goes beyond it, without reading it all.
    with open(path, "rb") as file:
        text = file.read(_core.LARGEST_FILE + 1)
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
        alpha_max=result["alpha_max"],
        alpha_min=result["alpha_min"],
        acceleration_max=result["acceleration_max"],
        aircraft=result["aircraft"],
        series=result["series"],
        _summary=result["summary"],
    )


_OUTCOMES = np.array(_core.outcomes())

def _threads(threads: object) -> int:
    if threads is None:
        return _core.available_cores()
    if (isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral)
            or not 1 <= threads <= 4096):
        raise InputError(f"threads = {threads!r}: must be an integer from 1 to 4096")
    return int(threads)


# What NumPy made of values that are not numbers, by its kind of array.
_KINDS = {"b": "booleans", "U": "str", "S": "bytes", "O": "objects", "M": "datetimes",
          "m": "timedeltas", "c": "complex numbers", "V": "records"}


def _numbers(where: str, values: object) -> np.ndarray:
    """values as one C-contiguous float64 array, refusing what is not numbers
    (str, bool, None), which NumPy would otherwise convert or keep as objects."""
    # np.asarray drops a mask, and would run the values hidden behind it.
    if np.ma.isMaskedArray(values) and np.ma.getmaskarray(values).any():
        raise InputError(f"{where}: masked entries have no value to run")
    try:
        given = np.asarray(values)
    except ValueError as e:  # rows of different lengths
        raise InputError(f"{where}: not an array of numbers: {e}") from None
    if given.dtype.kind not in "iuf":
        found = _KINDS.get(given.dtype.kind, given.dtype.name)
        raise InputError(f"{where}: expected numbers, found {found}")
    return np.asarray(given, dtype=np.float64, order="C")


def _results(columns: Dict[str, np.ndarray]) -> Dict[str, np.ndarray]:
    columns["outcome"] = _OUTCOMES[columns["outcome"]]
    return columns


def evaluate(
    keys: Sequence[str],
    values: Any,
    *,
    base: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    threads: Optional[int] = None,
) -> Dict[str, np.ndarray]:
    """Runs one design per row of values, on many threads, as ``vtol-study
    sweep`` runs its rows.

    keys: the d dotted key names the columns of values set.
    values: an (n, d) array-like, one design per row: the shape
        ``scipy.stats.qmc`` samples and OpenMDAO's DOE generators give. Any
        array-like of numbers is taken (lists, float32, int, non-contiguous
        arrays) and converted once to C-contiguous float64.
    base: the aircraft for the other keys, as run() takes it: None for the
        built-in one, a path to an aircraft file, or a dict of dotted keys.
    threads: worker threads, 1 to 4096; None for every core this process may
        use. The results are the same for any number.

    Returns a dict of NumPy arrays of length n, in row order: outcome (str:
    "transition", "speed_limit", "step_limit", "diverged" or "reversed"),
    steps (int32), and the float64 time (s), speed (m/s), distance (m) and energy (J) at the
    end of the last step; transition_time (s), transition_speed (m/s),
    transition_distance (m) and transition_energy (J), where the lift
    reaches the weight; rotors_idle_time (s), where the rotors' demand first
    reaches 0; peak_power (W); alpha_max and alpha_min (degrees) and
    acceleration_max (m/s^2), over the states peak_power looks at. NaN stands where the sweep's CSV leaves a
    field empty: no transition, rotors never idle, a value not finite. Every
    double equals that of the sweep's row of the design, bit for bit.

    The designs run without the GIL, so other Python threads go on; Ctrl-C
    stops the workers and raises KeyboardInterrupt within a second.

    Raises InputError before any design runs: for an unknown key (with the
    closest one), an empty key list, a key given twice, values that are not
    numbers or not of shape (n, d), or a value the key may not take, named
    by its row (from 0) and key: ``values row 3: airframe.mass = nan: is not
    a finite number``.

    >>> from scipy.stats import qmc
    >>> sample = qmc.scale(qmc.Sobol(d=2, seed=1).random(256), [15, 0.3], [35, 0.7])
    >>> r = vtol_study.evaluate(["airframe.mass", "rotors.diameter"], sample)
    >>> r["outcome"][:2], r["transition_time"].shape
    (array(['transition', 'transition'], dtype='<U11'), (256,))
    >>> vtol_study.evaluate(["airframe.mass"], [[25], [-5]])
    Traceback (most recent call last):
    ...
    vtol_study.InputError: values row 1: airframe.mass = -5: must be greater than 0
    """
    if isinstance(keys, str) or not isinstance(keys, Sequence) or not all(
            isinstance(k, str) for k in keys):
        raise TypeError(f"keys must be a list of dotted names (str), not {keys!r}")
    settings = _settings(base)
    for name in keys:
        _core.check_name(name)
    rows = _numbers("values", values)
    return _results(_core.evaluate(settings, list(keys), rows, _threads(threads)))


def sweep(
    vary: Mapping[str, Any],
    *,
    base: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    threads: Optional[int] = None,
) -> Any:
    """Runs the full product of the values of each key, as ``vtol-study
    sweep --vary KEY=V1,V2,...`` does, in its order: the first key varies
    slowest, the last fastest.

    vary: {dotted key: sequence of values}, checked as the program checks
        its --vary lists.
    base, threads: as for evaluate().

    Returns a pandas DataFrame when pandas can be imported, else a dict of
    NumPy arrays: one column per varied key under its dotted name (int64 for
    an integer key), then evaluate()'s fifteen results. Raises InputError,
    before any design runs, as evaluate() does, and for a key with no values
    or an empty vary; a value's message names the key:
    ``vary: rotors.count = 2.5: must be an integer``.

    >>> frame = vtol_study.sweep({"airframe.mass": [20, 25, 30], "rotors.count": [4, 6]})
    >>> frame[["airframe.mass", "rotors.count", "outcome"]].head(3)
       airframe.mass  rotors.count     outcome
    0           20.0             4  transition
    1           20.0             6  transition
    2           25.0             4  transition
    """
    if not isinstance(vary, Mapping):
        raise TypeError(f"vary must be a dict of dotted keys to values, not {type(vary).__name__}")
    settings = _settings(base)
    axes = []
    for name, listed in vary.items():
        if not isinstance(name, str):
            raise TypeError(f"vary's keys are dotted names (str), not {name!r}")
        _core.check_name(name)
        values = _numbers(f"vary: {name}", listed)
        if values.ndim != 1:
            raise InputError(f"vary: {name}: expected a sequence of values, found shape "
                             f"{values.shape}")
        axes.append((name, values))
    columns = _results(_core.sweep(settings, axes, _threads(threads)))
    try:
        import pandas
    except ImportError:
        return columns
    # The numeric arrays become the frame's columns without a copy; pandas
    # turns the outcomes' strings into objects.
    return pandas.DataFrame(columns, copy=False)
