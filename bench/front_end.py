"""What the front end costs beside the native call: mine() of a data frame against
loading the same float64 array and mining it natively, and the naming of many results.

Usage:  python bench/front_end.py [--rows N] [--support F] [--ties strict,order]
                                  [--repeat N] [--threads N] [--only table,naming]
                                  [--previous PYTHON]

Every figure is a ratio of two measurements taken in turn in the same run, with the
machine's core count:

- table: in child processes of their own, run alternately (--repeat pairs), the native
  call _Table(array, 8, strict).mine(threshold,
  concordance=True), as mine() calls it, on a generated 10^6 × 8 float64 array, against
  vantor_gradual.mine() of a pandas DataFrame of the same numbers with the matching
  reading. Each child makes its input first; the figures are the wall time of the call
  and the peak resident set of the child (ru_maxrss) above its resident set once the
  input is made (glibc's mmap threshold fixed, so that large arrays go back to the
  system when freed). Medians of the runs; the time ratio is the median (and range) of
  front end ÷ native over the pairs of runs made one after the other, the memory ratio
  that of the medians. With
  --previous, the mine() of that interpreter's build runs in turn too, against the same
  native figures.
- naming: 242,444 results (the generated 300 × 30 table at 15 rows in table order,
  bench/generate.py)
  turned into Patterns the way the front end did it before (an attribute read of
  item_codes and support per result and the dataclass constructor per pattern) and the
  way it does now (every code and support in one native call, the fields set straight);
  best of --repeat, in this interpreter.
"""

import argparse
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

COLUMNS = 8


def correlated_array(rows, seed=0):
    """A rows × 8 float64 table: each column a monotone transform of one of three latent
    factors, plus noise, one in four mirrored, some rounded so that values repeat."""
    import numpy as np

    rng = np.random.default_rng(seed)
    factors = rng.standard_normal((3, rows))
    table = np.empty((rows, COLUMNS), dtype=np.float64)
    for k in range(COLUMNS):
        column = factors[k % 3] + 0.3 * factors[(k + 1) % 3] + 0.4 * rng.standard_normal(rows)
        if k % 4 == 3:
            column = -column
        if k % 2:
            column = np.round(np.exp(column) * 10, 1)
        table[:, k] = column
    return table


def resident_kb():
    """The resident set now (VmRSS), in kB as ru_maxrss counts: the baseline once the input
    is made, whose making may have peaked higher for a moment (a frame built from arrays)."""
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def child(kind, rows, support, ties, threads):
    """One measured call in this process; prints its figures as JSON."""
    import vantor_gradual_native as native

    native._size_pool(threads)
    array = correlated_array(rows)
    if kind == "front":
        import pandas as pd
        import vantor_gradual

        data = pd.DataFrame({"c%d" % k: array[:, k].copy() for k in range(COLUMNS)})
        del array
    before = resident_kb()
    started = time.perf_counter()
    if kind == "front":
        import warnings

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            found = len(vantor_gradual.mine(data, min_support=support, ties=ties))
    else:
        threshold = max(1, native._threshold(support, rows))
        found = len(native._Table(array, COLUMNS, ties == "strict").mine(threshold, concordance=True)[2])
    wall = time.perf_counter() - started
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"wall": wall, "peak_mb": (peak - before) / 1024, "patterns": found}))


def run_child(kind, args, ties, python=sys.executable):
    command = [python, __file__, "--child", kind, "--rows", str(args.rows), "--support", str(args.support),
               "--ties", ties, "--threads", str(args.threads)]
    # A fixed threshold keeps glibc from moving it as arrays are freed, which would let the
    # memory freed while making the input be reused unseen by the resident-set figures.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072")
    done = subprocess.run(command, check=True, capture_output=True, text=True, env=env)
    return json.loads(done.stdout.strip().splitlines()[-1])


