"""Writing the command's output files so that they are never left half-written: the
content goes to a temporary file in the same folder, which then replaces the target in
one rename. Two kinds of target cannot be replaced that way without putting a regular
file in their place:

- a path that names one of this process's open descriptors (/dev/stdout, /dev/fd/3,
  /proc/self/fd/1): written through that descriptor, at its offset and in its mode, so
  that `>> log` appends and a file the shell opened keeps what came before and after;
- a target that is not a regular file (a device such as /dev/null, a pipe): written into
  as it is."""

from __future__ import annotations

import contextlib
import os
import re
import secrets
import stat
import sys
from typing import IO, Any, Callable, Iterable, Optional, Union

# /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or /proc/PID/fd/N (PID: this process).
_DESCRIPTOR_PATH = re.compile(r"/(?:dev|proc/(?:self|thread-self|(\d+)))/fd/(\d+)")
_MAX_LINKS = 40  # as the kernel's own limit on links followed in one lookup


def write_atomically(path: str, text: Union[str, Iterable[str]]) -> None:
    """Write ``text`` (UTF-8), a string or its pieces in order, to ``path``; on any
    failure (one while the pieces are made too) the old file stays as it was."""
    replace_whole(path, lambda f: _write(f, text))


def replace_whole(path: str, write: Callable[[IO[Any]], None], binary: bool = False) -> None:
    """Call ``write`` with a file (text in UTF-8, or bytes when ``binary``) whose content
    then replaces ``path`` whole; on any failure the old file stays as it was."""
    mode = "wb" if binary else "w"
    text_options = {} if binary else {"encoding": "utf-8", "newline": ""}
    descriptor = descriptor_named(path)
    if descriptor is not None:
        for stream in (sys.stdout, sys.stderr):
            with contextlib.suppress(Exception):
                if stream is not None and stream.fileno() == descriptor:
                    stream.flush()  # what was printed before comes first
        with os.fdopen(os.dup(descriptor), mode, **text_options) as f:  # type: ignore[call-overload]
            write(f)
        return
    if _special(path):
        with open(path, mode, **text_options) as f:  # type: ignore[call-overload]
            write(f)
        return
    target = os.path.realpath(path)  # through a symbolic link, replace what it points to
    folder, name = os.path.split(target)
    # The name is chosen before the file is made, so that a signal's exception raised as
    # the file comes into being (before any name could be handed back) still finds it.
    temp = os.path.join(folder, ".%s.%s.partial" % (name, secrets.token_hex(6)))
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o600)
        with os.fdopen(fd, mode, **text_options) as f:  # type: ignore[call-overload]
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, _mode_for(target))
        os.replace(temp, target)
    except BaseException as exc:
        # Not another's file of that name (48 random bits: never in practice).
        if not (isinstance(exc, FileExistsError) and exc.filename == temp):
            with contextlib.suppress(OSError):
                os.unlink(temp)
        raise


def descriptor_named(path: str) -> Optional[int]:
    """The open descriptor of this process that ``path`` names through its links, if any."""
    name = os.path.abspath(os.fspath(path))
    for _ in range(_MAX_LINKS):
        found = _DESCRIPTOR_PATH.fullmatch(name)
        if found is not None and (found.group(1) is None or int(found.group(1)) == os.getpid()):
            descriptor = int(found.group(2))
            try:
                os.fstat(descriptor)
            except OSError:
                return None
            return descriptor
        try:
            link = os.readlink(name)
        except OSError:
            return None
        name = os.path.normpath(os.path.join(os.path.dirname(name), link))
    return None


def not_a_file(path: str) -> bool:
    """Whether ``path`` is written into rather than replaced: a descriptor of this process,
    or a target that exists and is not a regular file."""
    return descriptor_named(path) is not None or _special(path)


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
