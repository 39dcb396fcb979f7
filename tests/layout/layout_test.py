"""The folders' dependencies point one way: each folder's sources include
only their own folder's headers and those of the folders it may use, so the
includes hold no circle, and nothing outside cli/ includes cli/.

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
    "tests": {"tests", "methods", "designs", "study", "model", "integrator"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for folder, allowed in ALLOWED.items():
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp") or not source.is_file():
                continue
            for used in INCLUDE.findall(source.read_text(encoding="utf-8")):
                if used != folder and used not in allowed and used in ALLOWED:
                    faults.append(f"{source.relative_to(root)} includes {used}/")
    if faults:
        print("includes against the layout:\n  " + "\n  ".join(faults))
        sys.exit(1)
    print("every include follows the layout")


if __name__ == "__main__":
    main()
