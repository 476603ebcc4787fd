"""_result_arrays: every result's item codes, offsets and support in one call, the same as
reading each result's attributes, refusing anything but results, and safe against a list
that another thread changes meanwhile."""

import array
import random
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn
from conftest import mine_table

try:
    import numpy
except ImportError:
    numpy = None


def mined(rows, threshold, strict=False):
    if len(rows) < 2:
        # A _Table holds two rows or more; one row has no pair to read strictly or not.
        miner = vgn.NativeGradualMiner(float(threshold), None, False)
        miner.load_transactions(rows, len(rows[0]))
        return miner.mine()
    return mine_table(rows, len(rows[0]), threshold, strict)


def read_one_by_one(results):
    return [(list(result.item_codes), result.support) for result in results]


def read_in_bulk(results):
    codes, offsets, supports = vgn._result_arrays(results)
    assert (len(offsets), offsets[0], offsets[-1]) == (len(supports) + 1, 0, len(codes))
    return [(list(codes[offsets[i] : offsets[i + 1]]), supports[i]) for i in range(len(supports))]


def test_private_and_documented():
    assert "_result_arrays" not in vgn.__all__
    assert vgn._result_arrays.__text_signature__ == "(results)"
    assert "offsets" in vgn._result_arrays.__doc__


@settings(max_examples=60, deadline=None)
@given(
    rows=st.integers(1, 4).flatmap(
        lambda width: st.lists(st.lists(st.integers(0, 5).map(float), min_size=width, max_size=width), min_size=1, max_size=25)
    ),
    threshold=st.integers(1, 6),
    strict=st.booleans(),
)
def test_bulk_read_is_the_attributes_of_each_result(rows, threshold, strict):
    results = mined(rows, threshold, strict)
    assert read_in_bulk(results) == read_one_by_one(results)


def test_arrays_are_unsigned_arrays_that_numpy_views_in_place():
    results = mined([[float(r), float(r % 3), float(-r)] for r in range(12)], 2)
    arrays = vgn._result_arrays(results)
    assert [(type(a), a.typecode) for a in arrays] == [(array.array, "Q")] * 3
    assert vgn._result_arrays([]) == (array.array("Q"), array.array("Q", [0]), array.array("Q"))
    if numpy is None:
        pytest.skip("numpy is not installed here: the buffer view is not checked")
    codes = numpy.frombuffer(arrays[0], dtype=numpy.uint64)
    assert codes.tolist() == arrays[0].tolist()
    arrays[0][0] += 1  # the view reads the array's own memory
    assert int(codes[0]) == arrays[0][0]


RESULT = vgn.GradualPatternResult([vgn.GradualItem(0, vgn.Variation.Increase)], 3)


@pytest.mark.parametrize(
    "results, message",
    [
        ((RESULT,), "'tuple' object cannot be converted to 'list'"),
        (iter([RESULT]), "cannot be converted to 'list'"),
        ([RESULT, 7], r"results\[1\]: 'int' object cannot be converted to 'GradualPatternResult'"),
        ([None], r"results\[0\]: 'NoneType'"),
        ([RESULT, vgn.GradualItem(0, vgn.Variation.Increase)], r"results\[1\]: 'GradualItem'"),
        ([RESULT, (RESULT.item_codes, RESULT.support)], r"results\[1\]: 'tuple'"),
    ],
)
def test_anything_but_a_list_of_results_is_refused(results, message):
    with pytest.raises(TypeError, match=message):
        vgn._result_arrays(results)


def test_a_list_changed_by_another_thread_reads_as_one_of_its_states():
    # The other thread appends, pops, reorders and clears while this one reads: every read
    # must be whole (offsets that fit the codes) and hold only results of the list.
    results = mined([[float(r), float((7 * r) % 11), float(r % 4)] for r in range(30)], 3)
    known = {(tuple(codes), support) for codes, support in read_one_by_one(results)}
    shared = list(results)
    stop = threading.Event()

    def churn():
        rng = random.Random(5)
        while not stop.is_set():
            step = rng.randrange(4)
            if step == 0:
                shared.append(rng.choice(results))
            elif step == 1 and shared:
                shared.pop(rng.randrange(len(shared)))
            elif step == 2:
                rng.shuffle(shared)
            elif len(shared) > 2 * len(results):
                shared.clear()

    other = threading.Thread(target=churn)
    other.start()
    try:
        for _ in range(3000):
            assert {(tuple(codes), support) for codes, support in read_in_bulk(shared)} <= known
    finally:
        stop.set()
        other.join()
