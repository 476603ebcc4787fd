"""mine() against the reference model, on random tables and worked examples."""

import csv
import math
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import model
import vantor_gradual_native as vgn
from conftest import PENGUINS, mine_native, miner_state, tables

NO_DATA = re.escape(model.NO_DATA_MESSAGE)


def check_results(results, expected):
    """The native results equal the model's (codes, support) list in order."""
    assert type(results) is list
    assert all(type(r) is vgn.GradualPatternResult for r in results)
    assert [(r.item_codes, r.support) for r in results] == expected
    texts = [model.result_text(codes, support) for codes, support in expected]
    assert [str(r) for r in results] == texts
    assert [repr(r) for r in results] == texts
    assert [[item.to_code() for item in r.items] for r in results] == [c for c, _ in expected]


# ---------------------------------------------------------------- random tables

# Few distinct values, so ties are common; NaN and the infinities mixed in.
VALUES = st.sampled_from([0, 1, 2, -1.5, 2.0, math.nan, math.inf, -math.inf])
MIN_SUPPORTS = st.one_of(
    st.sampled_from([0.0, 0.2, 0.5, 0.75, 0.99, 1, 2, 3, 4.5, 7, 100]),
    st.floats(min_value=0.0, max_value=1.0, exclude_max=True),
)


@settings(
    max_examples=250,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture],
)
@given(table=tables(VALUES, st.integers(0, 4), st.integers(1, 9)), min_support=MIN_SUPPORTS, verbose=st.booleans())
def test_mine_equals_model(capfd, table, min_support, verbose):
    rows, num_attributes = table
    float_rows = [[float(v) for v in row] for row in rows]
    expected, lines = model.mine_with_output(float_rows, num_attributes, min_support, verbose)
    results, out = mine_native(capfd, rows, num_attributes, min_support, verbose)
    check_results(results, expected)
    assert out == model.as_output(lines)


# ---------------------------------------------------------------- worked examples

RISE_AND_FALL = [[1.0, 5.0], [2.0, 4.0], [3.0, 3.0], [4.0, 2.0], [5.0, 1.0]]

WORKED = {
    # [0] closes to [0, 3]; [2] is not closed to [1, 2]: 1 is odd and comes
    # before any Increase item of [2].
    "rise_and_fall": (
        RISE_AND_FALL, 2, 2,
        [([0, 3], 5), ([2], 5)],
        [
            "Loaded 5 transactions with 2 attributes",
            "Mining with min_support=2 (threshold=2)",
            "Converting to gradual items...",
            "Created 20 virtual transactions",
            "Building boolean matrices...",
            "Mining patterns...",
            "Testing [] + 0: support=5 (threshold=2)",
            "Found: {1+, 2-}, sup=5",
            "Testing [] + 2: support=5 (threshold=2)",
            "Found: {2+}, sup=5",
            "",
            "Mining complete! Found 2 patterns",
        ],
    ),
    # Both attributes order the rows the same way, so [2] closes to [0, 2].
    "smaller_item_skip": (
        [[2.0, 0.0], [3.0, 3.0], [3.0, 3.0]], 2, 2,
        [([0, 2], 3)],
        [
            "Loaded 3 transactions with 2 attributes",
            "Mining with min_support=2 (threshold=2)",
            "Converting to gradual items...",
            "Created 6 virtual transactions",
            "Building boolean matrices...",
            "Mining patterns...",
            "Testing [] + 0: support=3 (threshold=2)",
            "Found: {1+, 2+}, sup=3",
            "Testing [] + 2: support=3 (threshold=2)",
            "Skipping [0, 2] (should be found from smaller item)",
            "",
            "Mining complete! Found 1 patterns",
        ],
    ),
    # [0, 2] is reached from [0] and again from [2], where the closure adds nothing.
    "duplicate_skip": (
        [[3.0, 0.0], [3.0, 3.0], [0.0, 3.0]], 2, 2,
        [([0], 3), ([0, 2], 2), ([0, 3], 2), ([2], 3)],
        [
            "Loaded 3 transactions with 2 attributes",
            "Mining with min_support=2 (threshold=2)",
            "Converting to gradual items...",
            "Created 6 virtual transactions",
            "Building boolean matrices...",
            "Mining patterns...",
            "Testing [] + 0: support=3 (threshold=2)",
            "Found: {1+}, sup=3",
            "  Testing [0] + 2: support=2 (threshold=2)",
            "  Found: {1+, 2+}, sup=2",
            "  Testing [0] + 3: support=2 (threshold=2)",
            "  Found: {1+, 2-}, sup=2",
            "Testing [] + 2: support=3 (threshold=2)",
            "Found: {2+}, sup=3",
            "  Testing [2] + 0: support=2 (threshold=2)",
            "  Skipping [0, 2] (duplicate)",
            "",
            "Mining complete! Found 4 patterns",
        ],
    ),
    # One row: no pair, so no value is read and a short row passes.
    "one_row": (
        [[]], 3, 0.5,
        [],
        [
            "Relative min_support=0.5 results in threshold=1",
            "Loaded 1 transactions with 3 attributes",
            "Mining with min_support=0.5 (threshold=1)",
            "Converting to gradual items...",
            "Created 0 virtual transactions",
            "Building boolean matrices...",
            "Mining patterns...",
            "",
            "Mining complete! Found 0 patterns",
        ],
    ),
    "zero_attributes": (
        [[], [], [7.0]], 0, 0.0,
        [],
        [
            "Relative min_support=0 results in threshold=0",
            "Loaded 3 transactions with 0 attributes",
            "Mining with min_support=0 (threshold=0)",
            "Converting to gradual items...",
            "Created 6 virtual transactions",
            "Building boolean matrices...",
            "Mining patterns...",
            "",
            "Mining complete! Found 0 patterns",
        ],
    ),
}


