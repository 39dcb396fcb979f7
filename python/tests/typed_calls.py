"""Every call of vtol_study as a typed program writes it: mypy --strict
passes it against the package's stubs (test_stubs.py), and it runs."""

from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt
import pandas as pd  # type: ignore[import]  # Debian's pandas has no types

import vtol_study


def calls(folder: Path) -> List[str]:
    """Each call once, with each form of input the stubs admit; returns the
    outcomes seen."""
    names: List[str] = [k.name for k in vtol_study.keys()]
    defaults: Dict[str, float] = {k: float(v) for k, v in vtol_study.defaults().items()}
    kg: str = vtol_study.units["airframe.mass"]
    results: List[str] = [c.name + c.unit for c in vtol_study.columns()]
    series_names: List[str] = [c.name for c in vtol_study.series_columns()]

    path = folder / "my.toml"
    path.write_text("[airframe]\nmass = 30\n")
    loaded = vtol_study.load(path)
    vtol_study.load(str(path))
    vtol_study.load(bytes(path))

    r: vtol_study.Run = vtol_study.run()
    vtol_study.run(path)
    vtol_study.run(loaded)
    vtol_study.run({"airframe.mass": np.float32(30), "rotors.count": np.int64(4)})
    vtol_study.run({"airframe": {"mass": 30.0}, "rotors.count": 6})
    vtol_study.run(r.to_dict()["aircraft"])
    vtol_study.run(pd.DataFrame({"airframe.mass": [25.0, 30.0]}).iloc[1])
    with_series = vtol_study.run(defaults, series=True)
    power: Optional[Dict[str, npt.NDArray[np.float64]]] = with_series.series
    moment: Optional[vtol_study.Moment] = r.transition
    seconds: float = r.end.time if moment is None else moment.time
    summary = r.to_dict()
    same: bool = r == vtol_study.Run(r.outcome, r.steps, r.end, r.transition,
                                     r.rotors_idle_time, r.peak_power, r.alpha_max, r.alpha_min,
                                     r.acceleration_max, r.aircraft, r.series)

    keys = ["airframe.mass", "rotors.diameter"]
    rows = np.array([[25.0, 0.5], [30.0, 0.6]])
    frame = pd.DataFrame(rows, columns=keys)
    outcomes: List[str] = []
    for result in (vtol_study.evaluate(keys, rows),
                   vtol_study.evaluate(tuple(keys), rows.tolist(), threads=2),
                   vtol_study.evaluate({"airframe.mass": 1, "rotors.diameter": 2}.keys(), rows),
                   vtol_study.evaluate(np.array(keys), rows, aircraft={"rotors.count": 6}),
                   vtol_study.evaluate(frame.columns, frame, aircraft=path),
                   vtol_study.evaluate(frame, threads=np.int64(1)),
                   vtol_study.evaluate(["airframe.mass"], np.array([25.0, 30.0])),
                   vtol_study.evaluate(keys, rows, gradient=True)):
        energy: npt.NDArray[np.float64] = result["transition_energy"]
        outcomes += [str(o) for o in result["outcome"]]
    slopes: npt.NDArray[Any] = vtol_study.evaluate(keys, rows, gradient=True)["d(speed)"]
    for derivatives in (vtol_study.gradient(),
                        vtol_study.gradient(path, keys=keys, columns=["transition_energy(J)"]),
                        vtol_study.gradient({"airframe.mass": 30}, keys=tuple(keys)),
                        vtol_study.gradient(keys=np.array(keys), columns=("speed",))):
        per_key: List[str] = list(derivatives.columns)
    swept = vtol_study.sweep({"airframe.mass": [20, 25], "rotors.count": np.array([4, 6])},
                             aircraft=r.aircraft, threads=None, progress=False)
    outcomes += list(swept["outcome"])
    for best in (vtol_study.optimize("transition_time", {"schedule.a0": (-0.3, 0.1)}),
                 vtol_study.optimize("peak_power(W)", {"schedule.a0": np.array([-0.3, 0.1]),
                                                       "schedule.a1": [-0.01, 0.03]},
                                     constraints=("alpha_max<=15",), aircraft=path,
                                     maximize=True, threads=np.int64(2), progress=None),
                 vtol_study.optimize("transition_time",
                                     {"schedule.a0": ("uniform", -0.3, 0.1)})):
        found: Dict[str, float] = best.x
        box: Dict[str, Tuple[float, float]] = best.box
        written: Dict[str, Any] = best.to_dict()
        column: str = best.constraints[0].column if best.constraints else best.objective
        margin: float = best.constraints[0].margin if best.constraints else best.value
        outcomes.append(best.run.outcome)
    traded = vtol_study.front("transition_energy", "transition_time",
                              {"schedule.a0": (-0.3, 0.1), "schedule.a1": np.array([-0.01, 0.03])},
                              constraints=("alpha_max<=15",), points=np.int64(3), aircraft=None,
                              maximize_b=False, threads=1, progress=False)
    outcomes += list(traded["outcome"])
    try:
        vtol_study.optimize("transition_energy", {"schedule.a0": (-0.3, 0.1)},
                            constraints=["peak_power<=1"])
    except vtol_study.NoFeasibleDesign as e:
        nearest: Dict[str, float] = e.x
    try:
        vtol_study.run({"airframe.mass": -5})
    except vtol_study.InputError as e:
        outcomes.append(str(e))
    assert names and kg == "kg" and results and series_names and power is not None
    assert seconds > 0 and summary["outcome"] == r.outcome and same and energy.size
    assert found and margin == margin and nearest and box and written["box"] and column
    assert slopes.shape == (2, 2) and per_key == keys
    return outcomes
