"""vtol_study.optimize over uncertain keys gives the CLI's robust optimum and
its statistics bit for bit, and reads the statistics' grammar as the CLI
does, refusing what it refuses in the same words."""

import json

import pytest

import vtol_study

VARY = {"schedule.a0": (-0.3, 0.1), "schedule.a1": (-0.01, 0.03)}
UNCERTAIN = {"airframe.mass": ("normal", 25, 1.5), "air.density": (1.0, 1.3)}
UNCERTAIN_ARGS = ["--uncertain", "airframe.mass=normal:25:1.5", "--uncertain", "air.density=1.0:1.3"]
CONSTRAINTS = ["prob(transition_time>13.5)<=0.1", " p95( transition_time(s) ) <= 14 ",
               "sd(transition_energy)<=5000", "alpha_min>=-15"]


def cli_args(objective, constraints, conditions):
    args = ["optimize", "--minimize", objective, "--json", "--conditions", str(conditions),
            *UNCERTAIN_ARGS]
    for key, (low, high) in VARY.items():
        args += ["--vary", f"{key}={low!r}:{high!r}"]
    for c in constraints:
        args += ["--constraint", c]
    return args


@pytest.mark.parametrize("objective", ["mean(transition_energy)",
                                       "mean(transition_energy(J))+1.5*sd(transition_energy)"])
def test_the_robust_optimum_is_the_programs_bit_for_bit(study, objective):
    found = vtol_study.optimize(objective, VARY, constraints=CONSTRAINTS, uncertain=UNCERTAIN,
                                conditions=16, threads=2)
    done = study(*cli_args(objective, CONSTRAINTS, 16))
    assert done.returncode == 0, done.stderr
    expected = json.loads(done.stdout)
    assert found.x == expected["x"]
    assert found.value == expected["objective"]["value"]
    assert found.statistic == expected["objective"]["statistic"]
    assert found.uncertain == expected["uncertain"]
    given = found.to_dict()
    given["seconds"] = expected["seconds"]
    assert json.dumps(given) == json.dumps(expected)


def test_a_chance_constraint_holds_at_the_optimum():
    found = vtol_study.optimize("mean(transition_energy)", VARY,
                                constraints=["prob(transition_time>13.5)<=0.05", "alpha_min>=-15"],
                                uncertain=UNCERTAIN, conditions=64, threads=2)
    chance = found.uncertain["statistics"][1]
    assert chance["statistic"] == "prob(transition_time>13.5)<=0.05"
    assert chance["breaking"] <= 3  # floor(0.05 * 64)
    assert chance["probability"] == chance["breaking"] / 64
    low, high = chance["interval"]
    assert low <= chance["probability"] <= high
    assert found.uncertain["check_conditions"] == 16384


# The objective or constraint, and the CLI's message for it.
BAD = [
    ("median(transition_time)", None,
     "objective 'median(transition_time)': unknown statistic 'median': expected mean, sd, pNN "
     "(a percentile) or prob"),
    ("p100(transition_time)", None,
     "objective 'p100(transition_time)': the percentile must lie between 0 and 100"),
    ("pX(transition_time)", None,
     "objective 'pX(transition_time)': the percentile 'X' is not a number"),
    ("mean(transition_time)+2*sd(transition_energy)", None,
     "objective 'mean(transition_time)+2*sd(transition_energy)': mean and sd of different "
     "columns; expected mean(C)+K*sd(C)"),
    ("sd(transition_time)+2*sd(transition_time)", None,
     "objective 'sd(transition_time)+2*sd(transition_time)': expected mean(C), sd(C), pNN(C) "
     "or mean(C)+K*sd(C)"),
    ("mean(transition_time", None, "objective 'mean(transition_time': a '(' without its ')'"),
    ("mean(transition_time)", "prob(transition_time>=13)<=0.1",
     "constraint 'prob(transition_time>=13)<=0.1': expected prob(COLUMN>VALUE)<=P or "
     "prob(COLUMN<VALUE)<=P"),
    ("mean(transition_time)", "prob(transition_time>13)>=0.1",
     "constraint 'prob(transition_time>13)>=0.1': expected prob(...)<=P: a probability is "
     "bounded from above"),
    ("mean(transition_time)", "prob(transition_time>13)<=1",
     "constraint 'prob(transition_time>13)<=1': the probability must be at least 0 and below 1"),
    ("mean(transition_time)", "prob(transition_time>inf)<=0.1",
     "constraint 'prob(transition_time>inf)<=0.1': the value must be a finite number"),
    ("mean(transition_time)", "p95(transition_time)<15",
     "constraint 'p95(transition_time)<15': expected STATISTIC<=VALUE or STATISTIC>=VALUE"),
]


