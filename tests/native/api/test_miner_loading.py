"""NativeGradualMiner construction, its threshold, and loading tables of every kind."""

import array
import fractions
import io
import math
import sys

import pytest

import model
import vantor_gradual_native as vgn
from conftest import (
    FLOAT_TEXTS,
    Boom,
    BreaksMidway,
    CustomSequence,
    FloatLike,
    LyingSequence,
    Raising,
    miner_state,
)

U64_MAX = model.U64_MAX


def fresh_repr(text):
    return "NativeGradualMiner(min_support=%s, num_transactions=0, num_attributes=0)" % text


# ---------------------------------------------------------------- construction


@pytest.mark.parametrize(
    "min_support, text",
    FLOAT_TEXTS + [(3, "3"), (fractions.Fraction(1, 4), "0.25"), (FloatLike(2.5), "2.5")],
)
def test_repr_and_getters_of_a_new_miner(min_support, text):
    miner = vgn.NativeGradualMiner(min_support)
    assert miner_state(miner) == (fresh_repr(text), 0, 0, 0)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((0.25,), {"verbose": True}),
        ((), {"min_support": 0.25, "num_threads": None, "verbose": None}),
        ((0.25, None, False), {}),
        ((0.25, 0), {"verbose": True}),
    ],
)
def test_constructor_arguments(capfd, args, kwargs):
    capfd.readouterr()
    miner = vgn.NativeGradualMiner(*args, **kwargs)
    assert repr(miner) == fresh_repr("0.25")
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize(
    "args, kwargs, error, pattern",
    [
        ((), {}, TypeError, None),
        ((0.5, 1, True, 4), {}, TypeError, None),
        ((0.5,), {"min_support": 0.5}, TypeError, None),
        ((0.5,), {"threads": 1}, TypeError, None),
        (("0.5",), {}, TypeError, "min_support"),
        ((None,), {}, TypeError, "min_support"),
        ((0.5, -1), {}, OverflowError, None),
        ((0.5, 2**64), {}, OverflowError, None),
        ((0.5, 1.5), {}, TypeError, "num_threads"),
        ((0.5,), {"verbose": "x"}, TypeError, "verbose"),
        ((0.5,), {"verbose": 1}, TypeError, "verbose"),
    ],
)
def test_constructor_refuses(args, kwargs, error, pattern):
    with pytest.raises(error, match=pattern):
        vgn.NativeGradualMiner(*args, **kwargs)


def test_constructor_passes_float_conversion_error_through():
    with pytest.raises(Boom, match="^__float__$"):
        vgn.NativeGradualMiner(Raising())


# ---------------------------------------------------------------- threshold


@pytest.mark.parametrize(
    "min_support, num_rows, text, threshold, relative",
    [
        (0.5, 10, "0.5", 5, True),
        (0.5, 4, "0.5", 2, True),
        (0.55, 10, "0.55", 6, True),
        (0.07, 100, "0.07", 8, True),
        (0.55, 100, "0.55", 56, True),
        (1e-7, 10, "0.0000001", 1, True),
        (0.0, 10, "0", 0, True),
        (-0.0, 10, "-0", 0, True),
        (-2.5, 10, "-2.5", 0, True),
        (-math.inf, 10, "-inf", 0, True),
        (0.5, 0, "0.5", 0, True),
        (1.0, 10, "1", 1, False),
        (2.0, 4, "2", 2, False),
        (2.7, 10, "2.7", 2, False),
        (3, 10, "3", 3, False),
        (1e20, 10, "100000000000000000000", U64_MAX, False),
        (math.nan, 10, "NaN", 0, False),
        (math.inf, 10, "inf", U64_MAX, False),
    ],
)
@pytest.mark.parametrize("verbose", [False, True])
def test_threshold_and_load_lines(capfd, min_support, num_rows, text, threshold, relative, verbose):
    miner = vgn.NativeGradualMiner(min_support, verbose=verbose)
    capfd.readouterr()
    rows = [[float(i), float(-i), 1.0] for i in range(num_rows)]
    assert miner.load_transactions(rows, 3) is None
    expected = []
    if relative:
        expected.append("Relative min_support=%s results in threshold=%d" % (text, threshold))
    if verbose:
        expected.append("Loaded %d transactions with 3 attributes" % num_rows)
        expected.append("Mining with min_support=%s (threshold=%d)" % (text, threshold))
    assert capfd.readouterr() == (model.as_output(expected), "")
    assert model.load_lines(min_support, num_rows, 3, verbose) == (threshold, expected)
    assert miner.get_threshold() == threshold
    assert miner.get_num_transactions() == num_rows
    assert miner.get_num_attributes() == 3
    assert repr(miner) == (
        "NativeGradualMiner(min_support=%s, num_transactions=%d, num_attributes=3)" % (text, num_rows)
    )


def test_load_lines_bypass_sys_stdout(capfd, monkeypatch):
    monkeypatch.setattr(sys, "stdout", io.StringIO())
    capfd.readouterr()
    vgn.NativeGradualMiner(0.5).load_transactions([[1.0]] * 4, 1)
    assert sys.stdout.getvalue() == ""
    assert capfd.readouterr().out == "Relative min_support=0.5 results in threshold=2\n"


# ---------------------------------------------------------------- table conversion


