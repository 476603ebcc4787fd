"""What the front end tells about its patterns: concordance, the permutation test, mining
without a threshold, the gradual matrix, and the strict reading as the default."""

import json
import math
import random
import subprocess
import sys
import textwrap
import warnings

import pytest
from hypothesis import assume, example, given, settings
from hypothesis import strategies as st

import measures_model as mm
import vantor_gradual
from vantor_gradual import InputError

from conftest import CARS, CAR_COLUMNS, PENGUINS, need_matplotlib, tables

try:
    import pandas
except ImportError:
    pandas = None


def random_rows(seed, rows, columns, values=5):
    rng = random.Random(seed)
    return [[float(rng.randrange(values)) for _ in range(columns)] for _ in range(rows)]


def quiet_mine(*args, **kwargs):
    """mine() without the notes on ties and missing values that table order gives small tables."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vantor_gradual.GradualWarning)
        return vantor_gradual.mine(*args, **kwargs)


def codes_of(pattern):
    return [2 * item.index + (item.direction == "-") for item in pattern.items]


def canonical_pairs(num_columns):
    return [(2 * a, 2 * b + d) for a in range(num_columns) for b in range(a + 1, num_columns) for d in (0, 1)]


# Small tables with many ties, a missing value here and there.
tie_tables = tables(st.sampled_from([0.0, 1.0, 2.0, 3.0, math.nan]), st.integers(1, 4), st.integers(2, 9)).map(
    lambda table: table[0]
).filter(lambda rows: all(any(not mm.is_nan(row[k]) for row in rows) for k in range(len(rows[0]))))

CAR_TABLE = {name: [row[k] for row in CARS] for k, name in enumerate(CAR_COLUMNS)}


# ---------------------------------------------------------------- concordance


@settings(max_examples=150, deadline=None)
@given(tie_tables, st.sampled_from(["strict", "order"]))
def test_concordance_of_every_pattern_is_its_share_of_pairs(rows, ties):
    strict = ties == "strict"
    found = quiet_mine(rows, min_rows=1, ties=ties, missing="keep", order="mining")
    pairs = len(rows) * (len(rows) - 1) / 2
    for pattern in found:
        expected = mm.concordant_pairs(rows, codes_of(pattern), strict) / pairs
        assert pattern.concordance == pytest.approx(expected, abs=1e-12), pattern
        assert pattern.p_value is pattern.null_support is pattern.q_value is None


def test_a_single_column_in_table_order_is_concordant_on_every_pair():
    found = quiet_mine(CARS, min_rows=1, ties="order", order="mining")
    singles = [p for p in found if len(p.items) == 1]
    assert singles and all(p.concordance == 1.0 for p in singles)


@pytest.mark.skipif(pandas is None, reason="pandas is not installed")
def test_frame_carries_the_measures_and_significance_only_when_tested():
    plain = vantor_gradual.mine(CARS, min_rows=2).to_frame()
    assert list(plain.columns[:7]) == [
        "pattern", "reading", "length", "support", "relative_support", "concordance", "strength"
    ]
    assert "p_value" not in plain.columns
    tested = vantor_gradual.mine(CARS, min_rows=2, permutations=9, seed=1).to_frame()
    assert list(tested.columns[5:10]) == ["concordance", "strength", "p_value", "null_support", "q_value"]
    related = vantor_gradual.mine(CARS, min_rows=2, significance="fdr").to_frame()
    assert list(related.columns[5:11]) == ["concordance", "strength", "p_value", "q_value", "family_size", "testable"]
    singles = tested[tested["length"] == 1]
    assert singles["p_value"].isna().all() and tested[tested["length"] > 1]["p_value"].notna().all()


# ---------------------------------------------------------------- significance


def test_a_near_deterministic_relation_gets_the_smallest_p_value():
    rng = random.Random(5)
    xs = [rng.random() for _ in range(60)]
    rows = [[x, 2 * x + 0.01 * rng.random(), rng.random()] for x in xs]
    found = vantor_gradual.mine(rows, min_rows=10, permutations=99, seed=7, order="mining")
    strongest = next(p for p in found if [i.column for i in p.items] == ["0", "1"])
    assert strongest.p_value == 1 / 100 and strongest.q_value is not None
    assert strongest.null_support < strongest.support / 2


def test_independent_columns_are_rarely_significant():
    """Over 40 tables of independent columns the p-values of the two-column patterns are
    not piled up below 0.05 (a correct test gives about 5 % there)."""
    small = total = 0
    for seed in range(40):
        rng = random.Random(seed)
        rows = [[rng.random(), rng.random()] for _ in range(40)]
        found = vantor_gradual.mine(rows, min_rows=1, permutations=49, seed=seed)
        for pattern in found:
            if len(pattern.items) == 2:
                total += 1
                small += pattern.p_value <= 0.05
    assert total >= 40 and small / total < 0.15, (small, total)


def test_q_values_adjust_the_p_values_step_up():
    found = vantor_gradual.mine(random_rows(3, 40, 5, values=8), min_rows=5, permutations=19, seed=11)
    tested = [p for p in found if len(p.items) >= 2]
    assert len(tested) >= 5
    m = len(tested)
    by_p = sorted(tested, key=lambda p: p.p_value)
    for rank, pattern in enumerate(by_p, 1):
        assert pattern.p_value <= pattern.q_value <= 1
        # The q-value is the smallest m * p / rank over the ranks from this one up.
        expected = min(min(1.0, other.p_value * m / r) for r, other in enumerate(by_p, 1) if r >= rank)
        assert pattern.q_value == pytest.approx(expected)
    for pattern in tested:
        assert pattern.p_value * (19 + 1) == pytest.approx(round(pattern.p_value * 20))


def test_the_seed_repeats_the_test_and_max_p_keeps_the_significant():
    rows = random_rows(9, 50, 4, values=10)
    first = vantor_gradual.mine(rows, min_rows=5, permutations=29, seed=3)
    again = vantor_gradual.mine(rows, min_rows=5, permutations=29, seed=3)
    other = vantor_gradual.mine(rows, min_rows=5, permutations=29, seed=4)
    figures = lambda found: [(p.text, p.p_value, p.null_support, p.q_value) for p in found]
    assert figures(first) == figures(again) != figures(other)
    assert first.seed == 3 and first.permutations == 29
    drawn = vantor_gradual.mine(rows, min_rows=5, permutations=5)
    assert figures(vantor_gradual.mine(rows, min_rows=5, permutations=5, seed=drawn.seed)) == figures(drawn)
    cut = max(p.q_value for p in first if p.q_value is not None) / 2
    kept = vantor_gradual.mine(rows, min_rows=5, permutations=29, seed=3, max_p=cut)
    assert [p.text for p in kept] == [p.text for p in first if p.q_value is not None and p.q_value <= cut]


def test_the_test_is_the_same_on_one_thread():
    """The shuffles are a function of the seed alone: a child on a pool of one thread finds
    the same figures as this process's pool."""
    rows = random_rows(21, 120, 5, values=12)
    code = """
        import json, sys, vantor_gradual
        rows = json.loads(sys.argv[1])
        found = vantor_gradual.mine(rows, min_rows=8, num_threads=1, permutations=40, seed=99)
        print(json.dumps([(p.text, p.concordance, p.p_value, p.null_support, p.q_value) for p in found]))
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), json.dumps(rows)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    here = vantor_gradual.mine(rows, min_rows=8, permutations=40, seed=99)
    assert json.loads(done.stdout) == [list((p.text, p.concordance, p.p_value, p.null_support, p.q_value)) for p in here]


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"permutations": 0}, "permutations must be a whole number"),
        ({"permutations": True}, "permutations must be a whole number"),
        ({"permutations": 2**32}, r"permutations must be a whole number of shuffles from 1 to 2\*\*32 - 1"),
        ({"permutations": 2**64}, r"permutations must be a whole number of shuffles from 1 to 2\*\*32 - 1"),
        ({"permutations": 9, "seed": -1}, "seed must be a whole number"),
        ({"permutations": 9, "seed": 2**64}, "seed must be a whole number"),
        ({"seed": 4}, "give permutations too"),
        ({"max_p": 0.05}, "give significance= or permutations="),
        ({"permutations": 9, "max_p": 0}, "max_p must be"),
        ({"permutations": 9, "max_p": 1.5}, "max_p must be"),
    ],
)
def test_bad_significance_arguments(arguments, message):
    with pytest.raises(InputError, match=message):
        vantor_gradual.mine(CARS, min_rows=2, **arguments)


def test_permutations_refuse_nan_kept_in_table_order():
    rows = [[1.0, 2.0], [math.nan, 1.0], [3.0, 0.0], [2.0, 5.0]]
    with pytest.raises(InputError, match="permutations need"):
        quiet_mine(rows, min_rows=1, ties="order", missing="keep", permutations=9)
    assert vantor_gradual.mine(rows, min_rows=1, permutations=9, seed=1)  # strict keeps them and tests


# ---------------------------------------------------------------- top-k


@settings(max_examples=150, deadline=None)
@given(tie_tables, st.sampled_from([("strict", "keep"), ("order", "drop"), ("order", "keep")]), st.integers(1, 6))
# Every pair's rows make a cycle through the NaN: two-column supports of 0 give no threshold.
@example([[1.0, 1.0], [math.nan, 1.0], [0.0, math.nan], [0.0, 0.0]], ("order", "keep"), 1)
def test_top_is_mining_at_the_kth_support(rows, reading, k):
    """Also with NaN kept in table order, where a pattern can hold on a longer chain than
    its sub-patterns: each run mines at a fixed threshold, so nothing is pruned by a bound."""
    ties, missing = reading
    # Dropping the rows with a missing value must leave two.
    assume(missing == "keep" or sum(not any(mm.is_nan(v) for v in row) for row in rows) >= 2)
    everything = quiet_mine(rows, min_rows=1, ties=ties, missing=missing, order="mining")
    supports = sorted((p.support for p in everything if len(p.items) >= 2), reverse=True)
    top = quiet_mine(rows, top=k, ties=ties, missing=missing, order="mining", rank="support")
    if not supports:
        assert list(top) == []
        return
    kth = supports[min(k, len(supports)) - 1]
    at_kth = quiet_mine(rows, min_rows=kth, ties=ties, missing=missing, order="mining")
    assert [(p.text, p.support) for p in top] == [(p.text, p.support) for p in at_kth if len(p.items) >= 2]
    assert top.threshold == kth and top.top_k == k


def test_top_keeps_every_pattern_tied_with_the_kth_and_gets_p_values():
    # Two copies of a column pair up with the third in the same way: tied supports.
    rng = random.Random(2)
    rows = []
    for _ in range(80):
        x = rng.randrange(30)
        rows.append([float(x), float(x), float(rng.randrange(30)), float(x + rng.randrange(4))])
    found = vantor_gradual.mine(rows, top=1, permutations=19, seed=5, order="mining")
    supports = [p.support for p in found]
    assert len(set(supports)) == 1 and found.threshold == supports[0]
    assert all(p.p_value is not None for p in found)
    everything = vantor_gradual.mine(rows, min_rows=1)
    assert max(p.support for p in everything if len(p.items) >= 2) == supports[0]


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"top": 0}, "top must be a whole number"),
        ({"top": 2.5}, "top must be a whole number"),
        ({"top": 3, "min_support": 0.5}, "give top or min_support, not both"),
        ({"top": 3, "min_rows": 2}, "give top or min_rows, not both"),
        ({}, "give min_support"),
    ],
)
def test_bad_top_arguments(arguments, message):
    with pytest.raises(InputError, match=message):
        vantor_gradual.mine(CARS, **arguments)


# ---------------------------------------------------------------- the gradual matrix


def test_matrix_is_kendalls_tau_read_strictly():
    rows = random_rows(4, 30, 4, values=6)
    rows[3][2] = math.nan
    matrix = vantor_gradual.gradual_matrix(rows, measure="tau_a")
    cells = vantor_gradual.matrix.matrix_cells(matrix)
    names = ["0", "1", "2", "3"]
    assert list(cells) == names
    for a in names:
        assert cells[a][a] == 1.0
        for b in names:
            if a != b:
                xs = [row[int(a)] for row in rows]
                ys = [row[int(b)] for row in rows]
                assert cells[a][b] == pytest.approx(mm.kendall_tau_a(xs, ys), abs=1e-12)


def test_matrix_matches_scipy_on_data_without_ties():
    stats = pytest.importorskip("scipy.stats")
    rng = random.Random(8)
    columns = {"x": [rng.random() for _ in range(50)]}
    columns["y"] = [x + rng.random() for x in columns["x"]]
    columns["z"] = [-x + 0.3 * rng.random() for x in columns["x"]]
    cells = vantor_gradual.matrix.matrix_cells(vantor_gradual.gradual_matrix(columns))
    for a, b in [("x", "y"), ("x", "z"), ("y", "z")]:
        assert cells[a][b] == pytest.approx(stats.kendalltau(columns[a], columns[b])[0], abs=1e-12)


def test_support_matrix_signs_the_stronger_orientation():
    cells = vantor_gradual.matrix.matrix_cells(vantor_gradual.gradual_matrix(CAR_TABLE, measure="support"))
    weight, mileage, price = CAR_COLUMNS
    assert cells[weight][mileage] == -1.0  # mileage falls along every row as weight rises
    for a, b in [(weight, price), (mileage, price)]:
        up = mm.support(CARS, [2 * CAR_COLUMNS.index(a), 2 * CAR_COLUMNS.index(b)], True)
        down = mm.support(CARS, [2 * CAR_COLUMNS.index(a), 2 * CAR_COLUMNS.index(b) + 1], True)
        assert cells[a][b] == (up if up >= down else -down) / len(CARS)


@pytest.mark.parametrize(
    "arguments, message",
    [({"measure": "tau"}, "measure must be one of"), ({"ties": "loose"}, "ties must be one of")],
)
def test_bad_matrix_arguments(arguments, message):
    with pytest.raises(InputError, match=message):
        vantor_gradual.gradual_matrix(CARS, **arguments)


def test_plot_matrix_draws_on_given_axes_and_into_a_file(tmp_path):
    need_matplotlib()  # imported with the deprecations of old matplotlib releases silenced
    import matplotlib
    from matplotlib.figure import Figure

    matrix = vantor_gradual.gradual_matrix(CARS)
    figure = Figure()
    axes = figure.add_subplot()
    assert vantor_gradual.plot_matrix(matrix, ax=axes) is axes
    assert len(axes.texts) == len(CAR_COLUMNS) ** 2
    drawn = vantor_gradual.plot_matrix(matrix, tmp_path / "matrix.png")
    assert (tmp_path / "matrix.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert isinstance(drawn.figure, Figure) and drawn is not axes and matplotlib
    vantor_gradual.plot_matrix(matrix, tmp_path / "given.png", ax=axes)
    assert (tmp_path / "given.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


# ---------------------------------------------------------------- the strict default


def test_row_order_never_decides_a_default_result():
    rows = random_rows(12, 40, 4, values=4)
    shuffled = rows[:]
    random.Random(1).shuffle(shuffled)
    texts = lambda found: [(p.text, p.support, p.concordance) for p in found]
    assert texts(vantor_gradual.mine(rows, min_rows=3)) == texts(vantor_gradual.mine(shuffled, min_rows=3))
    assert vantor_gradual.mine(rows, min_rows=3).ties == "strict"
    # The native reading, asked for, still follows the rows.
    in_order = quiet_mine(rows, min_rows=3, ties="order")
    assert texts(in_order) != texts(quiet_mine(shuffled, min_rows=3, ties="order"))