@pytest.mark.parametrize("objective, constraint, message", BAD)
def test_refuses_a_bad_statistic_in_the_programs_words(study, objective, constraint, message):
    constraints = [constraint] if constraint else []
    done = study("optimize", "--minimize", objective, "--vary", "schedule.a0=-0.3:0.1",
                 *UNCERTAIN_ARGS, *sum((["--constraint", c] for c in constraints), []))
    assert (done.returncode, done.stderr) == (2, f"vtol-study: {message}\n")
    with pytest.raises(vtol_study.InputError) as raised:
        vtol_study.optimize(objective, {"schedule.a0": (-0.3, 0.1)}, constraints=constraints,
                            uncertain=UNCERTAIN)
    assert str(raised.value) == message


@pytest.mark.parametrize("kwargs, error, message", [
    ({"objective": "mean(transition_time)", "uncertain": None}, vtol_study.InputError,
     "uncertain: a statistic over conditions needs an uncertain key to draw them from"),
    ({"objective": "transition_time"}, vtol_study.InputError,
     "uncertain: no objective or constraint takes a statistic over the conditions"),
    ({"conditions": 100}, vtol_study.InputError,
     "conditions = 100: expected a power of two from 2 to 16777216"),
    ({"conditions": 2.0}, TypeError, "conditions must be an int"),
    ({"uncertain": {"airframe.mass": ("beta", 1, 2)}}, vtol_study.InputError,
     "uncertain: airframe.mass: unknown distribution 'beta'"),
    ({"uncertain": {"airframe.mass": ("normal", 25)}}, vtol_study.InputError,
     "uncertain: airframe.mass: expected normal:MEAN:SD or normal:MEAN:SD:LOW:HIGH"),
    ({"uncertain": {"schedule.a0": ("normal", 0, 0.01)}}, vtol_study.InputError,
     "uncertain: schedule.a0 is both varied and uncertain: drop one"),
    ({"uncertain": [("airframe.mass", 20, 30)]}, TypeError,
     "uncertain must be a dict of dotted keys to distributions"),
    # A knot key that the aircraft does not have would vary nothing.
    ({"uncertain": {"schedule.alpha.2": ("normal", 0, 0.01)}}, vtol_study.InputError,
     "uncertain: schedule.alpha.2: the aircraft has no angle table"),
    ({"uncertain": {"forward_thrust.thrust.4": ("normal", 30, 1)},
      "aircraft": {"forward_thrust.speeds": [0, 10, 20, 30],
                   "forward_thrust.thrust": [40, 32, 26, 22]}}, vtol_study.InputError,
     "uncertain: forward_thrust.thrust.4: the thrust table has 4 knots"),
    ({"method": "mma"}, vtol_study.InputError,
     "method = mma: the gradient methods search nominal problems; a statistic over uncertain "
     "keys is searched with cobyla"),
])
def test_refuses_a_bad_robust_problem(kwargs, error, message):
    call = {"objective": "mean(transition_time)", "uncertain": UNCERTAIN, **kwargs}
    with pytest.raises(error) as raised:
        vtol_study.optimize(call.pop("objective"), {"schedule.a0": (-0.3, 0.1)}, **call)
    assert str(raised.value).startswith(message), str(raised.value)
