"""The size of the native worker pool: set by the first request of the process; a later
request of another size gets one warning."""

from __future__ import annotations

import os
import threading
import warnings
from typing import Any, Optional, Set

from ..errors import InputError, ThreadsWarning
from ..parameters import check_given
from . import native

_warned: Set[int] = set()
_lock = threading.Lock()


def check_threads(num_threads: Any) -> None:
    check_given("num_threads", num_threads)


def cpu_count() -> int:
    """The CPUs this process may run on (as the native pool counts them), which is what 0
    asks for."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # PyPy has no sched_getaffinity: the kernel's own list
        allowed = _allowed_cpus()
        return allowed if allowed else os.cpu_count() or 1


def _allowed_cpus() -> int:
    """The count of the CPUs in /proc/self/status's Cpus_allowed_list ("0-3,8,10-11"), or 0."""
    try:
        with open("/proc/self/status") as status:
            listed = next(line.split(":", 1)[1] for line in status if line.startswith("Cpus_allowed_list:"))
        count = 0
        for part in listed.strip().split(","):
            first, _, last = part.partition("-")
            count += int(last or first) - int(first) + 1
        return count
    except (OSError, StopIteration, ValueError):
        return 0


def size_pool(num_threads: Optional[int], stacklevel: int) -> None:
    """Size the pool with num_threads (None: leave it as it is or will be); warn once per
    requested size when the pool has another."""
    check_threads(num_threads)
    if num_threads is None:
        return
    try:
        threads, sized = native.size_pool(int(num_threads))
    except (ValueError, OverflowError) as exc:
        raise InputError(str(exc)) from None
    wanted = int(num_threads) or cpu_count()
    if threads == wanted:
        return
    with _lock:
        if num_threads in _warned:
            return
        _warned.add(int(num_threads))
    asked = "num_threads=%d" % num_threads + (" (every CPU: %d)" % wanted if num_threads == 0 else "")
    if sized:
        message = "%s gives a worker pool of %d threads" % (asked, threads)
    else:
        message = "%s is ignored: the worker pool already has %d threads (its size is set once per process, by the first request)" % (asked, threads)
    warnings.warn(ThreadsWarning(message, int(num_threads), threads), stacklevel=stacklevel + 1)