def table_rows(args):
    lines = []
    for ties in args.ties.split(","):
        runs = {"native": [], "front": [], "previous": []}
        for _ in range(args.repeat):
            runs["native"].append(run_child("native", args, ties))
            runs["front"].append(run_child("front", args, ties))
            if args.previous:
                runs["previous"].append(run_child("front", args, ties, args.previous))
        patterns = {run["patterns"] for kind in runs for run in runs[kind]}
        for kind in ("front", "previous") if args.previous else ("front",):
            wall = {k: statistics.median(run["wall"] for run in runs[k]) for k in ("native", kind)}
            peak = {k: statistics.median(run["peak_mb"] for run in runs[k]) for k in ("native", kind)}
            # Each ratio pairs a run with the native run just before it, as the machine's
            # speed drifts; the median of the pairs, and their spread.
            pairs = sorted(front["wall"] / native["wall"] for native, front in zip(runs["native"], runs[kind]))
            lines.append("| %d × %d, %s, min_support %g | %s | %s | %.3f s | %.3f s | %.2f (%.2f-%.2f) | %.0f MB | %.0f MB | %.2f |" % (
                args.rows, COLUMNS, ties, args.support, "this build" if kind == "front" else args.previous,
                "/".join(map(str, sorted(patterns))), wall["native"], wall[kind], statistics.median(pairs), pairs[0],
                pairs[-1], peak["native"], peak[kind], peak[kind] / peak["native"]))
    return lines


def old_naming(results, counts, names, num_rows):
    """The front end's naming before the bulk accessor: a read of item_codes and support per result."""
    from vantor_gradual.results import Item, Pattern

    mined = [(result.item_codes, result.support, count) for result, count in zip(results, counts)]
    pairs = num_rows * (num_rows - 1) / 2
    shares = [count / pairs for _, _, count in mined]
    item_of = [Item(names[code >> 1], "-" if code & 1 else "+", code >> 1) for code in range(2 * len(names))]
    return [
        Pattern(tuple([item_of[code] for code in codes]), support, support / num_rows, share, None, None, None)
        for (codes, support, _), share in zip(mined, shares)
    ]


def new_naming(results, counts, names, num_rows):
    """Today's naming: the run's flat arrays (every code and support in one native call)
    wrapped once, each Pattern made with its fields set straight."""
    import vantor_gradual_native as native
    from vantor_gradual.results.pattern_arrays import PatternColumns

    codes, offsets, supports = native._result_arrays(results)
    pairs = num_rows * (num_rows - 1) / 2
    store = PatternColumns(names, num_rows, codes, offsets, supports, [count / pairs for count in counts])
    return store.build(range(len(store)))


def naming_row(args):
    import vantor_gradual_native as native
    from generate import generate

    rows = generate(300, 30)
    miner = native.NativeGradualMiner(15.0, None, False)
    miner.load_transactions(rows, 30)
    results = miner.mine()
    counts = list(native._Table(rows, 30).concordant_pairs([list(r.item_codes) for r in results]))
    names = ["c%d" % k for k in range(30)]
    timings = {}
    made = {}
    for way, name in (("before", old_naming), ("after", new_naming)):
        times = []
        for _ in range(args.repeat):
            started = time.perf_counter()
            made[way] = name(results, counts, names, len(rows))
            times.append(time.perf_counter() - started)
        timings[way] = min(times)
    same = made["before"] == made["after"]
    return "| naming, 300 × 30 at 15 rows | %d results%s | %.3f s | %.3f s | %.2f |" % (
        len(results), "" if same else " (DIFFERENT)", timings["before"], timings["after"],
        timings["after"] / timings["before"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--support", type=float, default=0.01)
    parser.add_argument("--ties", default="strict,order", help="the readings to run: strict, order or both")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="the native pool's size (default 0: every core)")
    parser.add_argument("--only", default="table,naming")
    parser.add_argument("--previous", help="the Python of another build whose mine() runs beside this one's (its "
                        "native call is not run: the native figures are this build's)")
    parser.add_argument("--child", choices=("native", "front"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.rows, args.support, args.ties, args.threads)
        return
    import vantor_gradual_native as native

    threads, _ = native._size_pool(args.threads)
    # PyPy has no sched_getaffinity.
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("Machine: %d cores usable, pool of %d threads, Python %s, %s" % (
        usable, threads, sys.version.split()[0], sys.implementation.name))
    only = args.only.split(",")
    if "table" in only:
        print()
        print("| case | mine() of | patterns | native wall | mine() wall | ratio of pairs (range) | native peak + | mine() peak + | ratio |")
        print("|---|---|---|---|---|---|---|---|---|")
        for line in table_rows(args):
            print(line, flush=True)
    if "naming" in only:
        print()
        print("| figure | results | before | after | ratio |")
        print("|---|---|---|---|---|")
        print(naming_row(args), flush=True)


if __name__ == "__main__":
    main()
