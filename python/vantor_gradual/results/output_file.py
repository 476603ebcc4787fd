"""Writing the command's output file so that it is never left half-written: the text goes
to a temporary file in the same folder, which then replaces the target in one rename.
A target that is not a regular file (a device such as /dev/null, a pipe, /dev/stdout)
cannot be replaced that way without putting a regular file in its place: it is written
into as it is."""

from __future__ import annotations

import contextlib
import os
import stat
import tempfile
from typing import IO, Iterable, Union


def write_atomically(path: str, text: Union[str, Iterable[str]]) -> None:
    """Write ``text`` (UTF-8), a string or its pieces in order, to ``path``; on any
    failure (one while the pieces are made too) the old file stays as it was."""
    if _special(path):
        with open(path, "w", encoding="utf-8", newline="") as f:
            _write(f, text)
        return
    target = os.path.realpath(path)  # through a symbolic link, replace what it points to
    folder, name = os.path.split(target)
    fd, temp = tempfile.mkstemp(dir=folder, prefix="." + name + ".", suffix=".partial")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            _write(f, text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, _mode_for(target))
        os.replace(temp, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise


def _write(f: IO[str], text: Union[str, Iterable[str]]) -> None:
    if isinstance(text, str):
        f.write(text)
    else:
        for piece in text:
            f.write(piece)


def _special(path: str) -> bool:
    """Whether ``path`` exists and is not a regular file, through links (/dev/stdout
    leads to the terminal, pipe or file standard output is)."""
    try:
        return not stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _mode_for(target: str) -> int:
    """The old file's permissions, or those a newly created file gets (mkstemp's are 0600)."""
    try:
        return os.stat(target).st_mode & 0o7777
    except OSError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def same_file(a: str, b: str) -> bool:
    """Whether the two paths name one file (through links too)."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def is_descriptor(path: str, fd: int) -> bool:
    """Whether ``path`` names the regular file open on descriptor ``fd`` (standard input
    redirected from a file, say)."""
    try:
        opened, named = os.fstat(fd), os.stat(path)
    except OSError:
        return False
    return stat.S_ISREG(opened.st_mode) and (opened.st_dev, opened.st_ino) == (named.st_dev, named.st_ino)
