"""The flag-word check against planted sources: a flag in a string is found
with its line, and flags in comments, negative numbers and a bare "--" are
let pass.

usage: flag_words_rules_test.py
"""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import flag_words_test  # noqa: E402

# A source's text under methods/, and the faults the check must find.
CASES = [
    ('throw InputError("no --vary KEY=FROM:TO");\n', ['m.cpp:1: --vary in a string']),
    ('int x;\nauto s = "--samples " + n;\n', ['m.cpp:2: --samples in a string']),
    ('f("a", "b --write-designs c");\n', ['m.cpp:1: --write-designs in a string']),
    ('f("escaped \\" quote --set");\n', ['m.cpp:1: --set in a string']),
    ('// run it with --designs\nint x;\n', []),
    ('/* "--vary" in a comment */\n', []),
    ('f("samples = -3: x--y --");\n', []),
    ("char c = '\"'; f(\"ok\"); // \"--vary\"\n", []),
    ('f("a // b --seed");\n', ['m.cpp:1: --seed in a string']),
]


class FlagWords(unittest.TestCase):
    def test_planted_sources(self):
        for text, expected in CASES:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as root:
                folder = pathlib.Path(root) / "methods"
                folder.mkdir()
                (folder / "m.cpp").write_text(text, encoding="utf-8")
                found = flag_words_test.faults_in(pathlib.Path(root))
                self.assertEqual(found, [f"methods/{f}" for f in expected])


if __name__ == "__main__":
    unittest.main()
