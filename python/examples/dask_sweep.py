#!/usr/bin/python3
"""A sweep over a Dask cluster: the grid split into chunks of designs, each
chunk evaluated on a worker, the results gathered into one DataFrame in the
grid's order, the same as vtol_study.sweep of the grid gives.

Usage: dask_sweep.py [SCHEDULER_ADDRESS]
  With an address (tcp://host:8786) it runs on that cluster, whose workers
  must import vtol_study; without one it starts a LocalCluster on this
  machine, whose workers keep their scratch space in a temporary folder of
  their own, removed at the end.
"""

import itertools
import sys
import tempfile

import numpy as np
import pandas as pd
from dask.distributed import Client, LocalCluster

import vtol_study

VARY = {"airframe.mass": np.linspace(15, 35, 81), "rotors.diameter": np.linspace(0.3, 0.7, 81)}
CHUNK = 500  # designs per task: some tens of milliseconds of work each


INTEGER_KEYS = {k.name for k in vtol_study.keys() if k.integer}


def evaluate_chunk(keys, designs):
    # One thread per task: the workers' own threads run the tasks side by
    # side, as evaluate releases the GIL.
    results = vtol_study.evaluate(keys, designs, threads=1)
    # An integer key's column as sweep gives it, int64, not the grid's float64.
    columns = {key: column.astype(np.int64) if key in INTEGER_KEYS else column
               for key, column in zip(keys, designs.T)}
    return pd.DataFrame({**columns, **results})


def dask_sweep(client, vary, chunk=CHUNK):
    keys = list(vary)
    # The full product, the first key slowest, as sweep orders it.
    grid = np.array(list(itertools.product(*vary.values())), dtype=float)
    chunks = [grid[i:i + chunk] for i in range(0, len(grid), chunk)]
    futures = client.map(evaluate_chunk, [keys] * len(chunks), chunks)
    return pd.concat(client.gather(futures), ignore_index=True)


def main(argv):
    if len(argv) > 1:
        with Client(argv[1]) as client:
            frame = dask_sweep(client, VARY)
    else:
        with tempfile.TemporaryDirectory() as scratch, \
                LocalCluster(local_directory=scratch) as cluster, Client(cluster) as client:
            frame = dask_sweep(client, VARY)
    print(frame.groupby("outcome").size().to_string())
    best = frame.loc[frame["transition_energy"].idxmin()]
    print(f"least rotor energy: {best['transition_energy']:.0f} J at "
          f"{best['airframe.mass']:g} kg, rotors {best['rotors.diameter']:g} m")


if __name__ == "__main__":
    main(sys.argv)
