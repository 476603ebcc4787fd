"""What Patterns.chain() costs beside mining: one longest chain of the strongest pattern of
two columns and of three or more, against mine() of the same table.

Usage:  python bench/chain.py [--rows 16000,300000] [--support 0.01,0.0015] [--ties strict,order]
                              [--repeat N] [--threads N]

Runs in this interpreter with the installed module. For each size and reading, a
generated table of the flights shape (bench/generate.py generate_real, 8 columns) is
handed to vantor_gradual.mine() as a float64 numpy array, as a data frame's numbers
reach it, at the --support of its size (a fraction of the rows, one per size: the
default is low enough at 300,000 rows for a strict pattern of three columns); then
Patterns.chain() of the strongest
pattern of two items and of the strongest of three or more. Each figure is the median of
--repeat timings taken in turn in the same run; the ratio is chain ÷ mining, with the
machine's core count and the pool size. "former conversion" times the chain the way the
front end handed it to the native side before (a list of one tuple per row of the
pattern's columns, made from the result's Python floats) beside the float64 columns it
hands now, on the same pattern; each chain is checked to have the pattern's support as
its length.
"""

import argparse
import os
import pathlib
import sys
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import numpy  # noqa: E402

import vantor_gradual  # noqa: E402
import vantor_gradual_native as native  # noqa: E402
from generate import generate_real  # noqa: E402
from timing import timed  # noqa: E402

COLUMNS = 8



def former_chain(patterns, pattern):
    """The chain as Patterns.chain() found it before: the pattern's columns as Python floats,
    one tuple per row, to the native loader (this table has no missing value)."""
    columns = [patterns.values[item.index] for item in pattern.items]
    table = [tuple(column[r] for column in columns) for r in range(patterns.num_rows)]
    codes = [2 * k + (0 if item.increasing else 1) for k, item in enumerate(pattern.items)]
    measured = native._Table(table, len(columns), patterns.ties == "strict")
    return [patterns.rows[r] for r in measured.chain(codes, "orders")]


def strongest(patterns, wide):
    chosen = [p for p in patterns if (len(p.items) >= 3 if wide else len(p.items) == 2)]
    return max(chosen, key=lambda p: p.support) if chosen else None


def case_rows(rows, support, ties, args):
    array = numpy.asarray(generate_real(rows, COLUMNS), dtype=numpy.float64)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the ties warning of the integer columns in table order
        mining, patterns = timed(lambda: vantor_gradual.mine(array, support, ties=ties), args.repeat)
    lines = []
    for wide in (False, True):
        pattern = strongest(patterns, wide)
        if pattern is None:
            lines.append("| %d × %d, %s, %g | none of %s | - | %d | %.3f s | - | - | - |" % (
                rows, COLUMNS, ties, support, "3+ columns" if wide else "2 columns", len(patterns), mining))
            continue
        # The former way first reads the result's values as Python floats, once per result.
        patterns.values  # noqa: B018
        former, old = timed(lambda: former_chain(patterns, pattern), args.repeat)
        now, chain = timed(lambda: patterns.chain(pattern), args.repeat)
        checked = len(chain) == pattern.support and len(old) == pattern.support
        lines.append("| %d × %d, %s, %g | {%s} | %d%s | %d | %.3f s | %.3f s | %.3f s | %.3f |" % (
            rows, COLUMNS, ties, support, pattern.text, pattern.support, "" if checked else " (LENGTH DIFFERS)",
            len(patterns), mining, former, now, now / mining))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", default="16000,300000", help="the table sizes, comma-separated")
    parser.add_argument("--support", default="0.01,0.0015",
                        help="mine()'s min_support for each size, comma-separated (the last one for the sizes beyond)")
    parser.add_argument("--ties", default="strict,order", help="the readings to run: strict, order or both")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="the native pool's size (default 0: every core)")
    args = parser.parse_args()
    threads, _ = native._size_pool(args.threads)
    # PyPy has no sched_getaffinity.
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("Machine: %d cores usable, pool of %d threads, Python %s, %s; median of %d" % (
        usable, threads, sys.version.split()[0], sys.implementation.name, args.repeat))
    print()
    print("| table, reading, min_support | pattern | support | patterns mined | mine() | chain(), former conversion | chain() | chain ÷ mine() |")
    print("|---|---|---|---|---|---|---|---|")
    supports = [float(s) for s in args.support.split(",")]
    for k, rows in enumerate(int(r) for r in args.rows.split(",")):
        for ties in args.ties.split(","):
            for line in case_rows(rows, supports[min(k, len(supports) - 1)], ties, args):
                print(line, flush=True)


if __name__ == "__main__":
    main()
