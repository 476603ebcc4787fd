"""One case of bench/order_engine.py, run in a process of its own.

Usage:  python bench/order_case.py '<case as JSON>' RESULT.json

The case names a table saved as a float64 .npy file (C-contiguous, written by the
parent), so this process never holds the table as Python lists: the miner reads the
array's buffer. Modes:

- "mine": mine() once; wall time, patterns, the digest of bench/case.py, the resident
  set just before loading and the peak of load+mine (and of the whole process).
- "conversion": the columns argsorted by numpy (kind="stable"), one after another,
  each a contiguous float64 column; then a verbose mine() at a threshold above the row
  count, whose progress lines on fd 1 the parent timestamps (the conversion lies between
  "Converting to gradual items..." and "Created ... virtual transactions").

Times that the parent compares with its own timestamps are read on CLOCK_MONOTONIC, the
clock that both processes share.
"""

import gc
import json
import pathlib
import resource
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import numpy as np  # noqa: E402
import vantor_gradual_native as vgn  # noqa: E402
from case import digest_of  # noqa: E402  (bench/case.py: the digest every bench compares)


def status_kib(field):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def reset_peak():
    """Restarts the kernel's peak resident set (VmHWM) at the current one; False where
    the kernel refuses (then the peak covers the process's whole life)."""
    try:
        with open("/proc/self/clear_refs", "w", encoding="ascii") as handle:
            handle.write("5")
        return True
    except OSError:
        return False


def monotonic():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


class EngineMiner:
    """A miner's load and mine over a _Table mined by the case's engine."""

    def __init__(self, case, min_support, verbose):
        self.engine, self.min_support, self.verbose = case["engine"], min_support, verbose
        vgn.NativeGradualMiner(min_support, num_threads=case["threads"])  # sizes the pool

    def load_transactions(self, table, num_attributes):
        self.table = vgn._Table(table, num_attributes)

    def mine(self):
        threshold = vgn._threshold(self.min_support, self.table.num_rows)
        return self.table.mine(threshold, self.engine, verbose=self.verbose)[2]  # one support per pattern


def new_miner(case, min_support, verbose=False):
    if case.get("engine"):
        return EngineMiner(case, min_support, verbose)
    return vgn.NativeGradualMiner(min_support, num_threads=case["threads"], verbose=verbose)


def run_mine(case, table):
    miner = new_miner(case, case["min_support"])
    gc.collect()
    peak_before = status_kib("VmHWM")
    before = status_kib("VmRSS")
    peak_was_reset = reset_peak()
    miner.load_transactions(table, table.shape[1])
    started = time.perf_counter()
    results = miner.mine()
    wall = time.perf_counter() - started
    peak = status_kib("VmHWM")
    return {
        "rows": table.shape[0],
        "attributes": table.shape[1],
        "threshold": miner.get_threshold(),
        "patterns": len(results),
        "wall": wall,
        "rss_before_load": before * 1024,
        # Without the reset the peak may predate the load: the rise is then an upper bound.
        "peak_was_reset": peak_was_reset,
        "peak_rise": (peak - before) * 1024,
        "peak": max(peak, peak_before) * 1024,
        "digest": digest_of(f"{r} {list(r.item_codes)}" for r in results),
    }


def run_conversion(case, table):
    columns = [np.ascontiguousarray(table[:, j]) for j in range(table.shape[1])]
    started = time.perf_counter()
    for column in columns:
        np.argsort(column, kind="stable")
    argsort = time.perf_counter() - started
    del columns
    # No chain is longer than the table, so nothing reaches this threshold: mine() converts
    # the columns, measures the pair bounds if its engine uses them, tries the single
    # items at the root and returns no pattern.
    unreachable = table.shape[0] + 1
    miner = new_miner(case, float(unreachable), verbose=True)
    miner.load_transactions(table, table.shape[1])
    sys.stdout.flush()
    mine_started = monotonic()
    results = miner.mine()
    mine_ended = monotonic()
    return {
        "rows": table.shape[0],
        "attributes": table.shape[1],
        "threshold": unreachable,
        "patterns": len(results),
        "argsort": argsort,
        "mine_started": mine_started,
        "mine_ended": mine_ended,
        "wall": mine_ended - mine_started,
        "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
        "digest": digest_of(f"{r} {list(r.item_codes)}" for r in results),
    }


def main():
    case = json.loads(sys.argv[1])
    table = np.load(case["table"])
    assert table.dtype == np.float64 and table.flags["C_CONTIGUOUS"], "the miner reads the buffer as it is"
    try:
        result = run_conversion(case, table) if case["mode"] == "conversion" else run_mine(case, table)
    except MemoryError:
        result = {"error": "memory"}
    sys.stdout.flush()
    with open(sys.argv[2], "w", encoding="utf-8") as handle:
        json.dump(result, handle)


if __name__ == "__main__":
    main()
