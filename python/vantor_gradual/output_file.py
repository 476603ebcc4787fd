"""Writing the command's output file so that it is never left half-written: the text goes
to a temporary file in the same folder, which then replaces the target in one rename."""

from __future__ import annotations

import contextlib
import os
import tempfile
from typing import Iterable, Union


def write_atomically(path: str, text: Union[str, Iterable[str]]) -> None:
    """Write ``text`` (UTF-8), a string or its pieces in order, to ``path``; on any
    failure (one while the pieces are made too) the old file stays as it was."""
    target = os.path.realpath(path)  # through a symbolic link, replace what it points to
    folder, name = os.path.split(target)
    fd, temp = tempfile.mkstemp(dir=folder, prefix="." + name + ".", suffix=".partial")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            if isinstance(text, str):
                f.write(text)
            else:
                for piece in text:
                    f.write(piece)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, _mode_for(target))
        os.replace(temp, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise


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
