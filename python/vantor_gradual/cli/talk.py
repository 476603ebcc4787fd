"""Messages on standard error: notes, progress, and the command's progress callback."""

from __future__ import annotations

import sys
from typing import IO, Optional

from .command import PROG
from .front_end import ProgressLine

LARGE_RUN = 1_000_000  # patterns past which the command says the run is large


def count(number: int) -> str:
    """A count as standard error shows it, its digits grouped by threes: 1,000,000."""
    return format(number, ",")


class Talk:
    """Messages on standard error: notes unless --quiet, progress when it is a terminal
    (or with --verbose), so that redirected runs stay terse."""

    def __init__(self, verbose: bool, quiet: bool) -> None:
        self.quiet = quiet
        terminal = not quiet and is_terminal(sys.stderr)
        self.show_progress = verbose or terminal
        # The live line of counters; the verbose trace is progress enough.
        self.live_progress = terminal and not verbose

    def note(self, text: str) -> None:
        if not self.quiet:
            print("%s: %s" % (PROG, text), file=sys.stderr, flush=True)

    def progress(self, text: str) -> None:
        if self.show_progress:
            print("%s: %s" % (PROG, text), file=sys.stderr, flush=True)


class LargeRunNote:
    """The progress callback of the command: the progress line on a terminal, and once
    past LARGE_RUN patterns a note that the run is large and how to narrow it."""

    def __init__(self, talk: Talk, line: ProgressLine, limit: int) -> None:
        self.talk, self.line, self.limit, self.said = talk, line, limit, False

    def __call__(self, candidates: int, patterns: int) -> None:
        if patterns > LARGE_RUN and not self.said:
            self.said = True
            if self.line.width:
                sys.stderr.write("\r" + " " * self.line.width + "\r")
                self.line.width = 0
            self.talk.note(
                "over %s patterns so far: a large run (it stops past --max-patterns %s); --top K, a higher "
                "--min-support or --strict narrows it" % (format(LARGE_RUN, ","), format(self.limit, ","))
            )
        if self.line.active:
            self.line.show(candidates, patterns)

    def stage(self, name: str, done: int, total: int) -> None:
        if self.line.active:
            self.line.show_stage(name, done, total)


def is_terminal(stream: Optional[IO[str]]) -> bool:
    try:
        return stream is not None and stream.isatty()
    except (AttributeError, ValueError):
        return False
