"""The live progress line on the terminal, rewritten in place while a search runs."""

from __future__ import annotations

import sys
import time
from typing import Any

from .command import PROG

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
