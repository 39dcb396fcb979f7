"""The package's API across its calls: one root of its errors, and one name,
aircraft=, for the base aircraft of every call."""

import importlib
import os
import pickle
import stat
import types
import typing
import warnings

import numpy as np
import pytest

import vtol_study
from vtol_study import report

# Each error of the package's own, and the built-in it stands for.
ERRORS = {
    "InputError": (vtol_study.InputError, ValueError),
    "NoFeasibleDesign": (vtol_study.NoFeasibleDesign, RuntimeError),
    "WriteError": (vtol_study.WriteError, OSError),
    "ReportError": (report.ReportError, Exception),
}


@pytest.mark.parametrize("name", ERRORS)
def test_every_error_sits_under_error_and_its_built_in(name):
    error, built_in = ERRORS[name]
    assert issubclass(error, vtol_study.Error)
    assert issubclass(error, built_in)
    assert error.__name__ == name


def test_the_root_is_no_built_in_error_of_its_own():
    # A ValueError that is not the package's, such as int("x")'s, is no Error.
    assert vtol_study.Error.__bases__ == (Exception,)
    assert not issubclass(ValueError, vtol_study.Error)


def _write_to_a_full_device(tmp_path):
    # A full device of its own, never the system's /dev/full, which a writer
    # that replaced its target would replace as root.
    device = tmp_path / "full"
    try:
        os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 7))
        os.close(os.open(device, os.O_WRONLY))
    except PermissionError:
        pytest.skip("this user may not make or open a device node")
    report._write(str(device), b"<!DOCTYPE html>", [])


def _report_of_an_empty_file(tmp_path):
    (tmp_path / "empty.csv").write_text("")
    report.write_report([str(tmp_path / "empty.csv")], str(tmp_path / "page.html"))


# Real failures, each raised by the part of the package that raises it:
# the C++ side (InputError, WriteError) and Python's (the others).
RAISED = {
    "input_error_from_the_core": (lambda _: vtol_study.run({"airframe.mass": -5}),
                                  vtol_study.InputError),
    "input_error_from_python": (lambda _: vtol_study.evaluate(["airframe.mass"], [["30"]]),
                                vtol_study.InputError),
    "input_error_of_a_file": (lambda p: (p / "bad.toml").write_text("[airframe]\nmas = 1\n")
                              and vtol_study.load(p / "bad.toml"), vtol_study.InputError),
    "no_feasible_design": (lambda _: vtol_study.optimize(
        "transition_energy", {"schedule.a0": (-0.3, 0.1)}, constraints=["peak_power<=1"]),
        vtol_study.NoFeasibleDesign),
    "write_error": (_write_to_a_full_device, vtol_study.WriteError),
    "report_error": (_report_of_an_empty_file, report.ReportError),
}


@pytest.mark.parametrize("name", RAISED)
def test_a_raised_error_is_caught_as_error_and_as_its_class(tmp_path, name):
    call, error = RAISED[name]
    with pytest.raises(vtol_study.Error) as raised:
        call(tmp_path)
    assert type(raised.value) is error


def _same(a, b):
    assert list(a) == list(b)
    for column in a:
        assert np.array_equal(np.asarray(a[column]), np.asarray(b[column]),
                              equal_nan=np.asarray(a[column]).dtype.kind == "f")


BASE = {"rotors.diameter": 0.6, "airframe.mass": 28}

# The calls that take a base aircraft under the old name too.
BATCH_CALLS = {
    "evaluate": lambda **base: vtol_study.evaluate(["schedule.a0"], [[-0.1], [-0.2]], **base),
    "evaluate_a_frame": lambda **base: vtol_study.evaluate(
        __import__("pandas").DataFrame({"schedule.a0": [-0.1, -0.2]}), **base),
    "sweep": lambda **base: vtol_study.sweep({"schedule.a0": [-0.1, -0.2]}, **base),
}


@pytest.mark.parametrize("name", BATCH_CALLS)
def test_base_is_a_deprecated_alias_of_aircraft(name):
    call = BATCH_CALLS[name]
    new = call(aircraft=BASE)
    with pytest.warns(DeprecationWarning, match="base= is deprecated: give the aircraft as "
                                                "aircraft=") as caught:
        old = call(base=BASE)
    # The warning points at the caller's line, not the package's.
    assert caught[0].filename == __file__
    if hasattr(new, "to_dict"):
        new, old = new.to_dict("list"), old.to_dict("list")
    _same(new, old)
    # The base is used: a heavier aircraft than the built-in one.
    _same(call(aircraft=None), call())
    assert not np.array_equal(np.asarray(new["transition_time"]),
                              np.asarray(call()["transition_time"]))


@pytest.mark.parametrize("name", BATCH_CALLS)
def test_base_none_warns_and_is_the_built_in_aircraft(name):
    call = BATCH_CALLS[name]
    with pytest.warns(DeprecationWarning):
        old = call(base=None)
    new = call()
    if hasattr(new, "to_dict"):
        new, old = new.to_dict("list"), old.to_dict("list")
    _same(new, old)


@pytest.mark.parametrize("name", BATCH_CALLS)
def test_aircraft_and_base_together_are_refused(name):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError, match="give the aircraft as aircraft= alone: base= is "
                                            "its old name"):
            BATCH_CALLS[name](aircraft=BASE, base=BASE)


def test_aircraft_alone_does_not_warn():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for call in BATCH_CALLS.values():
            call(aircraft=BASE)


# The package's public classes and functions, and the report's, under the
# module each is imported from, whichever file of the package defines it.
PUBLIC = [("vtol_study", name) for name in vtol_study.__all__
          if isinstance(getattr(vtol_study, name), (type, types.FunctionType))] + [
          ("vtol_study.report", name) for name in report.__all__ + ["Section", "page", "read_input"]]


@pytest.mark.parametrize("module, name", PUBLIC, ids=lambda p: str(p))
def test_each_public_name_is_its_modules_own(module, name):
    value = getattr(importlib.import_module(module), name)
    assert value.__module__ == module
    # Pickled by reference, it comes back as the very same object.
    assert pickle.loads(pickle.dumps(value)) is value
    # get_type_hints reads string annotations in the module a class names.
    typing.get_type_hints(value)
    if isinstance(value, type):
        methods = [m for m in vars(value).values() if isinstance(m, types.FunctionType)
                   and not m.__module__.startswith(("collections", "namedtuple_"))]
        assert {m.__module__ for m in methods} <= {module}, methods
