"""What a newcomer runs first, one CTest case each:
  quick_start_test.py command_line SOURCE_DIR BUILD_DIR
      runs the README's commands of "From the command line" as written, in an
      empty folder, so that every file one of them reads is made by one before;
  quick_start_test.py packages SOURCE_DIR
      every module that a Python example of the README or the docs imports is
      installed by the quick start's scripts."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# The Debian package of each module the examples may import; the standard
# library's modules need none, the module itself is built.
PACKAGES = {
    "numpy": "python3-numpy",
    "pandas": "python3-pandas",
    "scipy": "python3-scipy",
    "matplotlib": "python3-matplotlib",
    "dask": "python3-distributed",
    "distributed": "python3-distributed",
}


def fenced_blocks(text, language):
    return re.findall(r"^```" + language + r"\n(.*?)^```", text, re.S | re.M)


def command_line(source, build):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("## From the command line", 1)[1]
    commands = fenced_blocks(section, "sh")[0]
    if shutil.which("gnuplot") is None:
        print("skip: no gnuplot for the plot tools")
        return SKIP
    commands = re.sub(r"(?<![\w/])build/", build + "/", commands)
    commands = re.sub(r"(?<![\w/])tools/", os.path.join(source, "tools") + "/", commands)
    # plot-sweep would otherwise read its columns from the source tree's
    # build/vtol-study, which a build in another folder (clang's, in CI) did
    # not make: missing, or another compiler's.
    env = dict(os.environ, VTOL_STUDY=os.path.join(build, "vtol-study"))
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", commands], cwd=folder,
                              capture_output=True, text=True, check=False, env=env)
        if done.returncode != 0:
            print(f"FAIL: the README's commands end with status {done.returncode}:\n{done.stderr}")
            return 1
        made = sorted(os.listdir(folder))
        for name in ("my-designs.csv", "results.csv"):
            path = os.path.join(folder, name)
            if name not in made or os.path.getsize(path) == 0:
                print(f"FAIL: {name} not made; the folder holds {made}")
                return 1
        with open(os.path.join(folder, "my-designs.csv"), encoding="utf-8") as designs, \
                open(os.path.join(folder, "results.csv"), encoding="utf-8") as results:
            rows = len(designs.readlines())
            if rows < 2 or len(results.readlines()) != rows:
                print("FAIL: results.csv does not hold a row per design of my-designs.csv")
                return 1
    print("ok: command_line")
    return 0


def installed_by(script):
    with open(script, encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    names = set()
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("ensure_packages "):
            names.update(line.split()[1:])
    return names


def packages(source):
    docs = [os.path.join(source, "README.md")] + sorted(
        os.path.join(source, "docs", n) for n in os.listdir(os.path.join(source, "docs"))
        if n.endswith(".md"))
    installed = installed_by(os.path.join(source, "scripts", "build-and-run")) & \
        installed_by(os.path.join(source, "scripts", "build-and-test"))
    ci = installed_by(os.path.join(source, ".ci", "run"))
    missing = []
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            blocks = fenced_blocks(f.read(), "python")
        for block in blocks:
            for module in re.findall(r"^\s*(?:from|import)\s+([A-Za-z_]\w*)", block, re.M):
                if module in sys.stdlib_module_names or module == "vtol_study":
                    continue
                package = PACKAGES.get(module)
                if package is None:
                    missing.append(f"{doc}: no Debian package known for '{module}'")
                elif package not in installed or package not in ci:
                    missing.append(f"{doc}: imports {module}, and {package} is not installed by "
                                   "build-and-run, build-and-test and .ci/run alike")
    if missing:
        print("FAIL:\n" + "\n".join(missing))
        return 1
    print("ok: packages")
    return 0


if __name__ == "__main__":
    case = sys.argv[1]
    if case == "command_line":
        sys.exit(command_line(sys.argv[2], sys.argv[3]))
    if case == "packages":
        sys.exit(packages(sys.argv[2]))
    print(f"FAIL: unknown case {case}")
    sys.exit(1)
