"""The folders' dependencies point one way: each folder's sources include
only their own folder's headers and those of the folders it may use, so the
includes hold no circle, and nothing outside cli/ but its tests includes
cli/. The
reference's flight model, with its mutable state, stays with the reference:
only the places REFERENCE names include model/flight_model.h. Threads start
in one pool: no source of the program but the pool's starts one.

usage: layout_test.py PROJECT_DIR
"""
import pathlib
import re
import sys

# Each folder and the project folders its sources may include, besides its own.
ALLOWED = {
    "integrator": set(),
    "model": set(),
    "app": {"model", "integrator"},
    "study": {"model", "integrator"},
    "designs": {"study", "model", "integrator"},
    "methods": {"designs", "study", "model", "integrator"},
    "cli": {"methods", "designs", "study", "model", "integrator"},
    "python": {"methods", "designs", "study", "model", "integrator"},
    "bench": {"methods", "designs", "study", "model", "integrator"},
    "tests": {"tests", "cli", "methods", "designs", "study", "model", "integrator"},
}

# The reference's header, and the folders and files that may include it:
# vtol-transition, the reference's own code, the tests that run its loop and
# the benchmark of its evaluation. Every other layer takes the built-in
# aircraft from model/built_in.h, which holds no state.
REFERENCE = "model/flight_model.h"
REFERENCE_USERS = ("app/", "model/", "tests/model/", "bench/gill_bench.cpp")

# The one pool of worker threads, which every parallel loop of the program
# runs on.
POOL = ("designs/workers.cpp", "designs/workers.h")
PROGRAM = ("app", "model", "integrator", "study", "designs", "methods", "cli", "python")
THREAD = re.compile(r"\bstd::(?:thread|jthread|async)\b")

INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^"/]+)/[^"]+)"', re.MULTILINE)


def faults_in(root):
    """The includes under root that break the layout, one line each."""
    faults = []
    for folder, allowed in ALLOWED.items():
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp") or not source.is_file():
                continue
            name = source.relative_to(root).as_posix()
            text = source.read_text(encoding="utf-8")
            if folder in PROGRAM and name not in POOL and THREAD.search(text):
                faults.append(f"{name} starts threads outside the pool of {POOL[1]}")
            for header, used in INCLUDE.findall(text):
                if used != folder and used not in allowed and used in ALLOWED:
                    faults.append(f"{name} includes {used}/")
                if header == REFERENCE and not name.startswith(REFERENCE_USERS):
                    faults.append(f"{name} includes {REFERENCE}")
    return faults


def main():
    faults = faults_in(pathlib.Path(sys.argv[1]))
    if faults:
        print("against the layout:\n  " + "\n  ".join(faults))
        sys.exit(1)
    print("every include follows the layout, and threads start only in the pool")


if __name__ == "__main__":
    main()
