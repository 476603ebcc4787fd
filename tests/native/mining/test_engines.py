"""The two mining engines (bit relations, rank orders) forced in turn: the same patterns,
supports, order and verbose trace, against each other, the automatic choice and the
reference model, in the default and in the strict reading of ties and NaN."""

import json
import math
import random

import pytest
from hypothesis import HealthCheck, assume, example, given, settings
from hypothesis import strategies as st

import conftest
import model
import vantor_gradual_native as vgn
from conftest import result_objects

ENGINES = ("relations", "orders", "auto")


def mine_with(engine, capfd, rows, num_attributes, min_support, verbose=False, num_threads=None, strict=False):
    """The results and the output of a miner of this min_support loading the rows, mined by
    the engine: a _Table of the rows mined at the miner's threshold, whose own loading lines
    (of the absolute threshold) give way to the miner's."""
    capfd.readouterr()
    miner = vgn.NativeGradualMiner(min_support, num_threads, verbose)
    miner.load_transactions(rows, num_attributes)
    if len(rows) < 2:
        # No pair of rows for an engine to compare; a table needs two rows.
        found = miner.mine()
    else:
        loading, err = capfd.readouterr()
        assert err == ""
        threshold = miner.get_threshold()
        found = result_objects(vgn._Table(rows, num_attributes, strict).mine(threshold, engine, verbose=verbose))
        out, err = capfd.readouterr()
        assert err == ""
        if verbose:
            own = "Loaded %d transactions with %d attributes\nMining with min_support=%d (threshold=%d)\n" % (
                len(rows), num_attributes, threshold, threshold)
            assert out.startswith(own), out
            out = out[len(own):]
        return [(r.item_codes, r.support) for r in found], loading + out
    results = [(r.item_codes, r.support) for r in found]
    out, err = capfd.readouterr()
    assert err == ""
    return results, out


def assert_engines_agree(capfd, rows, num_attributes, min_support, verbose, strict=False):
    first, first_out = mine_with("relations", capfd, rows, num_attributes, min_support, verbose, strict=strict)
    for engine in ENGINES[1:]:
        results, out = mine_with(engine, capfd, rows, num_attributes, min_support, verbose, strict=strict)
        assert results == first, engine
        assert out == first_out, engine
    return first, first_out


# Few distinct values so that ties are common, infinities, and NaN now and then (a NaN
# makes its column a relation that is not an order, measured on bits by both engines).
PLAIN = st.sampled_from([0.0, 1.0, 2.0, 3.0, -1.5, 2.5, math.inf, -math.inf])
WITH_NAN = st.one_of(PLAIN, PLAIN, PLAIN, PLAIN, PLAIN, st.just(math.nan))


def tables(values):
    """Up to 4 columns and 14 rows, some rows repeated or a column constant now and then."""
    return conftest.tables(values, st.integers(1, 4), st.integers(1, 14), variations=True)


SUPPORTS = st.sampled_from([0.0, 0.1, 0.3, 0.5, 1.0, 2, 3])


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(table=tables(PLAIN), min_support=SUPPORTS, verbose=st.booleans())
def test_engines_agree_with_each_other_and_the_model(capfd, table, min_support, verbose):
    rows, num_attributes = table
    results, out = assert_engines_agree(capfd, rows, num_attributes, min_support, verbose)
    expected, lines = model.mine_with_output(rows, num_attributes, min_support, verbose)
    assert results == expected
    assert out == model.as_output(lines)


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(table=tables(WITH_NAN), min_support=SUPPORTS, verbose=st.booleans())
# A NaN makes a relation cyclic: {0, 2} holds on a longer chain than {0} alone, so an item
# that misses with a pattern may still reach the threshold with a larger one.
@example(table=([[1.0, math.nan], [math.nan, 0.0], [0.0, 0.0]], 2), min_support=0.1, verbose=False)
def test_engines_agree_on_tables_with_nan(capfd, table, min_support, verbose):
    rows, num_attributes = table
    results, out = assert_engines_agree(capfd, rows, num_attributes, min_support, verbose)
    expected, lines = model.mine_with_output(rows, num_attributes, min_support, verbose)
    assert results == expected
    assert out == model.as_output(lines)


