"""Progress while mining: ``mine(..., progress=True)`` shows a tqdm bar when tqdm is
installed, else the progress line on standard error that the command shows too."""

from __future__ import annotations

import sys
import time
from typing import Any, Callable, Optional

__all__ = ["PROGRESS_AFTER", "ProgressBar", "ProgressLine", "close_progress", "shown_progress"]

PROG = "vantor-gradual"
PROGRESS_AFTER = 1.0  # seconds of mining before the progress line appears


class ProgressLine:
    """One line on the terminal, rewritten in place while the search runs (candidates
    tested, patterns found) and while the relations are tested (patterns measured), with
    the time so far. It appears only once mining has taken PROGRESS_AFTER seconds, and
    is wiped at the end."""

    def __init__(self, active: bool) -> None:
        self.active = active
        self.started = 0.0
        self.width = 0

    def __enter__(self) -> "ProgressLine":
        self.started = time.perf_counter()
        return self

    def show(self, candidates: int, patterns: int) -> None:
        self._show("mining: %s candidates tested, %s patterns found" % (format(candidates, ","), format(patterns, ",")))

    def show_testing(self, measured: int, total: int) -> None:
        self._show("testing: %s of %s patterns measured" % (format(measured, ","), format(total, ",")))

    def _show(self, what: str) -> None:
        elapsed = time.perf_counter() - self.started
        if elapsed < PROGRESS_AFTER:
            return
        line = "%s: %s, %.0f s" % (PROG, what, elapsed)
        sys.stderr.write("\r" + line.ljust(self.width))
        sys.stderr.flush()
        self.width = len(line)

    def __exit__(self, *exc: Any) -> None:
        if self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()


class ProgressBar:
    """``progress=True``: a tqdm bar (``tqdm.auto``, so a widget in a notebook) of the
    candidates tested, with the patterns found so far and the elapsed time (the total is
    unknown), on standard error; without tqdm, the :class:`ProgressLine`, rewritten in place
    and wiped at the end. Either appears once mining has taken ``PROGRESS_AFTER``
    seconds (one). Called as ``bar(candidates, patterns)``; :meth:`close` ends it."""

    def __init__(self) -> None:
        self.line: Any = None
        self.bar: Any = None
        try:
            from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]
        except ImportError:
            self.line = ProgressLine(True).__enter__()
            return
        self.bar = tqdm(total=None, desc="mining", unit=" candidates", unit_scale=True, delay=PROGRESS_AFTER,
                        file=sys.stderr, postfix="0 patterns")

    def __call__(self, candidates: int, patterns: int) -> None:
        if self.line is not None:
            self.line.show(candidates, patterns)
            return
        self.bar.set_postfix_str("%s patterns" % format(patterns, ","), refresh=False)
        self.bar.update(candidates - self.bar.n)

    def tested(self, measured: int, total: int) -> None:
        """The relation test's progress (significance=): patterns measured of those to measure."""
        if self.line is not None:
            self.line.show_testing(measured, total)
            return
        if self.bar.desc != "testing":
            from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]

            self.bar.close()
            self.bar = tqdm(total=total, desc="testing", unit=" patterns", delay=PROGRESS_AFTER, file=sys.stderr)
        self.bar.total = total
        self.bar.update(measured - self.bar.n)

    def close(self) -> None:
        if self.line is not None:
            self.line.__exit__(None, None, None)
        else:
            self.bar.close()


def shown_progress(progress: Any) -> Optional[Callable[[int, int], Any]]:
    """What the search calls with its counters for mine()'s ``progress``: a new
    :class:`ProgressBar` for True, nothing for False or None, else ``progress`` itself."""
    if progress is True:
        return ProgressBar()
    if progress is False:
        return None
    return progress  # type: ignore[no-any-return]


def close_progress(progress: Any) -> None:
    """Ends what :func:`shown_progress` made (a callable of the caller's stays as it is)."""
    if isinstance(progress, ProgressBar):
        progress.close()
