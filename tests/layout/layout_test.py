"""The folders' dependencies point one way: each folder's sources include
only their own folder's headers and those of the folders it may use, so the
includes hold no circle, and nothing outside cli/ but its tests includes
cli/. The
reference's flight model, with its mutable state, stays with the reference:
only the places REFERENCE names include model/flight_model.h. Threads start
in one pool: no source of the program but the pool's starts one. Below the
front ends no string names a command-line flag: designs/, methods/ and
study/ name keys, columns and values, and each front end puts its own name
of the input (the flag, the Python argument) before their messages.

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
# The unit tests of the command line's parts, the one place beside cli/ that
# includes it.
CLI_TESTS = "tests/cli/"
PROGRAM = ("app", "model", "integrator", "study", "designs", "methods", "cli", "python")
THREAD = re.compile(r"\bstd::(?:thread|jthread|async)\b")

# The folders whose messages reach both front ends, and the flags of the
# command line, read from its own options in cli/ (CLI11's add_option,
# add_flag and set_version_flag), whichever line the name is on.
BELOW_FRONT_ENDS = ("designs", "methods", "study")
OPTION = re.compile(r'\b(?:add_option|add_flag|set_version_flag)\(\s*"([^"]*)"')
FLAG_NAME = re.compile(r"--[a-z][a-z0-9-]*")

INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^"/]+)/[^"]+)"', re.MULTILINE)


def cli_flags(root):
    """The long flags of the command line's options under root/cli."""
    flags = set()
    for source in sorted((root / "cli").glob("*.cpp")):
        for names in OPTION.findall(source.read_text(encoding="utf-8")):
            flags.update(FLAG_NAME.findall(names))
    return flags


def string_literals(text):
    """The contents of the string literals of C++ text, outside comments and
    character literals, escapes left as written."""
    literals = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                literals.append(text[i + 1:j])
            i = j + 1
        else:
            i += 1
    return literals


def flags_named(text, flags):
    """The flags among flags that the string literals of text name."""
    named = set()
    for literal in string_literals(text):
        named.update(f for f in FLAG_NAME.findall(literal) if f in flags)
    return named


def faults_in(root):
    """The includes under root that break the layout, one line each."""
    faults = []
    flags = cli_flags(root)
    for folder, allowed in ALLOWED.items():
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp") or not source.is_file():
                continue
            name = source.relative_to(root).as_posix()
            text = source.read_text(encoding="utf-8")
            if folder in PROGRAM and name not in POOL and THREAD.search(text):
                faults.append(f"{name} starts threads outside the pool of {POOL[1]}")
            if folder in BELOW_FRONT_ENDS:
                for flag in sorted(flags_named(text, flags)):
                    faults.append(f"{name} names the command line's {flag} in a string")
            for header, used in INCLUDE.findall(text):
                tested = used == "cli" and name.startswith(CLI_TESTS)
                if used != folder and used not in allowed and used in ALLOWED and not tested:
                    faults.append(f"{name} includes {used}/")
                if header == REFERENCE and not name.startswith(REFERENCE_USERS):
                    faults.append(f"{name} includes {REFERENCE}")
    return faults


def main():
    faults = faults_in(pathlib.Path(sys.argv[1]))
    if faults:
        print("against the layout:\n  " + "\n  ".join(faults))
        sys.exit(1)
    print("every include follows the layout, threads start only in the pool, and no string "
          "below the front ends names a flag")


if __name__ == "__main__":
    main()
