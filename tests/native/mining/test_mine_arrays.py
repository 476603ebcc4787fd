"""_Table.mine(): the patterns as flat arrays, with no object per pattern. Both engines
and both readings give what mine(), the arrays rebuilt as objects and read through _result_arrays and the model
give, with the concordant pairs of the brute-force model, on one thread and on the pool,
with the same trace when verbose, and the pattern limit still stops them."""

import array
import json
import math
import pathlib
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import measures_model
import model
import vantor_gradual_native as vgn
from conftest import IS_PYPY, correlated_table, python_child, result_objects
from conftest import tables as any_table

ENGINES = ("relations", "orders")


# Patterns as [codes, support] lists, as they come back from a child's JSON too.
def as_patterns(codes, offsets, supports):
    assert (len(offsets), offsets[0], offsets[-1]) == (len(supports) + 1, 0, len(codes))
    return [[list(codes[offsets[i] : offsets[i + 1]]), supports[i]] for i in range(len(supports))]


def check_array_types(found, concordance):
    codes, offsets, supports, counts = found
    assert [(type(a), a.typecode) for a in (codes, offsets, supports)] == [(array.array, "I"), (array.array, "Q"),
                                                                          (array.array, "Q")]
    if concordance:
        assert (type(counts), counts.typecode, len(counts)) == (array.array, "Q", len(supports))
    else:
        assert counts is None


# Every way of reading one run, in the process that runs this (also a child's): the
# arrays with and without counts, the arrays as objects read in bulk with the counts, and mine().
def every_reading(rows, num_attributes, min_support, strict, engine, threads=None):
    readings = {}

    def miner():
        mining = vgn.NativeGradualMiner(min_support, threads, False)
        mining.load_transactions(rows, num_attributes)
        return mining

    threshold = miner().get_threshold()
    for concordance in (False, True):
        found = vgn._Table(rows, num_attributes, strict).mine(threshold, engine, concordance=concordance)
        check_array_types(found, concordance)
        readings["counted arrays" if concordance else "arrays"] = [as_patterns(*found[:3]),
                                                                   None if found[3] is None else list(found[3])]
    found = vgn._Table(rows, num_attributes, strict).mine(threshold, engine, concordance=True)
    readings["objects"] = [as_patterns(*vgn._result_arrays(result_objects(found))), list(found[3])]
    if not strict:  # mine() reads in table order only
        readings["mine"] = [[list(r.item_codes), r.support] for r in miner().mine()]
    return readings


def check_readings(readings, rows, num_attributes, min_support, strict):
    found, _ = model.mine_with_output(rows, num_attributes, min_support, False, strict)
    expected = [[list(codes), support] for codes, support in found]
    counts = [measures_model.concordant_pairs(rows, codes, strict) for codes, _ in found]
    assert readings["counted arrays"] == [expected, counts]
    assert readings["arrays"] == [expected, None]
    assert readings["objects"] == [expected, counts]
    assert readings.get("mine", expected) == expected
    assert ("mine" in readings) != strict


# Few values, so that rows tie, and NaN now and then.
VALUES = st.sampled_from([0.0, 1.0, 2.0, 3.0, -1.5, math.inf])
WITH_NAN = st.one_of(VALUES, VALUES, VALUES, st.just(math.nan))


def tables():
    # A _Table holds two rows or more (test_one_row_is_mined_by_the_miner_alone).
    return any_table(WITH_NAN, st.integers(1, 4), st.integers(2, 12))


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(table=tables(), min_support=st.sampled_from([0.1, 0.3, 2.0, 3.0]), strict=st.booleans(),
       engine=st.sampled_from(ENGINES))
def test_arrays_agree_with_objects_mine_and_the_model(table, min_support, strict, engine):
    rows, num_attributes = table
    check_readings(every_reading(rows, num_attributes, min_support, strict, engine), rows, num_attributes, min_support,
                   strict)


# The pool is sized once per process: one thread (the sequential search) and three (the
# branches on the pool, merged) each in a child of its own.
CHILD = """
import json, sys
sys.path.insert(0, sys.argv[3])
import test_mine_arrays
with open(sys.argv[1]) as handle:
    cases = json.load(handle)
found = [test_mine_arrays.every_reading(*case, int(sys.argv[4])) for case in cases]
with open(sys.argv[2], "w") as handle:
    json.dump(found, handle)
"""


