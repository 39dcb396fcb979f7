import os
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

Number = Union[int, float]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

class InputError(ValueError): ...

class Key(NamedTuple):
    name: str
    default: Number
    unit: str
    meaning: str
    integer: bool

class Moment(NamedTuple):
    time: float
    speed: float
    distance: float
    energy: float

class Run:
    @property
    def outcome(self) -> str: ...
    @property
    def steps(self) -> int: ...
    @property
    def end(self) -> Moment: ...
    @property
    def transition(self) -> Optional[Moment]: ...
    @property
    def rotors_idle_time(self) -> Optional[float]: ...
    @property
    def peak_power(self) -> float: ...
    @property
    def alpha_max(self) -> float: ...
    @property
    def alpha_min(self) -> float: ...
    @property
    def acceleration_max(self) -> float: ...
    @property
    def aircraft(self) -> Dict[str, Number]: ...
    @property
    def series(self) -> Optional[Dict[str, npt.NDArray[np.float64]]]: ...
    def to_dict(self) -> Dict[str, Any]: ...

def keys() -> List[Key]: ...
def defaults() -> Dict[str, Number]: ...
def load(path: _Path) -> Dict[str, Number]: ...
def run(aircraft: Union[None, _Path, Mapping[str, Number]] = None, *, series: bool = False) -> Run: ...
def evaluate(
    keys: Sequence[str],
    values: npt.ArrayLike,
    *,
    base: Union[None, _Path, Mapping[str, Number]] = None,
    threads: Optional[int] = None,
) -> Dict[str, npt.NDArray[Any]]: ...
def sweep(
    vary: Mapping[str, npt.ArrayLike],
    *,
    base: Union[None, _Path, Mapping[str, Number]] = None,
    threads: Optional[int] = None,
) -> Any: ...
