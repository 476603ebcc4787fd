"""Many closed patterns: the current build beside a previous revision, at one thread and
at one thread per core, each run a child process of its own (bench/case.py).

Usage:  python bench/many_patterns.py --current PYTHON --previous PYTHON [--previous-name REV]
                                      [--only KEY,KEY] [--threads 1,16] [--timeout S]

PYTHON is the interpreter of a virtual environment with the module installed (build the
previous revision with `pip install` from a `git archive` of it). The two builds run one
after the other, never at once, each case and thread count in turn. Prints one Markdown
table on standard output, progress on standard error:

- previous, current: wall time of `mine()`; previous / current: their ratio;
- scaling: the current build's 1-thread time over its time at that thread count;
- time / cand. ÷ AND: current wall time ÷ candidates ÷ one word-wise AND of two D × D bit
  relations timed in the same process (bench/and_kernel.c compiled with cc -O3, else numpy); candidates are every item tried on the root and on
  each recorded pattern past the orientation rule (counted from the trace of one verbose
  run of the current build, not timed), so pruning lowers the figure;
- peak: the child's peak resident set, interpreter included;
- same: whether the two builds and every thread count give identical results.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from run import GB, run_child  # noqa: E402  (bench/run.py, next to this file)

CASES = [
    dict(key="g1000x16-15", data="gen", rows=1000, attributes=16, min_support=0.015),
    dict(key="g500x12-10", data="gen", rows=500, attributes=12, min_support=0.02),
    dict(key="g300x30-20", data="gen", rows=300, attributes=30, min_support=20 / 300),
    dict(key="g1000x64", data="gen", rows=1000, attributes=64, min_support=0.1),
]


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def seconds(result):
    if "error" in result:
        return result["error"]
    wall = result["wall"]
    return f"{wall:.3f} s" if wall < 10 else f"{wall:.1f} s"


def megabytes(result):
    return "" if "error" in result else f"{result['peak'] / 2**20:.0f} MB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--current", required=True)
    parser.add_argument("--previous", required=True)
    parser.add_argument("--previous-name", default="previous")
    parser.add_argument("--only", help="comma-separated case keys")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}")
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
    cases = CASES if not args.only else [c for c in CASES if c["key"] in args.only.split(",")]
    counts = [int(t) for t in args.threads.split(",")]
    limit = 16 * GB
    env = dict(os.environ)
    scratch = tempfile.mkdtemp(prefix="vgn-many-")
    kernel = os.path.join(scratch, "and_kernel.so")
    compiler = shutil.which(os.environ.get("CC", "cc"))
    if compiler and subprocess.run([compiler, "-O3", "-shared", "-fPIC", "-o", kernel, str(HERE / "and_kernel.c")],
                                   capture_output=True).returncode == 0:
        env["VGN_BENCH_AND_LIB"] = kernel

    print(f"{os.cpu_count()} cores; previous: {args.previous_name}")
    print()
    print("| case | rows × cols | threshold | patterns | threads | previous | current | previous / current "
          "| scaling | time / cand. ÷ AND | peak previous | peak current | same |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for case in cases:
        log(f"[{case['key']}] counting candidates (verbose run of the current build) ...")
        counted = run_child(args.current, dict(case, threads=1), args.timeout * 4, limit, count_testing=True)
        candidates = counted.get("candidates")
        one_thread = None
        digests = set()
        for threads in counts:
            row = {}
            for name in ("previous", "current"):
                log(f"[{case['key']}] {name}, {threads} thread(s) ...")
                row[name] = run_child(getattr(args, name), dict(case, threads=threads), args.timeout, limit, env=env)
                if "digest" in row[name]:
                    digests.add(row[name]["digest"])
            previous, current = row["previous"], row["current"]
            ratio = scaling = per_and = ""
            if "wall" in previous and "wall" in current:
                ratio = f"{previous['wall'] / current['wall']:.2f}×"
            if "wall" in current:
                if threads == 1:
                    one_thread = current["wall"]
                if one_thread is not None:
                    scaling = f"{one_thread / current['wall']:.2f}×"
                if candidates and current.get("and_ns"):
                    per_and = f"{current['wall'] * 1e9 / candidates / current['and_ns']:.1f}"
            print(f"| {case['key']} | {case['rows']} × {case['attributes']} | {current.get('threshold', '')} "
                  f"| {current.get('patterns', '')} | {threads} | {seconds(previous)} | {seconds(current)} | {ratio} "
                  f"| {scaling} | {per_and} | {megabytes(previous)} | {megabytes(current)} "
                  f"| {'yes' if len(digests) == 1 else 'NO'} |", flush=True)
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
