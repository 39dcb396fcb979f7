"""docs/examples/transition-study.ipynb runs from start to end: every cell
executes without an error, in a fresh kernel, in a scratch folder, and its
report page is written. The notebook is kept without outputs.

Exit 0 when all holds, 77 (CTest's skip) without python3-nbclient,
python3-nbformat or python3-ipykernel, else the failing cell's traceback.
Environment: VTOL_SOURCE_DIR, the source tree; the kernel imports vtol_study
as this interpreter does (PYTHONPATH).
"""

import os
import sys
import tempfile
from pathlib import Path


def main():
    try:
        import ipykernel  # noqa: F401
        import nbformat
        from nbclient import NotebookClient
    except ImportError as e:
        print(f"skipped: {e.name} is not installed (python3-nbclient, python3-nbformat, "
              "python3-ipykernel)")
        return 77
    path = Path(os.environ["VTOL_SOURCE_DIR"]) / "docs" / "examples" / "transition-study.ipynb"
    notebook = nbformat.read(path, as_version=4)
    for cell in notebook.cells:
        if cell.cell_type == "code":
            assert not cell.outputs and cell.execution_count is None, \
                f"{path}: committed with outputs; clear them"
    with tempfile.TemporaryDirectory(prefix="vtol-notebook-") as scratch:
        # matplotlib draws into the notebook, not onto a screen.
        os.environ["MPLBACKEND"] = "Agg"
        client = NotebookClient(notebook, timeout=300, kernel_name="python3",
                                resources={"metadata": {"path": scratch}})
        client.execute()
        page = Path(scratch) / "study.html"
        assert page.stat().st_size > 1_000_000, page
        errors = [o for c in notebook.cells if c.cell_type == "code" for o in c.outputs
                  if o.output_type == "error"]
        assert not errors, errors
    return 0


if __name__ == "__main__":
    sys.exit(main())
