"""Patterns within groups (_Table(groups=)): a pair of rows in two groups carries no item.
Both engines against each other and the models (patterns, supports, concordant pairs), on
one thread and on several, and what a group id may be."""

import array
import json
import math
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import measures_model
import model
import vantor_gradual_native as vgn
from conftest import ENGINES, correlated_table, python_child


def mined(table, threshold, engine):
    codes, offsets, supports, counts = table.mine(threshold, engine, concordance=True)
    found = [(list(codes[offsets[i]:offsets[i + 1]]), supports[i]) for i in range(len(supports))]
    return found, list(counts)


def assert_matches_the_models(rows, num_attributes, threshold, strict, groups):
    """Both engines mine the model's patterns in its order, count their pairs within the
    groups, and measure given patterns (every item alone, every found pattern, and each of
    them with its first item turned) as the brute-force measures do."""
    expected, _ = model.mine_lines(rows, num_attributes, threshold, False, strict, groups)
    patterns = [[code] for code in range(2 * num_attributes)] + [codes for codes, _ in expected]
    patterns += [[codes[0] ^ 1] + codes[1:] for codes, _ in expected]
    pairs = [measures_model.concordant_pairs(rows, codes, strict, groups) for codes in patterns]
    supports = [measures_model.support(rows, codes, strict, groups) for codes in patterns]
    table = vgn._Table(rows, num_attributes, strict, groups=groups)
    for engine in ENGINES:
        found, counts = mined(table, threshold, engine)
        assert found == expected, engine
        assert counts == pairs[2 * num_attributes:2 * num_attributes + len(expected)], engine
        assert list(table.concordant_pairs(patterns, engine)) == pairs, engine
        assert list(table.supports(patterns, engine)) == supports, engine
    return expected


def grouped_table(seed, num_rows, num_attributes, nan_rate, levels, num_groups):
    rows = correlated_table(seed, num_rows, num_attributes, nan_rate, levels)
    rng = random.Random(seed)
    return rows, [rng.randrange(num_groups) for _ in range(num_rows)]


# (seed, rows, attributes, NaN rate, levels, groups, threshold, strict): ties, NaN in
# table order and strictly, many groups, groups of one row, thresholds that some groups
# cannot reach.
CASES = [
    (1, 40, 4, 0.0, None, 3, 4, False),
    (2, 40, 5, 0.0, 2, 2, 5, False),
    (3, 36, 4, 0.08, 2, 3, 3, False),
    (4, 36, 4, 0.08, 2, 4, 3, True),
    (5, 40, 5, 0.0, 1, 2, 3, True),
    (6, 30, 3, 0.0, None, 30, 1, False),
    (7, 30, 3, 0.1, 3, 30, 1, True),
    (8, 45, 4, 0.0, None, 9, 3, False),
    (9, 45, 4, 0.05, 2, 9, 2, True),
]


@pytest.mark.parametrize("case", CASES, ids=[str(case[0]) for case in CASES])
def test_engines_mine_and_measure_within_groups_as_the_models(case):
    seed, num_rows, num_attributes, nan_rate, levels, num_groups, threshold, strict = case
    rows, groups = grouped_table(seed, num_rows, num_attributes, nan_rate, levels, num_groups)
    expected = assert_matches_the_models(rows, num_attributes, threshold, strict, groups)
    if num_groups < num_rows:
        assert expected, "the case finds patterns"


VALUES = st.sampled_from([0.0, 1.0, 2.0, 3.0, -1.5, 2.5, math.inf])
WITH_NAN = st.one_of(VALUES, VALUES, VALUES, st.just(math.nan))


@st.composite
def grouped_tables(draw):
    num_attributes = draw(st.integers(1, 3))
    num_rows = draw(st.integers(2, 12))
    row = st.lists(WITH_NAN, min_size=num_attributes, max_size=num_attributes)
    rows = draw(st.lists(row, min_size=num_rows, max_size=num_rows))
    groups = draw(st.lists(st.integers(0, draw(st.integers(0, 4))), min_size=num_rows, max_size=num_rows))
    return rows, num_attributes, groups


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(table=grouped_tables(), threshold=st.integers(1, 4), strict=st.booleans())
def test_random_groups_match_the_models(table, threshold, strict):
    rows, num_attributes, groups = table
    assert_matches_the_models(rows, num_attributes, threshold, strict, groups)


def test_a_longest_chain_stays_in_one_group_and_is_as_long_as_the_support():
    rows, groups = grouped_table(8, 45, 4, 0.0, None, 9)
    table = vgn._Table(rows, 4, groups=groups)
    for engine in ENGINES:
        found, _ = mined(table, 3, engine)
        for codes, support in found:
            chain = table.chain(codes, engine)
            assert len(chain) == support and len({groups[row] for row in chain}) == 1, (engine, codes)
            assert all(measures_model.holds(rows, s, t, c, False) for s, t in zip(chain, chain[1:]) for c in codes)


