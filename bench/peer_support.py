"""What the peers of the benchmark (scipy_peer.py, numba_peer.py) share:
the built-in aircraft as plain numbers, and the check of their transition
against vtol-study's."""

import sys

# The built-in aircraft (model/built_in.h).
RHO, GRAVITY = 1.225, 9.81
MASS, WING_AREA = 25.0, 1.2
ROTORS, DIAMETER, POWER_FACTOR = 4, 0.4826, 0.5
HORIZONTAL, T0, T1, T2 = 30.0, 39.85, -1.0136, 0.0145
A0, A1, A2, A3 = -0.074, 0.0004, 0.000164, 0.000007
CX0, CX1, CX2 = 0.0431, 0.2131, 1.0792
CZ0, CZ1 = 0.5776, 6.1069

# vtol-study run's located transition of the built-in aircraft, s.
VTOL_STUDY_TRANSITION = 15.97421


def print_transition(t_event):
    """The peer's transition time and its difference from vtol-study's, the
    first two lines of its report."""
    print(f"transition_time_s {t_event:.7f}")
    print(f"difference_from_vtol_study_s {t_event - VTOL_STUDY_TRANSITION:.2e}")


def agrees(prog, t_event, agreement):
    """Whether the peer's transition is within agreement seconds of
    vtol-study's; a line on the error stream when it is not (or is NaN)."""
    if abs(t_event - VTOL_STUDY_TRANSITION) <= agreement:
        return True
    print(f"{prog}: transition at {t_event:.7f} s, not within {agreement} s of "
          f"vtol-study's {VTOL_STUDY_TRANSITION} s", file=sys.stderr)
    return False
