"""_Table.relation_statistics and shuffled_gammas: each item of a pattern against the
rest of it, read strictly, against brute force over the pairs of rows (measures_model), the
permutation distribution of gamma, and the shuffles null_supports uses."""

import itertools
import json
import math
import random
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import measures_model
import vantor_gradual_native as vgn
from conftest import python_child

ENGINES = ("relations", "orders")
NAN = math.nan


def strict_tables(rows, width):
    # The statistics read the dense ranks, which no engine changes: one table per engine
    # as the tables were before they built an index per engine.
    return [vgn._Table(rows, width, strict=True) for engine in ENGINES]


def with_column(rows, column, perm):
    """The rows with the values of `column` (missing ones too) moved: row r takes row perm[r]'s."""
    moved = [list(row) for row in rows]
    for r, source in enumerate(perm):
        moved[r][column] = rows[source][column]
    return moved


# ---------------------------------------------------------------- against brute force

VALUES = st.sampled_from([0.0, 1.0, 2.0, 3.0])
WITH_NAN = st.one_of(VALUES, VALUES, VALUES, st.just(NAN))


@st.composite
def tables_and_patterns(draw):
    width = draw(st.integers(2, 5))
    height = draw(st.integers(2, 12))
    rows = draw(st.lists(st.lists(WITH_NAN, min_size=width, max_size=width), min_size=height, max_size=height))

    def pattern():
        columns = draw(st.lists(st.integers(0, width - 1), min_size=2, max_size=min(4, width), unique=True))
        return [2 * column + draw(st.integers(0, 1)) for column in columns]

    return rows, width, [pattern() for _ in range(draw(st.integers(1, 4)))]


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=tables_and_patterns())
@example(case=([[0.0, 1.0], [0.0, 1.0]], 2, [[0, 2]]))  # every pair tied
@example(case=([[NAN, 0.0, 1.0], [1.0, NAN, 0.0], [2.0, 1.0, NAN]], 3, [[0, 3, 4], [5, 1]]))  # a gap in each row
def test_statistics_match_brute_force(case):
    rows, width, patterns = case
    expected = [measures_model.relation_statistics(rows, p) for p in patterns]
    for table in strict_tables(rows, width):
        found = table.relation_statistics(patterns)
        assert found == expected, table.engine_for()
        assert all(type(v) is (float if k in (2, 4) else int) for items in found for t in items for k, v in enumerate(t))


@pytest.fixture(scope="module")
def large_case():
    # Enough rows that the divide and conquer splits many times before it compares pairs,
    # columns from 3 values (ties everywhere) to nearly all distinct, and a few gaps.
    rng = random.Random(11)
    levels = (3, 7, 40, 1000)
    rows = [[NAN if rng.random() < 0.04 else float(rng.randrange(v)) for v in levels] for _ in range(240)]
    patterns = [[0, 3, 4, 7], [6, 1, 5], [2, 7], [7, 4, 0, 2]]
    return rows, patterns, [measures_model.relation_statistics(rows, p) for p in patterns]


def test_large_tables_match_brute_force(large_case):
    rows, patterns, expected = large_case
    for table in strict_tables(rows, 4):
        assert table.relation_statistics(patterns) == expected, table.engine_for()
    # The gaps make the counts restricted to valued rows differ from the plain ones.
    assert any(t[5] != t[1] for items in expected for t in items)
    assert any(t[6] != t[3] for items in expected for t in items)


def test_large_tables_agree_with_concordant_pairs():
    # Thousands of rows in five columns: the counts of the pattern, the pattern with an item
    # turned and the rest of it, each from the other machinery.
    rng = random.Random(4)
    rows = [[NAN if rng.random() < 0.02 else float(rng.randrange(v)) for v in (4, 30, 300, 3000, 2)]
            for _ in range(3000)]
    patterns = [[0, 2, 4, 6, 8], [7, 3, 4], [1, 6]]
    table = vgn._Table(rows, 5, strict=True)
    found = table.relation_statistics(patterns)
    for pattern, items in zip(patterns, found):
        for i, (gamma, a1, *_rest) in enumerate(items):
            turned = pattern[:i] + [pattern[i] ^ 1] + pattern[i + 1:]
            rest = pattern[:i] + pattern[i + 1:]
            own, flipped, rest_pairs = table.concordant_pairs([pattern, turned, rest])
            assert (gamma, a1) == (2 * (own - flipped), 2 * rest_pairs)


# ---------------------------------------------------------------- the per-row kernel


@st.composite
def tied_orders(draw):
    n = draw(st.integers(0, 50))
    levels = draw(st.integers(1, max(n, 1)))
    k = draw(st.integers(1, 5))
    return draw(st.lists(st.lists(st.integers(0, levels - 1), min_size=n, max_size=n), min_size=k, max_size=k))


