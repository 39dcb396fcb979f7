"""Below the front ends, messages name keys, columns and values, never a
command-line flag: no string literal of a source under FOLDERS holds a word
such as --vary. The front ends (cli/, python/) add their own words around
them.

usage: flag_words_test.py PROJECT_DIR
"""
import pathlib
import re
import sys

FOLDERS = ("methods",)

# A string literal, a character literal or a comment, in the order they
# come, so that a quote inside a comment or a // inside a string is read as
# what it is. Raw strings are not used under FOLDERS.
TOKEN = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*.*?\*/', re.DOTALL)
FLAG = re.compile(r"(?<![\w-])--[A-Za-z][\w-]*")


def faults_in(root, folders=FOLDERS):
    """Each flag word in a string literal under the folders, one line each."""
    faults = []
    for folder in folders:
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp") or not source.is_file():
                continue
            text = source.read_text(encoding="utf-8")
            for token in TOKEN.finditer(text):
                if not token.group().startswith('"'):
                    continue
                line = text.count("\n", 0, token.start()) + 1
                for flag in FLAG.findall(token.group()):
                    name = source.relative_to(root).as_posix()
                    faults.append(f"{name}:{line}: {flag} in a string")
    return faults


def main():
    faults = faults_in(pathlib.Path(sys.argv[1]))
    if faults:
        print("flags named below the front ends:\n  " + "\n  ".join(faults))
        sys.exit(1)
    print("no string under " + ", ".join(f"{f}/" for f in FOLDERS) + " names a flag")


if __name__ == "__main__":
    main()
