"""The size of the native worker pool: set by the first request of the process; a later
request of another size gets one warning."""

from __future__ import annotations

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
    """The CPUs this process may run on, counted by the native pool itself (its affinity
    mask, also on PyPy, which lacks os.sched_getaffinity): what 0 asks for."""
    return native.cpu_count()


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