# Read strictly, ties and NaN move a column neither way: relations are strict partial
# orders, and the order engine measures every candidate on shared ranks, leaving out
# the rows without a value. Few values per column make most pairs ties.
FEW = st.sampled_from([0.0, 1.0, 2.0, math.inf])
FEW_WITH_NAN = st.one_of(FEW, FEW, FEW, st.just(math.nan))


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(table=st.one_of(tables(WITH_NAN), tables(FEW_WITH_NAN)), min_support=SUPPORTS, verbose=st.booleans())
def test_engines_agree_in_the_strict_reading(capfd, table, min_support, verbose):
    rows, num_attributes = table
    results, out = assert_engines_agree(capfd, rows, num_attributes, min_support, verbose, strict=True)
    expected, lines = model.mine_with_output(rows, num_attributes, min_support, verbose, strict=True)
    assert results == expected
    assert out == model.as_output(lines)


def correlated_table(seed, num_rows, num_attributes, nan_every=0):
    """Columns that follow one of two hidden factors (some mirrored), every third one an
    integer column with many ties, and with nan_every, NaN in column 1 about once in
    nan_every rows."""
    nan_rate = tuple(1 / nan_every if nan_every and k == 1 else 0.0 for k in range(num_attributes))
    return conftest.correlated_table(seed, num_rows, num_attributes, nan_rate, (None, None, 1), factors=2)


# Sizes past the automatic choice's switch to orders, and low thresholds where it keeps
# the relations for their long candidates.
@pytest.mark.parametrize(
    "seed, num_rows, num_attributes, min_support, nan_every",
    [
        (1, 1500, 5, 0.01, 0),
        (2, 1500, 6, 0.01, 0),
        (3, 2500, 4, 0.005, 0),
        (4, 1200, 5, 0.01, 97),
        (5, 3000, 4, 0.01, 0),
    ],
)
def test_engines_agree_on_larger_tables(capfd, seed, num_rows, num_attributes, min_support, nan_every):
    rows = correlated_table(seed, num_rows, num_attributes, nan_every)
    results, _ = assert_engines_agree(capfd, rows, num_attributes, min_support, False)
    assert any(len(codes) >= 3 for codes, _ in results), "the case should reach long patterns"


# The order engine solves a node's candidates on its rows that can still lie on a chain of
# the threshold's length, and keeps supports measured below other nodes as bounds. At a
# threshold that a pattern of two items or more meets exactly, and a longer pattern above
# it too, the rows on the node's chains of just the threshold's length carry the longer
# one: a row dropped one too many, or a bound off by one, loses it.
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(seed=st.integers(0, 2**32), num_rows=st.integers(30, 130), num_attributes=st.integers(3, 5), data=st.data())
def test_engines_agree_at_a_threshold_met_exactly(capfd, seed, num_rows, num_attributes, data):
    rows = correlated_table(seed, num_rows, num_attributes)
    results, _ = assert_engines_agree(capfd, rows, num_attributes, 2, False)
    supports = sorted(
        {
            support
            for codes, support in results
            for longer, same in results
            if len(codes) >= 2 and same == support and set(codes) < set(longer)
        }
    )
    assume(supports)
    threshold = data.draw(st.sampled_from(supports))
    found, _ = assert_engines_agree(capfd, rows, num_attributes, threshold, False)
    assert found == [(codes, support) for codes, support in results if support >= threshold]


# Strictly: integer columns with a handful of values (most pairs tied), NaN in two
# columns, and thresholds low enough for candidates of five and six columns, which the
# order engine measures by the divide-and-conquer sweep over tie-broken ranks.
@pytest.mark.parametrize(
    "seed, num_rows, num_attributes, min_support, nan_every",
    [
        (11, 1500, 5, 0.005, 0),
        (12, 1500, 6, 0.003, 10),
        (13, 2500, 4, 0.002, 0),
        (14, 1200, 5, 0.005, 5),
        (15, 3000, 6, 0.003, 20),
    ],
)
def test_engines_agree_strictly_on_larger_tables(capfd, seed, num_rows, num_attributes, min_support, nan_every):
    rows = tied_table(seed, num_rows, num_attributes, nan_every)
    results, _ = assert_engines_agree(capfd, rows, num_attributes, min_support, False, strict=True)
    assert max(len(codes) for codes, _ in results) >= 4, "the case should reach long patterns"


