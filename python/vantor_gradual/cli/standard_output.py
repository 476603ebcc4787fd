"""Standard output: the patterns written on it, and the command's answer when it is closed or full."""

from __future__ import annotations

import contextlib
import os
import sys
from typing import Iterable, Union

from .command import UsageError


def write_stdout(text: Union[str, Iterable[str]]) -> None:
    try:
        if isinstance(text, str):
            sys.stdout.write(text)
        else:
            for piece in text:
                sys.stdout.write(piece)
        sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as exc:
        # The interpreter flushes standard output once more at exit; let that succeed.
        silence_stdout()
        raise UsageError("cannot write to standard output: %s" % (exc.strerror or exc)) from None


def guard_closed_stdout() -> bool:
    """Whether descriptor 1 is closed. Then the next file opened would get it, and the
    miner's trace or a stray print would go into that file: it goes to /dev/null."""
    try:
        os.fstat(1)
    except OSError:
        silence_stdout()
        return True
    return False


def silence_stdout() -> None:
    with contextlib.suppress(OSError):
        fd = os.open(os.devnull, os.O_WRONLY)
        if fd != 1:
            os.dup2(fd, 1)
            os.close(fd)
