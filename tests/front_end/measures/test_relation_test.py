"""The test of a pattern's relation: its p-values against Kendall's test, its error rate on
tables without any relation, the correction for the whole search, items that add nothing,
the strength that ranks patterns, and the gradual matrix as pandas and scipy give it."""

import math
import random

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import vantor_gradual
from vantor_gradual import InputError
from vantor_gradual.running.measures import measure_table
from vantor_gradual.running.relation_test import RelationTests, benjamini_hochberg, holm

from conftest import PENGUINS
from test_meaning import tie_tables

try:
    import scipy.stats as scipy_stats
except ImportError:
    scipy_stats = None
try:
    import pandas
except ImportError:
    pandas = None


def normal_columns(seed, rows, columns, related=()):
    """Independent standard normal columns; `related` holds (column, base, rho) pairs that
    make `column` correlate with `base` at rho."""
    rng = random.Random(seed)
    values = [[rng.gauss(0, 1) for _ in range(rows)] for _ in range(columns)]
    for column, base, rho in related:
        values[column] = [rho * b + math.sqrt(1 - rho * rho) * rng.gauss(0, 1) for b in values[base]]
    return {"c%d" % k: values[k] for k in range(columns)}


def pattern_test(columns, codes):
    """The PatternTest of one pattern chosen in advance (item codes 2k rising, 2k + 1 falling)."""
    rows = list(zip(*columns))
    tests = RelationTests(measure_table(rows, len(columns), True), len(columns))
    return tests.measure([codes])[0]


@pytest.mark.skipif(scipy_stats is None, reason="needs scipy")
@pytest.mark.parametrize("rows,levels,seed", [(60, 4, 1), (200, 0, 2), (300, 7, 3)])
def test_pair_p_values_are_kendalls_test_with_ties(rows, levels, seed):
    rng = random.Random(seed)
    x = [float(rng.randrange(levels)) if levels else rng.gauss(0, 1) for _ in range(rows)]
    y = [0.3 * a + (float(rng.randrange(levels)) if levels else rng.gauss(0, 1)) for a in x]
    expected = scipy_stats.kendalltau(x, y, method="asymptotic")
    test = pattern_test([x, y], [0, 2])
    assert test.strength == pytest.approx(expected.statistic, abs=1e-12)
    # One side of scipy's two-sided p: the side the rows lean to.
    one_sided = expected.pvalue / 2 if expected.statistic > 0 else 1 - expected.pvalue / 2
    assert test.p_value == pytest.approx(one_sided, rel=1e-9, abs=1e-15)
    assert [item.p_value for item in test.items] == [test.p_value] * 2


@pytest.mark.parametrize(
    "rows,levels,codes",
    [(60, 0, [0, 2]), (120, 3, [0, 3]), (150, 0, [0, 2, 4]), (200, 5, [0, 3, 4])],
)
def test_a_pattern_chosen_in_advance_rejects_at_most_alpha_of_null_tables(rows, levels, codes):
    # Independent columns: whatever the pattern says, P(p <= alpha) <= alpha. 300 tables,
    # so the bounds allow three standard deviations of the binomial count.
    tables, alpha = 300, 0.1
    spread = 3 * math.sqrt(tables * alpha * (1 - alpha))
    rejected = first_item = 0
    for seed in range(tables):
        rng = random.Random(1000 * rows + seed)
        columns = [[float(rng.randrange(levels)) if levels else rng.gauss(0, 1) for _ in range(rows)]
                   for _ in range(max(code >> 1 for code in codes) + 1)]
        test = pattern_test(columns, codes)
        rejected += test.p_value <= alpha
        first_item += test.items[0].p_value <= alpha
    assert rejected <= tables * alpha + spread
    # Each item's p is calibrated, not only conservative: about alpha of them reject.
    assert tables * alpha - spread <= first_item <= tables * alpha + spread


