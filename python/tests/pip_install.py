"""pip install and pip wheel of a copy of the source tree, offline, into new
virtual environments: the installed package passes the module's tests with
no PYTHONPATH, imports from outside the tree, and pip uninstall leaves the
environment as it was.

Exit 0 when all holds, 77 (CTest's skip) without python3-venv, else an
assertion's traceback. Environment: VTOL_SOURCE_DIR, the tree to copy;
VTOL_STUDY, the built vtol-study the tests hold the module against; CMAKE,
the cmake to build with; CMAKE_BUILD_PARALLEL_LEVEL, its jobs.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The tests that hold for an installed package. Left out: test_install
# (cmake --install of the build), test_examples (the Dask cluster and the
# fine grid: minutes, and nothing a pip install could change), test_stubs
# (which points mypy at the build's package; the stubs of the installed one
# are checked below), and the browser and notebook tests, run apart.
TESTS = ["test_run.py", "test_errors.py", "test_batch.py", "test_docs.py",
         "test_memory_and_threads.py", "test_optimize.py", "test_robust.py", "test_front.py",
         "test_report.py", "test_gradient.py",
         "test_report_output.py", "test_report_signals.py", "test_progress.py"]


def run(*args, **kwargs):
    done = subprocess.run([os.fspath(a) for a in args], capture_output=True, text=True,
                          check=False, **kwargs)
    assert done.returncode == 0, f"{args} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return done


def copy_tree(source: Path, target: Path) -> None:
    """The files of a checkout, as a fresh clone holds them, with what is not
    yet committed; without git (or a checkout), the tree without its build
    folders."""
    try:
        listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True, check=False)
    except FileNotFoundError:  # no git on this machine
        listed = None
    if listed is not None and listed.returncode == 0:
        for name in listed.stdout.decode().split("\0"):
            if name and (source / name).is_file():
                (target / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source / name, target / name)
    else:
        shutil.copytree(source, target, dirs_exist_ok=True, symlinks=True,
                        ignore=shutil.ignore_patterns("build*", ".git", "*.egg-info",
                                                      "__pycache__"))


def files(root: Path) -> set:
    return {p.relative_to(root) for p in root.rglob("*")}


def new_venv(path: Path) -> Path:
    # --system-site-packages: Debian's NumPy, pandas and pytest are seen.
    run(sys.executable, "-m", "venv", "--system-site-packages", path)
    return path / "bin" / "python"


def venv_missing() -> bool:
    """Debian's Python makes no venv with pip without python3-venv."""
    with tempfile.TemporaryDirectory(prefix="vtol-venv-") as scratch:
        made = subprocess.run([sys.executable, "-m", "venv", os.path.join(scratch, "v")],
                              capture_output=True, check=False)
        return made.returncode != 0


