"""_Table: one table converted once, mined at any threshold and measured by either engine,
against the pure-Python models on small tables; patterns given as sequences or as the
(codes, offsets) arrays mine() returns; each engine's index built once however many
threads ask for it first."""

import array
import math
import random
import threading

import pytest

import measures_model
import model
import vantor_gradual_native as vgn
from conftest import result_objects

NAN = math.nan
# Ties in every column, a missing value in the last.
ROWS = [
    [1.0, 3.0, 0.5, 2.0],
    [2.0, 1.0, 0.5, NAN],
    [2.0, 2.0, 1.5, 1.0],
    [4.0, 0.0, 2.5, 3.0],
    [3.0, 2.0, 1.5, 0.0],
    [5.0, 4.0, 0.5, 4.0],
    [0.0, 1.0, 3.5, 2.0],
]
COMPLETE = [row[:3] for row in ROWS]  # null supports read in table order take no NaN
PATTERNS = [[0], [0, 2], [3, 0], [0, 2, 4], [1, 5, 2], [2, 4, 6], [6, 1]]


def flat(patterns):
    codes = array.array("I", [code for pattern in patterns for code in pattern])
    offsets = array.array("Q", [0])
    for pattern in patterns:
        offsets.append(offsets[-1] + len(pattern))
    return codes, offsets


def columns_of(patterns, width):
    return [pattern for pattern in patterns if all(code < 2 * width for code in pattern)]


@pytest.mark.parametrize("strict", [False, True], ids=["order", "strict"])
def test_one_table_mines_every_threshold_as_the_model(engine, strict):
    table = vgn._Table(ROWS, 4, strict)
    for threshold in (4, 1, 3, 2, 4):  # each run on the index the first one built
        codes, offsets, supports, counts = table.mine(threshold, engine, concordance=True)
        expected, _ = model.mine_lines(ROWS, 4, threshold, False, strict)
        found = result_objects((codes, offsets, supports))
        assert [(r.item_codes, r.support) for r in found] == expected, threshold
        assert list(counts) == [measures_model.concordant_pairs(ROWS, c, strict) for c, _ in expected], threshold


@pytest.mark.parametrize("strict", [False, True], ids=["order", "strict"])
def test_measures_are_the_models(engine, strict):
    table = vgn._Table(ROWS, 4, strict)
    pairs = table.concordant_pairs(PATTERNS, engine)
    assert (type(pairs), pairs.typecode) == (array.array, "Q")
    assert list(pairs) == [measures_model.concordant_pairs(ROWS, p, strict) for p in PATTERNS]
    assert list(table.supports(PATTERNS, engine)) == [measures_model.support(ROWS, p, strict) for p in PATTERNS]
    for pattern in PATTERNS:
        chain = table.chain(pattern, engine)
        assert len(chain) == measures_model.support(ROWS, pattern, strict), pattern
        assert all(measures_model.holds(ROWS, s, t, c, strict) for s, t in zip(chain, chain[1:]) for c in pattern)
    if strict:
        strengths = table.strengths(PATTERNS, engine)
        assert strengths.typecode == "d" and math.isnan(strengths[0])  # one item has no strength


@pytest.mark.parametrize("strict", [False, True], ids=["order", "strict"])
def test_null_supports_are_pattern_major(engine, strict):
    patterns = columns_of(PATTERNS, 3)
    table = vgn._Table(COMPLETE, 3, strict)
    found = table.null_supports(patterns, 5, 11, engine)
    assert (found.typecode, len(found)) == ("Q", 5 * len(patterns))
    for i, pattern in enumerate(patterns):
        assert found[i * 5:(i + 1) * 5] == table.null_supports([pattern], 5, 11, engine), pattern


def test_patterns_as_arrays_measure_as_sequences(engine):
    table = vgn._Table(ROWS, 4)
    codes, offsets, _, _ = table.mine(2, engine)
    listed = [list(codes[offsets[i]:offsets[i + 1]]) for i in range(len(offsets) - 1)]
    assert len(listed) > 5
    for call in ("concordant_pairs", "supports", "strengths"):
        if call == "strengths":
            strict = vgn._Table(ROWS, 4, True)
            assert repr(strict.strengths((codes, offsets), engine)) == repr(strict.strengths(listed, engine))
            continue
        assert getattr(table, call)((codes, offsets), engine) == getattr(table, call)(listed, engine), call
    assert table.null_supports(flat(PATTERNS[:3]), 3, 1) == table.null_supports(PATTERNS[:3], 3, 1)
    assert vgn._Table(ROWS, 4, True).relation_statistics(flat([[0, 2], [4, 3]])) == \
        vgn._Table(ROWS, 4, True).relation_statistics([[0, 2], [4, 3]])
    # Two patterns given as arrays are two patterns, not codes and offsets.
    assert list(table.supports((array.array("I", [0, 2]), array.array("I", [4])), engine)) == \
        list(table.supports([[0, 2], [4]], engine))


@pytest.mark.parametrize(
    "patterns, message",
    [
        ((array.array("I", [0, 2]), array.array("Q", [0, 1])), "end at the number of item codes"),
        ((array.array("I", [0, 2]), array.array("Q", [1, 2])), "start at 0"),
        ((array.array("I", [0, 2]), array.array("Q", [])), "start at 0"),
        ((array.array("I", [0, 2, 4]), array.array("Q", [0, 2, 1, 3])), "never decrease"),
        ((array.array("I", [0, 8]), array.array("Q", [0, 2])), "pattern 0 holds item code 8"),
        ((array.array("I", [0, 0]), array.array("Q", [0, 2])), "repeats item code 0"),
        ((array.array("I", [2]), array.array("Q", [0, 0, 1])), "pattern 0 is empty"),
    ],
    ids=["short", "not from 0", "no offsets", "decreasing", "code too large", "repeated", "empty"],
)
def test_flat_patterns_are_checked_as_sequences_are(patterns, message):
    table = vgn._Table(ROWS, 4)
    with pytest.raises(ValueError, match=message):
        table.supports(patterns)


def test_threads_that_first_ask_for_an_index_share_one(engine):
    # Many rows, so that the index takes a while to build while the others wait for it.
    rng = random.Random(3)
    rows = [[float(rng.randrange(50)) for _ in range(5)] for _ in range(1500)]
    patterns = [rng.sample(range(10), rng.randint(1, 3)) for _ in range(30)]
    expected = list(vgn._Table(rows, 5).supports(patterns, engine))
    table = vgn._Table(rows, 5)
    found = [None] * 6
    start = threading.Barrier(len(found))

    def measure(slot):
        start.wait()
        found[slot] = list(table.supports(patterns, engine))

    threads = [threading.Thread(target=measure, args=(slot,)) for slot in range(len(found))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert found == [expected] * len(found)


def test_a_search_keeps_its_table_alive(engine):
    import gc

    search = vgn._Table(ROWS, 4).search(2, engine)
    for _ in range(3):
        gc.collect()
    assert search.engine == engine
    children = search.children((), ())
    assert children and children == vgn._Table(ROWS, 4).search(2, engine).children((), ())
