"""What mining within groups costs beside mining the whole table once.

Usage:  python bench/groups.py [--rows N] [--repeat N] [--support S]

Runs in this interpreter with the installed module. A generated table shaped like measured data (generate_real) of --rows × 8
(default 300,000) as a dict of float64 columns (lists without numpy) is mined once
without groups at --support (0.05), and then with by= a column of 3, 30 and 3,000 groups
(rows dealt round-robin, so that every group holds the table's shape) at that share of
a group's rows (a chain within one group is what a grouped support counts), and at
least 20 rows: at 5 rows of 100 nearly every pattern holds in some group (300 groups of
100 rows at 5 rows gave 1,341 patterns in 114 s), a cost of the threshold, not of the
groups. Every
figure is a ratio of two timings taken one after the other in the same run (best of
--repeat), with the machine's core count. With one group the result is checked to be
the ungrouped one.
"""

import argparse
import os
import pathlib
import sys
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import vantor_gradual  # noqa: E402
from generate import generate_real  # noqa: E402
from timing import best  # noqa: E402

NAMES = ["c%d" % k for k in range(8)]
LEAST_ROWS = 20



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
    parser.add_argument("--support", type=float, default=0.05)
    args = parser.parse_args()
    rows = generate_real(args.rows, len(NAMES), seed=11)
    whole = as_columns(rows, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        plain_time, plain = best(args.repeat, lambda: vantor_gradual.mine(whole, args.support))
        one = vantor_gradual.mine(as_columns(rows, 1), args.support, by="g")
        assert [(p.text, p.support) for p in one] == [(p.text, p.support) for p in plain], "one group differs"
        print("%d rows x %d columns, min_support %s (of a group's rows with by=), %d cores (%d usable), %s" % (
            args.rows, len(NAMES), args.support, os.cpu_count(), len(os.sched_getaffinity(0))
            if hasattr(os, "sched_getaffinity") else os.cpu_count(), sys.implementation.name))
        print()
        print("| run | min_rows | patterns | wall time | ÷ one mine() |")
        print("|---|---|---|---|---|")
        print("| mine(), no groups | %d | %d | %.3f s | 1.00 |" % (plain.threshold, len(plain), plain_time), flush=True)
        for groups in (3, 30, 3000):
            table = as_columns(rows, groups)
            min_rows = max(LEAST_ROWS, int(args.support * args.rows / groups))
            took, found = best(args.repeat, lambda: vantor_gradual.mine(table, min_rows=min_rows, by="g"))
            print("| by= %s groups | %d | %d | %.3f s | %.2f |" % (format(groups, ","), min_rows, len(found), took,
                                                             took / plain_time), flush=True)


if __name__ == "__main__":
    main()
