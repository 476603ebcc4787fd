"""vantor_gradual.read_csv against pandas.read_csv: wall time and peak memory, each
reading in a child process of its own, side by side in one run.

Usage:  python bench/read_csv.py [--repeat N] [--only CASES] [--mine]

Generated numeric CSV files, kept in .bench/csv/ once made: 500,000 × 8 (the file of
bench/csv_read.py: bench/front_end.py's correlated columns, half of them rounded to one
decimal, written with repr()) and 10,000,000 × 5 (the same kind of columns, made and
written in slices of a million rows); and the same tables with every number written to
10 significant digits (the "-short" cases). repr() writes up to 17 digits, more than a
float keeps apart, so that read_csv reads those files' texts too, for their exact order
(each long text the shortest spelling of its float settles it); numbers of at most 15
digits are parsed as floats alone. For each file, --repeat rounds (default 3) each run
in turn, each in a fresh interpreter:

- read_csv: rows = vantor_gradual.read_csv(path), then len(rows) and rows[-1] (pyarrow.compute imported before);
- pandas: frame = pandas.read_csv(path) (its C parser, types inferred);
- with --mine, also mine(read_csv(path), top=5), the read and the mining timed together.

A child times the call alone (its imports are done before) and reports its peak resident
set (ru_maxrss) and its resident set before the call; the table shows the medians and
the medians of the rounds' ratios, read_csv ÷ pandas (the peak less the resident set
before the call, so that the interpreters' imports do not count, and the whole peak
too). Both readings must agree: every child reports each column's count of values and
their sum, and a difference is printed. The machine's usable cores and pyarrow's thread
count are printed: read_csv parses with pyarrow, where it is installed, on every core.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

# name: (rows, columns, how a number is written)
CASES = {
    "500000x8": (500_000, 8, "repr"),
    "10000000x5": (10_000_000, 5, "repr"),
    "500000x8-short": (500_000, 8, "%.10g"),
    "10000000x5-short": (10_000_000, 5, "%.10g"),
}
SLICE = 1_000_000

CHILD = r"""
import json, math, resource, sys, time
kind, path = sys.argv[1], sys.argv[2]

def resident_kb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))

if kind == "pandas":
    import pandas
else:
    import numpy, pyarrow, pyarrow.compute, pyarrow.csv, vantor_gradual
before = resident_kb()
started = time.perf_counter()
if kind == "pandas":
    found = pandas.read_csv(path)
    wall = time.perf_counter() - started
    sums = [[int(found[c].count()), float(found[c].sum())] for c in found.columns]
elif kind == "read_csv":
    found = vantor_gradual.read_csv(path)
    last = len(found), found[-1]
    wall = time.perf_counter() - started
    sums = []
    for column in found.table.columns:
        values = [v for v in column if v is not None] if isinstance(column, list) else column[~numpy.isnan(column)]
        sums.append([len(values), float(math.fsum(values))])
else:
    patterns = vantor_gradual.mine(vantor_gradual.read_csv(path), top=5)
    wall = time.perf_counter() - started
    sums = None
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"wall": wall, "peak_kb": peak, "before_kb": before, "sums": sums}))
"""


def table_file(rows, columns, spelling="repr"):
    """The generated file, made once, in slices so that 10^7 rows fit in memory."""
    from front_end import correlated_array

    write = repr if spelling == "repr" else spelling.__mod__
    suffix = "" if spelling == "repr" else "-g%s" % spelling.strip("%.g")
    path = HERE.parent / ".bench" / "csv" / ("r%dx%d%s.csv" % (rows, columns, suffix))
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        part = path.with_suffix(".part")
        with open(part, "w") as out:
            out.write(",".join("c%d" % k for k in range(columns)) + "\n")
            for start in range(0, rows, SLICE):
                array = correlated_array(min(SLICE, rows - start), seed=start)[:, :columns]
                out.write("\n".join(",".join(map(write, row)) for row in array.tolist()) + "\n")
        part.rename(path)
    return path


def child(kind, path):
    done = subprocess.run([sys.executable, "-c", CHILD, kind, str(path)], capture_output=True, text=True)
    if done.returncode:
        raise SystemExit("%s on %s failed:\n%s" % (kind, path, done.stderr))
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default=",".join(CASES), help="the cases: %s" % ", ".join(CASES))
    parser.add_argument("--mine", action="store_true", help="also mine(read_csv(path), top=5)")
    args = parser.parse_args()
    import pandas
    import pyarrow

    import vantor_gradual

    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("Machine: %d cores usable, pyarrow %s with %d threads, pandas %s, Python %s (%s), vantor_gradual %s" % (
        usable, pyarrow.__version__, pyarrow.cpu_count(), pandas.__version__, sys.version.split()[0],
        sys.implementation.name, vantor_gradual.__version__), flush=True)
    kinds = ["read_csv", "pandas"] + (["mine"] if args.mine else [])
    print()
    print("| file | size | reading | wall (median of %d) | ÷ pandas (range) | peak less before | ÷ pandas (range) "
          "| whole peak | ÷ pandas |" % args.repeat)
    print("|---|---|---|---|---|---|---|---|---|")
    for case in args.only.split(","):
        rows, columns, spelling = CASES[case]
        path = table_file(rows, columns, spelling)
        runs = {kind: [] for kind in kinds}
        for _ in range(args.repeat):
            for kind in kinds:
                runs[kind].append(child(kind, path))
        reference = runs["pandas"][0]["sums"]
        mine_sums = runs["read_csv"][0]["sums"]
        for (n1, s1), (n2, s2) in zip(reference, mine_sums):
            if n1 != n2 or abs(s1 - s2) > 1e-9 * max(1.0, abs(s1)):
                print("DIFFERENT: read_csv and pandas read other columns (%d %r against %d %r)" % (n2, s2, n1, s1))
        for kind in kinds:
            def ratios(figure):
                return sorted(figure(a) / figure(b) for a, b in zip(runs[kind], runs["pandas"]))

            wall = ratios(lambda r: r["wall"])
            rise = ratios(lambda r: max(1, r["peak_kb"] - r["before_kb"]))
            whole = ratios(lambda r: r["peak_kb"])
            print("| %s × %s, %s | %.0f MB | %s | %.2f s | %.2f (%.2f-%.2f) | %.0f MB | %.2f (%.2f-%.2f) | %.0f MB | %.2f |" % (
                format(rows, ","), columns, spelling, path.stat().st_size / 1e6, kind,
                statistics.median(r["wall"] for r in runs[kind]), statistics.median(wall), wall[0], wall[-1],
                statistics.median(r["peak_kb"] - r["before_kb"] for r in runs[kind]) / 1024,
                statistics.median(rise), rise[0], rise[-1],
                statistics.median(r["peak_kb"] for r in runs[kind]) / 1024, statistics.median(whole)), flush=True)


if __name__ == "__main__":
    main()
