"""The layout test's rules against small planted trees: each include (and
each thread started, and each flag named below the front ends) it must
refuse is refused, with the line that names it, and each it must let pass
passes.

usage: layout_rules_test.py
"""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import layout_test  # noqa: E402

# A source, what it includes, and the faults the test must find in the tree.
CASES = [
    ("study/simulate.cpp", "model/flight_model.h", ["study/simulate.cpp includes model/flight_model.h"]),
    ("cli/main.cpp", "model/flight_model.h", ["cli/main.cpp includes model/flight_model.h"]),
    ("python/module.cpp", "model/flight_model.h", ["python/module.cpp includes model/flight_model.h"]),
    ("tests/study/study_test.cpp", "model/flight_model.h",
     ["tests/study/study_test.cpp includes model/flight_model.h"]),
    ("bench/sweep_bench.cpp", "model/flight_model.h",
     ["bench/sweep_bench.cpp includes model/flight_model.h"]),
    # A folder that is not the reference's, whose name begins as one of them.
    ("tests/modeling/a_test.cpp", "model/flight_model.h",
     ["tests/modeling/a_test.cpp includes model/flight_model.h"]),
    ("app/main.cpp", "model/flight_model.h", []),
    ("model/flight_model.cpp", "model/flight_model.h", []),
    ("tests/model/model_test.cpp", "model/flight_model.h", []),
    ("bench/gill_bench.cpp", "model/flight_model.h", []),
    ("study/simulate.cpp", "model/built_in.h", []),
    # The folder rule, as it stood before the reference's header had one.
    ("model/aircraft.h", "study/keys.h", ["model/aircraft.h includes study/"]),
    ("designs/batch.cpp", "cli/common.h", ["designs/batch.cpp includes cli/"]),
    ("cli/main.cpp", "cli/common.h", []),
    # The tests of the command line's reader of arguments link it; no layer
    # of the program, nor Python's module, reads the command line's text.
    ("tests/cli/arguments_test.cpp", "cli/arguments.h", []),
    ("python/module.cpp", "cli/arguments.h", ["python/module.cpp includes cli/"]),
    ("methods/optimize.cpp", "cli/arguments.h", ["methods/optimize.cpp includes cli/"]),
]


def planted_faults(source, text, others=()):
    """The faults the layout test finds in a tree of one source holding text,
    beside the other (source, text) pairs."""
    with tempfile.TemporaryDirectory() as root:
        for name, content in [(source, text), *others]:
            path = pathlib.Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(content, encoding="utf-8")
        return layout_test.faults_in(pathlib.Path(root))


class PlantedIncludes(unittest.TestCase):
    def test_each_include_is_judged_as_the_layout_says(self):
        for source, header, expected in CASES:
            with self.subTest(source=source, header=header):
                text = f'#include <vector>\n\n#include "{header}"\n'
                self.assertEqual(planted_faults(source, text), expected)


# A source, a line of it, and the faults the test must find in the tree.
THREAD_CASES = [
    ("methods/optimize.cpp", "std::vector<std::thread> workers;",
     ["methods/optimize.cpp starts threads outside the pool of designs/workers.h"]),
    ("cli/sweep.cpp", "auto f = std::async(run);",
     ["cli/sweep.cpp starts threads outside the pool of designs/workers.h"]),
    ("python/module.cpp", "std::jthread t(run);",
     ["python/module.cpp starts threads outside the pool of designs/workers.h"]),
    ("methods/sensitivity.cpp", "std::vector<std::thread> workers;",
     ["methods/sensitivity.cpp starts threads outside the pool of designs/workers.h"]),
    ("designs/workers.cpp", "std::vector<std::thread> threads_;", []),
    ("tests/designs/workers_test.cpp", "std::thread t(run);", []),
    ("study/simulate.cpp", "std::this_thread::yield();", []),
]


class PlantedThreads(unittest.TestCase):
    def test_only_the_pool_starts_threads(self):
        for source, line, expected in THREAD_CASES:
            with self.subTest(source=source, line=line):
                self.assertEqual(planted_faults(source, f"#include <thread>\n\n{line}\n"), expected)


# The command line's options of the planted tree: --vary and --set on one
# line, --threads with its name on the next, as clang-format may break it.
CLI_OPTIONS = ("cli/main.cpp", 'app.add_option("--vary,-v", v);\n'
               'app.add_flag("--set", s);\n'
               'app.add_option(\n    "--threads", t);\n')

# A source, a line of it, and the faults the test must find in the tree.
FLAG_CASES = [
    ("designs/sample.cpp", 'throw InputError("--vary: " + name);',
     ["designs/sample.cpp names the command line's --vary in a string"]),
    ("study/keys.cpp", 'f("a", "give --set KEY=V");',
     ["study/keys.cpp names the command line's --set in a string"]),
    ("designs/grid.h", 'const char* x = "at most --threads";',
     ["designs/grid.h names the command line's --threads in a string"]),
    ("designs/a.cpp", 'f("\\" --vary");', ["designs/a.cpp names the command line's --vary in a string"]),
    # Each known entry lets its own flag pass, and no other.
    ("methods/stats.cpp", 'f("with --designs or --vary");',
     ["methods/stats.cpp names the command line's --vary in a string"]),
    # Comments and character literals are not strings; a flag the command
    # line lacks, or a longer name, is not its flag.
    ("designs/sample.cpp", "// the CLI's --vary\nf('\"'); /* --set */", []),
    ("study/keys.cpp", 'f("--variance --sets --unknown");', []),
    ("cli/sweep.cpp", 'throw InputError("--vary: " + name);', []),
    ("python/module.cpp", 'throw InputError("--vary: " + name);', []),
]


class PlantedFlags(unittest.TestCase):
    def test_only_the_front_ends_name_flags(self):
        for source, line, expected in FLAG_CASES:
            with self.subTest(source=source, line=line):
                self.assertEqual(planted_faults(source, f"{line}\n", [CLI_OPTIONS]), expected)


if __name__ == "__main__":
    unittest.main()
