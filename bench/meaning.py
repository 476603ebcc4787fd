"""What the meaning of patterns costs: concordance beside mining, a shuffle beside one support
computation, and mining without a threshold beside mining at the support it finds.

Usage:  python bench/meaning.py [--only KEY,KEY] [--permutations B] [--repeat N] [--threads N]

Runs in this interpreter with the installed module; every figure is a ratio of two
timings taken one after the other in the same run (best of --repeat), and the table
gives the machine's core count:

- concordance: the native mining of a table at its threshold ÷ counting the concordant
  pairs of every pattern found on the converted table, which is what mine() adds to the
  search (it counts on the index that mined); the counts are checked against the
  miner's own.
- permutations: B null supports of every pattern of two or more items (the shuffles of
  mine(..., permutations=B)) ÷ (B × one support computation of the same patterns on the
  unshuffled table): what one shuffle costs beside measuring the pattern once.
- top: mine(data, top=10, rank="support") ÷ mine(data, min_rows=s) followed by leaving out single
  columns, where s is the 10th support that top=10 found (the same patterns).
"""

import argparse
import math
import os
import pathlib
import random
import sys
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import vantor_gradual  # noqa: E402
import vantor_gradual_native as native  # noqa: E402
from generate import generate, generate_real  # noqa: E402
from timing import best  # noqa: E402

PENGUINS = HERE.parent / "examples" / "data" / "penguins.csv"


def penguins():
    rows = list(vantor_gradual.read_csv(str(PENGUINS)))
    names = ["Beak Length (mm)", "Beak Depth (mm)", "Flipper Length (mm)", "Body Mass (g)"]
    # Read strictly, a missing measurement (None) stays in as NaN.
    return [[math.nan if row[name] is None else float(row[name]) for name in names] for row in rows]


def tie_heavy(rows, columns, seed=0):
    """Columns of few values, half of them leaning on one factor: many equal values, and
    at a low threshold in table order an explosion of closed patterns."""
    rng = random.Random("vgn-bench/ties/%d/%d/%d" % (rows, columns, seed))
    table = []
    for _ in range(rows):
        factor = rng.random()
        table.append([float(min(4, int(5 * (factor if k % 2 else rng.random())))) for k in range(columns)])
    return table


CASES = {
    # key: (table maker, threshold in rows or fraction, reading)
    "penguins": (penguins, 0.1, "strict"),
    "g1000x16": (lambda: generate(1000, 16), 15, "order"),
    "r327346x8": (lambda: generate_real(327346, 8), 0.01, "order"),
    "r327346x8-low": (lambda: generate_real(327346, 8), 0.002, "order"),
    "diamonds-like": (lambda: generate_real(53940, 7, seed=3), 0.01, "order"),
    "ties200x100": (lambda: tie_heavy(200, 100), None, "order"),
}
CONCORDANCE = ["g1000x16", "r327346x8", "r327346x8-low"]
PERMUTATIONS = ["penguins", "r327346x8"]
TOP = ["r327346x8", "diamonds-like", "ties200x100"]



def threshold_of(rows, support):
    if support is None:
        return None
    return int(support) if support >= 1 else max(1, native._threshold(support, len(rows)))


class Found:
    """One pattern of _Table.mine(): its item codes."""

    def __init__(self, item_codes):
        self.item_codes = item_codes


def native_mine(rows, threshold, strict, concordance=False):
    codes, offsets, supports, counts = native._Table(rows, len(rows[0]), strict).mine(threshold, concordance=concordance)
    results = [Found(list(codes[offsets[i]:offsets[i + 1]])) for i in range(len(supports))]
    return (results, list(counts)) if concordance else results


def concordance_row(key, repeat):
    make, support, ties = CASES[key]
    rows = make()
    strict = ties == "strict"
    threshold = threshold_of(rows, support)
    mining, results = best(repeat, lambda: native_mine(rows, threshold, strict))
    codes = [r.item_codes for r in results]
    # The counting mine(..., concordance=True) adds, on a table converted as the miner's
    # (the miner's engine choice: relations up to 1,000 rows here, orders beyond).
    table = native._Table(rows, len(rows[0]), strict=strict)
    counting, counts = best(repeat, lambda: list(table.concordant_pairs(codes)))
    _, (_, mined_counts) = best(1, lambda: native_mine(rows, threshold, strict, concordance=True))
    same = "" if counts == mined_counts else " (COUNTS DIFFER)"
    return "| concordance | %s | %d × %d | %d (%s) | %d patterns%s | mining %.3f s | counting %.3f s | %.3f |" % (
        key, len(rows), len(rows[0]), threshold, ties, len(results), same, mining, counting, counting / mining)


def permutation_row(key, repeat, shuffles):
    make, support, ties = CASES[key]
    rows = make()
    strict = ties == "strict"
    threshold = threshold_of(rows, support)
    codes = [r.item_codes for r in native_mine(rows, threshold, strict) if len(r.item_codes) >= 2]
    if key == "r327346x8":
        codes = [c for c in codes if len(c) == 2]
    table = native._Table(rows, len(rows[0]), strict=strict)
    once, _ = best(repeat, lambda: table.supports(codes, "orders"))
    shuffled, _ = best(max(1, repeat // 2), lambda: table.null_supports(codes, shuffles, 1, "orders"))
    per_shuffle = shuffled / shuffles
    return "| permutations (B = %d) | %s | %d × %d | %d (%s) | %d patterns | one support of each %s | one shuffle of each %s | %.2f |" % (
        shuffles, key, len(rows), len(rows[0]), threshold, ties, len(codes), seconds(once), seconds(per_shuffle),
        per_shuffle / once)


def seconds(value):
    return "%.3f s" % value if value >= 0.1 else "%.2f ms" % (value * 1e3) if value >= 1e-4 else "%.1f µs" % (value * 1e6)


def top_row(key, repeat):
    make, _, ties = CASES[key]
    rows = make()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vantor_gradual.GradualWarning)
        topped, found = best(repeat, lambda: vantor_gradual.mine(rows, top=10, ties=ties, rank="support"))
        kth = found.threshold
        at_kth, mined = best(repeat, lambda: vantor_gradual.mine(rows, min_rows=kth, ties=ties, rank="support").filter(min_length=2))
    same = [(p.text, p.support) for p in found] == [(p.text, p.support) for p in mined]
    return "| top = 10 | %s | %d × %d | %d (%s) | %d patterns%s | at the 10th support %.3f s | top %.3f s | %.2f |" % (
        key, len(rows), len(rows[0]), kth, ties, len(found), "" if same else " (DIFFERENT)", at_kth, topped, topped / at_kth)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="comma-separated case keys (%s)" % ", ".join(CASES))
    parser.add_argument("--permutations", type=int, default=99)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="the native pool's size (default 0: every core)")
    args = parser.parse_args()
    only = set(args.only.split(",")) if args.only else set(CASES)
    threads, _ = native._size_pool(args.threads)
    print("Machine: %d cores usable (os.sched_getaffinity), pool of %d threads, Python %s, %s" % (
        len(os.sched_getaffinity(0)), threads, sys.version.split()[0], sys.implementation.name))
    print()
    print("| figure | case | rows × cols | threshold (reading) | patterns | reference | measured | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for key in CONCORDANCE:
        if key in only:
            print(concordance_row(key, args.repeat), flush=True)
    for key in PERMUTATIONS:
        if key in only:
            print(permutation_row(key, args.repeat, args.permutations), flush=True)
    for key in TOP:
        if key in only:
            print(top_row(key, args.repeat), flush=True)


if __name__ == "__main__":
    main()
