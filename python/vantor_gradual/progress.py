"""Progress while mining: ``mine(..., progress=True)`` shows a tqdm bar when tqdm is
installed, else the command line's progress line on standard error."""

from __future__ import annotations

import sys
from typing import Any, Callable, Optional

__all__ = ["ProgressBar", "close_progress", "shown_progress"]


class ProgressBar:
    """``progress=True``: a tqdm bar (``tqdm.auto``, so a widget in a notebook) of the
    candidates tested, with the patterns found so far and the elapsed time (the total is
    unknown), on standard error; without tqdm, the command line's line, rewritten in place
    and wiped at the end. Either appears once mining has taken ``cli.PROGRESS_AFTER``
    seconds (one). Called as ``bar(candidates, patterns)``; :meth:`close` ends it."""

    def __init__(self) -> None:
        # The line and the delay are the command line's.
        from . import cli

        self.line: Any = None
        self.bar: Any = None
        try:
            from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]
        except ImportError:
            self.line = cli._ProgressLine(True).__enter__()
            return
        self.bar = tqdm(total=None, desc="mining", unit=" candidates", unit_scale=True, delay=cli.PROGRESS_AFTER,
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
            from . import cli
            from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]

            self.bar.close()
            self.bar = tqdm(total=total, desc="testing", unit=" patterns", delay=cli.PROGRESS_AFTER, file=sys.stderr)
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
