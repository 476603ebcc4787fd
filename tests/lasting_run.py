"""A loaded miner whose mine() lasts at least a given time on this machine, for the tests that
need a run in progress (progress calls, signals during a run).

The table grows until one run lasts long enough. Its time must rise smoothly with the rows, or
a fast machine steps from a run just too short straight to one that finds almost nothing and
ends at once: random columns at a threshold of sqrt(rows) keep every two-column pattern
frequent (a longest increasing sequence of random rows is about 2 sqrt(rows)) and none of
three, so the patterns stay the same as the table grows, and with the order engine chosen
(`vgn._set_engine("orders")`, left to the caller) each step takes about 1.5 times the last.
"""

import math
import random
import time

import vantor_gradual_native as vgn


def lasting_run(min_seconds, seed=7, columns=20, max_rows=200_000):
    """Returns (miner, result texts, seconds) of the first table whose run lasts more than
    min_seconds; fails when even max_rows rows are quicker."""
    rng = random.Random(seed)
    rows_count = 1000
    while True:
        rows = [[float(rng.randrange(1000)) for _ in range(columns)] for _ in range(rows_count)]
        miner = vgn.NativeGradualMiner(float(math.isqrt(rows_count)))
        miner.load_transactions(rows, columns)
        start = time.monotonic()
        expected = [str(result) for result in miner.mine()]
        seconds = time.monotonic() - start
        if seconds > min_seconds:
            return miner, expected, seconds
        assert rows_count < max_rows, "%d rows mine in %.2f s, not the %.1f s wanted" % (
            rows_count, seconds, min_seconds)
        rows_count = rows_count * 3 // 2