def test_the_reversal_within_groups_shows_in_the_pairs():
    # Across the two groups the columns fall together; within each they rise.
    rows = [[x + 10 * g, 10 * (1 - g) + x] for g in (0, 1) for x in (0.0, 1.0, 2.0)]
    groups = [0, 0, 0, 1, 1, 1]
    whole = vgn._Table(rows, 2, True)
    within = vgn._Table(rows, 2, True, groups=groups)
    for engine in ENGINES:
        together, against = [[0, 2]], [[0, 3]]
        assert list(whole.concordant_pairs(together + against, engine)) == [6, 9], engine
        assert list(within.concordant_pairs(together + against, engine)) == [6, 0], engine
        assert mined(within, 2, engine)[0] == [([0, 2], 3)], engine


@pytest.mark.parametrize("strict", [False, True])
def test_one_group_and_renamed_ids_change_nothing(strict):
    rows, groups = grouped_table(3, 36, 4, 0.08, 2, 3)
    # Ids that keep their order name the same groups; one id for every row is no group.
    renamed = [10**12 + 7 * g for g in groups]
    plain, same = vgn._Table(rows, 4, strict), vgn._Table(rows, 4, strict, groups=[5] * len(rows))
    grouped = vgn._Table(rows, 4, strict, groups=groups)
    buffer = vgn._Table(rows, 4, strict, groups=array.array("Q", renamed))
    assert (same.num_groups, grouped.num_groups, buffer.num_groups) == (1, 3, 3)
    for engine in ENGINES:
        assert mined(same, 3, engine) == mined(plain, 3, engine), engine
        assert mined(buffer, 3, engine) == mined(grouped, 3, engine) != mined(plain, 3, engine), engine


@pytest.mark.parametrize(
    "groups, error, message",
    [
        ([0, 1], ValueError, "one id per row: 2 ids for 3 rows"),
        ([0, 1, 2, 3], ValueError, "one id per row: 4 ids for 3 rows"),
        ([0, -1, 1], ValueError, "a group id must be a whole number"),
        ([0, 1.5, 1], TypeError, "groups"),
        ("abc", TypeError, "groups"),
    ],
)
def test_bad_groups_are_refused(groups, error, message):
    with pytest.raises(error, match=message):
        vgn._Table([[1.0], [2.0], [3.0]], 1, groups=groups)


def test_measures_that_shuffle_whole_columns_refuse_groups():
    table = vgn._Table([[1.0, 2.0], [2.0, 1.0], [3.0, 3.0], [0.0, 5.0]], 2, True, groups=[0, 0, 1, 1])
    with pytest.raises(ValueError, match="not measured within groups"):
        table.null_supports([[0, 2]], 5, 1)
    with pytest.raises(ValueError, match="not measured within groups"):
        table.relation_statistics([[0, 2]])


# The pool is sized once per process: each size mines every case in a child of its own.
MINE_ON_POOL = """
import json, sys
import vantor_gradual_native as vgn
with open(sys.argv[1]) as handle:
    cases = json.load(handle)
vgn.NativeGradualMiner(2.0, int(sys.argv[3]), False)  # sizes the pool
found = []
for engine, rows, num_attributes, threshold, strict, groups in cases:
    table = vgn._Table(rows, num_attributes, strict, groups=groups)
    codes, offsets, supports, counts = table.mine(threshold, engine, concordance=True)
    found.append([[[list(codes[offsets[i]:offsets[i + 1]]), supports[i]] for i in range(len(supports))], list(counts)])
with open(sys.argv[2], "w") as handle:
    json.dump(found, handle)
"""


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_every_pool_size_mines_within_groups_as_the_model(tmp_path, threads):
    runs, expected = [], []
    for seed, num_rows, num_attributes, nan_rate, levels, num_groups, threshold, strict in CASES[:5]:
        rows, groups = grouped_table(seed, num_rows, num_attributes, nan_rate, levels, num_groups)
        patterns, _ = model.mine_lines(rows, num_attributes, threshold, False, strict, groups)
        pairs = [measures_model.concordant_pairs(rows, codes, strict, groups) for codes, _ in patterns]
        for engine in ENGINES:
            runs.append([engine, rows, num_attributes, threshold, strict, groups])
            expected.append([[[codes, support] for codes, support in patterns], pairs])
    (tmp_path / "cases.json").write_text(json.dumps(runs))
    completed = python_child(MINE_ON_POOL, args=[tmp_path / "cases.json", tmp_path / "found.json", threads], timeout=300)
    assert completed.returncode == 0, completed.stderr
    assert json.loads((tmp_path / "found.json").read_text()) == expected


@pytest.mark.parametrize("engine", ENGINES)
def test_a_split_search_within_groups_merges_to_the_model(engine):
    # The pieces a cluster's workers search: each listed branch on its own, merged in order.
    for seed, num_rows, num_attributes, nan_rate, levels, num_groups, threshold, strict in CASES[:4]:
        rows, groups = grouped_table(seed, num_rows, num_attributes, nan_rate, levels, num_groups)
        search = vgn._Table(rows, num_attributes, strict, groups=groups).search(threshold, engine)
        plan = vgn._SplitPlan(search, 3, lambda estimate, total: True)
        found, tasks = [], plan.next()
        while tasks is not None:
            for _, ids, branches in tasks:
                found.append((ids, search.found_below(vgn._FirstPlaces(plan.roots()), branches)))
            tasks = plan.next()
        expected, _ = model.mine_lines(rows, num_attributes, threshold, False, strict, groups)
        assert [(list(codes), support) for codes, support in plan.merge(found)] == expected, seed
