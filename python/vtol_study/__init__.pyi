import os
from dataclasses import dataclass
from types import MappingProxyType
from typing import (Any, Dict, Iterable, Iterator, KeysView, List, Mapping, NamedTuple, Optional,
                    Protocol, Sequence, Tuple, Union, overload)

import numpy as np
import numpy.typing as npt
# Debian's pandas has no types: its DataFrame is then Any. With pandas-stubs
# installed it is pandas' own.
import pandas as pd  # type: ignore[import]

# Any real number a value takes: Python's and NumPy's, such as np.float32(30)
# or np.int64(4).
Number = Union[int, float, np.integer[Any], np.floating[Any]]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

class _Row(Protocol):
    # A pandas Series of dotted keys, a row of a DataFrame.
    @property
    def index(self) -> Any: ...
    def items(self) -> Iterable[Tuple[Any, Any]]: ...

# A dict of dotted keys, or of tables of keys, as Run.to_dict()["aircraft"];
# a table's arrays ("schedule.speeds", "schedule.alpha") as sequences. A
# NumPy array, which the module takes for an array too, is left out: the
# types cannot tell a table's array from a key, and an array for a key is a
# mistake they find.
_Value = Union[Number, Sequence[Number]]
_Aircraft = Union[None, _Path, Mapping[str, Union[_Value, Mapping[str, _Value]]], _Row]

class _Names(Protocol):
    # A NumPy array of str, or a DataFrame's columns (a pandas Index): what
    # has tolist(), which a lone str has not.
    def tolist(self) -> Any: ...
    def __iter__(self) -> Iterator[Any]: ...

# The keys in their order. A str, itself a sequence of str, is no list of keys.
_Keys = Union[List[str], Tuple[str, ...], KeysView[str], _Names]

class _Frame(Protocol):
    # A pandas DataFrame.
    @property
    def columns(self) -> Any: ...
    def to_numpy(self) -> Any: ...

class Error(Exception): ...
class InputError(Error, ValueError): ...
class WriteError(Error, OSError): ...

class Key(NamedTuple):
    name: str
    default: Union[int, float]
    unit: str
    meaning: str
    integer: bool

class Column(NamedTuple):
    name: str
    unit: str

class Moment(NamedTuple):
    time: float
    speed: float
    distance: float
    energy: float
    propulsor_energy: float
    @property
    def total_energy(self) -> float: ...

# Frozen dataclasses, as at run time: the fields are read-only attributes.
@dataclass(frozen=True, eq=False, repr=False)
class Run:
    outcome: str
    steps: int
    end: Moment
    transition: Optional[Moment]
    rotors_idle_time: Optional[float]
    peak_power: float
    alpha_max: float
    alpha_min: float
    acceleration_max: float
    # A table's two arrays as lists: "schedule.speeds", "schedule.alpha".
    aircraft: Dict[str, Union[int, float, List[float]]]
    series: Optional[Dict[str, npt.NDArray[np.float64]]]
    def to_dict(self) -> Dict[str, Any]: ...

units: MappingProxyType[str, str]

def keys(aircraft: _Aircraft = ...) -> List[Key]: ...
def defaults() -> Dict[str, Union[int, float]]: ...
def columns() -> List[Column]: ...
def series_columns() -> List[Column]: ...
def load(path: _Path) -> Dict[str, Union[int, float, List[float]]]: ...
def run(aircraft: _Aircraft = None, *, series: bool = False) -> Run: ...
@overload
def evaluate(
    keys: _Frame,
    values: None = None,
    *,
    aircraft: _Aircraft = None,
    threads: Union[int, np.integer[Any], None] = None,
    # The old name of aircraft: it warns, and giving both raises TypeError.
    base: _Aircraft = ...,
    # A tqdm bar on standard error; None: on a terminal or in a notebook.
    progress: Optional[bool] = None,
    # Also "d(COLUMN)": (designs, keys) arrays of exact derivatives.
    gradient: bool = False,
) -> Dict[str, npt.NDArray[Any]]: ...
@overload
def evaluate(
    keys: _Keys,
    values: Union[npt.ArrayLike, _Frame],
    *,
    aircraft: _Aircraft = None,
    threads: Union[int, np.integer[Any], None] = None,
    # The old name of aircraft: it warns, and giving both raises TypeError.
    base: _Aircraft = ...,
    # A tqdm bar on standard error; None: on a terminal or in a notebook.
    progress: Optional[bool] = None,
    # Also "d(COLUMN)": (designs, keys) arrays of exact derivatives.
    gradient: bool = False,
) -> Dict[str, npt.NDArray[Any]]: ...
# A DataFrame of d(row)/d(key), rows the columns and columns the keys: without
# pandas, ImportError.
def gradient(
    aircraft: _Aircraft = None,
    keys: Optional[_Keys] = None,
    columns: Optional[Sequence[str]] = None,
) -> pd.DataFrame: ...
# A DataFrame, on every machine: without pandas, ImportError.
def sweep(
    vary: Mapping[str, npt.ArrayLike],
    *,
    aircraft: _Aircraft = None,
    threads: Union[int, np.integer[Any], None] = None,
    # The old name of aircraft: it warns, and giving both raises TypeError.
    base: _Aircraft = ...,
    # A tqdm bar on standard error; None: on a terminal or in a notebook.
    progress: Optional[bool] = None,
) -> pd.DataFrame: ...

class NoFeasibleDesign(Error, RuntimeError):
    x: Dict[str, float]
    def __init__(self, message: str, x: Dict[str, float]) -> None: ...

class ConstraintValue(NamedTuple):
    constraint: str
    value: float
    margin: float
    active: bool
    column: str
    limit: float

@dataclass(frozen=True)
class Optimum:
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
    def to_dict(self) -> Dict[str, Any]: ...

# One entry of optimize()'s and sensitivity()'s vary: numbers, led by a
# distribution's name or not.
_VaryEntry = Union[Sequence[Union[str, Number]], npt.NDArray[Any]]

def optimize(
    objective: str,
    vary: Mapping[str, _VaryEntry],
    *,
    constraints: Sequence[str] = (),
    aircraft: _Aircraft = None,
    maximize: bool = False,
    uncertain: Optional[Mapping[str, _VaryEntry]] = None,
    conditions: int = 256,
    threads: Union[int, np.integer[Any], None] = None,
    progress: Optional[bool] = None,
    method: Optional[str] = None,
) -> Optimum: ...
def front(
    a: str,
    b: str,
    vary: Mapping[str, _VaryEntry],
    *,
    constraints: Sequence[str] = (),
    points: Union[int, np.integer[Any]] = 21,
    aircraft: _Aircraft = None,
    maximize_a: bool = False,
    maximize_b: bool = False,
    threads: Union[int, np.integer[Any], None] = None,
    progress: Optional[bool] = None,
) -> pd.DataFrame: ...
def sensitivity(
    vary: Mapping[str, _VaryEntry],
    samples: Union[int, np.integer[Any]],
    *,
    columns: Optional[Sequence[str]] = None,
    aircraft: _Aircraft = None,
    seed: Union[int, np.integer[Any]] = 0,
    replicates: Union[int, np.integer[Any], None] = None,
    bootstrap: Union[int, np.integer[Any], None] = None,
    threads: Union[int, np.integer[Any], None] = None,
    progress: Optional[bool] = None,
) -> pd.DataFrame: ...
