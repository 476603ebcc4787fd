"""No public operation leaks, on its success path or on any of its error paths.

Each operation is called many times in a fresh interpreter, round after round; a leak
makes the process's resident memory grow in every round by about the same amount, while
the allocator and the collector grow it in steps that do not recur (more so on a loaded
machine). So memory must not grow beyond a bound in each of the measured rounds, a bound
well below what one leaked object per call would add (the smallest Python object or
native block is 16 bytes or more). On CPython the reference counts of the shared objects
must not move either.
"""

import json
import os
import subprocess
import sys

import pytest

from conftest import IS_PYPY

# Calls per operation and round, the rounds measured after one of warming up, and the
# growth of the resident set that a round may show. On CPython 256 KiB over 40000 calls
# catches a leak of 8 bytes per call. PyPy's collector grows its heap in steps of
# megabytes even without a leak, so there the bound of 24 MiB only catches leaks of
# about 600 bytes per call and more (a matrix or a result object with its native storage).
CALLS = 40000
ROUNDS = 3
BOUND = (24 if IS_PYPY else 0.25) * 2**20

SCRIPT = r"""
import gc, json, pickle, sys
import vantor_gradual_native as vgn

CALLS, ROUNDS = int(sys.argv[1]), int(sys.argv[2])
V = vgn.Variation
m3 = vgn.BoolMatrix(3)
m3.set(0, 1, True)
m4 = vgn.BoolMatrix(4)
cyclic = vgn.BoolMatrix(2, True)
chain = vgn.BoolMatrix(50)
for i in range(49):
    chain.set(i, i + 1, True)
item = vgn.GradualItem(2, V.Decrease)
result = vgn.GradualPatternResult([item, vgn.GradualItem(0, V.Increase)], 5)
rows = [[1.0, 2.0], [2.0, 1.0], [3.0, 3.0]]
loaded = vgn.NativeGradualMiner(2.0)
loaded.load_transactions(rows, 2)
short = vgn.NativeGradualMiner(2.0)
short.load_transactions([[1.0], [2.0]], 2)
empty = vgn.NativeGradualMiner(2.0)

class Boom(Exception):
    pass

class BadFloat:
    def __float__(self):
        raise Boom()

class BadIndex:
    def __index__(self):
        raise Boom()

class BadIter(list):
    def __iter__(self):
        raise Boom()

OPERATIONS = {
    "BoolMatrix()": lambda: vgn.BoolMatrix(3, True),
    "BoolMatrix() negative": lambda: vgn.BoolMatrix(-1),
    "BoolMatrix() str": lambda: vgn.BoolMatrix("3"),
    "BoolMatrix() raising index": lambda: vgn.BoolMatrix(BadIndex()),
    "BoolMatrix() too large": lambda: vgn.BoolMatrix(2**20),
    "BoolMatrix() overflow": lambda: vgn.BoolMatrix(2**32),
    "BoolMatrix() int fill": lambda: vgn.BoolMatrix(3, 1),
    "BoolMatrix() missing": lambda: vgn.BoolMatrix(),
    "BoolMatrix() keyword": lambda: vgn.BoolMatrix(size=2, nope=1),
    "get": lambda: m3.get(0, 1),
    "get out of bounds": lambda: m3.get(3, 0),
    "get bad row": lambda: m3.get("0", 0),
    "set": lambda: m3.set(2, 2, False),
    "set out of bounds": lambda: m3.set(0, 9, True),
    "set int value": lambda: m3.set(0, 0, 1),
    "is_null_row": lambda: m3.is_null_row(1),
    "is_null_row out of bounds": lambda: m3.is_null_row(3),
    "bitwise_and": lambda: m3.bitwise_and(m3),
    "bitwise_and sizes": lambda: m3.bitwise_and(m4),
    "bitwise_and type": lambda: m3.bitwise_and(5),
    "bitwise_and_inplace": lambda: m4.bitwise_and_inplace(m4.copy()),
    "bitwise_and_inplace sizes": lambda: m3.bitwise_and_inplace(m4),
    "bitwise_and_inplace itself": lambda: m3.bitwise_and_inplace(m3),
    "copy": lambda: m3.copy(),
    "get_size": lambda: m3.get_size(),
    "detect_short_cycles": lambda: cyclic.detect_short_cycles(),
    "repr matrix": lambda: repr(m3),
    "== matrix": lambda: (m3 == m4, m3 != m3.copy(), m3 == 5),
    "< matrix": lambda: m3 < m4,
    "pickle matrix": lambda: pickle.loads(pickle.dumps(m3)),
    "setstate bad": lambda: m3.__setstate__(b"\x02" * 9),
    "compute_path_lengths": lambda: vgn.compute_path_lengths(m3),
    "compute_path_lengths cycle": lambda: vgn.compute_path_lengths(cyclic),
    "compute_path_lengths type": lambda: vgn.compute_path_lengths([[True]]),
    "compute_gradual_support": lambda: vgn.compute_gradual_support(matrix=m3),
    "compute_gradual_support cycle": lambda: vgn.compute_gradual_support(cyclic),
    "compute_path_lengths_parallel": lambda: vgn.compute_path_lengths_parallel(chain, 2),
    "compute_path_lengths_parallel threads": lambda: vgn.compute_path_lengths_parallel(m3, -1),
    "compute_gradual_support_parallel": lambda: vgn.compute_gradual_support_parallel(chain),
    "compute_gradual_support_parallel cycle": lambda: vgn.compute_gradual_support_parallel(cyclic, None),
    "GradualItem()": lambda: vgn.GradualItem(attribute_index=4, variation=V.Increase),
    "GradualItem() bad index": lambda: vgn.GradualItem(-1, V.Increase),
    "GradualItem() bad variation": lambda: vgn.GradualItem(1, 0),
    "from_code": lambda: vgn.GradualItem.from_code(2**64 - 1),
    "from_code bad": lambda: vgn.GradualItem.from_code(BadIndex()),
    "item reads": lambda: (item.attribute_index, item.variation, item.to_code(), str(item), repr(item), hash(item)),
    "item compare": lambda: (item == item, item != 5, item == "x"),
    "item < ": lambda: item < item,
    "pickle item": lambda: pickle.loads(pickle.dumps(item)),
    "Variation": lambda: (str(V.Increase), repr(V.Decrease), int(V.Decrease), V.Increase == 0,
                          V.Decrease != "-", V.Increase == 2**70),
    "Variation()": lambda: V(),
    "pickle variation": lambda: pickle.loads(pickle.dumps(V.Decrease)),
    "GradualPatternResult()": lambda: vgn.GradualPatternResult((item, item), 3),
    "GradualPatternResult() str": lambda: vgn.GradualPatternResult("1+", 1),
    "GradualPatternResult() element": lambda: vgn.GradualPatternResult([item, 0], 1),
    "GradualPatternResult() iteration": lambda: vgn.GradualPatternResult(BadIter([item]), 1),
    "GradualPatternResult() support": lambda: vgn.GradualPatternResult([], -1),
    "result reads": lambda: (result.items, result.item_codes, result.support, str(result), repr(result)),
    "pickle result": lambda: pickle.loads(pickle.dumps(result)),
    "NativeGradualMiner()": lambda: vgn.NativeGradualMiner(2.0, None, False),
    "NativeGradualMiner() bad support": lambda: vgn.NativeGradualMiner("0.5"),
    "NativeGradualMiner() raising float": lambda: vgn.NativeGradualMiner(BadFloat()),
    "NativeGradualMiner() bad verbose": lambda: vgn.NativeGradualMiner(2.0, 1, "yes"),
    "NativeGradualMiner() threads": lambda: vgn.NativeGradualMiner(2.0, -1),
    "load_transactions": lambda: vgn.NativeGradualMiner(2.0).load_transactions(rows, 2),
    "load_transactions str row": lambda: loaded.load_transactions([[1.0], "ab"], 1),
    "load_transactions raising float": lambda: loaded.load_transactions([[1.0, BadFloat()]], 2),
    "load_transactions raising iter": lambda: loaded.load_transactions(BadIter([[1.0]]), 1),
    "load_transactions attributes": lambda: loaded.load_transactions(rows, -2),
    "mine": lambda: loaded.mine(),
    "mine no data": lambda: empty.mine(),
    "mine short row": lambda: short.mine(),
    "_Table mine strict": lambda: vgn._Table(rows, 2, True).mine(2),
    "_Table strict bad flag": lambda: vgn._Table(rows, 2, strict="yes"),
    "miner reads": lambda: (repr(loaded), loaded.get_threshold(), loaded.get_num_transactions(),
                            loaded.get_num_attributes()),
}
HEAVY = {"compute_path_lengths_parallel", "compute_gradual_support_parallel", "mine", "load_transactions",
         "_Table mine strict"}

def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096

def collect():
    for _ in range(3):
        gc.collect()

def shared_counts():
    objects = [V.Increase, V.Decrease, None, True, False, vgn.BoolMatrix, vgn.GradualItem, V,
               vgn.GradualPatternResult, vgn.NativeGradualMiner]
    return [sys.getrefcount(o) for o in objects] if hasattr(sys, "getrefcount") else []

report = {}
for name, operation in OPERATIONS.items():
    calls = CALLS // 10 if name in HEAVY else CALLS
    def run(count):
        for _ in range(count):
            try:
                operation()
            except Exception:
                pass
    # Warm up: caches, free lists and the collector's heap size settle during the
    # first round; a leak shows again in the second.
    run(calls)
    collect()
    counts = shared_counts()
    growths = []
    for _ in range(ROUNDS):
        before = rss()
        run(calls)
        collect()
        growths.append(rss() - before)
    report[name] = [calls, growths, [a - b for a, b in zip(shared_counts(), counts)]]
print(json.dumps(report))
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer holds freed memory in quarantine, so the resident set grows")
def test_no_operation_leaks_memory_or_references():
    completed = subprocess.run(
        [sys.executable, "-c", SCRIPT, str(CALLS), str(ROUNDS)], capture_output=True, text=True, timeout=900
    )
    assert completed.returncode == 0, completed.stderr
    report = json.loads(completed.stdout.splitlines()[-1])
    assert len(report) > 70
    grown = {name: growths for name, (_, growths, _) in report.items() if min(growths) > BOUND}
    assert grown == {}, "resident memory grew (bytes) in each of %d rounds of %d calls" % (ROUNDS, CALLS)
    if not IS_PYPY:
        # None and the bools come and go with the interpreter's own caches by a few
        # dozen; a leak of one reference per call would move a count by CALLS a round.
        moved = {name: deltas for name, (calls, _, deltas) in report.items()
                 if any(abs(d) > 1000 for d in deltas[2:5]) or any(deltas[:2] + deltas[5:])}
        assert moved == {}, "reference counts of shared objects moved"
