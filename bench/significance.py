"""Which relations are real: the error rates of the relation test on tables without any
relation, its power on planted ones, and what it costs beside mining.

Usage:  python bench/significance.py [--tables N] [--only null,power,cost] [--repeat N]

Runs in this interpreter with the installed module; prints Markdown tables and the
machine's core count.

- null: share of pure-noise tables (independent normal columns) with some pattern at
  q <= 0.05, for mine(top=3), mine(top=10) and mine at the null pairs' 90th percentile
  of support, each with significance="fdr" and "fwer"; beside them Benjamini-Hochberg
  over all column pairs with Kendall p-values (the floor: the correction a statistician
  would make by hand, computed here from scipy when it is installed, else from the
  front end's own pair test), and today's permutation q-values (permutations=199).
- power: planted relations (three columns at rho 0.3, two at 0.2, seven noise columns)
  at 500 and 2,000 rows: realised FDR and the share of true pairs found by
  top=10, significance="fdr", max_p=0.05, against BH over all pairs.
- cost: mine(..., significance="fdr") / the same mine() without it, best of --repeat,
  on penguins, on 50,000 x 7 and on 300,000 x 8 generated rows, for top=10 and at a
  threshold; beside them the run ranked by support, which computes no strength.
"""

import argparse
import math
import os
import pathlib
import random
import sys
import time
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import vantor_gradual  # noqa: E402
from vantor_gradual.measures import benjamini_hochberg, measure_table  # noqa: E402
from vantor_gradual.relation_test import RelationTests  # noqa: E402
from generate import generate  # noqa: E402

PENGUINS = HERE.parent / "examples" / "data" / "penguins.csv"
try:
    import scipy.stats as scipy_stats
except ImportError:
    scipy_stats = None


def noise(seed, rows, columns, related=()):
    rng = random.Random("vgn-bench/significance/%d/%d/%d" % (seed, rows, columns))
    values = [[rng.gauss(0, 1) for _ in range(rows)] for _ in range(columns)]
    for column, base, rho in related:
        values[column] = [rho * b + math.sqrt(1 - rho * rho) * rng.gauss(0, 1) for b in values[base]]
    return {"c%d" % k: values[k] for k in range(columns)}


def pair_p_values(columns):
    """{(a, b, same direction): one-sided p} of every two columns: Kendall's test."""
    names = list(columns)
    found = {}
    if scipy_stats is not None:
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                result = scipy_stats.kendalltau(columns[a], columns[b])
                half = result.pvalue / 2
                found[(a, b, True)] = half if result.statistic > 0 else 1 - half
                found[(a, b, False)] = 1 - found[(a, b, True)]
        return found
    values = [columns[name] for name in names]
    tests = RelationTests(measure_table(list(zip(*values)), len(values), True), len(values))
    tests.measure_pairs()
    for i in range(len(names)):
        for j in range(i + 1, len(names)):
            found[(names[i], names[j], True)] = tests._tests[(2 * i, 2 * j)].p_value
            found[(names[i], names[j], False)] = tests._tests[(2 * i, 2 * j + 1)].p_value
    return found


def bh_over_pairs(columns, level=0.05):
    """The pair hypotheses that BH over every pair and orientation rejects."""
    p = pair_p_values(columns)
    keys = list(p)
    return {key for key, q in zip(keys, benjamini_hochberg([p[k] for k in keys])) if q <= level}


