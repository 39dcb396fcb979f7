"""docs/examples/transition-study.ipynb runs from start to end with vtol_study
in a virtual environment, run the two ways docs/python.md gives: every cell
executes without an error, in a fresh kernel, in a scratch folder, and its
report page is written. The notebook is kept without outputs.

Debian's kernel `python3` is /usr/bin/python3, which does not see what a venv
holds, so the notebook runs in a kernel of the venv's own interpreter:
registered as the user's kernel and run by this interpreter's nbclient (as
Debian's jupyter-execute runs it), and installed into the venv and run by
nbclient under the venv's Python. The venv sees the package of the build
through a .pth file, where pip install would put the package
(python.pip_install tests the install itself), and PYTHONPATH is passed on to
no one. Jupyter's and IPython's folders and TMPDIR are in the scratch
folder, so that nothing is written into HOME or left in TMPDIR.

Exit 0 when all holds, 77 (CTest's skip) without python3-nbclient,
python3-nbformat or python3-ipykernel, else the failing cell's traceback.
Environment: VTOL_SOURCE_DIR, the source tree; PYTHONPATH, the folder of the
built package.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

# How each way runs the notebook: the kernel's name, where ipykernel installs
# it, and whether nbclient runs under the venv's Python.
WAYS = [
    ("vtol-study-user", "--user", False),
    ("vtol-study-venv", "--sys-prefix", True),
]


def run(*args, **kwargs):
    done = subprocess.run([os.fspath(a) for a in args], capture_output=True, text=True,
                          check=False, **kwargs)
    assert done.returncode == 0, f"{args} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return done


def notebook_path():
    return Path(os.environ["VTOL_SOURCE_DIR"]) / "docs" / "examples" / "transition-study.ipynb"


def execute(kernel, folder):
    """Executes the notebook in a fresh kernel of that name, in folder."""
    import nbformat
    from nbclient import NotebookClient

    notebook = nbformat.read(notebook_path(), as_version=4)
    client = NotebookClient(notebook, timeout=300, kernel_name=kernel,
                            resources={"metadata": {"path": folder}})
    client.execute()
    page = Path(folder) / "study.html"
    assert page.stat().st_size > 1_000_000, page
    errors = [o for c in notebook.cells if c.cell_type == "code" for o in c.outputs
              if o.output_type == "error"]
    assert not errors, errors
    return 0


def main():
    try:
        import ipykernel  # noqa: F401
        import nbformat
        import nbclient  # noqa: F401
    except ImportError as e:
        print(f"skipped: {e.name} is not installed (python3-nbclient, python3-nbformat, "
              "python3-ipykernel)")
        return 77
    path = notebook_path()
    notebook = nbformat.read(path, as_version=4)
    for cell in notebook.cells:
        if cell.cell_type == "code":
            assert not cell.outputs and cell.execution_count is None, \
                f"{path}: committed with outputs; clear them"

    with tempfile.TemporaryDirectory(prefix="vtol-notebook-") as scratch:
        scratch = Path(scratch)
        package = os.environ["PYTHONPATH"]
        environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        environment.update(
            # matplotlib draws into the notebook, not onto a screen.
            MPLBACKEND="Agg",
            JUPYTER_DATA_DIR=os.fspath(scratch / "jupyter"),
            JUPYTER_CONFIG_DIR=os.fspath(scratch / "jupyter-config"),
            JUPYTER_RUNTIME_DIR=os.fspath(scratch / "jupyter-runtime"),
            IPYTHONDIR=os.fspath(scratch / "ipython"),
            # ipykernel's install leaves behind the folder it writes the
            # kernelspec into before it copies it.
            TMPDIR=os.fspath(scratch / "tmp"))
        (scratch / "tmp").mkdir()
        venv = scratch / "venv"
        run(sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", venv)
        python = venv / "bin" / "python"
        site = run(python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))",
                   env=environment).stdout.strip()
        Path(site, "vtol-study-build.pth").write_text(package + "\n")
        # Else the kernels below would not be what the run depends on. Out of
        # CTest's folder for the test, which holds the package.
        assert subprocess.run([sys.executable, "-c", "import vtol_study"], env=environment,
                              cwd=scratch, capture_output=True, check=False).returncode != 0, \
            "this interpreter imports vtol_study without PYTHONPATH"
        for kernel, where, in_venv in WAYS:
            run(python, "-m", "ipykernel", "install", where, "--name", kernel, env=environment)
            folder = scratch / kernel
            folder.mkdir()
            done = subprocess.run([python if in_venv else sys.executable, __file__, "--execute",
                                   kernel, folder], env=environment, check=False)
            assert done.returncode == 0, f"the notebook failed in the kernel {kernel}"
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--execute"]:
        sys.exit(execute(sys.argv[2], sys.argv[3]))
    sys.exit(main())
