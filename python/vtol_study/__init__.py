"""The hover-to-wing-borne transition of your own VTOL aircraft.

The same flight model, Gill integrator and checks as the ``vtol-study``
program, from Python: the built-in aircraft, aircraft files, runs with the
moment the wing takes the weight located inside the step, and their time
series as NumPy arrays; evaluate() and sweep() run many designs on every
core, as ``vtol-study sweep`` does, and optimize() finds the best design of a
box of keys under constraints, as ``vtol-study optimize`` does. A column's
name is the CSV's without its unit; columns(), series_columns() and units give
the units.

>>> import vtol_study
>>> r = vtol_study.run({"airframe.mass": 30})
>>> r.outcome
'transition'
"""

from __future__ import annotations

import dataclasses
import decimal
import math
import numbers
import os
import sys
import types
import warnings
from collections.abc import Iterator, KeysView, Mapping, Sequence
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Tuple, TypeVar, Union

import numpy as np

from . import _core, _progress

Error = _core.Error
Error.__module__ = __name__
Error.__doc__ = """The root of every error the package raises of its own.

Each of them is also the built-in error it stands for: InputError a
ValueError, NoFeasibleDesign a RuntimeError, WriteError an OSError, and
report.ReportError an Exception, so ``except vtol_study.Error`` catches them
all and ``except ValueError`` still catches an InputError.
"""

InputError = _core.InputError
InputError.__module__ = __name__
InputError.__doc__ = """Bad input: an unknown key, a value a key may not take, a malformed file.

A ValueError. Its message is vtol-study's own, without the program's name,
for example ``airframe.mass = -5: must be greater than 0`` or
``my.toml:3:8: TOML syntax error: ...``.
"""

WriteError = _core.WriteError
WriteError.__module__ = __name__
WriteError.__doc__ = """An output file that could not be written (report.write_report's).

An OSError. The message names the file and the system's reason; the file
is left as it was.
"""

__version__: str = _core.__version__

__all__ = ["Column", "ConstraintValue", "Error", "InputError", "Key", "Moment", "NoFeasibleDesign",
           "Optimum", "Run", "WriteError", "columns", "defaults", "evaluate", "keys", "load",
           "optimize", "run", "sensitivity", "series_columns", "sweep", "units"]