def test_top_on_noise_rarely_finds_a_significant_pattern():
    # The pattern `top` keeps are the most extreme of 380 pair candidates and thousands of
    # longer ones; corrected for all of them, noise rarely passes.
    seeds, found = 200, 0
    for seed in range(seeds):
        patterns = vantor_gradual.mine(normal_columns(seed, 100, 20), top=3, significance="fdr")
        assert patterns and all(p.family_size for p in patterns)
        found += any(p.q_value <= 0.05 for p in patterns)
    assert found <= 0.08 * seeds


def test_planted_pairs_are_found_and_noise_is_not():
    related = [(1, 0, 0.6), (2, 0, 0.6), (4, 3, 0.5)]
    true_pairs = {frozenset(("c0", "c1")), frozenset(("c0", "c2")), frozenset(("c1", "c2")), frozenset(("c3", "c4"))}
    found = vantor_gradual.mine(normal_columns(11, 400, 8, related), top=20, significance="fwer", max_p=0.05)
    pairs = {frozenset(item.column for item in p.items) for p in found if len(p.items) == 2}
    assert true_pairs <= pairs
    assert all(len(p.items) > 2 or frozenset(i.column for i in p.items) in true_pairs for p in found)


def test_every_item_must_add_to_the_rest():
    # A strong pair and a noise column: {A, B, C} holds only because {A, B} does.
    passed = 0
    for seed in range(100):
        columns = normal_columns(seed, 300, 3, [(1, 0, 0.9)])
        test = pattern_test(list(columns.values()), [0, 2, 4])
        assert max(test.items[:2], key=lambda item: item.p_value).p_value < 1e-6
        passed += test.p_value <= 0.05
    assert passed <= 10
    # C made of A and B: each of the three adds to the other two.
    significant = 0
    for seed in range(20):
        rng = random.Random(seed)
        a = [rng.gauss(0, 1) for _ in range(300)]
        b = [rng.gauss(0, 1) for _ in range(300)]
        c = [x + y + 0.5 * rng.gauss(0, 1) for x, y in zip(a, b)]
        significant += pattern_test([a, b, c], [0, 2, 4]).p_value <= 0.05
    assert significant >= 19


def test_adjustments_against_their_definitions():
    p = [0.01, 0.04, 0.03, 0.2]
    assert benjamini_hochberg(p) == pytest.approx([0.04, 0.04 * 4 / 3, 0.04 * 4 / 3, 0.2])
    assert holm(p) == pytest.approx([0.04, 0.09, 0.09, 0.2])


def test_q_values_cover_the_family_whatever_was_kept():
    columns = normal_columns(5, 150, 6, [(1, 0, 0.5)])
    every = vantor_gradual.mine(columns, min_rows=12, significance="fwer")
    kept = vantor_gradual.mine(columns, top=1, significance="fwer")
    q_of = {p.text: p.q_value for p in every if len(p.items) == 2}
    assert kept[0].text == "c0+, c1+"
    assert kept[0].q_value == q_of[kept[0].text]  # the same family, however few are shown
    for p in every:
        if len(p.items) >= 3:
            length = len(p.items)
            assert p.family_size == math.comb(6, length) * 2 ** (length - 1)
            share = 2.0 ** -(length - 1) if length < 6 else 2.0 ** -4
            assert p.q_value == pytest.approx(min(1.0, p.p_value * p.family_size / share))
    assert kept.significance == "fwer" and kept.rank == "strength"


@pytest.mark.parametrize("tested", [{"significance": "fdr"}, {"permutations": 19, "seed": 1}])
def test_max_p_as_a_decimal_keeps_the_same_patterns(tested):
    from decimal import Decimal

    columns = normal_columns(5, 150, 4, [(1, 0, 0.5)])
    # Single columns carry no q-value: a Decimal bound must not be compared with their NaN.
    as_float = vantor_gradual.mine(columns, min_rows=10, max_p=0.5, **tested)
    as_decimal = vantor_gradual.mine(columns, min_rows=10, max_p=Decimal("0.5"), **tested)
    assert list(as_decimal) == list(as_float) and len(as_float) > 0


