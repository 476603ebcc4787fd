"""Patterns.discordance: the rows that break a pattern most, worst first, as input rows;
the plot that marks them; and what it refuses."""

import math

import pytest

import measures_model
import vantor_gradual as vg
from conftest import correlated_table, need_matplotlib

# The rows left out are the point here, not the warning that says so.
pytestmark = pytest.mark.filterwarnings("ignore::vantor_gradual.MissingValuesWarning")

NAMES = ("a", "b", "c")
# Columns that rise together with ties and gaps: rows with a gap are left out with
# missing="drop", so the positions of the mined rows and those of the input part.
ROWS = [dict(zip(NAMES, row)) for row in correlated_table(3, 60, 3, nan_rate=(0.1, 0.0, 0.05), levels=2)]


def expected(patterns, pattern):
    """(input row, against, comparable) worst first, from the brute force over the mined rows."""
    rows = list(zip(*patterns.values))
    codes = [2 * item.index + (0 if item.increasing else 1) for item in pattern.items]
    against, comparable = measures_model.row_discordance(rows, codes, patterns.ties == "strict")
    counted = sorted((r for r in range(len(rows)) if comparable[r]), key=lambda r: (-against[r] / comparable[r], r))
    order = counted + [r for r in range(len(rows)) if not comparable[r]]
    return [(patterns.rows[r], against[r], comparable[r]) for r in order]


@pytest.mark.parametrize("ties, missing", [("order", "drop"), ("strict", "drop"), ("strict", "keep")])
def test_rows_come_worst_first_as_input_rows(ties, missing):
    patterns = vg.mine(ROWS, min_rows=3, ties=ties, missing=missing).filter(min_length=2)
    assert patterns.dropped_rows == (0 if missing == "keep" else 9)
    for pattern in (patterns[0], max(patterns, key=lambda p: len(p.items))):
        found = patterns.discordance(pattern)
        assert [(r.row, r.against, r.comparable) for r in found] == expected(patterns, pattern)
        shares = [r.share for r in found if r.comparable]
        assert shares == [r.against / r.comparable for r in found if r.comparable]
        assert shares == sorted(shares, reverse=True) and shares[0] > 0
        unread = [r for r in found if not r.comparable]
        assert all(math.isnan(r.share) for r in unread)
        # Read strictly with the gaps kept, a row without a value pairs with no row.
        assert bool(unread) == (missing == "keep")


@pytest.mark.parametrize("ties, missing", [("order", "drop"), ("strict", "keep")])
def test_the_order_is_the_same_without_numpy(monkeypatch, ties, missing):
    pytest.importorskip("numpy")
    patterns = vg.mine(ROWS, min_rows=3, ties=ties, missing=missing).filter(min_length=2)
    with_numpy = [repr(r) for p in patterns for r in patterns.discordance(p, 25)]
    monkeypatch.setattr(vg.dependencies, "numpy", lambda: None)
    assert [repr(r) for p in patterns for r in patterns.discordance(p, 25)] == with_numpy
    assert [repr(r) for r in patterns.discordance(patterns[0])] == [repr(r) for r in patterns.discordance(patterns[0], 10**6)]


def test_n_keeps_the_worst_rows_and_the_text_names_the_pattern():
    patterns = vg.mine(ROWS, min_rows=3, ties="strict")
    pattern = patterns.filter(min_length=2)[0]
    every = patterns.discordance(pattern)
    assert len(every) == patterns.num_rows
    assert patterns.discordance(pattern, n=7) == every[:7]
    assert patterns.discordance(pattern, 0) == []
    assert patterns.discordance(pattern, 10**6) == every
    assert patterns.discordance(pattern.text, 3) == patterns.discordance("{%s}" % pattern.text, 3) == every[:3]
    worst = every[0]
    assert isinstance(worst, vg.RowDiscordance) and worst == (worst.row, worst.share, worst.against, worst.comparable)


def test_a_single_column_has_no_pair_against_it():
    patterns = vg.mine(ROWS, min_rows=3, ties="order")
    single = patterns.filter(max_length=1)[0]
    assert {(r.share, r.against, r.comparable) for r in patterns.discordance(single)} == {(0.0, 0, patterns.num_rows - 1)}