@pytest.mark.parametrize("threads", [1, 3])
def test_arrays_agree_on_one_thread_and_on_the_pool(tmp_path, threads):
    rng = random.Random(5)
    cases = []
    for index in range(12):
        num_attributes = rng.randint(3, 6)
        rows = correlated_table(rng, rng.randint(8, 30), num_attributes, rng.choice([0.0, 0.08]), rng.choice([1, 3]))
        cases.append([rows, num_attributes, rng.choice([0.1, 0.2, 3.0]), index % 3 == 0, ENGINES[index % 2]])
    (tmp_path / "cases.json").write_text(json.dumps(cases))
    completed = python_child(CHILD, args=[tmp_path / "cases.json", tmp_path / "found.json",
                                          pathlib.Path(__file__).resolve().parent, threads], timeout=300)
    assert completed.returncode == 0, completed.stderr
    found = json.loads((tmp_path / "found.json").read_text())
    assert len(found) == len(cases)
    assert sum(len(reading["arrays"][0]) for reading in found) >= 100
    for (rows, num_attributes, min_support, strict, _), readings in zip(cases, found):
        check_readings(readings, rows, num_attributes, min_support, strict)


def test_one_row_is_mined_by_the_miner_alone():
    rows = [[1.0, 2.0, math.nan]]
    with pytest.raises(ValueError, match="a measure table needs at least 2 rows, got 1"):
        vgn._Table(rows, 3)
    miner = vgn.NativeGradualMiner(1.0, None, False)
    miner.load_transactions(rows, 3)
    expected, _ = model.mine_with_output(rows, 3, 1.0, False)
    assert [(list(r.item_codes), r.support) for r in miner.mine()] == [(list(c), s) for c, s in expected]


def test_verbose_arrays_print_the_same_trace(capfd):
    rows = correlated_table(random.Random(2), 12, 4, 0.1, 1)
    outputs = []
    threshold = model.threshold(0.2, len(rows))[0]
    for arrays in (False, True):
        capfd.readouterr()
        if arrays:
            found = vgn._Table(rows, 4).mine(threshold, verbose=True)
            assert as_patterns(*found[:3]) == as_patterns(*vgn._result_arrays(listed))
        else:
            miner = vgn.NativeGradualMiner(float(threshold), None, True)
            miner.load_transactions(rows, 4)
            found = miner.mine()
        outputs.append(capfd.readouterr().out)
        listed = found
    _, lines = model.mine_lines(rows, 4, threshold, True)
    loading = "Loaded 12 transactions with 4 attributes\nMining with min_support=%d (threshold=%d)\n" % (
        threshold, threshold)
    assert outputs == [loading + model.as_output(lines)] * 2
    assert "Found: " in outputs[0] and "(duplicate)" in outputs[0]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("strict", [False, True])
def test_pattern_limit_stops_arrays_too(engine, strict):
    rows = correlated_table(random.Random(3), 40, 8, 0.0, 3)
    miner = vgn._Table(rows, 8, strict)
    threshold = vgn._threshold(0.05, len(rows))
    codes, offsets, supports, _ = miner.mine(threshold, engine)
    assert len(supports) > 20
    with pytest.raises(vgn._PatternLimitReached, match=r"^the search found more than 20 patterns"):
        miner.mine(threshold, engine, concordance=True, max_patterns=20)
    exact = miner.mine(threshold, engine, max_patterns=len(supports))
    assert as_patterns(*exact[:3]) == as_patterns(codes, offsets, supports)


def test_no_patterns_give_empty_arrays():
    miner = vgn._Table([[1.0, 2.0], [2.0, 1.0]], 2)
    assert miner.mine(5, concordance=True) == (array.array("I"), array.array("Q", [0]),
                                               array.array("Q"), array.array("Q"))
    assert result_objects(miner.mine(5)) == []


@pytest.mark.skipif(IS_PYPY, reason="PyPy exposes no __doc__/__text_signature__ on C method descriptors")
def test_arrays_are_in_the_signature_and_documented():
    assert vgn._Table.mine.__text_signature__.endswith("concordance=False, max_patterns=None, threads=None)")
    assert "array.array('I')" in vgn._Table.mine.__doc__
