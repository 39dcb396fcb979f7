"""No file does too much: no source file (C++, Python, JavaScript) of the
program, its module, benchmarks and tools is over SOURCE_LIMIT lines, and no
test file over TEST_LIMIT, but for the known exceptions below. An exception
that has come within its limit is a fault too, so that the list stays true.

usage: file_sizes_test.py PROJECT_DIR
"""
import pathlib
import sys

SOURCE_LIMIT = 450
TEST_LIMIT = 800
SUFFIXES = (".cpp", ".h", ".py", ".js")

# The folders of sources, and those of tests, whose files are held to each
# limit; a file at the project's top (setup.py) is a source.
SOURCE_FOLDERS = ("app", "model", "integrator", "study", "designs", "methods", "cli", "python",
                  "bench", "tools", "scripts")
TEST_FOLDERS = ("tests", "python/tests")

# Over the limit, each with its reason; one that comes under the limit must
# leave the list.
KNOWN_EXCEPTIONS = {
    # The page's one script (471 lines), a single function run as the page
    # loads: split in two files it would be half a function in each, or a
    # page of other bytes than the report writes today.
    "python/vtol_study/page/report.js",
}


def limit_of(name):
    """The limit on a file's lines by its path under the project folder, or
    None for a file of no kind held to one."""
    if not name.endswith(SUFFIXES):
        return None
    if any(name.startswith(folder + "/") for folder in TEST_FOLDERS):
        return TEST_LIMIT
    if "/" not in name or name.split("/", 1)[0] in SOURCE_FOLDERS:
        return SOURCE_LIMIT
    return None


def faults_in(root, exceptions=frozenset(KNOWN_EXCEPTIONS)):
    """The files under root over their limit, and the exceptions no longer
    over it, one line each."""
    faults = []
    folders = [root / f for f in SOURCE_FOLDERS + TEST_FOLDERS if (root / f).is_dir()]
    files = {p for folder in folders for p in folder.rglob("*") if p.is_file()}
    files |= {p for p in root.iterdir() if p.is_file()}
    for path in sorted(files):
        name = path.relative_to(root).as_posix()
        limit = limit_of(name)
        if limit is None:
            continue
        lines = len(path.read_text(encoding="utf-8").splitlines())
        if lines > limit and name not in exceptions:
            faults.append(f"{name} has {lines} lines, over {limit}")
        elif lines <= limit and name in exceptions:
            faults.append(f"{name} has {lines} lines, within {limit}: no longer an exception")
    for name in sorted(exceptions):
        if not (root / name).is_file():
            faults.append(f"{name}, an exception, is gone: no longer an exception")
    return faults


def main():
    faults = faults_in(pathlib.Path(sys.argv[1]))
    if faults:
        print("files too large:\n  " + "\n  ".join(faults))
        sys.exit(1)
    print(f"no source over {SOURCE_LIMIT} lines, no test over {TEST_LIMIT}, "
          f"but {len(KNOWN_EXCEPTIONS)} known exceptions")


if __name__ == "__main__":
    main()
