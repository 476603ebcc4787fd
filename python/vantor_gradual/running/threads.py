"""The threads of one call: ``num_threads`` bounds the native worker threads of the call it
is given to, within the process-wide pool, which is sized once per process."""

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


def call_threads(num_threads: Optional[int], stacklevel: int) -> Optional[int]:
    """The thread count a call given ``num_threads`` runs its parallel loops with, for
    :class:`native.Table`: None (every thread of the pool) for None, else the count, 0
    standing for every CPU this process may run on.

    The pool is the upper bound of every call. Its size is set once per process, when it
    starts: every CPU the process may run on, or more when the first call to start it asks
    for more (as far as the process's thread limits allow). A call never resizes it; one
    that asks for more threads than it has runs on all of them, with one ThreadsWarning
    per count asked."""
    check_threads(num_threads)
    if num_threads is None:
        return None
    requested = int(num_threads)
    cpus = cpu_count()
    wanted = requested or cpus
    try:
        # Sized here only beyond the CPUs; otherwise the pool starts, or is, as it would anyway.
        threads, sized = native.size_pool(wanted if wanted > cpus else 0)
    except (ValueError, OverflowError) as exc:
        raise InputError(str(exc)) from None
    if wanted <= threads:
        return wanted
    with _lock:
        first = requested not in _warned
        _warned.add(requested)
    if first:
        asked = "num_threads=%d" % requested + (" (every CPU: %d)" % wanted if requested == 0 else "")
        if sized:
            why = "the worker pool could start no more within this process's thread limits"
        else:
            why = ("the worker pool has %d (its size is set once per process, when it starts; "
                   "a call runs on at most that many)" % threads)
        warnings.warn(ThreadsWarning("%s runs on %d threads: %s" % (asked, threads, why), requested, threads),
                      stacklevel=stacklevel + 1)
    return threads
