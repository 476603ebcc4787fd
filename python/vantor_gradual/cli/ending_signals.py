"""Signals that end the process: while the command runs they end it the way Ctrl-C does."""

from __future__ import annotations

import contextlib
import signal
from typing import Any, Iterator

# Signals that end a process at once by default. While the command runs they raise Ended
# instead, so that the way out is the one Ctrl-C takes: a half-written output file is
# removed and the old one stays.
ENDING_SIGNALS = ("SIGTERM", "SIGHUP")


class Ended(BaseException):
    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _raise_ended(signum: int, frame: Any) -> None:
    raise Ended(signum)


@contextlib.contextmanager
def ending_signals_raised() -> Iterator[None]:
    """Within: the ending signals left at their default raise Ended (an ignored one stays
    ignored); on the way out, their handlers are as they were."""
    previous = {}
    try:
        for name in ENDING_SIGNALS:
            number = getattr(signal, name, None)
            if number is not None and signal.getsignal(number) is signal.SIG_DFL:
                previous[number] = signal.signal(number, _raise_ended)
    except ValueError:
        pass  # main() called on another thread than the main one: handlers can't be set there
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