@pytest.mark.parametrize("name", sorted(WORKED))
def test_worked_example(capfd, name):
    rows, num_attributes, min_support, expected, lines = WORKED[name]
    assert model.mine_with_output(rows, num_attributes, min_support, True) == (expected, lines)
    results, out = mine_native(capfd, rows, num_attributes, min_support, True)
    check_results(results, expected)
    assert out == model.as_output(lines)


def test_quiet_miner_prints_nothing_while_mining(capfd):
    results, out = mine_native(capfd, RISE_AND_FALL, 2, 2, False)
    check_results(results, WORKED["rise_and_fall"][3])
    assert out == ""


@pytest.mark.parametrize("short_row", [0, 1, 2])
def test_short_row_fails_mine_and_changes_nothing(capfd, short_row):
    rows = [[1.0, 2.0], [3.0, 1.0], [2.0, 0.0]]
    rows[short_row] = [5.0]
    miner = vgn.NativeGradualMiner(2)
    miner.load_transactions(RISE_AND_FALL, 2)
    check_results(miner.mine(), WORKED["rise_and_fall"][3])
    miner.load_transactions(rows, 2)
    before = miner_state(miner)
    capfd.readouterr()
    for _ in range(2):  # a failed run leaves the miner usable
        with pytest.raises(IndexError) as info:
            miner.mine()
        message = str(info.value)
        assert re.search("row", message, re.IGNORECASE), message
        assert re.search(r"\b%d\b" % short_row, message), message
        assert miner_state(miner) == before
    assert capfd.readouterr().out == ""
    miner.load_transactions(RISE_AND_FALL, 2)
    check_results(miner.mine(), WORKED["rise_and_fall"][3])


@pytest.mark.parametrize("num_attributes", [3, 2**40, 2**63, 2**64 - 1])
@pytest.mark.parametrize("strict", [False, True], ids=["order", "strict"])
def test_short_rows_are_an_index_error_whatever_num_attributes_claims(num_attributes, strict):
    # The rows are checked before anything is sized by num_attributes (a huge count once
    # gave SystemError or MemoryError in the default reading).
    for rows in ([[], []], [[1.0], [2.0], [0.5]]):
        with pytest.raises(IndexError) as info:
            vgn._Table(rows, num_attributes, strict)
        assert str(info.value) == "Row 0 holds %d values, fewer than num_attributes (%d)" % (len(rows[0]), num_attributes)


def test_mining_twice_gives_the_same_run(capfd):
    miner = vgn.NativeGradualMiner(0.4, verbose=True)
    miner.load_transactions(WORKED["duplicate_skip"][0], 2)
    capfd.readouterr()
    first = miner.mine()
    first_out = capfd.readouterr().out
    second = miner.mine()
    assert capfd.readouterr().out == first_out
    threshold = model.threshold(0.4, 3)[0]
    expected, lines = model.mine_lines(WORKED["duplicate_skip"][0], 2, threshold, True)
    assert first_out == model.as_output(lines)
    check_results(first, expected)
    check_results(second, expected)
    assert first is not second