@pytest.mark.parametrize(
    "pattern, n, message",
    [
        ("a+, z+", None, "no pattern {a\\+, z\\+} in this result"),
        (42, None, "takes a Pattern of this result or its text"),
        ("other", None, "is not a pattern of these columns"),
        (0, -1, "whole number of rows"),
        (0, 2.5, "whole number of rows"),
        (0, True, "whole number of rows"),
        ("bare", None, "holds no values of its 60 rows"),
    ],
)
def test_what_discordance_refuses(pattern, n, message):
    patterns = vg.mine(ROWS, min_rows=3, ties="strict").filter(min_length=2)
    if pattern == "other":
        pattern = vg.mine([{"x": 1.0, "a": 2.0, "b": 3.0}, {"x": 2.0, "a": 1.0, "b": 4.0}], min_rows=1)[0]
    elif pattern == 0:
        pattern = patterns[0]
    elif pattern == "bare":  # a list built by hand, without the mined values
        pattern = patterns[0]
        patterns = vg.Patterns([pattern], columns=patterns.columns, rows=range(60))
    with pytest.raises(vg.InputError, match=message):
        patterns.discordance(pattern, n)


@pytest.mark.parametrize("length", [2, 3])
def test_the_plot_marks_the_rows_that_break_the_pattern_most(length):
    need_matplotlib()
    import numpy
    from matplotlib.collections import LineCollection, PathCollection

    patterns = vg.mine(ROWS, min_rows=3, ties="strict", missing="drop")
    pattern = next(p for p in patterns if len(p.items) == length)
    worst = [r for r in patterns.discordance(pattern, 5) if r.against]
    positions = [patterns.rows.index(r.row) for r in worst]
    axes = patterns.plot(pattern)
    drawn = [c for c in axes.collections if "most against it" in c.get_label()]
    assert len(drawn) == 1 and "up to %.0f%%" % (100 * worst[0].share) in drawn[0].get_label()
    assert any("most against it" in text.get_text() for text in axes.get_legend().get_texts())
    values = [[patterns.values[item.index][r] for item in pattern.items] for r in positions]
    if length == 2:
        assert isinstance(drawn[0], PathCollection)
        assert numpy.array_equal(drawn[0].get_offsets(), values)
    else:
        assert isinstance(drawn[0], LineCollection)
        # Parallel coordinates draw each row scaled to its columns' ranges: compare the order.
        heights = [segment[:, 1] for segment in drawn[0].get_segments()]
        assert len(heights) == len(values)
        for column in range(length):
            by_value = numpy.argsort([v[column] for v in values], kind="stable")
            by_height = numpy.argsort([h[column] for h in heights], kind="stable")
            assert list(by_value) == list(by_height)


@pytest.mark.parametrize("ties", ["order", "strict"])
def test_within_groups_a_row_is_compared_with_its_own_group_only(ties):
    rows = [dict(row, g="xyz"[k % 3]) for k, row in enumerate(ROWS)]
    patterns = vg.mine(rows, min_rows=3, ties=ties, missing="drop", by="g").filter(min_length=2)
    pattern = patterns[0]
    codes = [2 * item.index + (0 if item.increasing else 1) for item in pattern.items]
    values = list(zip(*patterns.values))
    against, comparable = [0] * len(values), [0] * len(values)
    for group in set(patterns.group_ids):
        members = [r for r, g in enumerate(patterns.group_ids) if g == group]
        own = measures_model.row_discordance([values[r] for r in members], codes, ties == "strict")
        for k, r in enumerate(members):
            against[r], comparable[r] = own[0][k], own[1][k]
    found = {r.row: (r.against, r.comparable) for r in patterns.discordance(pattern)}
    assert found == {patterns.rows[r]: (against[r], comparable[r]) for r in range(len(values))}
    # Fewer pairs than over the whole table: those across groups are not compared.
    assert sum(c for _, c in found.values()) < sum(measures_model.row_discordance(values, codes, ties == "strict")[1])
