"""mine() on messy and varied input: stray cells in numeric columns, the columns left out,
arrays with masks, dicts of columns, polars and pyarrow tables, dates and ordered
categories, duplicate labels, NaN kept, and the pool size asked for."""

import datetime
import decimal
import math
import warnings

import pytest

import vantor_gradual as vg
from conftest import CAR_COLUMNS, CARS

# Horsepower rises with weight; row 2's is unreadable.
HORSEPOWER = [70.0, 90.0, None, 130.0, 150.0]


def cars_with(column, cells):
    return [dict(zip(CAR_COLUMNS + [column], row + [cell])) for row, cell in zip(CARS, cells)]


def named(patterns):
    return [(p.text, p.support) for p in patterns]


def mine_recording(data, **kwargs):
    """(patterns, warnings by class name) of one mine() call."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        patterns = vg.mine(data, **kwargs)
    found = {}
    for w in caught:
        found.setdefault(type(w.message).__name__, []).append(w.message)
    return patterns, found


@pytest.mark.parametrize(
    "stray, shown",
    [
        *[(s, repr(s)) for s in ["?", "1,234", "10%", "0x10", "n.a.", "1_000", True, datetime.date(2020, 1, 1), object]],
        (10**400, "1" + "0" * 36 + "..."),  # beyond the floats; shown cut short
    ],
    ids=lambda v: v if isinstance(v, str) and len(v) < 20 else None,
)
def test_a_stray_cell_counts_as_missing_with_a_warning(stray, shown):
    cells = list(HORSEPOWER)
    cells[2] = stray
    patterns, found = mine_recording(cars_with("horsepower", cells), min_rows=2, order="mining", ties="order")
    expected, _ = mine_recording(cars_with("horsepower", HORSEPOWER), min_rows=2, order="mining", ties="order")
    assert "horsepower" in patterns.columns and named(patterns) == named(expected)
    assert any("horsepower" in p.text for p in patterns)
    (warning,) = found["StrayCellsWarning"]
    assert (warning.column, warning.count, warning.first, warning.text) == ("horsepower", 1, "row 2", shown)
    assert str(warning) == "column 'horsepower': 1 cell holds no number and counts as missing (first: row 2, %s)" % warning.text
    assert found["MissingValuesWarning"][0].dropped == 1


def test_numbers_of_other_types_and_in_text():
    cells = [decimal.Decimal("70"), "90", " 110.5 ", 130, decimal.Decimal("1.5e2")]
    patterns, found = mine_recording(cars_with("horsepower", cells), min_rows=2)
    assert found == {}
    assert patterns.columns == ("weight", "mileage", "price", "horsepower")
    assert patterns.values[3] == (70.0, 90.0, 110.5, 130.0, 150.0)


@pytest.mark.parametrize(
    "cells, what",
    [
        (["a", "b", "c", "12", "d"], "text"),  # mostly text: the number is the stray
        (["x", "?", "1", "2", None], "text"),  # as many others as numbers
        ([True, False, True, None, False], "true/false values"),
        (["yes", "no", "no", "yes", ""], "true/false values"),
        ([datetime.date(2020, 1, d) for d in range(1, 6)], "dates"),
        (["2020-01-0%d" % d for d in range(1, 6)], "dates"),
        ([None, "", "NA", math.nan, None], "no values"),
    ],
)
def test_columns_left_out_say_what_they_hold(cells, what):
    patterns, found = mine_recording(cars_with("extra", cells), min_rows=2)
    assert patterns.columns == tuple(CAR_COLUMNS)
    assert patterns.left_out_columns == (("extra", what),)
    assert "StrayCellsWarning" not in found


@pytest.mark.parametrize(
    "cells, message",
    [
        (["12", "x", "13", "y", "z"], "column 'extra' is not numeric: row 1 holds 'x'"),  # not row 0, a number
        ([True, False, True, True, False], "column 'extra' is not numeric: row 0 holds True"),
        ([None, None, None, None, None], "column 'extra' has no values"),
    ],
)
def test_a_chosen_column_without_numbers_names_the_wrong_cell(cells, message):
    with pytest.raises(vg.InputError, match="^%s$" % message):
        vg.mine(cars_with("extra", cells), min_rows=2, columns=["weight", "extra"])


def test_chosen_dates_are_mined_in_their_order():
    days = [datetime.date(2021, 3, d) for d in (1, 2, 4, 3, 9)]  # rows 2 and 3 swapped
    stamps = ["2021-03-0%d" % d.day for d in days]
    for cells in (days, stamps):
        patterns = vg.mine(cars_with("when", cells), min_rows=2, columns=["when", "weight"])
        assert patterns.columns == ("when", "weight")
        assert patterns.values[0] == (0.0, 1.0, 3.0, 2.0, 4.0)  # each day's rank
        assert ("when+, weight+", 4) in named(patterns)


# ---------------------------------------------------------------- arrays and dicts


def test_masked_array_cells_are_missing():
    np = pytest.importorskip("numpy")
    data = np.ma.masked_array(np.array(CARS), mask=np.zeros((5, 3), dtype=bool))
    data[1, 2] = 1e9  # hidden under the mask: must not be mined
    data.mask[1, 2] = True
    patterns, found = mine_recording(data, min_rows=2, order="mining", ties="order")
    assert found["MissingValuesWarning"][0].dropped == 1
    assert patterns.rows == (0, 2, 3, 4)
    expected = vg.mine([row for r, row in enumerate(CARS) if r != 1], min_rows=2, order="mining", ties="order")
    assert named(patterns) == named(expected)


def test_matrix_is_an_array():
    np = pytest.importorskip("numpy")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)  # numpy's advice against np.matrix
        matrix = np.matrix(CARS)
    patterns = vg.mine(matrix, min_rows=2, order="mining")
    assert named(patterns) == named(vg.mine(CARS, min_rows=2, order="mining"))
    assert patterns.columns == ("0", "1", "2")


def test_dict_of_columns():
    np = pytest.importorskip("numpy")
    by_column = {name: [row[k] for row in CARS] for k, name in enumerate(CAR_COLUMNS)}
    expected = named(vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], min_rows=2, order="mining"))
    assert named(vg.mine(by_column, min_rows=2, order="mining")) == expected
    mixed = dict(by_column, weight=np.array(by_column["weight"]), model=["a", "b", "c", "d", "e"])
    patterns = vg.mine(mixed, min_rows=2, order="mining")
    assert named(patterns) == expected and patterns.left_out_columns == (("model", "text"),)
    with pytest.raises(vg.InputError, match="column 'price' has 4 values where column 'weight' has 5"):
        vg.mine(dict(by_column, price=[1.0, 2.0, 3.0, 4.0]), min_rows=2)
    with pytest.raises(vg.InputError, match="a dict is read as columns: name -> values, but column 'weight' holds float"):
        vg.mine({"weight": 1.0}, min_rows=2)


# ---------------------------------------------------------------- data frames


def frame_of_cars(pd):
    frame = pd.DataFrame(CARS, columns=CAR_COLUMNS)
    frame["when"] = pd.to_datetime(["2021-03-01", "2021-03-02", "2021-03-04", "2021-03-03", "2021-03-09"])
    frame["size"] = pd.Categorical(["s", "m", "m", "l", "xl"], categories=["s", "m", "l", "xl"], ordered=True)
    frame["colour"] = pd.Categorical(["red", "blue", "red", "red", "blue"])
    frame["horsepower"] = ["70", "90", "?", "130", "150"]  # as pd.read_csv leaves such a column
    return frame


def test_frame_with_stray_cells_dates_and_categories():
    pd = pytest.importorskip("pandas")
    frame = frame_of_cars(pd)
    patterns, found = mine_recording(frame, min_rows=2)
    assert patterns.columns == ("weight", "mileage", "price", "horsepower")
    assert found["StrayCellsWarning"][0].first == "row 2"
    assert patterns.left_out_columns == (("when", "dates"), ("size", "ordered categories"), ("colour", "categories"))
    chosen = vg.mine(frame, min_rows=2, columns=["when", "size", "weight"], ties="order")
    assert chosen.values[0] == (0.0, 1.0, 3.0, 2.0, 4.0)
    assert chosen.values[1] == (0.0, 1.0, 1.0, 2.0, 3.0)  # the categories' order
    assert ("size+, weight+", 5) in named(chosen)
    with pytest.raises(vg.InputError, match="column 'colour' holds categories, not numbers"):
        vg.mine(frame, min_rows=2, columns=["colour"])


def test_any_frame_with_the_interchange_protocol():
    pd = pytest.importorskip("pandas")

    class OtherFrame:
        """A data frame of another library: only the interchange protocol in common."""

        def __init__(self, frame):
            self.frame = frame

        def __dataframe__(self, nan_as_null=False, allow_copy=True):
            return self.frame.__dataframe__(nan_as_null=nan_as_null, allow_copy=allow_copy)

    frame = pd.DataFrame(CARS, columns=CAR_COLUMNS)
    patterns = vg.mine(OtherFrame(frame), min_rows=2, order="mining")  # pandas' deprecation stays with us
    assert named(patterns) == named(vg.mine(frame, min_rows=2, order="mining"))
    assert patterns.columns == tuple(CAR_COLUMNS)


@pytest.mark.parametrize("labels, duplicate", [(["a", "b", "a"], "a"), ([10, "10", "c"], "10")])
def test_duplicate_frame_labels_are_refused(labels, duplicate):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame([[1.0, 2.0, 3.0], [2.0, 1.0, 4.0]], columns=labels)
    with pytest.raises(vg.InputError, match="^duplicate column name '%s'$" % duplicate):
        vg.mine(frame, min_rows=1)


@pytest.mark.parametrize("kind", ["polars", "pyarrow"])
def test_polars_and_pyarrow_tables(kind):
    pl = pytest.importorskip("polars") if kind == "polars" else None
    pa = pytest.importorskip("pyarrow")  # polars hands over to pyarrow here
    data = {
        "weight": [900, 1100, 1300, 1500, 1700],
        "mileage": [22.0, 19.0, None, 15.0, 12.0],
        "horsepower": ["70", "90", "?", "130", "150"],
        "automatic": [True, False, True, True, False],
        "when": [datetime.date(2021, 3, d) for d in (1, 2, 4, 3, 9)],
    }
    table = pl.DataFrame(data) if pl is not None else pa.table(data)
    patterns, found = mine_recording(table, min_rows=2, order="mining")
    rows = [dict(zip(data, cells)) for cells in zip(*data.values())]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = vg.mine(rows, min_rows=2, order="mining")
    assert named(patterns) == named(expected) != []
    assert patterns.columns == ("weight", "mileage", "horsepower")
    assert found["StrayCellsWarning"][0].first == "row 2"
    assert patterns.left_out_columns == (("automatic", "true/false values"), ("when", "dates"))
    chosen = vg.mine(table, min_rows=2, columns=["when", "weight"])
    assert chosen.values[0] == (0.0, 1.0, 3.0, 2.0, 4.0)


# ---------------------------------------------------------------- kept NaN and the pool


def test_columns_that_lose_every_pattern_to_kept_nan():
    # With its NaN compared in table order, column a goes round a circle: 3 -> NaN -> 2 < 3.
    rows = [[1.0, 5.0], [3.0, 4.0], [math.nan, 3.0], [2.0, 2.0], [4.0, 1.0]]
    data = [dict(zip("ab", row)) for row in rows]
    patterns, found = mine_recording(data, min_rows=3, missing="keep", ties="order")
    assert "a" not in {item.column for p in patterns for item in p.items}
    (warning,) = found["LostColumnsWarning"]
    assert warning.columns == ("a",)
    assert str(warning).startswith("column 'a' is in no pattern: with missing values kept as NaN")
    # Dropped instead, the column is mined; and a threshold above every row warns of nothing.
    assert "a" in {item.column for p in mine_recording(data, min_rows=3)[0] for item in p.items}
    assert "LostColumnsWarning" not in mine_recording(data, min_rows=6, missing="keep")[1]
