"""One benchmark case, run in a process of its own by bench/run.py.

Usage:  python bench/case.py '<case as JSON>' RESULT.json

The case is mined (or its path lengths computed) once, in the reading of ties its "ties" key
names ("order", the default, or "strict"), and the measurements are written to
RESULT.json: wall time of the measured call, peak resident memory of this process, a digest
of the results (to compare engines and thread counts), and the time of one word-wise AND of
two bit relations of the case's size, measured here in the same process.  Whatever the
module prints on fd 1 goes wherever the parent sent this process's standard output.
"""

import csv
import ctypes
import hashlib
import json
import os
import pathlib
import resource
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import generate  # noqa: E402  (bench/generate.py, next to this file)
import vantor_gradual_native as vgn  # noqa: E402

PENGUINS = HERE.parent / "examples" / "data" / "penguins.csv"
PENGUIN_COLUMNS = ["Beak Length (mm)", "Beak Depth (mm)", "Flipper Length (mm)", "Body Mass (g)"]


def penguin_rows():
    """The four numeric columns, without the rows that miss one of them."""
    with open(PENGUINS, newline="", encoding="utf-8") as handle:
        rows = []
        for record in csv.DictReader(handle):
            cells = [record[name] for name in PENGUIN_COLUMNS]
            if all(cell.strip() for cell in cells):
                rows.append([float(cell) for cell in cells])
    return rows


def table_of(case):
    if case["data"] == "penguins":
        return penguin_rows()
    if case["data"] == "real":
        return generate.generate_real(case["rows"], case["attributes"], case.get("seed", 0))
    return generate.generate(case["rows"], case["attributes"], case.get("seed", 0))


def peak_rss_bytes():
    # Linux reports ru_maxrss in KiB.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def and_time_ns(size):
    """Best time of one AND of two size x size bit relations (size * ceil(size / 64) words)."""
    words = size * ((size + 63) // 64)
    library = os.environ.get("VGN_BENCH_AND_LIB")
    if library:
        kernel = ctypes.CDLL(library)
        kernel.vgn_bench_and_ns.restype = ctypes.c_double
        kernel.vgn_bench_and_ns.argtypes = [ctypes.c_size_t, ctypes.c_int]
        return kernel.vgn_bench_and_ns(words, 25), "C"
    import numpy as np

    rng = np.random.default_rng(1)
    a = rng.integers(0, 2**63, size=words, dtype=np.uint64)
    b = rng.integers(0, 2**63, size=words, dtype=np.uint64)
    c = np.empty_like(a)
    # Repeat the call inside one sample so that the clock's resolution does not matter.
    inner = max(1, 200_000 // words)
    best = float("inf")
    for _ in range(25):
        started = time.perf_counter_ns()
        for _ in range(inner):
            np.bitwise_and(a, b, out=c)
        best = min(best, (time.perf_counter_ns() - started) / inner)
    return best, "numpy"


def digest_of(texts):
    hasher = hashlib.sha256()
    for text in texts:
        hasher.update(text.encode())
        hasher.update(b"\n")
    return hasher.hexdigest()[:16]


def result_objects(found):
    """What _Table.mine() returned as GradualPatternResult objects, in its order."""
    codes, offsets, supports = found[0], found[1], found[2]
    return [
        vgn._rebuild_gradual_pattern_result(
            [vgn._rebuild_gradual_item(code // 2, vgn.Variation.Decrease if code % 2 else vgn.Variation.Increase)
             for code in codes[offsets[i]:offsets[i + 1]]],
            supports[i],
        )
        for i in range(len(supports))
    ]


def run_mine(case):
    rows = table_of(case)
    num_attributes = len(rows[0])
    miner = vgn.NativeGradualMiner(case["min_support"], num_threads=case.get("threads"),
                                   verbose=bool(case.get("verbose")))
    miner.load_transactions(rows, num_attributes)
    strict = case.get("ties", "order") == "strict"
    started = time.perf_counter()
    if strict or case.get("engine"):
        table = vgn._Table(rows, num_attributes, strict)
        found = table.mine(miner.get_threshold(), case.get("engine") or "auto", verbose=bool(case.get("verbose")))
        results = result_objects(found)
    else:
        results = miner.mine()
    wall = time.perf_counter() - started
    peak = peak_rss_bytes()
    texts = [f"{r} {list(r.item_codes)}" for r in results]
    return {
        "rows": len(rows),
        "attributes": num_attributes,
        "threshold": miner.get_threshold(),
        "patterns": len(results),
        "wall": wall,
        "peak": peak,
        "digest": digest_of(texts),
        "size": len(rows),
    }


def run_paths(case):
    size = case["size"]
    matrix = vgn.BoolMatrix(size)
    for i in range(size):
        for j in range(i + 1, size):
            matrix.set(i, j, True)
    started = time.perf_counter()
    if case.get("parallel"):
        lengths = vgn.compute_path_lengths_parallel(matrix, num_threads=case.get("threads"))
    else:
        lengths = vgn.compute_path_lengths(matrix)
    wall = time.perf_counter() - started
    peak = peak_rss_bytes()
    expected = [size - i for i in range(size)]
    return {
        "rows": size,
        "attributes": None,
        "threshold": None,
        "patterns": None,
        "wall": wall,
        "peak": peak,
        "digest": digest_of(map(str, lengths)),
        "correct": list(lengths) == expected,
        "size": size,
    }


def main():
    case = json.loads(sys.argv[1])
    out_path = sys.argv[2]
    try:
        result = run_paths(case) if case["kind"] == "paths" else run_mine(case)
    except MemoryError:
        result = {"error": "memory"}
    # The AND of two relations is the reference of the relation engine; past a few GB of
    # relation it cannot be timed here, and the order engine has no such reference.
    if "error" not in result and not case.get("verbose") and not case.get("skip_and"):
        result["and_ns"], result["and_kind"] = and_time_ns(result["size"])
    sys.stdout.flush()
    with open(out_path, "w", encoding="utf-8") as handle:
        json.dump(result, handle)


if __name__ == "__main__":
    main()
