"""Progress while mining: ``mine(..., progress=True)`` shows a tqdm bar when tqdm is
installed, else the progress line on standard error that the command shows too."""

from __future__ import annotations

import sys
import time
from typing import Any, Callable, Optional

from ..errors import InputError

__all__ = ["PROGRESS_AFTER", "STAGES", "Paced", "ProgressBar", "ProgressLine", "check_progress", "close_progress",
           "shown_progress", "stage_reporter"]

PROG = "vantor-gradual"
PROGRESS_AFTER = 1.0  # seconds of mining before the progress line appears

# The stages beside the search, by the name a progress object's stage() is called with:
# what their steps are and what is done to them.
STAGES = {
    "reading": ("characters", "read"),  # the command's standard CSV reader
    "testing": ("patterns", "measured"),  # the relation test (significance=)
    "shuffling": ("patterns", "shuffled"),  # the permutation test (permutations=)
    "matrix": ("column pairs", "measured"),  # gradual_matrix()
}


class ProgressLine:
    """One line on the terminal, rewritten in place while the search runs (candidates
    tested, patterns found) and through the later stages (:data:`STAGES`), with the
    time so far. It appears only once mining has taken PROGRESS_AFTER seconds, and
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

    def show_stage(self, name: str, done: int, total: int) -> None:
        """A later stage of the run: `done` of `total` of its steps."""
        self._show("%s: %s of %s %s" % (name, format(done, ","), format(total, ","), " ".join(STAGES[name])))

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

    def stage(self, name: str, done: int, total: int) -> None:
        """A later stage's progress (:data:`STAGES`): `done` of its `total` steps, on a bar
        of its own."""
        if self.line is not None:
            self.line.show_stage(name, done, total)
            return
        if self.bar.desc != name:
            from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]

            self.bar.close()
            self.bar = tqdm(total=total, desc=name, unit=" " + STAGES[name][0], delay=PROGRESS_AFTER, file=sys.stderr)
        self.bar.total = total
        self.bar.update(done - self.bar.n)

    def close(self) -> None:
        if self.line is not None:
            self.line.__exit__(None, None, None)
        else:
            self.bar.close()


def check_progress(progress: Any) -> None:
    """InputError unless `progress` is one that :func:`shown_progress` takes."""
    if progress is not None and not isinstance(progress, bool) and not callable(progress):
        raise InputError("progress must be True, False or a function of (candidates, patterns), got %r" % (progress,))


def shown_progress(progress: Any) -> Optional[Callable[[int, int], Any]]:
    """What the search calls with its counters for mine()'s ``progress``: a new
    :class:`ProgressBar` for True, nothing for False or None, else ``progress`` itself."""
    if progress is True:
        return ProgressBar()
    if progress is False:
        return None
    return progress  # type: ignore[no-any-return]


class Paced:
    """Calls `report` at most as often as its own time allows: the next call comes only
    once nine times as long as the last one took has passed (and at least 0.1 s), so
    that a slow report costs a tenth of the run at most. The first call, and the last
    step of a stage, always go through."""

    SPACING = 0.1
    SLOWDOWN = 9.0

    def __init__(self, report: Callable[[str, int, int], Any]) -> None:
        self.report = report
        self.next_at = 0.0

    def __call__(self, name: str, done: int, total: int) -> None:
        now = time.perf_counter()
        if now < self.next_at and done < total:
            return
        self.report(name, done, total)
        ended = time.perf_counter()
        self.next_at = ended + max(self.SPACING, self.SLOWDOWN * (ended - now))


def stage_reporter(progress: Any) -> Optional[Callable[[str, int, int], None]]:
    """How the stages after the search report to what :func:`shown_progress` gave: its
    ``stage(name, done, total)`` method, paced (:class:`Paced`), when it has one; else
    nothing (a plain function hears from the search alone)."""
    stage = getattr(progress, "stage", None)
    return Paced(stage) if callable(stage) else None


def close_progress(progress: Any) -> None:
    """Ends what :func:`shown_progress` made (a callable of the caller's stays as it is)."""
    if isinstance(progress, ProgressBar):
        progress.close()
