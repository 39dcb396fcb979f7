"""The file size check against small planted trees: each file over its
limit is named with its count of lines, each within it passes, files of no
kind held to a limit pass whatever their size, and an exception that is
within its limit or gone is named too.

usage: file_sizes_rules_test.py
"""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import file_sizes_test  # noqa: E402

# A file, its count of lines, and the faults the check must find in a tree
# of it alone, with no exceptions.
CASES = [
    ("study/simulate.cpp", 450, []),
    ("study/simulate.cpp", 451, ["study/simulate.cpp has 451 lines, over 450"]),
    ("designs/batch.h", 451, ["designs/batch.h has 451 lines, over 450"]),
    ("python/vtol_study/inputs.py", 451, ["python/vtol_study/inputs.py has 451 lines, over 450"]),
    ("python/vtol_study/page/page.js", 451,
     ["python/vtol_study/page/page.js has 451 lines, over 450"]),
    ("bench/sweep_bench.cpp", 451, ["bench/sweep_bench.cpp has 451 lines, over 450"]),
    ("setup.py", 451, ["setup.py has 451 lines, over 450"]),
    ("tests/cli/sweep_test.cpp", 800, []),
    ("tests/cli/sweep_test.cpp", 801, ["tests/cli/sweep_test.cpp has 801 lines, over 800"]),
    ("tests/process_support.h", 801, ["tests/process_support.h has 801 lines, over 800"]),
    ("python/tests/test_run.py", 800, []),
    ("python/tests/test_run.py", 801, ["python/tests/test_run.py has 801 lines, over 800"]),
    # Not sources: prose, data, the page's HTML, and whatever a build leaves.
    ("docs/sweep.md", 2000, []),
    ("python/vtol_study/page/report.html", 2000, []),
    ("tests/data/expected_trace.txt", 2881, []),
    ("build/generated.cpp", 2000, []),
]


def planted_faults(files, exceptions=frozenset()):
    """The faults the check finds in a tree of the files, each a path and a
    count of lines."""
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name, lines in files:
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("x\n" * lines, encoding="utf-8")
        return file_sizes_test.faults_in(root, exceptions)


class PlantedFiles(unittest.TestCase):
    def test_each_file_is_held_to_the_limit_of_its_kind(self):
        for name, lines, expected in CASES:
            with self.subTest(name=name, lines=lines):
                self.assertEqual(planted_faults([(name, lines)]), expected)

    def test_a_known_exception_passes_only_while_it_is_over(self):
        name = "methods/sensitivity.cpp"
        for lines, expected in [
            (732, []),
            (450, [f"{name} has 450 lines, within 450: no longer an exception"]),
        ]:
            with self.subTest(lines=lines):
                self.assertEqual(planted_faults([(name, lines)], {name}), expected)

    def test_a_known_exception_that_is_gone_is_named(self):
        self.assertEqual(planted_faults([], {"python/module.cpp"}),
                         ["python/module.cpp, an exception, is gone: no longer an exception"])

    def test_each_known_exception_is_a_file_held_to_a_limit(self):
        for name in sorted(file_sizes_test.KNOWN_EXCEPTIONS):
            with self.subTest(name=name):
                self.assertIsNotNone(file_sizes_test.limit_of(name))


if __name__ == "__main__":
    unittest.main()
