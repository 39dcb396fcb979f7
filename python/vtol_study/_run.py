"""One run, and the keys and columns of the model."""

from __future__ import annotations

import os
from collections.abc import Mapping
from typing import Dict, List, Union

from . import _core
from ._checks import _settings
from ._records import _KEYS, _RESULT_COLUMNS, _SERIES_COLUMNS, Column, Key, Moment, Number, Run


def keys(
    aircraft: Union[None, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Mapping[str, object]] = None,
) -> List[Key]:
    """Every key of the aircraft file, in the file's order, as Key records
    (name, default, unit, meaning, integer).

    aircraft: None for the built-in aircraft's keys, each with its built-in
        value as default; or an aircraft as run() takes it, whose keys are
        listed with its own values: the knot keys of its tables
        (schedule.alpha.0, ..., forward_thrust.thrust.0, ...) among them, and
        not the keys a table replaces.

    >>> vtol_study.keys()[2]
    Key(name='airframe.mass', default=25.0, unit='kg', meaning='mass of the aircraft', integer=False)
    >>> [k.name for k in vtol_study.keys({"schedule.speeds": [0, 20], "schedule.alpha": [0, 0.1]})
    ...  if k.name.startswith("schedule")]
    ['schedule.alpha.0', 'schedule.alpha.1']
    """
    if aircraft is None:
        return list(_KEYS)
    return [Key(*k) for k in _core.keys(_settings(aircraft))]


def defaults() -> Dict[str, Number]:
    """The built-in aircraft: every key's value under its dotted name, in the
    order of ``vtol-study defaults``. Integer keys are ints.

    >>> vtol_study.defaults()["rotors.count"]
    4
    """
    return {k.name: k.default for k in _KEYS}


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