def test_a_pattern_that_cannot_reach_the_level_is_untestable_not_p_one():
    # Three rows in perfect agreement: no order of three rows gives a p below 0.05.
    found = vantor_gradual.mine({"x": [1, 2, 3], "y": [10, 20, 30]}, top=1, significance="fdr")
    assert found[0].testable is False
    # Under 50 rows the shuffles check the normal p (0.058 here) and, being above it, win:
    # one order of the three rows in six reaches this one.
    assert 0.12 < found[0].p_value < 0.2
    assert vantor_gradual.mine(normal_columns(3, 200, 2, [(1, 0, 0.5)]), top=1, significance="fdr")[0].testable


def test_a_strong_relation_of_few_levels_ranks_first_in_its_orientation():
    rng = random.Random(4)
    rows = 600
    columns = normal_columns(8, rows, 6, [(1, 0, 0.3), (2, 1, 0.3), (3, 2, 0.3)])
    cylinders = [float(rng.randrange(5)) for _ in range(rows)]
    columns["cylinders"] = cylinders
    columns["mileage"] = [-2 * c + 0.5 * rng.gauss(0, 1) for c in cylinders]
    by_strength = vantor_gradual.mine(columns, top=10)
    assert by_strength[0].text == "cylinders+, mileage-"
    assert by_strength[0].strength > 0.7
    by_support = vantor_gradual.mine(columns, top=10, rank="support")
    assert "cylinders+, mileage-" not in [p.text for p in by_support]  # a chain of 5 rows at most


@pytest.mark.parametrize(
    "kwargs,message",
    [
        ({"significance": "bonferroni"}, "significance must be one of fdr, fwer"),
        ({"significance": "fdr", "ties": "order"}, "measure how the file is sorted"),
        ({"significance": "fdr", "permutations": 9}, "not both"),
        ({"rank": "tau"}, "rank must be one of strength, support"),
        ({"rank": "strength", "ties": "order"}, 'rank="support"'),
    ],
)
def test_bad_choices_are_input_errors(kwargs, message):
    with pytest.raises(InputError, match=message):
        vantor_gradual.mine({"a": [1, 2, 3], "b": [3, 1, 2]}, min_rows=1, **kwargs)


@pytest.mark.skipif(scipy_stats is None or pandas is None, reason="needs scipy and pandas")
def test_matrix_is_tau_b_over_pairwise_complete_rows():
    rng = random.Random(2)
    frame = pandas.DataFrame({
        "a": [float(rng.randrange(8)) for _ in range(120)],
        "b": [float(rng.randrange(8)) for _ in range(120)],
        "c": [rng.gauss(0, 1) for _ in range(120)],
    })
    frame["b"] += frame["a"]
    frame.loc[[3, 17, 40], "a"] = math.nan
    frame.loc[[17, 90], "c"] = math.nan
    expected = frame.corr("kendall")
    found = vantor_gradual.gradual_matrix(frame)
    assert (found - expected).abs().max().max() < 1e-12
    test = vantor_gradual.gradual_matrix(frame.dropna(), significance="fdr")
    complete = frame.dropna()
    for x, y in (("a", "b"), ("a", "c"), ("b", "c")):
        assert test.p_values[x][y] == pytest.approx(scipy_stats.kendalltau(complete[x], complete[y]).pvalue, rel=1e-9)
    assert test.q_values["a"]["b"] == pytest.approx(3 * test.p_values["a"]["b"])
    tau_a = vantor_gradual.gradual_matrix(frame.dropna(), measure="tau_a")
    assert abs(tau_a["a"]["b"]) < abs(test.matrix["a"]["b"])  # ties shrink tau-a, not tau-b


def test_penguins_pairs_are_all_significant():
    table = vantor_gradual.read_csv(str(PENGUINS))
    pairs = vantor_gradual.mine(table, top=6, significance="fdr")
    assert len(pairs) == 6 and all(len(p.items) == 2 and p.q_value <= 2e-3 for p in pairs)
    depth_mass = next(p for p in pairs if p.text == "Beak Depth (mm)+, Body Mass (g)-")
    assert depth_mass.strength == pytest.approx(0.195, abs=5e-4)
    assert [p.strength for p in pairs] == sorted((p.strength for p in pairs), reverse=True)