GOOD_FLOATS = [[1.0, 5.0, 2.0], [2.0, 4.0, 2.0], [1.0, 2.0, 3.0], [0.0, 4.0, 3.0]]


@pytest.mark.parametrize(
    "table",
    [
        [[1, 5, 2], [2, 4, 2], [1, 2, 3], [0, 4, 3]],
        ((1.0, 5.0, 2.0), (2.0, 4.0, 2.0), (1.0, 2.0, 3.0), (0.0, 4.0, 3.0)),
        [[1, 5, 2], (2.0, 4.0, 2.0), array.array("d", [1, 2, 3]), CustomSequence([0, 4, 3])],
        CustomSequence([[1, 5, 2], [2, 4, 2], range(1, 4), [False, 4, 3]]),
        LyingSequence(
            [LyingSequence([1, 5, 2], Boom("__len__")), [2, 4, 2], [1, 2, 3], [0, 4, 3]], Boom("__len__")
        ),
        [
            [fractions.Fraction(1), FloatLike(5.0), True + 1],
            [2, 4, 2],
            [1, 2, 3],
            [0, 4, 3],
        ],
    ],
    ids=["ints", "tuples", "mixed_rows", "custom_sequence", "length_raises", "float_like"],
)
def test_table_kinds_load_as_floats(capfd, table):
    miner = vgn.NativeGradualMiner(2, verbose=True)
    miner.load_transactions(table, 3)
    assert miner_state(miner)[1:] == (2, 4, 3)
    capfd.readouterr()
    results = miner.mine()
    expected, lines = model.mine_lines(GOOD_FLOATS, 3, 2, True)
    assert [(r.item_codes, r.support) for r in results] == expected
    assert capfd.readouterr().out == model.as_output(lines)


def generator_table():
    return (row for row in GOOD_FLOATS)


@pytest.mark.parametrize(
    "table, error, pattern",
    [
        ("abc", TypeError, "transactions"),
        (["ab", "cd"], TypeError, "transactions"),
        ([[1.0], "1"], TypeError, "transactions"),
        (5, TypeError, "transactions"),
        (None, TypeError, "transactions"),
        ({(1.0,), (2.0,)}, TypeError, "transactions"),
        ({0: [1.0], 1: [2.0]}, TypeError, "transactions"),
        ([1.0, 2.0], TypeError, "transactions"),
        ([[1.0], 2.0], TypeError, "transactions"),
        (generator_table(), TypeError, "transactions"),
        ([[1.0, 2.0], [1.0, "x"]], TypeError, "transactions"),
        ([[1.0, None]], TypeError, "transactions"),
        ([[1.0, 2.0], [3.0, Raising()]], Boom, "^__float__$"),
        (BreaksMidway([[1.0], [2.0], [3.0]], Boom("iteration broke"), after=2), Boom, "^iteration broke$"),
        ([[1.0], BreaksMidway([1.0, 2.0, 3.0], Boom("iteration broke"), after=2)], Boom, "^iteration broke$"),
    ],
    ids=[
        "str", "str_rows", "one_str_row", "int", "none", "set", "dict", "flat_floats",
        "float_row", "generator", "str_value", "none_value", "float_raises",
        "table_breaks", "row_breaks",
    ],
)
def test_refused_table_leaves_miner_unchanged(capfd, table, error, pattern):
    miner = vgn.NativeGradualMiner(0.5, verbose=True)
    miner.load_transactions(GOOD_FLOATS, 3)
    before = miner_state(miner)
    capfd.readouterr()
    with pytest.raises(error, match=pattern):
        miner.load_transactions(table, 2)
    assert miner_state(miner) == before
    assert capfd.readouterr().out == ""
    # The stored rows are still the good ones.
    results = miner.mine()
    expected, _ = model.mine_lines(GOOD_FLOATS, 3, 2, True)
    assert [(r.item_codes, r.support) for r in results] == expected


@pytest.mark.parametrize(
    "table, num_attributes, error, pattern",
    [
        ("abc", -1, TypeError, "transactions"),
        ([[1.0], "x"], "3", TypeError, "transactions"),
        ([[1.0], [2.0]], -1, OverflowError, None),
        ([[1.0], [2.0]], 2**64, OverflowError, None),
        ([[1.0], [2.0]], "3", TypeError, "num_attributes"),
        ([[1.0], [2.0]], 1.0, TypeError, "num_attributes"),
        ([[1.0], [2.0]], None, TypeError, "num_attributes"),
    ],
)
def test_bad_num_attributes_is_reported_after_a_bad_table(table, num_attributes, error, pattern):
    miner = vgn.NativeGradualMiner(3)
    miner.load_transactions(GOOD_FLOATS, 3)
    before = miner_state(miner)
    with pytest.raises(error, match=pattern):
        miner.load_transactions(table, num_attributes)
    assert miner_state(miner) == before


def test_load_transactions_arguments():
    miner = vgn.NativeGradualMiner(3)
    miner.load_transactions(num_attributes=1, transactions=[[1.0], [2.0]])
    assert miner_state(miner)[1:] == (3, 2, 1)
    for args in [(), ([[1.0]],), ([[1.0]], 1, 2)]:
        with pytest.raises(TypeError):
            miner.load_transactions(*args)
    assert miner_state(miner)[1:] == (3, 2, 1)
