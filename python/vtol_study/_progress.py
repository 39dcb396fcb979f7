"""The progress bar of the long calls (evaluate, sweep, optimize and
sensitivity): tqdm's, on a terminal or in a notebook, fed by the core's
worker pool as it polls its workers.

tqdm is optional: without it the package imports and runs as before, with no
bar, and only progress=True asks for it.
"""

from __future__ import annotations

import contextlib
import sys
from typing import Any, Callable, Iterator, List, Optional

# What the core calls with the designs done and their count (None where the
# count is not known before the end: optimize's local searches).
Report = Callable[[int, Optional[int]], None]

# An automatic bar shows only once a call has run this long, so that a loop of
# quick calls draws nothing.
AUTOMATIC_DELAY = 1.0


def checked(progress: object) -> Optional[bool]:
    """progress as the calls take it: True, False or None. Raises TypeError."""
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"progress must be True, False or None (automatic), not {progress!r}")
    return progress


def _in_notebook() -> bool:
    # Only a kernel of Jupyter's runs this shell; IPython is imported by it
    # already, so looking costs no import.
    ipython = sys.modules.get("IPython")
    get = getattr(ipython, "get_ipython", None)
    return get is not None and type(get()).__name__ == "ZMQInteractiveShell"


def _on_a_terminal() -> bool:
    stream = sys.stderr
    try:
        return stream is not None and stream.isatty()
    except (AttributeError, ValueError):  # no isatty, or a closed stream
        return False


def _tqdm(forced: bool) -> Any:
    """tqdm's class, or None without tqdm where the bar was not asked for."""
    try:
        from tqdm import tqdm
    except ImportError:
        if forced:
            raise ImportError("progress=True needs tqdm: install Debian's python3-tqdm, or "
                              "pip install 'vtol-study[progress]'", name="tqdm") from None
        return None
    return tqdm


def _unmonitored(cls: Any) -> Any:
    """cls without tqdm's monitor thread, which this module's reports make
    needless (they come at most every 200 ms) and which can deadlock: the
    last bar's close holds tqdm's lock while it joins the monitor, which may
    be waiting for that lock (seen at an interpreter's exit)."""
    return type(cls.__name__, (cls,), {"monitor_interval": 0})


def _new_bar(tqdm: Any, total: Optional[int], delay: float, notebook: bool) -> Any:
    options = dict(total=total, unit=" designs", delay=delay, dynamic_ncols=True)
    if notebook:
        # The notebook's widget needs ipywidgets, without which tqdm leaves
        # IProgress None and its bar fails half made; the text bar then shows
        # in the cell's error stream.
        from tqdm import notebook as widgets
        if getattr(widgets, "IProgress", None) is not None:
            return _unmonitored(widgets.tqdm)(**options)
    return _unmonitored(tqdm)(file=sys.stderr, **options)


@contextlib.contextmanager
def bar(progress: Optional[bool]) -> Iterator[Optional[Report]]:
    """The report for the core to call while the with-block runs, or None for
    no bar: with progress None, a bar only on a terminal's standard error or
    in a notebook, shown once the call has run AUTOMATIC_DELAY seconds. The
    bar is made at the first report, which brings the count and which the
    core makes as its workers start, and closed when the block ends, however
    it ends. Raises TypeError for a progress of
    another type."""
    if checked(progress) is False:
        yield None
        return
    notebook = _in_notebook()
    if progress is None and not (notebook or _on_a_terminal()):
        yield None
        return
    tqdm = _tqdm(forced=progress is True)
    if tqdm is None:
        yield None
        return
    delay = 0.0 if progress else AUTOMATIC_DELAY
    shown: List[Any] = []
    # A bar whose stream fails (a closed pipe, a full disk) is dropped: the
    # call it shows is worth more than the drawing of its progress.
    broken: List[BaseException] = []

    def report(done: int, total: Optional[int]) -> None:
        if broken:
            return
        try:
            if not shown:
                shown.append(_new_bar(tqdm, total, delay, notebook))
            shown[0].update(done - shown[0].n)
        except (OSError, ValueError) as e:
            broken.append(e)

    try:
        yield report
    finally:
        if shown and not broken:
            try:
                shown[0].close()
            except (OSError, ValueError):
                pass