def __dir__() -> List[str]:
    # The API alone: what the package imports for its own use is no part of it.
    return sorted(__all__)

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
    """The state at a moment of a run: time (s), speed (m/s), distance (m)
    and rotor energy (J)."""

    time: float
    speed: float
    distance: float
    energy: float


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
    aircraft: every key's value, a flat dict of dotted names.
    series: with run(..., series=True), the time series as NumPy arrays under
        the names of series_columns(), the CSV's columns without their units:
        t, v, x, w, acceleration, alpha (degrees), lift, drag, thrust and
        power, one element per state (rest, then each step's end); else None.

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
    aircraft: Dict[str, Number]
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
        def moment(m: Moment) -> Dict[str, Optional[Number]]:
            return {field: _json_number(value) for field, value in m._asdict().items()}

        aircraft: Dict[str, Dict[str, Optional[Number]]] = {}
        for name, value in self.aircraft.items():
            table, key = name.split(".", 1)
            aircraft.setdefault(table, {})[key] = _json_number(value)
        return {
            "outcome": self.outcome,
            "steps": self.steps,
            **moment(self.end),
            "transition": None if self.transition is None else moment(self.transition),
            "rotors_idle_time": (None if self.rotors_idle_time is None
                                 else _json_number(self.rotors_idle_time)),
            "peak_power": _json_number(self.peak_power),
            "alpha_max": _json_number(self.alpha_max),
            "alpha_min": _json_number(self.alpha_min),
            "acceleration_max": _json_number(self.acceleration_max),
            "aircraft": aircraft,
        }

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


_SERIES_COLUMNS = tuple(Column(*c) for c in _core.series_columns())
_RESULT_COLUMNS = tuple(Column(*c) for c in _core.result_columns())


def columns() -> List[Column]:
    """The results of evaluate() and sweep(), in their order, as Column
    records (name, unit): the names of the sweep's CSV header without their
    units.

    >>> vtol_study.columns()[9]
    Column(name='transition_energy', unit='J')
    """
    return list(_RESULT_COLUMNS)


def series_columns() -> List[Column]:
    """The columns of a run's series (Run.series), in order, as Column
    records: the CSV's of ``vtol-study run --series`` without their units.

    >>> vtol_study.series_columns()[0]
    Column(name='t', unit='s')
    """
    return list(_SERIES_COLUMNS)


units = types.MappingProxyType({
    **{k.name: k.unit for k in _KEYS},
    **{c.name: c.unit for c in _SERIES_COLUMNS},
    **{c.name: c.unit for c in _RESULT_COLUMNS},
})


def load(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> Dict[str, Number]:
    """Reads an aircraft file (TOML) with the program's checks and messages.

    path: a str, bytes or os.PathLike. Keys the file leaves out take their
    built-in values. Returns the aircraft as a flat dict, as defaults() does.

    Raises InputError for bad content (an unknown key, with the key it is a
    slip for, if any, or a table's keys; a value out of range; a TOML syntax error, with its line and column), and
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


def _pandas() -> Any:
    """pandas, when the caller has imported it: what it passes may then be
    pandas' own types. None otherwise, without importing it."""
    return sys.modules.get("pandas")


def _found(value: object) -> str:
    """What a value that is no number is, for a message."""
    pandas = _pandas()
    if value is None or (pandas is not None and (value is pandas.NA or value is pandas.NaT)):
        return f"a missing value ({value})"
    if isinstance(value, np.ndarray):
        return f"an array of shape {value.shape}"
    if isinstance(value, Iterator):
        return f"a {type(value).__name__}"
    return type(value).__name__


def _number(name: str, value: object) -> float:
    # A 0-d array is NumPy's one number.
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]
    # bool is an int to Python, but True is no mass: the file refuses it too.
    if isinstance(value, (bool, np.bool_)):
        raise InputError(f"{name}: expected a number, found a boolean")
    if isinstance(value, numbers.Integral):
        try:
            return float(value)
        except OverflowError:
            shown = f"{decimal.Decimal(int(value)):.3g}"
            raise InputError(f"{name} = {shown}: is beyond a double's range") from None
    if isinstance(value, numbers.Real):
        return float(value)
    raise InputError(f"{name}: expected a number, found {_found(value)}")


def _is_series(value: object) -> bool:
    pandas = _pandas()
    return pandas is not None and isinstance(value, pandas.Series)


def _settings(aircraft: object) -> List[Tuple[str, float]]:
    if aircraft is None:
        return []
    if isinstance(aircraft, (str, bytes, os.PathLike)):
        return list(load(aircraft).items())
    if isinstance(aircraft, Mapping) or _is_series(aircraft):
        settings = []
        for name, value in aircraft.items():
            if not isinstance(name, str):
                raise TypeError(f"an aircraft's keys are dotted names (str), not {name!r}")
            # A table of keys, as Run.to_dict()["aircraft"] nests them.
            if isinstance(value, Mapping):
                for key, inner in value.items():
                    if not isinstance(key, str):
                        raise TypeError(f"the keys of table {name!r} are names (str), not {key!r}")
                    settings.append(_setting(f"{name}.{key}", inner))
            else:
                settings.append(_setting(name, value))
        return settings
    raise TypeError(
        "aircraft must be a path, a dict of dotted keys (or of tables of keys), a pandas "
        f"Series of dotted keys or None, not {type(aircraft).__name__}"
    )


def _setting(name: str, value: object) -> Tuple[str, float]:
    _core.check_name(name)
    return name, _number(name, value)


def run(
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    *,
    series: bool = False,
) -> Run:
    """Runs one aircraft from rest, as ``vtol-study run`` does.

    aircraft: None for the built-in aircraft; a path (str, bytes or
        os.PathLike) to an aircraft file, read as load() reads it; or a dict
        of dotted keys, {"airframe.mass": 30}, the other keys built-in. The
        dict may nest keys by table, {"airframe": {"mass": 30}}, as
        Run.to_dict()["aircraft"] does, and a pandas Series of dotted keys
        (a row of a DataFrame, frame.iloc[0]) is taken as a dict. The values
        are checked as the program checks them: an unknown key (with the key
        it is a slip for, if any), a value that is not finite or out of range,
        an integer key given 2.5 (4.0 is taken as 4), a bool or a missing
        value raise InputError.
    series: also keep the time series (Run.series), keyword only.

    Returns a Run. The computation runs without the GIL, so that other
    threads go on meanwhile; for many aircraft, evaluate() runs them on
    every core.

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
    )


_OUTCOMES = np.array(_core.outcomes())

# base= not given: None is a base that may be given.
_UNSET: Any = object()


def _aircraft(aircraft: object, base: object) -> object:
    """The base aircraft of a batch call: aircraft=, or base=, its old name,
    which still works but warns."""
    if base is _UNSET:
        return aircraft
    if aircraft is not None:
        raise TypeError("give the aircraft as aircraft= alone: base= is its old name")
    # stacklevel 3: the caller of evaluate() or sweep().
    warnings.warn("base= is deprecated: give the aircraft as aircraft=", DeprecationWarning,
                  stacklevel=3)
    return base


def _threads(threads: object) -> int:
    if threads is None:
        return _core.available_cores()
    if (isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral)
            or not 1 <= threads <= _core.MAX_THREADS):
        raise InputError(f"threads = {threads!r}: must be an integer from 1 to {_core.MAX_THREADS}")
    return int(threads)


_Function = TypeVar("_Function", bound=Callable[..., Any])


def _stating_the_thread_limit(function: _Function) -> _Function:
    # The limit is the core's one constant; a docstring gives it where it
    # says {MAX_THREADS}. Under python -OO there is no docstring to write in.
    if function.__doc__ is not None:
        function.__doc__ = function.__doc__.replace("{MAX_THREADS}", str(_core.MAX_THREADS))
    return function


# What NumPy made of values that are not numbers, by its kind of array.
_KINDS = {"b": "booleans", "U": "str", "S": "bytes", "M": "datetimes", "m": "timedeltas",
          "c": "complex numbers", "V": "records"}


def _numbers(where: str, values: object, names: Optional[List[str]] = None) -> np.ndarray:
    """values as one C-contiguous float64 array, refusing what is not numbers
    (str, bool, None, pandas' NA), which NumPy would otherwise convert or keep
    as objects. names, when given, are those of the columns of a 2-D array,
    for the message about one of its values."""
    if isinstance(values, Iterator):
        raise InputError(f"{where}: expected an array-like of numbers, found "
                         f"{_found(values)}, which can be read only once; give a list or an "
                         "array")
    # np.asarray drops a mask, and would run the values hidden behind it.
    if np.ma.isMaskedArray(values) and np.ma.getmaskarray(values).any():
        raise InputError(f"{where}: masked entries have no value to run")
    try:
        given = np.asarray(values)
    except ValueError as e:  # rows of different lengths
        raise InputError(f"{where}: not an array of numbers: {e}") from None
    if given.dtype.kind == "O":
        # Python objects: ints too large for 64 bits, pandas' NA, None, a
        # mixture. Each is taken as run() takes a value, and named where it
        # is refused.
        def name(index: Tuple[int, ...]) -> str:
            if names is not None and given.ndim == 2 and given.shape[1] == len(names):
                return f"{where} row {index[0]}: {names[index[1]]}"
            if names is not None and given.ndim == 1 and len(names) == 1:
                return f"{where} row {index[0]}: {names[0]}"
            return where

        converted = np.empty(given.shape)
        for index, value in np.ndenumerate(given):
            converted[index] = _number(name(index), value)
        return converted
    if given.dtype.kind not in "iuf":
        found = _KINDS.get(given.dtype.kind, given.dtype.name)
        raise InputError(f"{where}: expected numbers, found {found}")
    return np.asarray(given, dtype=np.float64, order="C")


def _key_names(keys: object) -> List[str]:
    """keys as a list of str, in their order."""
    pandas = _pandas()
    ordered = (isinstance(keys, (Sequence, KeysView, np.ndarray))
               or (pandas is not None and isinstance(keys, pandas.Index)))
    # A str is a sequence of letters, a set has no order to give the columns,
    # and a dict may be meant as a base.
    if isinstance(keys, (str, bytes, Mapping)) or not ordered:
        raise TypeError("keys must be a list of dotted names (str), such as "
                        f"[\"airframe.mass\"] or a DataFrame's columns, not {keys!r}")
    names = list(keys)
    if not all(isinstance(k, str) for k in names):
        raise TypeError(f"keys must be dotted names (str), not {names!r}")
    return [str(k) for k in names]


def _labelled(keys: List[str], values: object) -> object:
    """A DataFrame's columns in the order of keys, matched by their names; a
    named Series for one key, checked against it."""
    pandas = _pandas()
    if pandas is None:
        return values
    if isinstance(values, pandas.DataFrame):
        labels = list(values.columns)
        if sorted(map(repr, labels)) != sorted(map(repr, keys)):
            raise InputError(f"values: the DataFrame's columns {labels} are not the keys {keys}; "
                             "its columns are matched to the keys by name")
        return values[keys].to_numpy()
    if isinstance(values, pandas.Series) and values.name is not None:
        if [values.name] != keys:
            raise InputError(f"values: the Series is named {values.name!r}, not the key of "
                             f"{keys}; its values are those of the key it is named")
    return values


def _results(columns: Dict[str, np.ndarray]) -> Dict[str, np.ndarray]:
    columns["outcome"] = _OUTCOMES[columns["outcome"]]
    return columns


@_stating_the_thread_limit
def evaluate(
    keys: Any,
    values: Any = None,
    *,
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    threads: Optional[int] = None,
    base: Any = _UNSET,
    progress: Optional[bool] = None,
) -> Dict[str, np.ndarray]:
    """Runs one design per row of values, on many threads, as ``vtol-study
    sweep`` runs its rows.

    keys: the d dotted key names the columns of values set, in order: a
        list or tuple of str, a dict's keys, a NumPy array of str or a
        DataFrame's columns.
    values: an (n, d) array-like, one design per row: the shape
        ``scipy.stats.qmc`` samples and OpenMDAO's DOE generators give. Any
        array-like of numbers is taken (lists, float32, int, non-contiguous
        arrays) and converted once to C-contiguous float64; for one key, a
        1-D array of n values too. A pandas DataFrame's columns are matched
        to the keys by name, whatever their order, and a DataFrame whose
        columns are not the keys is refused; a named Series must be named
        as its key.
    evaluate(frame) takes the keys from the DataFrame's columns.
    aircraft: the aircraft for the other keys, as run() takes it: None for
        the built-in one, a path to an aircraft file, or a dict of dotted keys.
    threads: worker threads, 1 to {MAX_THREADS}; None for every core this process may
        use. No more workers start than those cores, whatever the number.
        The results are the same for any number.
    base: the old name of aircraft, deprecated: it works as aircraft does,
        with a DeprecationWarning; giving both raises TypeError.
    progress: a progress bar (tqdm's) on standard error: True or False
        forces it either way; None shows it on a terminal or in a notebook
        once the call has run a second. The results are the same either way.

    Returns a dict of NumPy arrays of length n, in row order, named as
    columns() names them (with their units): outcome (str:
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
    key it is a slip for, if any), an empty key list, a key given twice, values that are not
    numbers or not of shape (n, d), or a value the key may not take, named
    by its row (from 0) and key: ``values row 3: airframe.mass = nan: is not
    a finite number``. Keys that are no list of str (a lone str) raise
    TypeError.

    >>> from scipy.stats import qmc
    >>> sample = qmc.scale(qmc.Sobol(d=2, seed=1).random(256), [15, 0.3], [35, 0.7])
    >>> r = vtol_study.evaluate(["airframe.mass", "rotors.diameter"], sample)
    >>> r["outcome"][:2], r["transition_time"].shape
    (array(['transition', 'transition'], dtype='<U11'), (256,))
    >>> vtol_study.evaluate(["airframe.mass"], [[25], [-5]])
    Traceback (most recent call last):
    ...
    vtol_study.InputError: values row 1: airframe.mass = -5: must be greater than 0
    >>> import pandas as pd
    >>> designs = pd.DataFrame({"rotors.diameter": [0.5], "airframe.mass": [25.0]})
    >>> vtol_study.evaluate(designs)["transition_energy"]
    array([19074.30...])
    """
    pandas = _pandas()
    if values is None:
        if pandas is None or not isinstance(keys, pandas.DataFrame):
            raise TypeError("evaluate takes keys and values, or a DataFrame whose columns are "
                            f"the keys; found {type(keys).__name__} alone")
        values = keys
        keys = list(values.columns)
        for label in keys:
            if not isinstance(label, str):
                raise InputError(f"values: the DataFrame's columns {keys} are not all dotted key "
                                 "names")
    names = _key_names(keys)
    settings = _settings(_aircraft(aircraft, base))
    for name in names:
        _core.check_name(name)
    rows = _numbers("values", _labelled(names, values), names)
    if rows.ndim == 1 and len(names) == 1:
        rows = rows.reshape(-1, 1)
    elif rows.ndim == 0:
        raise InputError(f"values: expected an (n, {len(names)}) array, one row per design and "
                         "one column per key; found a single value")
    with _progress.bar(progress) as report:
        return _results(_core.evaluate(settings, names, rows, _threads(threads), report))


def sweep(
    vary: Mapping[str, Any],
    *,
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    threads: Optional[int] = None,
    base: Any = _UNSET,
    progress: Optional[bool] = None,
) -> Any:
    """Runs the full product of the values of each key, as ``vtol-study
    sweep --vary KEY=V1,V2,...`` does, in its order: the first key varies
    slowest, the last fastest.

    vary: {dotted key: sequence of values}, checked as the program checks
        its --vary lists.
    aircraft, threads, progress: as for evaluate().

    Returns a pandas DataFrame when pandas can be imported, else a dict of
    NumPy arrays: one column per varied key under its dotted name (int64 for
    an integer key), then evaluate()'s results, named by columns(). Raises InputError,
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
    settings = _settings(_aircraft(aircraft, base))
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
    with _progress.bar(progress) as report:
        columns = _results(_core.sweep(settings, axes, _threads(threads), report))
    try:
        import pandas
    except ImportError:
        return columns
    # The numeric arrays become the frame's columns without a copy; pandas
    # turns the outcomes' strings into objects.
    return pandas.DataFrame(columns, copy=False)


class NoFeasibleDesign(Error, RuntimeError):
    """optimize() found no design that ends in a transition with every
    constraint held.

    The message names the requirement that came closest to holding at the
    design nearest to feasible, and that design; x is that design's key
    values, a dict of the varied keys.
    """

    def __init__(self, message: str, x: Dict[str, float]):
        super().__init__(message)
        self.x = x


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

    def to_dict(self) -> Dict[str, Any]:
        """The optimum as ``vtol-study optimize --json`` prints it: the same
        keys in the same order, None where the program writes null. A search
        that Ctrl-C stopped raises KeyboardInterrupt, so "complete" is True.

        >>> best = vtol_study.optimize("transition_time", {"schedule.a0": (-0.3, 0.1)})
        >>> best.to_dict()["box"]
        {'schedule.a0': [-0.3, 0.1]}
        """
        return {
            "objective": {"column": self.objective, "unit": units[self.objective],
                          "sense": "maximize" if self.maximize else "minimize",
                          "value": _json_number(self.value)},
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
            "run": self.run.to_dict(),
        }


@_stating_the_thread_limit
def optimize(
    objective: str,
    vary: Mapping[str, Any],
    *,
    constraints: Sequence[str] = (),
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    maximize: bool = False,
    threads: Optional[int] = None,
    progress: Optional[bool] = None,
) -> Optimum:
    """The least (or with maximize=True the greatest) value of a result column
    within a box of keys, under constraints on the results, as ``vtol-study
    optimize`` finds it: the same optimum, bit for bit.

    objective: a result column, with or without its unit: "transition_energy",
        "transition_time", "peak_power", "energy(J)", ...
    vary: {dotted key: (low, high)}, the variables and their boxes, as
        --vary KEY=FROM:TO; ("uniform", low, high) is the same box, as
        uniform:FROM:TO is, and other distributions are refused. Integer
        keys cannot be varied.
    constraints: strings "COLUMN<=VALUE" or "COLUMN>=VALUE", such as
        "peak_power<=2500". A design is feasible when it ends in a
        transition and every constraint holds.
    aircraft: the base aircraft, as run() takes it; the box of a varied key
        replaces its value there, so the dict of defaults() or a Run's
        aircraft may be given whole.
    maximize: a bool.
    threads: worker threads, 1 to {MAX_THREADS}; None for every core. The optimum does
        not depend on it.
    progress: as for evaluate(); the bar counts the designs run, with no
        total, as the local searches' length is not known before they end.

    A Sobol' sample of the box (256 designs per key, to the next power of
    two) runs first on every core; NLopt's COBYLA then refines from the best
    few feasible points it found, until its steps are below 1e-6 of each
    key's range. The search runs without the GIL; Ctrl-C stops it within a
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
    >>> best.x["schedule.a0"]  # the angle at rest on its limit, -15 degrees
    -0.2617993877991494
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
    settings = _settings(aircraft)
    boxes = []
    for name, box in vary.items():
        if not isinstance(name, str):
            raise TypeError(f"vary's keys are dotted names (str), not {name!r}")
        _core.check_name(name)
        boxes.append((name, *_box(name, box)))
    with _progress.bar(progress) as report:
        found = _core.optimize(settings, objective, boxes, list(constraints), bool(maximize),
                               _threads(threads), report)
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
    )


def _box(name: str, box: object) -> Tuple[float, float]:
    """One entry of optimize()'s vary: (low, high), or ("uniform", low, high)
    as the CLI takes uniform:FROM:TO."""
    parts: Optional[List[Any]] = None
    if not isinstance(box, (str, bytes, Mapping)):
        try:
            parts = box.tolist() if isinstance(box, np.ndarray) else list(box)
        except TypeError:  # not iterable
            parts = None
    if parts and isinstance(parts[0], str):
        # Names in any case, as the CLI reads them.
        shape = parts[0].lower()
        if shape != "uniform" and shape in _DISTRIBUTIONS:
            raise InputError(f"vary: {name}: the search varies a key over a box FROM:TO, not a "
                             "distribution")
        if shape != "uniform":
            raise InputError(f"vary: {name}: unknown distribution {parts[0]!r}: a box is "
                             "(low, high) or ('uniform', low, high)")
        parts = parts[1:]
    if parts is None or len(parts) != 2:
        raise InputError(f"vary: {name}: expected (low, high), found {box!r}")
    return _number(f"vary: {name}", parts[0]), _number(f"vary: {name}", parts[1])


# ---- sensitivity --------------------------------------------------------------

_DISTRIBUTIONS = {"normal": "MEAN, SD[, LOW, HIGH]", "lognormal": "MEAN, SD[, LOW, HIGH]",
                  "triangular": "LOW, MODE, HIGH", "uniform": "LOW, HIGH"}


def _vary_text(name: str, given: object) -> str:
    """One entry of sensitivity()'s vary as the CLI's --vary KEY=... text.
    repr() of a float is its shortest round-trip form, so the C++ side reads
    back the very same doubles."""
    if isinstance(given, np.ndarray) and given.ndim == 1:
        given = given.tolist()
    if not isinstance(given, Sequence) or isinstance(given, (str, bytes)):
        raise InputError(f"vary: {name}: expected (low, high) or a distribution such as "
                         f"('normal', mean, sd), found {given!r}")
    parts = list(given)
    if parts and isinstance(parts[0], str):
        shape, numbers_ = parts[0], parts[1:]
        # Names in any case, as the CLI reads them.
        if shape.lower() not in _DISTRIBUTIONS:
            raise InputError(f"vary: {name}: unknown distribution {shape!r}: expected "
                             "normal, lognormal, triangular or uniform")
        fields = [shape]
    else:
        numbers_ = parts
        fields = []
        if len(numbers_) != 2:
            raise InputError(f"vary: {name}: expected (low, high), found {len(numbers_)} numbers")
    fields += [repr(_number(f"vary: {name}", v)) for v in numbers_]
    return f"{name}={':'.join(fields)}"


def _whole(name: str, value: object, least: int, most: int) -> int:
    if (isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral)
            or not least <= value <= most):
        raise InputError(f"{name} = {value!r}: must be an integer from {least} to {most}")
    return int(value)


def sensitivity(
    vary: Mapping[str, Any],
    samples: int,
    *,
    columns: Optional[Sequence[str]] = None,
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, Number]] = None,
    seed: int = 0,
    replicates: Optional[int] = None,
    bootstrap: Optional[int] = None,
    threads: Optional[int] = None,
    progress: Optional[bool] = None,
) -> Any:
    """Sobol' indices of result columns to uncertain keys, as ``vtol-study
    sensitivity`` computes them: Saltelli's design on a Sobol' sequence of 2d
    dimensions, samples * (d + 2) runs on every core, first-order indices by
    Saltelli et al. (2010) and total ones by Jansen (1999), each with a 95 %
    interval.

    vary: {dotted key: (low, high)} for a uniform range, or a distribution:
        ("normal", mean, sd), ("normal", mean, sd, low, high) truncated,
        ("lognormal", mean, sd) with the key's own mean and SD (truncated
        the same way), ("triangular", low, mode, high), ("uniform", low, high).
    samples: N, the Sobol' points: a multiple of the replicates, with at
        least 32 points in each (N >= 256 for the default 8), or at least 32
        with the bootstrap.
    columns: result column names ("transition_energy", with or without its
        unit); None for transition_time, transition_energy,
        transition_distance and peak_power.
    aircraft: the base aircraft, as run() takes it.
    seed: the seed of the replicates' scrambling, or of the resamples.
    replicates: the intervals' independent Owen-scrambled replicates, each
        of samples / replicates points (default 8): each index is their
        mean, and its interval Student's t-interval of their spread.
    bootstrap: in place of replicates, the resamples of one unscrambled
        design for percentile intervals (0 for no intervals, NaN then).
    threads: as for evaluate(); the numbers are the same for any count.
    progress: as for evaluate(); the bar counts the runs.

    Returns a pandas DataFrame indexed by (column, key), with the columns S1,
    S1_low, S1_high, ST, ST_low, ST_high, the column's mean and variance,
    missing (the designs without a value for the column) and note: why a
    row lacks numbers, or why its interval has no width ("" where neither).
    Where a column lacks its indices (designs without a value, a variance of
    0 or one past the largest double) or its intervals, a RuntimeWarning
    says why. Every number equals the CLI's, bit for bit.
    Raises InputError before any run for a bad key, range, distribution,
    column or count, or a bootstrap whose outputs do not fit in the
    available memory (replicates keep sums alone); runs without the GIL, and Ctrl-C raises KeyboardInterrupt within
    a second.

    >>> frame = vtol_study.sensitivity(
    ...     {"airframe.mass": ("normal", 25, 1), "rotors.diameter": (0.4, 0.6)}, 1024,
    ...     columns=["transition_time", "transition_energy"])
    >>> frame.loc["transition_time", "ST"].round(1).to_dict()
    {'airframe.mass': 1.0, 'rotors.diameter': 0.0}
    >>> frame.sort_values("ST", ascending=False).loc["transition_energy"].index[0]
    'rotors.diameter'
    """
    if not isinstance(vary, Mapping):
        raise TypeError(f"vary must be a dict of dotted keys to ranges, not {type(vary).__name__}")
    texts = []
    for name, given in vary.items():
        if not isinstance(name, str):
            raise TypeError(f"vary's keys are dotted names (str), not {name!r}")
        _core.check_name(name)
        texts.append(_vary_text(name, given))
    if columns is None:
        names: List[str] = []
    else:
        if isinstance(columns, str) or not all(isinstance(c, str) for c in columns):
            raise TypeError(f"columns must be a list of column names (str), not {columns!r}")
        names = list(columns)
        if not names:
            raise InputError("columns: no column given")
    if replicates is not None and bootstrap is not None:
        raise InputError("replicates and bootstrap: the intervals come from one or the other")
    chosen_replicates = 0 if bootstrap is not None else (
        8 if replicates is None else _whole("replicates", replicates, 2, 1000))
    chosen_bootstrap = 0 if bootstrap is None else _whole("bootstrap", bootstrap, 0, 100000)
    with _progress.bar(progress) as report:
        result = _core.sensitivity(
            _settings(aircraft), texts, _whole("samples", samples, 2, 2**32 - 1), names,
            _whole("seed", seed, 0, 2**64 - 1), chosen_replicates, chosen_bootstrap,
            _threads(threads), report)
    import pandas
    index = pandas.MultiIndex.from_arrays([result.pop("column"), result.pop("key")],
                                          names=["column", "key"])
    result.pop("runs")
    notes = result.pop("warnings")
    frame = pandas.DataFrame(result, index=index)
    for note in notes:
        warnings.warn(note, RuntimeWarning, stacklevel=2)
    return frame
