# Tests of vtol-study run, defaults and the aircraft file.