@pytest.mark.parametrize("engine", ["relations", "orders"])
def test_strengths_from_pair_counts_are_the_statistics_strengths(engine):
    import vantor_gradual_native as native

    class Bound:
        """A _Table whose strengths are counted by this engine."""

        def __init__(self, table):
            self.table = table

        def strengths(self, patterns):
            return self.table.strengths(patterns, engine)

        def __getattr__(self, name):
            return getattr(self.table, name)

    rng = random.Random(9)
    rows = [[float(rng.randrange(levels)) for levels in (3, 5, 8, 40)] for _ in range(90)]
    table = Bound(native._Table(rows, 4, True))
    tests = RelationTests(table, 4)
    patterns = [[0, 2], [1, 6], [0, 3, 4], [2, 4, 7], [0, 2, 4, 6], [1, 3, 5, 7], [4]]
    counted = table.strengths(patterns)
    assert math.isnan(counted[-1])
    for strength, test in zip(counted[:-1], tests.measure(patterns[:-1])):
        assert strength == pytest.approx(test.strength, abs=1e-12)
    # A missing value: the figure needs the pairs with both values, which the full statistics give.
    rows[5][1] = math.nan
    gapped = Bound(native._Table(rows, 4, True))
    assert math.isnan(gapped.strengths([[0, 2]])[0])
    assert RelationTests(gapped, 4).strengths([[0, 2]])[0] == pytest.approx(
        RelationTests(gapped, 4).measure([[0, 2]])[0].strength)
    with pytest.raises(ValueError, match="table order"):
        Bound(native._Table(rows, 4, False)).strengths([[0, 2]])


def test_the_progress_bar_follows_the_test(capfd, monkeypatch):
    from vantor_gradual.running import progress as progress_module

    monkeypatch.setattr(progress_module, "PROGRESS_AFTER", 0.0)
    calls = []
    vantor_gradual.mine(normal_columns(1, 200, 10), top=3, significance="fdr", progress=lambda *a: calls.append(a))
    assert "testing" not in capfd.readouterr().err  # a caller's function hears from the search only
    vantor_gradual.mine(normal_columns(1, 200, 10), top=3, significance="fdr", progress=True)
    assert "testing" in capfd.readouterr().err  # tqdm's bar, or the line without tqdm


@settings(max_examples=150, deadline=None)
@given(tie_tables, st.integers(1, 5))
# {1+, 2+} closes to {0+, 1+, 2+}; the other orientation {1+, 2-} is closed and stronger
# than the longer {0+, 1-, 2+}.
@example([[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0], [0.0, 2.0, 0.0], [1.0, 1.0, 2.0]], 3)
def test_top_by_strength_keeps_the_strongest_closed_patterns(rows, k):
    # Every pattern kept is a closed pattern of the run at one row, with its support, and
    # no two-column closed pattern left out is stronger than the weakest one kept.
    everything = vantor_gradual.mine(rows, min_rows=1, order="mining")
    closed = {frozenset(p.text.split(", ")): p for p in everything if len(p.items) >= 2}
    top = vantor_gradual.mine(rows, top=k)
    assert bool(top) == bool(closed)
    for p in top:
        twin = closed[frozenset(p.text.split(", "))]
        assert (p.support, p.concordance) == (twin.support, twin.concordance)
    kept = {frozenset(p.text.split(", ")): p for p in top}
    if top:
        weakest = min(p.strength for p in top)
        for key, p in closed.items():
            if key in kept or len(p.items) != 2 or p.strength <= weakest + 1e-12:
                continue
            # Stronger and left out: only for a longer pattern kept that holds on the same
            # pairs of rows (the closure it stands for).
            columns = {item.column for item in p.items}
            assert any(columns <= {item.column for item in q.items} and q.concordance == p.concordance
                       for q in kept.values()), (p, list(top))
    assert [p.strength for p in top] == sorted((p.strength for p in top), reverse=True)