@settings(max_examples=150, deadline=None)
@given(ranks=tied_orders())
@example(ranks=[[0] * 30, list(range(30)), list(range(30))])  # one value: nothing above
@example(ranks=[[r // 10 for r in range(30)]] * 4)  # three tied blocks, equal orders
@example(ranks=[[r % 2 for r in range(40)], [r // 20 for r in range(40)], list(range(40))])
def test_rows_above_match_brute_force(ranks):
    n = len(ranks[0])
    expected = [sum(1 for s in range(n) if all(order[s] > order[r] for order in ranks)) for r in range(n)]
    # Cutoffs of 1 to 3 rows take even small inputs through the splits and the sweeps.
    for cutoff in (1, 2, 3, None):
        assert vgn._rows_above(ranks, cutoff) == expected, cutoff


@pytest.mark.parametrize(
    "ranks, cutoff",
    [([], None), ([[0, 1], [0]], None), ([[0, 2]], None), ([[0, 1]], 0), ([[0, -1]], None)],
    ids=["no order", "lengths differ", "rank not below n", "cutoff 0", "negative rank"],
)
def test_rows_above_refuse_bad_ranks(ranks, cutoff):
    with pytest.raises(ValueError):
        vgn._rows_above(ranks, cutoff)


# ---------------------------------------------------------------- the permutation distribution


@pytest.mark.parametrize(
    "rows, pattern",
    [
        ([[0.0, 1.0], [1.0, 0.0], [1.0, 2.0], [2.0, 2.0], [NAN, 3.0], [3.0, 1.0]], [0, 2]),
        ([[0.0, 2.0, 1.0], [1.0, NAN, 1.0], [1.0, 0.0, 0.0], [2.0, 1.0, 2.0], [2.0, 1.0, NAN], [0.0, 3.0, 1.0],
          [3.0, 2.0, 0.0]], [0, 3, 4]),
        ([[5.0, 1.0], [5.0, 1.0], [NAN, 0.0], [1.0, NAN], [2.0, 4.0], [9.0, 4.0], [2.0, 3.0]], [1, 2]),
    ],
    ids=["6 rows", "7 rows, 3 items", "7 rows, gaps in both"],
)
def test_daniels_variance_is_the_exact_variance_over_all_permutations(rows, pattern):
    n = len(rows)
    statistics = vgn._Table(rows, len(rows[0]), strict=True).relation_statistics([pattern])[0]
    for i, (_gamma, a1, a2, b1, b2, _a1c, _b1c) in enumerate(statistics):
        gammas = [measures_model.gamma(with_column(rows, pattern[i] >> 1, perm), pattern, i)
                  for perm in itertools.permutations(range(n))]
        mean = Fraction(sum(gammas), len(gammas))
        variance = Fraction(sum(g * g for g in gammas), len(gammas)) - mean**2
        daniels = Fraction(2 * a1 * b1, n * (n - 1)) + Fraction(
            4 * (int(a2) - a1) * (int(b2) - b1), n * (n - 1) * (n - 2))
        assert mean == 0
        assert variance == daniels > 0, i


# ---------------------------------------------------------------- shuffled gammas


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=tables_and_patterns(), seed=st.integers(0, 2**64 - 1))
def test_shuffled_gammas_are_gammas_of_the_permuted_column(case, seed):
    rows, width, patterns = case
    n = len(rows)
    table = vgn._Table(rows, width, strict=True)
    for pattern in patterns:
        i = len(pattern) - 1
        column = pattern[i] >> 1
        expected = [measures_model.gamma(with_column(rows, column, vgn._shuffle_permutation(seed, b, column, n)),
                                         pattern, i) for b in range(4)]
        assert table.shuffled_gammas(pattern, i, 4, seed) == expected


def test_shuffled_gammas_on_a_larger_table(large_case):
    rows, patterns, _ = large_case
    pattern, i = patterns[1], 1
    column = pattern[i] >> 1
    gammas = [vgn._Table(rows, 4, strict=True).shuffled_gammas(pattern, i, 30, 17) for e in ENGINES]
    assert gammas[0] == gammas[1]
    for b in (0, 13, 29):
        perm = vgn._shuffle_permutation(17, b, column, len(rows))
        assert gammas[0][b] == measures_model.gamma(with_column(rows, column, perm), pattern, i)
    assert len(set(gammas[0])) > 10
    # The same shuffles whatever their number.
    assert vgn._Table(rows, 4, strict=True).shuffled_gammas(pattern, i, 7, 17) == gammas[0][:7]


def test_shuffle_permutation_is_the_one_null_supports_uses():
    rng = random.Random(3)
    rows = [[float(rng.randrange(6)), float(rng.randrange(6))] for _ in range(9)]
    table = vgn._Table(rows, 2, strict=True)
    supports = list(table.null_supports([[0, 2]], 6, 41))  # one pattern: its shuffles
    perms = [vgn._shuffle_permutation(41, b, 1, 9) for b in range(6)]
    assert all(sorted(perm) == list(range(9)) for perm in perms)
    assert supports == [measures_model.support(with_column(rows, 1, perm), [0, 2], True) for perm in perms]
    assert len({tuple(perm) for perm in perms}) == 6


# ---------------------------------------------------------------- errors

ROWS = [[0.0, 1.0, 2.0], [1.0, 0.0, NAN], [2.0, 2.0, 1.0], [3.0, 0.0, 1.0]]


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda t: t.relation_statistics([[0, 2], [4]]), "pattern 1 holds 1 item"),
        (lambda t: t.relation_statistics([[0, 1]]), "two items of column 0"),
        (lambda t: t.relation_statistics([[2, 4, 3]]), "two items of column 1"),
        (lambda t: t.relation_statistics([[]]), "pattern 0 is empty"),
        (lambda t: t.relation_statistics([[0, 6]]), "item code 6"),
        (lambda t: t.relation_statistics([[0, 2, 0]]), "repeats item code 0"),
        (lambda t: t.shuffled_gammas([0], 0, 3, 1), "holds 1 item"),
        (lambda t: t.shuffled_gammas([0, 1], 0, 3, 1), "two items of column 0"),
        (lambda t: t.shuffled_gammas([0, 7], 0, 3, 1), "item code 7"),
        (lambda t: t.shuffled_gammas([0, 2], 2, 3, 1), "item 2 is not a position"),
        (lambda t: t.shuffled_gammas([0, 2], 0, 0, 1), "shuffles"),
        (lambda t: t.shuffled_gammas([0, 2], 0, -1, 1), "shuffles"),
        (lambda t: t.shuffled_gammas([0, 2], 0, 2, 2**64), "seed"),
    ],
    ids=["one item", "both directions", "two items of a column", "empty", "code too large", "repeated code",
         "shuffled, one item", "shuffled, both directions", "shuffled, code too large", "item past the end",
         "no shuffle", "negative shuffles", "seed too large"],
)
def test_bad_patterns_and_arguments_change_nothing(call, words):
    table = vgn._Table(ROWS, 3, strict=True)
    before = (table.relation_statistics([[0, 3, 4]]), table.shuffled_gammas([0, 3, 4], 2, 5, 9))
    with pytest.raises(ValueError, match=words):
        call(table)
    assert (table.relation_statistics([[0, 3, 4]]), table.shuffled_gammas([0, 3, 4], 2, 5, 9)) == before


def test_table_order_is_refused():
    table = vgn._Table(ROWS, 3)
    for call in (lambda: table.relation_statistics([[0, 2]]), lambda: table.shuffled_gammas([0, 2], 1, 3, 1)):
        with pytest.raises(ValueError, match="table order"):
            call()
    assert list(table.concordant_pairs([[0, 2]])) == [measures_model.concordant_pairs(ROWS, [0, 2], False)]


def test_shuffled_gammas_take_at_most_2000_rows():
    rows = [[float(r % 7), float(r % 11)] for r in range(2001)]
    with pytest.raises(ValueError, match="at most 2000 rows, got 2001"):
        vgn._Table(rows, 2, strict=True).shuffled_gammas([0, 2], 1, 1, 0)
    assert len(vgn._Table(rows[:2000], 2, strict=True).shuffled_gammas([0, 2], 1, 2, 0)) == 2


# ---------------------------------------------------------------- threads and interrupts

# The pool is sized once per process, so the one-thread results are a child's.
ONE_THREAD_CHILD = """
import json, sys
import vantor_gradual_native as vgn
assert vgn._size_pool(1) == (1, True)
with open(sys.argv[1]) as handle:
    rows, patterns = json.load(handle)
table = vgn._Table(rows, 4, strict=True)
print(json.dumps([table.relation_statistics(patterns), table.shuffled_gammas(patterns[0], 1, 40, 5)]))
"""


def test_results_do_not_depend_on_the_thread_count(tmp_path):
    rng = random.Random(8)
    rows = [[float(rng.randrange(levels)) for levels in (3, 20, 400, 6)] for _ in range(500)]
    patterns = [[0, 3, 4, 7], [2, 5], [6, 1, 4]] * 4
    (tmp_path / "case.json").write_text(json.dumps([rows, patterns]))
    child = python_child(ONE_THREAD_CHILD, args=[tmp_path / "case.json"], timeout=300)
    assert child.returncode == 0, child.stderr
    table = vgn._Table(rows, 4, strict=True)
    found = [table.relation_statistics(patterns), table.shuffled_gammas(patterns[0], 1, 40, 5)]
    assert json.loads(child.stdout) == json.loads(json.dumps(found))
