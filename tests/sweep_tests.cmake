# Tests of vtol-study sweep.
