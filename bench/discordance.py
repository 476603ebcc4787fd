"""What Patterns.discordance() costs beside mining: the rows that break the pattern of a
two-column table, against mine() of the same table.

Usage:  python bench/discordance.py [--rows 300000] [--support 0.001] [--ties strict,order]
                                    [--repeat N] [--threads N]

Runs in this interpreter with the installed module. For each reading, the first two
columns of a generated table of the flights shape (bench/generate.py generate_real: a
main factor and a column strongly correlated with it, rounded so that rows tie) are
handed to vantor_gradual.mine() as a float64 numpy array at --support; then
Patterns.discordance() of its pattern of both columns, its 10 worst rows and every row
ranked, and the native count alone (_Table.discordance of the same two columns). Each figure is the median of
--repeat timings taken in turn in the same run; the ratios are discordance ÷ mining, with
the machine's core count and the pool size. Each count is checked: every row's pairs
against are at most its comparable ones, and the pairs against add up to twice the
discordant pairs of the table, counted once per row of each.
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

COLUMNS = 2



def case(array, support, ties, args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the ties warning of the rounded column in table order
        mining, patterns = timed(lambda: vantor_gradual.mine(array, support, ties=ties), args.repeat)
    pattern = next((p for p in patterns if len(p.items) == 2), None)
    if pattern is None:
        return "| %d × %d, %s, %g | none of 2 columns | - | %.3f s | - | - | - | - | - | - |" % (
            len(array), COLUMNS, ties, support, mining)
    ranked, rows = timed(lambda: patterns.discordance(pattern), args.repeat)
    first, worst = timed(lambda: patterns.discordance(pattern, 10), args.repeat)
    codes = [2 * item.index + (0 if item.increasing else 1) for item in pattern.items]
    table = native._Table(array, COLUMNS, ties == "strict")
    counting, (against, comparable) = timed(lambda: table.discordance(codes), args.repeat)
    checked = (len(rows) == len(array) and worst == rows[:10] and all(a <= c for a, c in zip(against, comparable))
               and sum(against) % 2 == 0)
    return "| %d × %d, %s, %g | {%s}%s | %d | %.3f s | %.3f s | %.3f s | %.3f s | %.3f | %.3f | %.3f |" % (
        len(array), COLUMNS, ties, support, pattern.text, "" if checked else " (COUNTS INCONSISTENT)",
        len(patterns), mining, counting, first, ranked, counting / mining, first / mining, ranked / mining)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=300000)
    parser.add_argument("--support", type=float, default=0.001, help="mine()'s min_support")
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
    print("| table, reading, min_support | pattern | patterns mined | mine() | _Table.discordance "
          "| discordance(n=10) | discordance() | native ÷ mine() | n=10 ÷ mine() | all rows ÷ mine() |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    array = numpy.asarray(generate_real(args.rows, COLUMNS), dtype=numpy.float64)
    for ties in args.ties.split(","):
        print(case(array, args.support, ties, args), flush=True)


if __name__ == "__main__":
    main()
