"""The checks of what a caller passes: aircraft, keys, values, counts."""

from __future__ import annotations

import decimal
import numbers
import os
import sys
import warnings
from collections.abc import Iterator, KeysView, Mapping, Sequence
from typing import Any, Callable, Dict, List, Optional, Tuple, TypeVar, Union

import numpy as np

from . import _core
from ._errors import InputError
from ._records import Number


def load(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> Dict[str, Union[Number, List[float]]]:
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


def _settings(aircraft: object) -> List[Tuple[str, Union[float, List[float]]]]:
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


def _setting(name: str, value: object) -> Tuple[str, Union[float, List[float]]]:
    _core.check_name(name)
    if name in _core.TABLE_ARRAYS:
        return name, _array(name, value)
    return name, _number(name, value)


def _array(name: str, value: object) -> List[float]:
    """One of a table's arrays: a list, tuple, 1-d array or Series of
    numbers, each checked as a key's value is."""
    if isinstance(value, np.ndarray) and value.ndim != 1:
        raise InputError(f"{name}: expected a list of numbers, found {_found(value)}")
    if isinstance(value, (str, bytes, Mapping)) or not (
            isinstance(value, (Sequence, np.ndarray)) or _is_series(value)):
        raise InputError(f"{name}: expected a list of numbers, found {_found(value)}")
    elements: Any = value  # a sequence, as checked above
    return [_number(f"{name}[{i}]", v) for i, v in enumerate(elements)]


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


def _whole(name: str, value: object, least: int, most: int) -> int:
    if (isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral)
            or not least <= value <= most):
        raise InputError(f"{name} = {value!r}: must be an integer from {least} to {most}")
    return int(value)


# The distributions' names, as the CLI reads them in any case.
_DISTRIBUTIONS = ("normal", "lognormal", "triangular", "uniform")


def _vary_entry(name: str, given: object, expected: str) -> Tuple[Optional[str], List[object]]:
    """One entry of optimize()'s or sensitivity()'s vary: a tuple, list or 1-D
    array of numbers, led by a distribution's name or not, as (the name or
    None, the rest, unread); each call reads the numbers once it has checked
    the name and their count by its own rules. expected words the forms the
    call takes, for the refusal of anything else."""
    if isinstance(given, np.ndarray) and given.ndim == 1:
        given = given.tolist()
    # A str is a sequence too, of letters; a set has no order to read.
    if not isinstance(given, Sequence) or isinstance(given, (str, bytes)):
        raise InputError(f"vary: {name}: expected {expected}, found {given!r}")
    parts = list(given)
    if parts and isinstance(parts[0], str):
        return parts[0], parts[1:]
    return None, parts
