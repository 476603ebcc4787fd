"""Narrowing and showing results: slices, filter() and top() keep the run's facts;
repr, the notebook's HTML, the reading in words and to_frame()'s direction columns."""

import pickle

import pytest

import vantor_gradual as vg
from conftest import CAR_COLUMNS, CARS

# In support order: weight+ mileage- (5), mileage+ (5), price+ (5), weight+ mileage- price+ (3),
# mileage+ price- (3), weight+ mileage- price- (2), mileage+ price+ (2).
PATTERNS = vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], min_rows=2, rank="support")


def texts(patterns):
    return [p.text for p in patterns]


def same_run(narrowed):
    assert type(narrowed) is vg.Patterns
    for fact in ("columns", "values", "rows", "num_rows", "dropped_rows", "threshold", "left_out_columns"):
        assert getattr(narrowed, fact) == getattr(PATTERNS, fact), fact


def test_slices_are_patterns_of_the_same_run():
    assert isinstance(PATTERNS[0], vg.Pattern)
    for narrowed, expected in [(PATTERNS[1:3], PATTERNS[1:3]), (PATTERNS[::-2], list(PATTERNS)[::-2]), (PATTERNS[9:], [])]:
        same_run(narrowed)
        assert list(narrowed) == list(expected)
    assert PATTERNS[1:3].chain(PATTERNS[1]) == PATTERNS.chain(PATTERNS[1])
    copy = pickle.loads(pickle.dumps(PATTERNS[:2]))
    same_run(copy)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"min_length": 2}, ["weight+, mileage-", "weight+, mileage-, price+", "mileage+, price-", "weight+, mileage-, price-", "mileage+, price+"]),
        ({"max_length": 1}, ["mileage+", "price+"]),
        ({"min_length": 3, "max_length": 3}, ["weight+, mileage-, price+", "weight+, mileage-, price-"]),
        ({"columns": ["price"]}, ["price+", "weight+, mileage-, price+", "mileage+, price-", "weight+, mileage-, price-", "mileage+, price+"]),
        ({"columns": "weight"}, ["weight+, mileage-", "weight+, mileage-, price+", "weight+, mileage-, price-"]),
        ({"columns": ["price", "mileage"], "max_length": 2}, ["mileage+, price-", "mileage+, price+"]),
        ({}, texts(PATTERNS)),
    ],
)
def test_filter(kwargs, expected):
    narrowed = PATTERNS.filter(**kwargs)
    same_run(narrowed)
    assert texts(narrowed) == expected


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"min_length": 0}, "min_length must be a whole number of at least 1, got 0"),
        ({"max_length": 1.5}, "max_length must be a whole number of at least 1, got 1.5"),
        ({"min_length": 3, "max_length": 2}, "min_length 3 is more than max_length 2"),
        ({"columns": ["colour"]}, "unknown column 'colour' .the mined columns are 'weight', 'mileage', 'price'."),
    ],
)
def test_filter_errors(kwargs, message):
    with pytest.raises(vg.InputError, match=message):
        PATTERNS.filter(**kwargs)


def test_top():
    assert texts(PATTERNS.top(2)) == ["weight+, mileage-", "mileage+"]
    same_run(PATTERNS.top(2))
    mining = vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], min_rows=2, order="mining", rank="support")
    # The strongest, in the list's own order: ties go to the earlier pattern.
    strongest = mining.top(4)
    assert sorted(p.support for p in strongest) == [3, 5, 5, 5]
    assert list(strongest) == [p for p in mining if p in strongest]
    assert texts(PATTERNS.top(0)) == [] and len(PATTERNS.top(99)) == len(PATTERNS)
    for bad in (-1, 1.5, True):
        with pytest.raises(vg.InputError, match="top.. takes a whole number of patterns"):
            PATTERNS.top(bad)


@pytest.mark.parametrize(
    "directions, reading",
    [
        ("+", "a rises"),
        ("+-", "the higher a, the lower b"),
        ("++", "the higher a, the higher b"),
        ("+-+", "the higher a, the lower b and the higher c"),
        ("+--+", "the higher a, the lower b, the lower c and the higher d"),
    ],
)
def test_reading(directions, reading):
    items = tuple(vg.Item(name, d, k) for k, (name, d) in enumerate(zip("abcd", directions)))
    assert vg.Pattern(items, 3, 0.5).reading == reading


def test_repr_and_html():
    assert repr(PATTERNS[0]) == "Pattern({weight+, mileage-}, support=5, relative_support=1.000, concordance=1.000)"
    assert repr(PATTERNS).splitlines() == [
        "<Patterns: 7 patterns of 5 rows and 3 columns, threshold 2>",
        "  {weight+, mileage-}, sup=5 (1.000)",
        "  {mileage+}, sup=5 (1.000)",
        "  {price+}, sup=5 (1.000)",
        "  {weight+, mileage-, price+}, sup=3 (0.600)",
        "  {mileage+, price-}, sup=3 (0.600)",
        "  ... and 2 more",
    ]
    assert repr(PATTERNS[:1]) == "<Patterns: 1 pattern of 5 rows and 3 columns, threshold 2>\n  {weight+, mileage-}, sup=5 (1.000)"
    odd = vg.mine([{"<b>": 1.0, "a&b": 2.0}, {"<b>": 2.0, "a&b": 1.0}], min_rows=1, rank="support")
    page = odd._repr_html_()
    # Single columns are hidden, as in the command's table, and the caption says so.
    assert page.startswith(
        '<table><caption style="text-align: left">2 patterns of 2 rows and 2 columns, threshold 1; '
        "1 single-column pattern hidden (.filter(min_length=1) shows it)</caption>"
    )
    left = '<td style="text-align: left">'
    assert left + "&lt;b&gt;+, a&amp;b-</td>" + left + "the higher &lt;b&gt;, the lower a&amp;b</td>" in page
    assert "a&amp;b+" not in page and "a&amp;b+" in odd.filter(min_length=1)._repr_html_()
    assert "<b>" not in page.replace("<b>{", "")
    assert odd[0]._repr_html_() == (
        "<b>{&lt;b&gt;+, a&amp;b-}</b>, support 2 (1.000), concordance 1.000: the higher &lt;b&gt;, the lower a&amp;b"
    )


def test_frame_with_a_direction_column_per_mined_column():
    pd = pytest.importorskip("pandas")
    frame = PATTERNS.to_frame()
    assert list(frame.columns) == [
        "pattern", "reading", "length", "support", "relative_support", "concordance", "strength",
        "weight", "mileage", "price",
    ]
    assert frame.drop(columns="strength").iloc[3].tolist() == [
        "weight+, mileage-, price+", "the higher weight, the lower mileage and the higher price", 3, 3, 0.6, 0.8, "+", "-", "+"
    ]
    assert frame["strength"].isna().all()  # ranked by support: not measured
    assert frame["price"].tolist() == ["", "", "+", "+", "-", "-", "+"]
    # A mined column named like one of the fixed columns gets its own name.
    clash = vg.mine([{"support": 1.0, "length": 3.0}, {"support": 2.0, "length": 1.0}], min_rows=1).to_frame()
    assert list(clash.columns)[7:] == ["support (direction)", "length (direction)"]
    assert isinstance(frame, pd.DataFrame)
