"""Wall times of repeated calls, shared by the benchmark commands."""

import statistics
import time


def timings(repeat, work):
    """The wall times of `repeat` calls of work(), and the last call's result."""
    times, result = [], None
    for _ in range(repeat):
        started = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - started)
    return times, result


def best(repeat, work):
    """The smallest wall time of `repeat` runs of work(), and its last result."""
    times, result = timings(repeat, work)
    return min(times), result


def timed(call, repeat):
    """The median wall time of `repeat` calls, and the last call's result."""
    times, result = timings(repeat, call)
    return statistics.median(times), result
