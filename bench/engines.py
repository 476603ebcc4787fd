"""The engines side by side: every case mined with bit relations, rank orders and the
automatic choice, each in a child process of its own (bench/case.py), in one run.

Usage:  python bench/engines.py [--only KEY,KEY] [--timeout S] [--memory-limit GB] [--threads N]

Prints one Markdown table on standard output (progress on standard error): wall time and
peak memory per engine, the ratio of relations to orders and of auto to the faster of
the two, and whether the three digests agree. A case whose relations cannot fit in the
memory limit is not run on relations; the table says why.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CASE = HERE / "case.py"
GB = 1024 ** 3

CASES = [
    dict(key="penguins-5", data="penguins", min_support=0.05),
    dict(key="g500x12", data="gen", rows=500, attributes=12, min_support=0.1),
    dict(key="g1000x16", data="gen", rows=1000, attributes=16, min_support=0.1),
    dict(key="g2000x8", data="gen", rows=2000, attributes=8, min_support=0.05),
    dict(key="g2000x8-low", data="gen", rows=2000, attributes=8, min_support=0.01),
    dict(key="g4000x16", data="gen", rows=4000, attributes=16, min_support=0.05),
    dict(key="g10000x16", data="gen", rows=10000, attributes=16, min_support=0.05),
    dict(key="r50000x8", data="real", rows=50000, attributes=8, min_support=0.05),
    dict(key="r50000x8-strict", data="real", rows=50000, attributes=8, min_support=0.05, ties="strict"),
    dict(key="r300000x8", data="real", rows=300000, attributes=8, min_support=0.05),
    dict(key="r1000000x4", data="real", rows=1000000, attributes=4, min_support=0.05),
]
ENGINES = ("relations", "orders", "auto")


def relation_bytes(case):
    rows = case.get("rows", 342)
    return 2 * case.get("attributes", 4) * rows * ((rows + 63) // 64) * 8


def run(case, engine, timeout):
    """The best of up to three runs while a run takes under a second."""
    best = None
    for _ in range(3):
        result = run_once(case, engine, timeout)
        if "error" in result:
            return result
        if best is None or result["wall"] < best["wall"]:
            best = result
        if result["wall"] >= 1.0:
            break
    return best


def run_once(case, engine, timeout):
    spec = dict(case, engine=engine, kind="mine", skip_and=True)
    spec.pop("key")
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "result.json")
        try:
            subprocess.run([sys.executable, str(CASE), json.dumps(spec), out], stdout=subprocess.DEVNULL,
                           timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            return {"error": "over %d s" % timeout}
        if not os.path.exists(out):
            return {"error": "no result"}
        with open(out) as handle:
            return json.load(handle)


def cell(result):
    if "error" in result:
        return result["error"], ""
    return "%.2f s" % result["wall"], "%.0f MB" % (result["peak"] / 2 ** 20)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--memory-limit", type=float, default=20.0, help="GB that relations may take")
    parser.add_argument("--threads", type=int, help="size of the miner's pool (default: one thread per core)")
    args = parser.parse_args()
    cases = [c for c in CASES if not args.only or c["key"] in args.only.split(",")]
    if args.threads:
        cases = [dict(c, threads=args.threads) for c in cases]
    print("%d cores%s" % (os.cpu_count(), ", a pool of %d threads" % args.threads if args.threads else ""))
    print()
    print("| case | rows × cols | min support | patterns | relations | peak | orders | peak | auto | peak"
          " | relations / orders | auto / best | same results |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for case in cases:
        results = {}
        for engine in ENGINES:
            if engine == "relations" and relation_bytes(case) > args.memory_limit * GB:
                results[engine] = {"error": "skipped: relations need %.0f GB" % (relation_bytes(case) / GB)}
                continue
            print("%s on %s ..." % (case["key"], engine), file=sys.stderr, flush=True)
            results[engine] = run(case, engine, args.timeout)
        done = {e: r for e, r in results.items() if "error" not in r}
        digests = {r["digest"] for r in done.values()}
        any_result = next(iter(done.values()), {})
        ratio = ""
        if "relations" in done and "orders" in done:
            ratio = "%.1f×" % (done["relations"]["wall"] / done["orders"]["wall"])
        best = min((done[e]["wall"] for e in ("relations", "orders") if e in done), default=None)
        auto_ratio = "%.2f" % (done["auto"]["wall"] / best) if best and "auto" in done else ""
        row = [case["key"], "%s × %s" % (any_result.get("rows", "?"), any_result.get("attributes", "?")),
               str(case["min_support"]), str(any_result.get("patterns", ""))]
        for engine in ENGINES:
            row.extend(cell(results[engine]))
        row.extend([ratio, auto_ratio, "yes" if len(digests) == 1 else "NO (%d digests)" % len(digests)])
        print("| " + " | ".join(row) + " |", flush=True)


if __name__ == "__main__":
    main()