def quiet(*args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return vantor_gradual.mine(*args, **kwargs)


def null_table(tables):
    shapes = [(100, 20), (1000, 20), (5000, 8)]
    print("## Null tables: share with some q <= 0.05 (%d tables per shape)\n" % tables)
    print("| rows x columns | top=3 fdr | top=3 fwer | top=10 fdr | threshold fdr | BH over all pairs | top=3 permutations=199 |")
    print("|---|---|---|---|---|---|---|")
    for rows, columns in shapes:
        hits = {name: 0 for name in ("t3", "t3w", "t10", "thr", "bh", "perm")}
        count = tables if rows * columns <= 20000 else max(10, tables // 5)
        for seed in range(count):
            data = noise(seed, rows, columns)
            hits["t3"] += any(p.q_value <= 0.05 for p in quiet(data, top=3, significance="fdr"))
            hits["t3w"] += any(p.q_value <= 0.05 for p in quiet(data, top=3, significance="fwer"))
            hits["t10"] += any(p.q_value <= 0.05 for p in quiet(data, top=10, significance="fdr"))
            pair_supports = [p.support for p in quiet(data, top=1, rank="support")]
            threshold = max(2, int(0.9 * pair_supports[0])) if pair_supports else 2
            found = quiet(data, min_rows=threshold, significance="fdr").filter(min_length=2)
            hits["thr"] += any(p.q_value <= 0.05 for p in found)
            hits["bh"] += bool(bh_over_pairs(data))
            if rows <= 1000:
                hits["perm"] += any(p.q_value <= 0.05 for p in quiet(data, top=3, permutations=199, seed=seed))
        perm = "%.2f" % (hits["perm"] / count) if rows <= 1000 else "-"
        print("| %d x %d (%d tables) | %.2f | %.2f | %.2f | %.2f | %.2f | %s |" % (
            rows, columns, count, hits["t3"] / count, hits["t3w"] / count, hits["t10"] / count,
            hits["thr"] / count, hits["bh"] / count, perm))
    print()


def power_table(tables):
    related = [(1, 0, 0.3), (2, 0, 0.3), (4, 3, 0.2)]
    truth = {("c0", "c1"), ("c0", "c2"), ("c1", "c2"), ("c3", "c4")}
    print("## Planted relations: realised FDR and power (%d tables)\n" % tables)
    print("| rows | this test: FDR | this test: power | BH over all pairs: FDR | BH over all pairs: power |")
    print("|---|---|---|---|---|")
    for rows in (500, 2000):
        count = tables if rows <= 500 else max(10, tables // 4)
        fdp = found = bh_fdp = bh_found = 0.0
        for seed in range(count):
            data = noise(seed, rows, 12, related)
            kept = quiet(data, top=10, significance="fdr", max_p=0.05)
            pairs = {tuple(sorted(i.column for i in p.items)) for p in kept if len(p.items) == 2}
            longer = [p for p in kept if len(p.items) > 2]
            false = len(pairs - truth) + sum(1 for p in longer if not {i.column for i in p.items} <= {"c0", "c1", "c2"})
            total = len(pairs) + len(longer)
            fdp += false / total if total else 0.0
            found += len(pairs & truth) / len(truth)
            bh = {(a, b) for a, b, _ in bh_over_pairs(data)}
            bh_fdp += len(bh - truth) / len(bh) if bh else 0.0
            bh_found += len(bh & truth) / len(truth)
        print("| %d (%d tables) | %.3f | %.2f | %.3f | %.2f |" % (
            rows, count, fdp / count, found / count, bh_fdp / count, bh_found / count))
    print()


def penguins():
    return vantor_gradual.read_csv(str(PENGUINS))


def generated(rows, columns):
    values = generate(rows, columns, seed=1)
    return {"a%d" % k: [row[k] for row in values] for k in range(columns)}


def best(repeat, run):
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times)


def cost_table(repeat):
    cases = [("penguins", penguins, {"top": 10}), ("penguins", penguins, {"min_support": 0.05}),
             ("50000 x 7", lambda: generated(50000, 7), {"top": 10}),
             ("50000 x 7", lambda: generated(50000, 7), {"min_support": 0.05}),
             ("300000 x 8", lambda: generated(300000, 8), {"top": 10})]
    print("## Cost: mine(significance=\"fdr\") / the same mine() (best of %d)\n" % repeat)
    print("The same mine() ranks by strength, the default read strictly; rank=\"support\" is the")
    print("order by chain length, which needs no strength.\n")
    print("| table | run | rank=\"support\" | the same mine() | with significance | ratio |")
    print("|---|---|---|---|---|---|")
    made = {}
    for name, maker, kwargs in cases:
        if name not in made:
            made[name] = maker()
        data = made[name]
        by_support = best(repeat, lambda: quiet(data, rank="support", **kwargs))
        plain = best(repeat, lambda: quiet(data, **kwargs))
        tested = best(repeat, lambda: quiet(data, significance="fdr", **kwargs))
        run = ", ".join("%s=%s" % item for item in kwargs.items())
        print("| %s | %s | %.3f s | %.3f s | %.3f s | %.2f |" % (name, run, by_support, plain, tested, tested / plain))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="null,power,cost")
    args = parser.parse_args()
    only = set(args.only.split(","))
    print("%s %s, %d cores (os.cpu_count()); Kendall p-values from %s\n" % (
        sys.implementation.name, sys.version.split()[0], os.cpu_count(),
        "scipy" if scipy_stats is not None else "the front end's pair test"))
    if "null" in only:
        null_table(args.tables)
    if "power" in only:
        power_table(args.tables)
    if "cost" in only:
        cost_table(args.repeat)


if __name__ == "__main__":
    main()