def test_reloading_uses_new_data_and_threshold(capfd):
    miner = vgn.NativeGradualMiner(0.5, verbose=True)
    for rows in (RISE_AND_FALL, [[0.0, 1.0, 2.0], [1.0, 1.0, 0.0], [2.0, 0.0, 0.0], [1.0, 3.0, 1.0]]):
        capfd.readouterr()
        num_attributes = len(rows[0])
        miner.load_transactions(rows, num_attributes)
        results = miner.mine()
        expected, lines = model.mine_with_output(rows, num_attributes, 0.5, True)
        check_results(results, expected)
        assert capfd.readouterr().out == model.as_output(lines)
        assert miner.get_threshold() == model.threshold(0.5, len(rows))[0]


@pytest.mark.parametrize("load", [False, True])
def test_mine_without_data_is_refused(capfd, load):
    miner = vgn.NativeGradualMiner(0.5, verbose=True)
    if load:
        miner.load_transactions([], 2)
    before = miner_state(miner)
    capfd.readouterr()
    with pytest.raises(ValueError, match="^%s$" % NO_DATA):
        miner.mine()
    assert capfd.readouterr() == ("", "")
    assert miner_state(miner) == before


# ---------------------------------------------------------------- real and wide data

PENGUIN_COLUMNS = ["Beak Length (mm)", "Beak Depth (mm)", "Flipper Length (mm)", "Body Mass (g)"]


@pytest.fixture(scope="module")
def penguin_rows():
    with open(PENGUINS, newline="") as f:
        records = list(csv.DictReader(f))
    rows = [
        [float(record[c]) for c in PENGUIN_COLUMNS]
        for record in records
        if all(record[c] != "" for c in PENGUIN_COLUMNS)
    ]
    assert len(rows) == 342  # two rows have empty numeric cells
    return rows


@pytest.mark.parametrize("min_support, compare_with_model", [(0.1, True), (0.05, False)])
def test_penguins(capfd, penguin_rows, min_support, compare_with_model):
    results, out = mine_native(capfd, penguin_rows, 4, min_support, False)
    threshold = model.threshold(min_support, len(penguin_rows))[0]
    assert out == "Relative min_support=%s results in threshold=%d\n" % (
        model.float_text(min_support),
        threshold,
    )
    assert results
    seen = set()
    for r in results:
        codes = r.item_codes
        assert codes == [item.to_code() for item in r.items]
        assert codes == sorted(set(codes)) and codes[0] % 2 == 0
        assert len({c // 2 for c in codes}) == len(codes)  # one item per attribute
        assert threshold <= r.support <= len(penguin_rows)
        assert str(r) == repr(r) == "{%s}, sup=%d" % (", ".join(str(i) for i in r.items), r.support)
        assert tuple(codes) not in seen
        seen.add(tuple(codes))
    # Every single attribute orders all rows, so each Increase item alone is a result.
    assert {(0,), (2,), (4,), (6,)} <= seen
    if compare_with_model:
        check_results(results, model.mine_with_output(penguin_rows, 4, min_support, False)[0])


@pytest.mark.parametrize(
    "num_attributes, min_support",
    [
        (3000, 4),  # above every support: the whole item range is tried and dropped
        (1000, 2),  # every item is accepted and closed over the whole item range
    ],
)
def test_thousands_of_attributes(num_attributes, min_support):
    # Even attributes rise with the row index, odd ones fall.
    rows = [[float(r if k % 2 == 0 else -r) for k in range(num_attributes)] for r in range(3)]
    miner = vgn.NativeGradualMiner(min_support)
    miner.load_transactions(rows, num_attributes)
    results = miner.mine()
    # From 0: every attribute follows attribute 0 on the same pairs.
    from_zero = [2 * k + (k % 2) for k in range(num_attributes)]
    # From 2: the same for the reversed order, except item 1, which is odd and
    # comes before any Increase item of the candidate.
    from_two = [2 * k + 1 - (k % 2) for k in range(1, num_attributes)]
    expected = [(from_zero, 3), (from_two, 3)] if min_support <= 3 else []
    check_results(results, expected)