def main() -> int:
    if venv_missing():
        print("skipped: python3-venv is not installed, so no virtual environment can be made")
        return 77
    source = Path(os.environ["VTOL_SOURCE_DIR"])
    with tempfile.TemporaryDirectory(prefix="vtol-pip-") as scratch:
        scratch = Path(scratch)
        tree = scratch / "tree"
        copy_tree(source, tree)
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "LD_PRELOAD", "PYTHONHOME")}
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env["PIP_NO_INDEX"] = "1"
        env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"

        # 1, 2: a venv, and the tree installed into it.
        python = new_venv(scratch / "venv")
        site = Path(run(python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))",
                        env=env).stdout.strip())
        before = files(scratch / "venv")
        run(python, "-m", "pip", "install", "--no-build-isolation", tree, env=env, cwd=scratch)
        found = run(python, "-c", "import vtol_study, vtol_study.report; "
                    "print(vtol_study.__file__); print(vtol_study.__version__)",
                    env=env, cwd=scratch).stdout.split()
        assert found[0] == str(site / "vtol_study" / "__init__.py"), found
        version = (source / "VERSION").read_text().split()[0]
        assert found[1] == version, found
        metadata = run(python, "-m", "pip", "show", "vtol-study", env=env).stdout
        assert f"Version: {version}" in metadata.splitlines(), metadata
        installed = files(site / "vtol_study")
        core = [p for p in installed if p.name.startswith("_core")]
        assert len(core) == 1 and {
            Path("__init__.py"), Path("__init__.pyi"), Path("py.typed"), Path("report.py"),
            Path("_batch.py"), Path("_checks.py"), Path("_errors.py"), Path("_front.py"),
            Path("_gradient.py"), Path("_optimize.py"), Path("_progress.py"), Path("_records.py"), Path("_robust.py"),
            Path("_run.py"), Path("_sensitivity.py"),
            Path("_report_csv.py"), Path("_report_inputs.py"), Path("_report_page.py"),
            Path("_report_sections.py"), Path("_report_thin.py"),
            Path("page/report.html"), Path("page/report.css"), Path("page/report.js")
        } <= installed, installed

        # 3: the module's tests against the installed package, from the copy.
        # vtol-study report runs the venv's interpreter, and so its package.
        tests = [tree / "python" / "tests" / t for t in TESTS]
        run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", *tests,
            env={**env, "VTOL_STUDY": os.environ["VTOL_STUDY"], "VTOL_PYTHON": str(python)},
            cwd=scratch)

        # mypy takes the installed package's types (py.typed and the stubs):
        # a call they refuse is found, one they take is not.
        typed = scratch / "typed.py"
        typed.write_text("import vtol_study\n"
                         "t: float = vtol_study.run({'airframe.mass': 30}).peak_power\n"
                         "vtol_study.run(series='yes')\n")
        checked = subprocess.run([python, "-m", "mypy", "--strict", "--no-incremental",
                                  "--cache-dir", os.devnull, "typed.py"], capture_output=True,
                                 text=True, env=env, cwd=scratch, check=False)
        errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
        assert len(errors) == 1 and errors[0].startswith("typed.py:3:"), checked.stdout

        # 4: uninstalled, the venv holds what it held before. pip's and
        # setuptools' own compiled files, written while they ran, are theirs.
        run(python, "-m", "pip", "uninstall", "-y", "vtol-study", env=env)
        ours = {"pip", "setuptools", "pkg_resources", "_distutils_hack"}
        left = {p for p in files(scratch / "venv") - before
                if not (set(p.parts) & ours and "__pycache__" in p.parts)}
        assert not left, f"left after pip uninstall: {sorted(map(str, left))}"
        assert not list(site.glob("vtol_study*")), list(site.glob("vtol_study*"))
        gone = subprocess.run([python, "-c", "import vtol_study"], capture_output=True,
                              env=env, cwd=scratch, check=False)
        assert gone.returncode != 0

        # pip wheel gives a wheel that a fresh venv installs and imports from
        # outside the tree.
        wheels = scratch / "wheels"
        run(python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", wheels,
            tree, env=env, cwd=scratch)
        made = list(wheels.glob("vtol_study-*.whl"))
        assert len(made) == 1, made
        other = new_venv(scratch / "other")
        run(other, "-m", "pip", "install", made[0], env=env, cwd=scratch)
        outside = scratch / "elsewhere"
        outside.mkdir()
        shown = run(other, "-c", "import vtol_study; print(vtol_study.__file__); "
                    "print(vtol_study.run({'airframe.mass': 30}).transition.time)",
                    env=env, cwd=outside).stdout.split()
        assert shown[0].startswith(str(scratch / "other")), shown
        assert shown[1] == "21.439830574412973", shown
        run(other, "-m", "pytest", "-q", "-p", "no:cacheprovider",
            tree / "python" / "tests" / "test_run.py",
            env={**env, "VTOL_STUDY": os.environ["VTOL_STUDY"]}, cwd=outside)
    return 0


if __name__ == "__main__":
    sys.exit(main())
