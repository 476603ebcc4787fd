"""Peak memory per pattern of one `_Table.mine()` with many results: result objects against flat
arrays, and the front end's `vantor_gradual.mine()`, in both readings, each run a child
process of its own.

Usage:  python bench/result_memory.py [--python PYTHON] [--previous PYTHON] [--repeat N]

The case is bench/generate.py's generate(300, 30, 0) as a float64 numpy array at a
threshold of 15 rows (about 240,000 patterns of some 6 items in table order), mined with
concordance=True on the whole pool. A child first mines a 50-row slice (so the pool, the
imports and the allocator are warm), clears the peak (`5` into /proc/self/clear_refs),
reads its resident set, mines the whole table and reads the peak resident set (VmHWM):
the figure is that rise divided by the patterns found. `lists` is the arrays made into a
list of GradualPatternResult with a list of counts, `arrays` is `_Table.mine()`'s, and
`front end` is `vantor_gradual.mine(table, min_rows=15)` (its Patterns list). With
--previous, that interpreter's build (which may lack arrays=) runs the lists too, in turn
with the current one. Prints a Markdown table with the median of N runs (default 3) and
the ratios, beside the core count. Needs numpy and Linux's /proc.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

CHILD = r"""
import gc, json, sys
sys.path.insert(0, sys.argv[1])
import generate
import numpy as np
import vantor_gradual_native as vgn

strict, arrays, front = sys.argv[2] == "strict", sys.argv[3] == "arrays", sys.argv[3] == "front end"

def mined(table):
    codes, offsets, supports, counts = vgn._Table(table, 30, strict).mine(15, concordance=True)
    if arrays:
        return codes, offsets, supports, counts
    items = lambda i: [vgn._rebuild_gradual_item(c // 2, vgn.Variation.Decrease if c % 2 else vgn.Variation.Increase)
                       for c in codes[offsets[i]:offsets[i + 1]]]
    return [vgn._rebuild_gradual_pattern_result(items(i), supports[i]) for i in range(len(supports))], list(counts)

def status(key):
    with open("/proc/self/status") as handle:
        for line in handle:
            if line.startswith(key):
                return int(line.split()[1]) * 1024

table = np.array(generate.generate(300, 30, 0), dtype=np.float64)
if front:
    import vantor_gradual as vg
    ties = "strict" if strict else "order"
    vg.mine(table[:50], min_rows=15, ties=ties)
else:
    mined(table[:50])
gc.collect()
with open("/proc/self/clear_refs", "w") as handle:
    handle.write("5")
before = status("VmRSS")
if front:
    found = vg.mine(table, min_rows=15, ties=ties)
    peak = status("VmHWM")
    patterns = len(found)
else:
    found = mined(table)
    peak = status("VmHWM")
    patterns = len(found[2]) if arrays else len(found[0])
print(json.dumps({"patterns": patterns, "peak": peak - before}))
"""


def measure(python, reading, kind):
    done = subprocess.run([python, "-c", CHILD, str(HERE), reading, kind], capture_output=True, text=True,
                          timeout=600, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--previous")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    runs = [("current", args.python, "lists"), ("current", args.python, "arrays"), ("current", args.python, "front end")]
    if args.previous:
        runs += [("previous", args.previous, "lists"), ("previous", args.previous, "front end")]
    print(f"{os.cpu_count()} cores; current: {args.python}" + (f"; previous: {args.previous}" if args.previous else ""))
    print()
    print("| reading | build | result | patterns | peak bytes / pattern (median) | runs | ÷ current lists |")
    print("|---|---|---|---|---|---|---|")
    for reading in ("order", "strict"):
        figures = {}
        # The builds and kinds take turns, so that a drift of the machine touches all alike.
        samples = {run: [] for run in runs}
        for _ in range(args.repeat):
            for run in runs:
                samples[run].append(measure(run[1], reading, run[2]))
        for run in runs:
            patterns = {sample["patterns"] for sample in samples[run]}
            assert len(patterns) == 1, patterns
            per_pattern = [sample["peak"] / sample["patterns"] for sample in samples[run]]
            figures[run] = (patterns.pop(), statistics.median(per_pattern), per_pattern)
        base = figures[runs[0]][1]
        for run in runs:
            patterns, median, per_pattern = figures[run]
            spread = ", ".join(f"{value:.0f}" for value in per_pattern)
            print(f"| {reading} | {run[0]} | {run[2]} | {patterns} | {median:.0f} | {spread} | {median / base:.2f} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
