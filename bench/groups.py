"""What mining within groups costs beside mining the whole table once.

Usage:  python bench/groups.py [--rows N] [--repeat N] [--min-rows N]

Runs in this interpreter with the installed module. A generated table of --rows × 8
(default 300,000) as a dict of float64 columns (lists without numpy) is mined at
--min-rows (50: a chain that the 100 rows of each of 3,000 groups can hold) once without
groups and then with by= a column of 3, 30 and 3,000 groups (rows dealt round-robin, so
that every group holds the table's shape). Every
figure is a ratio of two timings taken one after the other in the same run (best of
--repeat), with the machine's core count. With one group the result is checked to be
the ungrouped one.
"""

import argparse
import os
import pathlib
import sys
import time
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import vantor_gradual  # noqa: E402
from generate import generate  # noqa: E402

NAMES = ["c%d" % k for k in range(8)]


def best(repeat, work):
    """The smallest wall time of `repeat` runs of work(), and its last result."""
    times, result = [], None
    for _ in range(repeat):
        started = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - started)
    return min(times), result


def as_columns(rows, groups):
    """A dict of float64 columns (lists without numpy), and the group column when given."""
    try:
        import numpy
    except ImportError:
        table = {name: [row[k] for row in rows] for k, name in enumerate(NAMES)}
        if groups:
            table["g"] = [r % groups for r in range(len(rows))]
        return table
    array = numpy.asarray(rows, dtype=numpy.float64)
    table = {name: array[:, k] for k, name in enumerate(NAMES)}
    if groups:
        table["g"] = numpy.arange(len(rows)) % groups
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=300_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--min-rows", type=int, default=50)
    args = parser.parse_args()
    rows = generate(args.rows, len(NAMES), seed=11)
    whole = as_columns(rows, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        plain_time, plain = best(args.repeat, lambda: vantor_gradual.mine(whole, min_rows=args.min_rows))
        one = vantor_gradual.mine(as_columns(rows, 1), min_rows=args.min_rows, by="g")
        assert [(p.text, p.support) for p in one] == [(p.text, p.support) for p in plain], "one group differs"
        print("%d rows x %d columns, min_rows %d, %d cores (%d usable), %s" % (
            args.rows, len(NAMES), args.min_rows, os.cpu_count(), len(os.sched_getaffinity(0))
            if hasattr(os, "sched_getaffinity") else os.cpu_count(), sys.implementation.name))
        print()
        print("| run | patterns | wall time | ÷ one mine() |")
        print("|---|---|---|---|")
        print("| mine(), no groups | %d | %.3f s | 1.00 |" % (len(plain), plain_time))
        for groups in (3, 30, 3000):
            table = as_columns(rows, groups)
            took, found = best(args.repeat, lambda: vantor_gradual.mine(table, min_rows=args.min_rows, by="g"))
            print("| by= %s groups | %d | %.3f s | %.2f |" % (format(groups, ","), len(found), took, took / plain_time))


if __name__ == "__main__":
    main()
