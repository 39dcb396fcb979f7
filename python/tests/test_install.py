"""cmake --install puts a package that Python imports from the prefix."""

import os
import subprocess
import sys
import sysconfig

import pytest


def test_the_installed_package_imports_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    # Under the sanitizers their runtime is preloaded for the module's sake;
    # cmake is not ours, and what it keeps at exit is no leak of the module.
    cmake_env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run([os.environ["CMAKE"], "--install", os.environ["VTOL_BUILD_DIR"],
                    "--prefix", prefix], check=True, capture_output=True, env=cmake_env)
    site = prefix / os.environ["VTOL_PYTHON_INSTALL_DIR"]
    package = site / "vtol_study"
    core = "_core" + sysconfig.get_config_var("EXT_SUFFIX")
    assert sorted(p.relative_to(package).as_posix() for p in package.rglob("*")) == [
        "__init__.py", "__init__.pyi", "_batch.py", "_checks.py", core, "_errors.py",
        "_front.py", "_gradient.py", "_optimize.py", "_progress.py", "_records.py", "_report_csv.py",
        "_report_inputs.py", "_report_page.py", "_report_sections.py", "_report_thin.py",
        "_robust.py", "_run.py", "_sensitivity.py",
        "page",
        "page/report.css", "page/report.html", "page/report.js", "py.typed", "report.py"]

    done = subprocess.run(
        [sys.executable, "-c", "import vtol_study; print(vtol_study._core.__file__); "
         "print(vtol_study.run().outcome)"],
        env={**os.environ, "PYTHONPATH": str(site)}, cwd=tmp_path, capture_output=True,
        text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [str(package / core), "transition"]


def test_the_installed_report_finds_the_installed_package(tmp_path):
    """PREFIX/bin/vtol-study report runs the package of PREFIX, with no
    PYTHONPATH, and not the build's."""
    if os.environ.get("VTOL_SANITIZED"):
        pytest.skip("the sanitized core needs its runtime preloaded, which the program must not get")
    prefix = tmp_path / "prefix"
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    subprocess.run([os.environ["CMAKE"], "--install", os.environ["VTOL_BUILD_DIR"],
                    "--prefix", prefix], check=True, capture_output=True, env=env)
    series = tmp_path / "series.csv"
    subprocess.run([prefix / "bin" / "vtol-study", "run", "--series", series], check=True,
                   capture_output=True, env=env)
    done = subprocess.run([prefix / "bin" / "vtol-study", "report", series, "-o",
                           tmp_path / "page.html"], capture_output=True, text=True, env=env,
                          check=False)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "page.html").stat().st_size > 1_000_000
    # Which package ran: the prefix's, told to say where it is, even from a
    # folder that holds another vtol_study.
    installed = prefix / os.environ["VTOL_PYTHON_INSTALL_DIR"] / "vtol_study" / "report.py"
    installed.write_text("print(__file__)\n")
    done = subprocess.run([prefix / "bin" / "vtol-study", "report"], capture_output=True,
                          text=True, env=env, check=False,
                          cwd=os.path.join(os.environ["VTOL_BUILD_DIR"], "python"))
    assert done.stdout == f"{installed}\n", done.stderr


def test_the_version_is_the_version_files_everywhere(study):
    from pathlib import Path

    import vtol_study
    written = (Path(__file__).resolve().parents[2] / "VERSION").read_text().split()[0]
    done = study("--version")
    assert done.returncode == 0 and done.stdout == f"vtol-study {written}\n"
    assert vtol_study.__version__ == written
    cache = Path(os.environ["VTOL_BUILD_DIR"]) / "CMakeCache.txt"
    assert f"CMAKE_PROJECT_VERSION:STATIC={written}" in cache.read_text().splitlines()
