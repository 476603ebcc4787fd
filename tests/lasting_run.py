"""A loaded miner whose mine() lasts at least a given time on this machine, for the tests that
need a run in progress (progress calls, signals during a run).

The table grows until one run lasts long enough. Its time must rise smoothly with the rows, or
a fast machine steps from a run just too short straight to one that finds almost nothing and
ends at once: random columns at a threshold of sqrt(rows) keep every two-column pattern
frequent (a longest increasing sequence of random rows is about 2 sqrt(rows)) and none of
three, so the patterns stay the same as the table grows, and each step takes about 1.5 times
the last under the order engine (lasting_table names the engine; mine() chooses its own).
"""

import math
import random
import time

import vantor_gradual_native as vgn


def growing_tables(min_seconds, seed, columns, max_rows, run):
    """The first (rows, threshold, what run(rows, threshold) gave, seconds) whose run lasts
    more than min_seconds; fails when even max_rows rows are quicker."""
    rng = random.Random(seed)
    rows_count = 1000
    while True:
        rows = [[float(rng.randrange(1000)) for _ in range(columns)] for _ in range(rows_count)]
        threshold = math.isqrt(rows_count)
        start = time.monotonic()
        found = run(rows, threshold)
        seconds = time.monotonic() - start
        if seconds > min_seconds:
            return rows, threshold, found, seconds
        assert rows_count < max_rows, "%d rows mine in %.2f s, not the %.1f s wanted" % (
            rows_count, seconds, min_seconds)
        rows_count = rows_count * 3 // 2


def lasting_run(min_seconds, seed=7, columns=20, max_rows=200_000):
    """Returns (miner, result texts, seconds) of the first table whose public mine() lasts
    more than min_seconds."""
    def run(rows, threshold):
        miner = vgn.NativeGradualMiner(float(threshold))
        miner.load_transactions(rows, columns)
        return miner, [str(result) for result in miner.mine()]

    _, _, (miner, expected), seconds = growing_tables(min_seconds, seed, columns, max_rows, run)
    return miner, expected, seconds


def lasting_table(min_seconds, engine, seed=7, columns=20, max_rows=200_000):
    """Returns (_Table, threshold, result texts) of the first table whose mine by `engine`
    lasts more than min_seconds."""
    from conftest import result_objects

    def run(rows, threshold):
        table = vgn._Table(rows, columns)
        return table, [str(result) for result in result_objects(table.mine(threshold, engine))]

    _, threshold, (table, expected), _ = growing_tables(min_seconds, seed, columns, max_rows, run)
    return table, threshold, expected