def tied_table(seed, num_rows, num_attributes, nan_every):
    """Columns close to one of two hidden factors, two in three of them rounded to a few
    values; with nan_every, columns 1 and 2 miss a value in about one row in nan_every."""
    rng = random.Random(seed)
    rows = []
    for _ in range(num_rows):
        factors = (rng.gauss(0, 1), rng.gauss(0, 1))
        row = []
        for k in range(num_attributes):
            value = factors[k % 2] * (-1 if k % 4 == 3 else 1) + rng.gauss(0, 0.15)
            if k % 3 != 1:
                value = float(round(value * 2))
            if nan_every and k in (1, 2) and rng.random() < 1 / nan_every:
                value = math.nan
            row.append(value)
        rows.append(row)
    return rows


@pytest.mark.parametrize("strict", [False, True], ids=["order", "strict"])
@pytest.mark.parametrize("engine", ENGINES)
def test_engine_results_do_not_depend_on_the_thread_count(capfd, engine, strict):
    # The pool is sized once per process, so a one-thread run goes through the verbose
    # (sequential) search; its Found lines list the patterns in order.
    rows, min_support = (tied_table(9, 1400, 5, 10), 0.005) if strict else (correlated_table(9, 1400, 5), 0.02)
    parallel, _ = mine_with(engine, capfd, rows, 5, min_support, strict=strict)
    _, trace = mine_with(engine, capfd, rows, 5, min_support, verbose=True, strict=strict)
    found = [line.strip() for line in trace.splitlines() if line.strip().startswith("Found: ")]
    assert found == ["Found: " + model.result_text(codes, support) for codes, support in parallel]


# On one thread a quiet search runs sequentially and, where supports only shrink as
# patterns grow (no NaN, or the strict reading), walks only the paths whose added items
# ascend. The pool is sized once per process, so the one-thread runs are a child's.
ONE_THREAD_CHILD = """
import json, sys
import vantor_gradual_native as vgn
with open(sys.argv[1]) as handle:
    cases = json.load(handle)
found = []
vgn._size_pool(1)
for engine, rows, num_attributes, min_support, strict in cases:
    codes, offsets, supports, _ = vgn._Table(rows, num_attributes, strict).mine(vgn._threshold(min_support, len(rows)), engine)
    found.append([[list(codes[offsets[i]:offsets[i + 1]]), supports[i]] for i in range(len(supports))])
with open(sys.argv[2], "w") as handle:
    json.dump(found, handle)
"""


def test_quiet_search_on_one_thread_matches_the_model(tmp_path):
    rng = random.Random(11)
    cases = []
    for index in range(160):
        num_attributes = rng.randint(1, 5)
        levels = rng.choice([3, 10, 1000])
        nan_rate = rng.choice([0.0, 0.0, 0.1])
        rows = [
            [math.nan if rng.random() < nan_rate else float(rng.randrange(levels)) for _ in range(num_attributes)]
            for _ in range(rng.randint(2, 14))
        ]
        cases.append([ENGINES[index % 2], rows, num_attributes, rng.choice([0.05, 0.2, 2, 3]), rng.random() < 0.3])
    for seed in range(4):  # deeper searches: six correlated columns at a low support
        cases.append([ENGINES[seed % 2], correlated_table(seed, 40, 6, 7 * (seed % 2)), 6, 0.05, seed >= 2])
    (tmp_path / "cases.json").write_text(json.dumps(cases))
    completed = conftest.python_child(ONE_THREAD_CHILD, args=[tmp_path / "cases.json", tmp_path / "found.json"],
                                      timeout=300)
    assert completed.returncode == 0, completed.stderr
    found = json.loads((tmp_path / "found.json").read_text())
    assert max(len(codes) for results in found for codes, _ in results) >= 4
    for (engine, rows, num_attributes, min_support, strict), results in zip(cases, found):
        expected, _ = model.mine_with_output(rows, num_attributes, min_support, False, strict)
        assert [(codes, support) for codes, support in results] == expected, (engine, rows, min_support, strict)
