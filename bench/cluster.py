"""The Dask cluster beside the in-process pool on a many-pattern case.

Usage:  python bench/cluster.py [--rows 300] [--attributes 24] [--min-support 0.05]
                                [--workers 1,2,4,8] [--repeat 3]

For each count N it times, on the same generated table and each in a process of its own:
- pool: NativeGradualMiner(threshold, num_threads=N).mine(), the search mine() runs here;
- split search, one process: the split search that the cluster runs (the top of the tree
  listed by the coordinator, the subtrees below it on the process's pool of N threads),
  without Dask;
- cluster: vantor_gradual.cluster.mine_on_client on a LocalCluster of N single-threaded
  worker processes (scatter, split, tasks, merge; the cluster's start is not timed), the
  coordinator listing the top of the tree on N threads too.
Every run's results (item codes and supports, in order) must be identical; the script
says so or fails. It prints one Markdown table. Needs the dask extra.
"""

import argparse
import hashlib
import json
import os
import pathlib
import platform
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import generate  # noqa: E402  (bench/generate.py, next to this file)
from run import cpu_model  # noqa: E402  (bench/run.py, next to this file)


def digest(results):
    text = ";".join("%s:%d" % (",".join(map(str, codes)), support) for codes, support in results)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def case_table(args):
    return generate.generate(args["rows"], args["attributes"], 0)


def threshold_of(args):
    import math

    return max(1, math.ceil(args["min_support"] * args["rows"]))


def run_pool(args):
    import vantor_gradual_native as vgn

    table = case_table(args)
    miner = vgn.NativeGradualMiner(float(threshold_of(args)), args["threads"])
    miner.load_transactions(table, args["attributes"])
    started = time.perf_counter()
    found = miner.mine()
    seconds = time.perf_counter() - started
    return seconds, digest((tuple(r.item_codes), r.support) for r in found), len(found), None


def run_split(args):
    import vantor_gradual_native as vgn

    table = case_table(args)
    threshold = threshold_of(args)
    started = time.perf_counter()
    searcher = vgn._Table(table, args["attributes"]).search(threshold, num_threads=args["threads"])
    plan = vgn._SplitPlan(searcher, args["threads"])
    ids, branches = [], []
    tasks = plan.next()
    while tasks is not None:
        for _, task_ids, task_branches in tasks:
            ids.extend(task_ids)
            branches.extend(task_branches)
        tasks = plan.next()
    merged = plan.merge([(ids, searcher.found_below(vgn._FirstPlaces(plan.roots()), branches))])
    seconds = time.perf_counter() - started
    return seconds, digest(merged), len(merged), searcher.candidates


def run_cluster(args):
    import distributed
    import numpy

    import vantor_gradual_native as vgn

    from vantor_gradual import cluster

    table = numpy.ascontiguousarray(numpy.array(case_table(args), dtype=numpy.float64))
    threshold = threshold_of(args)
    # The coordinator lists the top of the tree on as many threads as the workers have.
    vgn.NativeGradualMiner(1.0, args["threads"])
    times = []
    with distributed.LocalCluster(
        n_workers=args["threads"], threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as local_cluster, distributed.Client(local_cluster) as client:
        for _ in range(args["repeat"]):
            started = time.perf_counter()
            merged = cluster.mine_on_client(client, table, args["attributes"], threshold)
            times.append(time.perf_counter() - started)
    return times, digest(merged), len(merged), None


RUNS = {"pool": run_pool, "split": run_split, "cluster": run_cluster}


def child(kind, args):
    """Runs one measurement in a fresh process (the pool's size is fixed at first use)."""
    command = [sys.executable, __file__, "--child", json.dumps({"kind": kind, **args})]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def seconds_text(seconds):
    return "%.2f s" % seconds


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=300)
    parser.add_argument("--attributes", type=int, default=24)
    parser.add_argument("--min-support", type=float, default=0.05)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child")
    options = parser.parse_args(argv)
    if options.child:
        args = json.loads(options.child)
        print(json.dumps(RUNS[args["kind"]](args)))
        return 0

    base = {"rows": options.rows, "attributes": options.attributes, "min_support": options.min_support,
            "repeat": options.repeat}
    counts = [int(n) for n in options.workers.split(",")]
    rows = {}
    for n in counts:
        for kind in ("pool", "split", "cluster"):
            rows[kind, n] = child(kind, {**base, "threads": n})
            print("measured %s with %d: %s" % (kind, n, rows[kind, n][0]), file=sys.stderr, flush=True)
    digests = {value[1] for value in rows.values()}
    if len(digests) != 1:
        print("results differ: %s" % {key: value[1] for key, value in rows.items()}, file=sys.stderr)
        return 1

    patterns = rows["pool", counts[0]][2]
    candidates = rows["split", counts[0]][3]
    print("Machine: %s, %d cores (load average %.1f before the run), Python %s." % (
        cpu_model(), os.cpu_count(), os.getloadavg()[0], platform.python_version()))
    print("Case: bench/generate.py %d rows x %d attributes, min support %g (threshold %d): %d patterns; "
          "the split search measures %d candidates." % (options.rows, options.attributes, options.min_support,
                                                         threshold_of(base), patterns, candidates))
    print()
    print("| threads / workers | pool (mine) | split search, one process | cluster, first run | cluster, best of %d "
          "| cluster ÷ split search | cluster speed-up over 1 worker |" % options.repeat)
    print("|---|---|---|---|---|---|---|")
    one_worker = min(rows["cluster", counts[0]][0])
    for n in counts:
        pool, split, cluster_times = rows["pool", n][0], rows["split", n][0], rows["cluster", n][0]
        best = min(cluster_times)
        print("| %d | %s | %s | %s | %s | %.2f | %.2f× |" % (
            n, seconds_text(pool), seconds_text(split), seconds_text(cluster_times[0]), seconds_text(best),
            best / split, one_worker / best))
    print()
    print("Results identical in all %d runs (digest %s)." % (len(rows), digests.pop()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
