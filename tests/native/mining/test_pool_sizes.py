"""The search on pools of several sizes: narrow, deep trees are listed to their leaves in
rounds whose tasks share out a node's items, and the merge puts what they found in the
sequential order, also where NaN in table order makes paths that do not ascend reach
the same pattern from several places."""

import json
import math

import pytest

import model
from conftest import correlated_table, python_child

# The pool is sized once per process: each size mines every case in a child of its own.
MINE_ON_POOL = """
import json, sys
import vantor_gradual_native as vgn
with open(sys.argv[1]) as handle:
    cases = json.load(handle)
found = []
vgn.NativeGradualMiner(2.0, int(sys.argv[3]), False)  # sizes the pool
for engine, rows, num_attributes, min_support, strict in cases:
    table = vgn._Table(rows, num_attributes, strict)
    codes, offsets, supports, _ = table.mine(vgn._threshold(min_support, len(rows)), engine)
    found.append([[list(codes[offsets[i]:offsets[i + 1]]), supports[i]] for i in range(len(supports))])
with open(sys.argv[2], "w") as handle:
    json.dump(found, handle)
"""


# (seed, rows, attributes, NaN rate, levels, min_support, strict): few patterns, up to
# five items long; NaN in table order, no NaN in table order (paths ascend), NaN strictly.
CASES = [
    (1, 40, 6, 0.05, 1, 0.2, False),
    (1, 40, 7, 0.05, 1, 0.3, False),
    (2, 40, 6, 0.0, 2, 0.2, False),
    (1, 40, 6, 0.05, 2, 0.15, True),
]


@pytest.fixture(scope="module")
def cases():
    tables = []
    for seed, num_rows, num_attributes, nan_rate, levels, min_support, strict in CASES:
        rows = correlated_table(seed, num_rows, num_attributes, nan_rate, levels)
        expected, lines = model.mine_with_output(rows, num_attributes, min_support, True, strict)
        tables.append((rows, num_attributes, min_support, strict, expected, lines))
    return tables


def test_the_cases_are_narrow_deep_and_meet_patterns_again(cases):
    for rows, num_attributes, min_support, strict, expected, lines in cases:
        assert 3 <= len(expected) <= 80 and max(len(codes) for codes, _ in expected) >= 4
    # The full search of the table-order cases with NaN meets patterns from later places.
    with_nan = [lines for rows, _, _, strict, _, lines in cases if not strict and any(map(math.isnan, sum(rows, [])))]
    assert len(with_nan) == 2
    assert all(sum("(duplicate)" in line for line in lines) >= 5 for lines in with_nan)


@pytest.mark.parametrize("threads", [1, 2, 3, 7, 24])
def test_every_pool_size_finds_the_sequential_result(tmp_path, cases, threads):
    runs = [[engine, rows, num_attributes, min_support, strict]
            for rows, num_attributes, min_support, strict, _, _ in cases for engine in ("relations", "orders")]
    (tmp_path / "cases.json").write_text(json.dumps(runs))
    completed = python_child(MINE_ON_POOL, args=[tmp_path / "cases.json", tmp_path / "found.json", threads], timeout=300)
    assert completed.returncode == 0, completed.stderr
    found = json.loads((tmp_path / "found.json").read_text())
    assert len(found) == len(runs)
    for (engine, rows, _, min_support, strict), results in zip(runs, found):
        expected = next(case[4] for case in cases if case[0] is rows)
        assert [(codes, support) for codes, support in results] == expected, (engine, min_support, strict)


# The limit at the result's size passes and one below it stops the search, on every pool.
LIMITS_ON_POOL = """
import json, sys
import vantor_gradual_native as vgn
with open(sys.argv[1]) as handle:
    cases = json.load(handle)
vgn.NativeGradualMiner(2.0, int(sys.argv[2]), False)  # sizes the pool
for engine, rows, num_attributes, min_support, strict, size in cases:
    table = vgn._Table(rows, num_attributes, strict)
    threshold = vgn._threshold(min_support, len(rows))
    assert len(table.mine(threshold, engine, max_patterns=size)[2]) == size, (engine, min_support)
    try:
        table.mine(threshold, engine, max_patterns=size - 1)
    except vgn._PatternLimitReached as exc:
        assert str(exc).startswith("the search found more than %d patterns" % (size - 1)), exc
    else:
        raise AssertionError(("no limit below the result's size", engine, min_support, size))
print("limits held")
"""


@pytest.mark.parametrize("threads", [2, 7, 24])
def test_the_pattern_limit_counts_what_the_result_holds_on_every_pool(tmp_path, cases, threads):
    runs = [[engine, rows, num_attributes, min_support, strict, len(expected)]
            for rows, num_attributes, min_support, strict, expected, _ in cases for engine in ("relations", "orders")]
    (tmp_path / "cases.json").write_text(json.dumps(runs))
    completed = python_child(LIMITS_ON_POOL, args=[tmp_path / "cases.json", threads], timeout=300)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.split() == ["limits", "held"]
