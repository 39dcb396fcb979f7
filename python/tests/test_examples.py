"""The examples in python/examples do what they say."""

import importlib.util
import logging
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import vtol_study

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def example(name):
    found = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def max_alpha(a0, a1):
    return np.abs(vtol_study.run({"schedule.a0": a0, "schedule.a1": a1},
                                 series=True).series["alpha"]).max()


def test_the_optimised_schedule_is_the_best_of_a_fine_grid():
    optimise_schedule = example("optimise_schedule")
    best = optimise_schedule.optimise()
    assert best.outcome == "transition"
    assert np.abs(best.series["alpha"]).max() <= optimise_schedule.ALPHA_LIMIT

    (a0_low, a0_high), (a1_low, a1_high) = optimise_schedule.BOUNDS
    # Finer in a0, where the optimum sits on the angle limit, than in a1,
    # where it lies in a valley.
    grid = vtol_study.sweep({"schedule.a0": np.linspace(a0_low, a0_high, 1601),
                             "schedule.a1": np.linspace(a1_low, a1_high, 201)})
    # The angle at rest is a0, so a0 alone rules out a design there; the
    # others' whole runs are checked, the cheapest first.
    candidates = grid[(grid["outcome"] == "transition")
                      & (np.degrees(grid["schedule.a0"]) >= -optimise_schedule.ALPHA_LIMIT)]
    for _, design in candidates.sort_values("transition_energy").iterrows():
        if max_alpha(design["schedule.a0"], design["schedule.a1"]) <= optimise_schedule.ALPHA_LIMIT:
            break
    grid_best = design["transition_energy"]

    assert abs(best.transition.energy - grid_best) <= 1e-3 * grid_best, (best, design)
    # Far from the built-in schedule, which the optimum must beat.
    assert best.transition.energy < 0.8 * vtol_study.run().transition.energy


def test_the_dask_sweep_is_the_sweep_of_its_grid(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    dask_sweep = example("dask_sweep")
    vary = {"airframe.mass": np.linspace(15, 35, 31), "rotors.diameter": np.linspace(0.3, 0.7, 23),
            "run.max_speed": [18.0, 25.0], "rotors.count": [4, 6]}
    # The workers' scratch space in this test's folder, not the system's.
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=2,
                                  dashboard_address=None, silence_logs=logging.ERROR,
                                  local_directory=tmp_path) as cluster, \
            distributed.Client(cluster) as client:
        frame = dask_sweep.dask_sweep(client, vary, chunk=97)
        assert list(tmp_path.iterdir()), "the workers wrote no scratch space here"
    expected = vtol_study.sweep(vary)
    assert {"transition", "speed_limit"} <= set(expected["outcome"])
    assert expected["rotors.count"].dtype == np.int64
    pd.testing.assert_frame_equal(frame, expected, check_exact=True)
