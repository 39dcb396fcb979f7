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


@pytest.fixture(scope="module")
def grid_best():
    """The least transition energy of a fine grid over the examples' box that
    keeps their angle limits: finer in a0, where the optimum sits on the
    limit at rest, than in a1, where it lies in a valley."""
    optimise_schedule = example("optimise_schedule")
    (a0_low, a0_high), (a1_low, a1_high) = optimise_schedule.VARY.values()
    grid = vtol_study.sweep({"schedule.a0": np.linspace(a0_low, a0_high, 801),
                             "schedule.a1": np.linspace(a1_low, a1_high, 101)})
    feasible = grid[(grid["outcome"] == "transition") & (grid["alpha_max"] <= 15)
                    & (grid["alpha_min"] >= -15)]
    return feasible["transition_energy"].min()


def test_the_optimised_schedule_is_the_best_of_a_fine_grid(grid_best):
    best = example("optimise_schedule").optimise()
    assert best.run.outcome == "transition"
    assert best.run.alpha_max <= 15 and best.run.alpha_min >= -15
    assert best.value == best.run.transition.energy
    assert abs(best.value - grid_best) <= 1e-3 * grid_best, (best, grid_best)
    # Far from the built-in schedule, which the optimum must beat.
    assert best.value < 0.8 * vtol_study.run().transition.energy


def test_scipys_schedule_is_the_best_of_the_same_grid(grid_best):
    optimise_schedule_scipy = example("optimise_schedule_scipy")
    best = optimise_schedule_scipy.optimise()
    assert best.outcome == "transition"
    assert max(best.alpha_max, -best.alpha_min) <= optimise_schedule_scipy.ALPHA_LIMIT
    assert abs(best.transition.energy - grid_best) <= 1e-3 * grid_best, (best, grid_best)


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
