"""What lags cost beside mining the same table widened by hand.

Usage:  python bench/lags.py [--rows N] [--repeat N] [--threads N] [--top K]

Runs in this interpreter with the installed module. A generated table of --rows × 4
(default 100,000), as a dict of float64 columns, is mined with lags=range(1, 8), once in
table order (order_by="rows") and once by a column of days (numpy datetime64 when numpy
is there, else dates) with the rows shuffled, against mine() of the table widened by
hand: the 4 columns and their 28 copies 1 to 7 rows back, from the 8th row on, as a
float64 array (rows of floats without numpy). The cases mine at --support (0.02) and
top=--top (10), where the lagged run's k leave out the repeats and so search deeper. Every figure is a ratio of two timings taken one after the other in the same run
(best of --repeat), and the table gives the machine's core count; the patterns are
checked to be the same (those the lagged run drops as repeats left out of the widened
run's).
"""

import argparse
import datetime
import os
import pathlib
import random
import sys
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import vantor_gradual  # noqa: E402
import vantor_gradual_native as native  # noqa: E402
from generate import generate  # noqa: E402
from timing import best  # noqa: E402

LAGS = range(1, 8)
NAMES = ["a", "b", "c", "d"]



def widened(rows):
    """The columns of `rows`, then each lag's copy of them, from the row max(LAGS) on."""
    longest = max(LAGS)
    table = [list(rows[t]) + [v for lag in LAGS for v in rows[t - lag]] for t in range(longest, len(rows))]
    try:
        import numpy
    except ImportError:
        return table
    return numpy.asarray(table, dtype=numpy.float64)


def by_days(rows, seed=None):
    """The rows as a dict of float64 columns (lists without numpy) and, with a seed, a
    column of days, the rows shuffled by it."""
    order = list(range(len(rows)))
    if seed is not None:
        random.Random(seed).shuffle(order)
    start = datetime.date(1990, 1, 1)
    days = [start + datetime.timedelta(days=r) for r in order]
    columns = {} if seed is None else {"day": days}
    try:
        import numpy
    except ImportError:
        numpy = None
    if numpy is not None and seed is not None:
        columns["day"] = numpy.array(days, dtype="datetime64[D]")
    for k, name in enumerate(NAMES):
        column = [rows[r][k] for r in order]
        columns[name] = column if numpy is None else numpy.asarray(column, dtype=numpy.float64)
    return columns


def texts(patterns, names):
    """Each pattern's items and support, the widened table's positional names mapped to the lagged ones."""
    return [(tuple((names[int(i.column)] if i.column.isdigit() else i.column) + i.direction for i in p.items),
             p.support) for p in patterns]


def lag_of(item):
    return int(item.split("(t-")[1].split(")")[0]) if "(t-" in item else 0


def repeat(items):
    """A pattern without a column at lag 0 whose lags, less the smallest, are 0 or lags
    mined: what mine() with lags leaves out as a pattern moved back in time."""
    lags = [lag_of(item) for item in items]
    return min(lags) > 0 and all(lag - min(lags) in (0, *LAGS) for lag in lags)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="the native pool's size (default 0: every core)")
    parser.add_argument("--support", type=float, default=0.02, help="the threshold of the threshold cases")
    parser.add_argument("--top", type=int, default=10, help="K of the top=K case")
    args = parser.parse_args()
    threads, _ = native._size_pool(args.threads)
    print("Machine: %d cores usable (os.sched_getaffinity), pool of %d threads, Python %s, %s" % (
        len(os.sched_getaffinity(0)), threads, sys.version.split()[0], sys.implementation.name))
    print()
    rows = generate(args.rows, len(NAMES))
    names = NAMES + ["%s (t-%d)" % (name, lag) for lag in LAGS for name in NAMES]
    wide = widened(rows)
    in_order = by_days(rows)
    with_days = by_days(rows, seed=0)
    print("| case | rows × cols mined | patterns | widened by hand | with lags | ratio |")
    print("|---|---|---|---|---|---|")
    cases = [
        ("order_by=\"rows\", min_support=%g" % args.support, in_order, "rows", {"min_support": args.support}),
        ("order_by=\"day\" (shuffled), min_support=%g" % args.support, with_days, "day",
         {"min_support": args.support}),
        ("order_by=\"rows\", top=%d" % args.top, in_order, "rows", {"top": args.top}),
    ]
    for label, data, order_by, threshold in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vantor_gradual.LagsWarning)
            lagged_time, lagged = best(args.repeat, lambda: vantor_gradual.mine(data, lags=LAGS, order_by=order_by,
                                                                               **threshold))
        by_hand_time, by_hand = best(args.repeat, lambda: vantor_gradual.mine(wide, **threshold))
        if "top" in threshold:
            # top=K counts the patterns reported, so the lagged search goes down to a lower
            # support than the widened one, whose K may hold repeats: no list to compare.
            check = " (by hand: %d, %d of them repeats)" % (
                len(by_hand), sum(1 for items, _ in texts(by_hand, names) if repeat(items)))
        else:
            expected = [pattern for pattern in texts(by_hand, names) if not repeat(pattern[0])]
            check = "" if sorted(texts(lagged, names)) == sorted(expected) else " (DIFFERENT)"
        print("| %s | %d × %d | %d%s | %.3f s | %.3f s | %.2f |" % (
            label, lagged.num_rows, len(lagged.columns), len(lagged), check, by_hand_time, lagged_time,
            lagged_time / by_hand_time), flush=True)


if __name__ == "__main__":
    main()
