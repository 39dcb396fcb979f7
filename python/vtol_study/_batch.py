"""Many designs on every core: evaluate() and sweep()."""

from __future__ import annotations

import os
from collections.abc import Mapping
from typing import Any, Dict, Optional, Union

import numpy as np

from . import _core, _progress
from ._checks import (_UNSET, _aircraft, _key_names, _labelled, _numbers, _pandas, _settings,
                      _stating_the_thread_limit, _threads)
from ._errors import InputError
from ._records import Number


_OUTCOMES = np.array(_core.outcomes())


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
    gradient: bool = False,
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
    acceleration_max (m/s^2), over the states peak_power looks at; the
    forward propulsor's energy (J) at the end and at the transition,
    propulsor_energy and transition_propulsor_energy, and the rotors' and
    the propulsor's together, total_energy and transition_total_energy (J).
    NaN stands where the sweep's CSV leaves a
    field empty: no transition, rotors never idle, a value not finite. Every
    double equals that of the sweep's row of the design, bit for bit.

    gradient: also the exact derivatives of the results with respect to the
        keys, as gradient() gives them for each design: for each column with
        a derivative (every float64 column but time), an entry
        ``"d(COLUMN)"``, a float64 array of shape (n, d) whose [i, k] is
        d COLUMN / d keys[k] at design i, NaN where the column is. They are
        computed on the workers with the designs, and the results' values
        are the same doubles with or without them. An integer key has no
        derivative: with gradient=True, InputError names it.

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
    >>> r = vtol_study.evaluate(["airframe.mass", "rotors.diameter"], [[25, 0.5], [30, 0.5]],
    ...                         gradient=True)
    >>> r["d(transition_energy)"].shape     # (designs, keys)
    (2, 2)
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
        return _results(_core.evaluate(settings, names, rows, _threads(threads), report,
                                       bool(gradient)))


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
        its --vary lists. Here vary's values are the grid's own values, every
        one run; optimize() and sensitivity() take a range per key instead,
        (low, high) or a distribution.
    aircraft, threads, progress: as for evaluate().

    Returns a pandas DataFrame, wherever it runs: one column per varied key
    under its dotted name (int64 for an integer key), then evaluate()'s
    results, named by columns(); evaluate() is the call that returns NumPy
    arrays alone. Raises InputError, before any design runs, as evaluate()
    does, and for a key with no values or an empty vary; a value's message
    names the key: ``vary: rotors.count = 2.5: must be an integer``; and
    ImportError, before any design runs, without pandas.

    >>> frame = vtol_study.sweep({"airframe.mass": [20, 25, 30], "rotors.count": [4, 6]})
    >>> frame[["airframe.mass", "rotors.count", "outcome"]].head(3)
       airframe.mass  rotors.count     outcome
    0           20.0             4  transition
    1           20.0             6  transition
    2           25.0             4  transition
    """
    if not isinstance(vary, Mapping):
        raise TypeError(f"vary must be a dict of dotted keys to values, not {type(vary).__name__}")
    # One type of result wherever it runs, so that code written on one
    # machine reads the other's; refused before the designs run, not after.
    try:
        import pandas
    except ImportError:
        raise ImportError("sweep() returns a pandas DataFrame: install Debian's python3-pandas, "
                          "or pip install pandas; evaluate() returns NumPy arrays without it",
                          name="pandas") from None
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
    # The numeric arrays become the frame's columns without a copy; pandas
    # turns the outcomes' strings into objects.
    return pandas.DataFrame(columns, copy=False)
