"""Lags: mined with lags, a table gives the patterns of the same table shifted by hand and
mined without them, whatever kind of table and of times it is; gaps in the times leave
lagged cells missing; the lagged columns are named in every result; bad arguments are
InputErrors that leave the data as it was."""

import copy
import datetime
import math
import random
import warnings

import pytest

import vantor_gradual as vg
from vantor_gradual.matrix import matrix_cells

START = datetime.date(2024, 3, 1)
NAMES = ["rain", "temp", "wind"]


def daily_rows(num_days=40, skipped=(9, 10, 23), seed=5):
    """Days in shuffled order, with gaps: rain lowers the next day's temperature, wind
    holds ties and a missing value."""
    rng = random.Random(seed)
    rows, rain_before = [], 0.0
    for d in range(num_days):
        rain = float(rng.choice([0, 0, 1, 4, 9, 15]))
        if d not in skipped:
            temp = 20.0 - 0.5 * rain_before + rng.random()
            wind = None if d == 30 else float(rng.randint(0, 3))
            rows.append({"day": START + datetime.timedelta(days=d), "rain": rain, "temp": temp, "wind": wind})
        rain_before = rain
    rng.shuffle(rows)
    return rows


def shifted_by_hand(rows, lags):
    """The rows in day order, from the first day with every lag's day behind it, with the
    columns A (t-k): A on the day k days before, None where that day has no row."""
    by_day = {row["day"]: row for row in rows}
    first = min(by_day)
    shifted = []
    for day in sorted(by_day):
        if (day - first).days < max(lags):
            continue
        row = {name: by_day[day][name] for name in NAMES}
        for lag in lags:
            before = by_day.get(day - datetime.timedelta(days=lag))
            for name in NAMES:
                row["%s (t-%d)" % (name, lag)] = None if before is None else before[name]
        shifted.append(row)
    return shifted


def _as_kind(rows, kind):
    """The rows as a table of `kind`, the days as that kind's dates."""
    columns = {key: [row[key] for row in rows] for key in ["day"] + NAMES}
    if kind == "rows of text":  # as read_csv's rows or a JSON file give them
        return [dict(row, day=row["day"].isoformat()) for row in rows]
    if kind == "dict of dates":
        return columns
    if kind == "numpy days":
        np = pytest.importorskip("numpy", reason="numpy is not installed")
        return dict(columns, day=np.array(columns["day"], dtype="datetime64[D]"))
    if kind == "dict of day numbers":
        return dict(columns, day=[day.toordinal() for day in columns["day"]])
    if kind == "pandas":
        pd = pytest.importorskip("pandas", reason="pandas is not installed (it has no wheel for PyPy)")
        frame = pd.DataFrame(columns)
        frame["day"] = pd.to_datetime(frame["day"])
        return frame
    if kind == "polars":
        pl = pytest.importorskip("polars", reason="polars is not installed")
        return pl.DataFrame(columns)
    if kind == "pyarrow":
        pa = pytest.importorskip("pyarrow", reason="pyarrow is not installed (it has no wheel for PyPy)")
        return pa.table(columns)
    raise AssertionError(kind)


def _found(patterns):
    return [(p.text, p.support, round(p.concordance, 12)) for p in patterns]


def _lags_in(pattern):
    return {int(item.column.split("(t-")[1][:-1]) if "(t-" in item.column else 0 for item in pattern.items}


@pytest.mark.parametrize(
    "kind", ["rows of text", "dict of dates", "numpy days", "dict of day numbers", "pandas", "polars", "pyarrow"]
)
def test_lagged_columns_mine_as_the_table_shifted_by_hand(kind):
    rows = daily_rows()
    lags = (1, 3)
    with pytest.warns(vg.LagsWarning):
        lagged = vg.mine(_as_kind(rows, kind), min_rows=3, order="mining", lags=range(1, 4, 2), order_by="day")
    by_hand = vg.mine(shifted_by_hand(rows, lags), min_rows=3, order="mining")
    assert lagged.columns == by_hand.columns
    assert lagged.num_rows == by_hand.num_rows == 34  # 37 days less the first three
    # Every pattern with a column of the day itself is there, as mined by hand.
    kept = [p for p in by_hand if 0 in _lags_in(p) or _lags_in(p) == {1, 3}]
    assert _found(lagged) == _found(kept)
    # Only lags 1 and 3 together (lag 2 apart, not mined) stand for no pattern of this
    # search; a pattern of one lag alone is one of the day itself, a few days earlier.
    dropped = [p for p in by_hand if p not in kept]
    assert dropped and all(len(_lags_in(p)) == 1 for p in dropped)
    assert any(p.text == "temp+, rain (t-1)-" for p in lagged.filter(min_length=2).top(5))
    # The mined rows are the input's rows, in time order.
    days = [_as_kind(rows, "dict of dates")["day"][r] for r in lagged.rows]
    assert days == sorted(days) and (days[0] - START).days == 3


@pytest.mark.parametrize("rank", ["support", "strength"])
def test_table_order_top_and_significance_read_the_shifted_table(rank):
    rows = sorted(daily_rows(skipped=()), key=lambda row: row["day"])
    for row in rows:
        row.pop("day")
    with pytest.warns(vg.LagsWarning, match=r"lags 1, 2 in table order.*first 2 rows") as caught:
        lagged = vg.mine(rows, top=6, lags=[2, 1], order_by="rows", significance="fdr", rank=rank)
    assert caught[0].message.lost == 2 and caught[0].message.missing_steps == 0
    shifted = [dict(rows[t], **{"%s (t-%d)" % (name, k): rows[t - k][name] for k in (1, 2) for name in NAMES})
               for t in range(2, len(rows))]
    # top=k counts the patterns reported: k of them, each with a column of the day itself.
    assert len(lagged) >= 6 and all(0 in _lags_in(p) for p in lagged)
    if rank == "support":  # exactly the patterns of two or more items from the k-th support up
        by_hand = vg.mine(shifted, min_rows=lagged.threshold, significance="fdr", rank=rank).filter(min_length=2)
        assert [(p.text, p.support, p.q_value) for p in lagged] == [
            (p.text, p.support, p.q_value) for p in by_hand if 0 in _lags_in(p)
        ]
    else:  # the strongest, with the figures of the same patterns mined by hand
        by_hand = {p.text: p for p in vg.mine(shifted, min_rows=1, significance="fdr")}
        assert [(p.support, p.strength, p.q_value) for p in lagged] == [
            (by_hand[p.text].support, by_hand[p.text].strength, by_hand[p.text].q_value) for p in lagged
        ]


# ---------------------------------------------------------------- gaps and the time step


def _hours(*hours):
    return [datetime.datetime(2024, 5, 1) + datetime.timedelta(hours=h) for h in hours]


@pytest.mark.parametrize(
    "times, step, missing_steps",
    [
        ([START + datetime.timedelta(days=d) for d in (0, 1, 2, 4, 5, 6)], "1 day", 1),
        # Across the end of the nanoseconds of datetime64[ns] (2262-04-11), where they would wrap round.
        ("numpy days across 2262", "1 day", 1),
        (_hours(0, 1, 2, 4, 5, 6), "1 hour", 1),
        ([0.1, 0.2, 0.3, 0.5, 0.6, 0.7], "0.1", 1),  # floats stepped as written
        ([10, 20, 30, 60, 70, 80], "10", 2),
    ],
)
def test_a_gap_leaves_the_lagged_cell_after_it_missing(times, step, missing_steps):
    if times == "numpy days across 2262":
        np = pytest.importorskip("numpy", reason="numpy is not installed")
        times = np.array(["2262-04-%02d" % d for d in (8, 9, 10, 12, 13, 14)], dtype="datetime64[D]")
    x = [1.0, 5.0, 2.0, 7.0, 3.0, 6.0]
    data = {"t": times[::-1], "x": x[::-1], "y": [v * v for v in x][::-1]}
    with pytest.warns(vg.LagsWarning) as caught:
        patterns = vg.mine(data, min_rows=1, lags=1, order_by="t")
    note = caught[0].message
    assert (note.step, note.lost, note.missing_steps, note.empty_cells) == (step, 1, missing_steps, 2)
    assert "missing: " in str(note)
    lagged_x = list(patterns.values[patterns.columns.index("x (t-1)")])
    # The row after the gap has no value one step back, not the one two steps back.
    assert lagged_x[:2] == [1.0, 5.0] and math.isnan(lagged_x[2]) and lagged_x[3:] == [7.0, 3.0]


@pytest.mark.parametrize("missing, rows", [("keep", 5), ("drop", 4)])
def test_gaps_are_missing_cells_for_the_missing_option(missing, rows):
    data = {"t": [1, 2, 3, 5, 6, 7], "x": [1.0, 5.0, 2.0, 7.0, 3.0, 6.0]}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        patterns = vg.mine(data, min_rows=1, lags=1, order_by="t", missing=missing)
    assert patterns.num_rows == rows and patterns.dropped_rows == 6 - rows
    dropped = [w.message for w in caught if isinstance(w.message, vg.MissingValuesWarning)]
    assert [(w.dropped, w.total) for w in dropped] == ([(1, 5)] if missing == "drop" else [])
    with pytest.raises(vg.InputError, match=r"1 of 5 rows have a missing value in a mined column \(first: row 3\)"):
        vg.mine(data, min_rows=1, lags=1, order_by="t", missing="raise")


# ---------------------------------------------------------------- names in the results


def test_every_result_names_the_lagged_columns():
    data = {"day": [START + datetime.timedelta(days=d) for d in range(8)],
            "rain": [0.0, 5.0, 1.0, 9.0, 2.0, 3.0, 7.0, 4.0],
            "temp": [20.0, 20.0, 15.0, 19.0, 11.0, 18.0, 17.0, 13.0]}  # 20 less the rain the day before
    with pytest.warns(vg.LagsWarning):
        patterns = vg.mine(data, min_rows=2, lags=1, order_by="day")
    assert patterns.columns == ("rain", "temp", "rain (t-1)", "temp (t-1)")
    strongest = patterns.filter(min_length=2)[0]
    assert strongest.text == "temp+, rain (t-1)-" and str(strongest).startswith("{temp+, rain (t-1)-}")
    assert strongest.reading == "the higher temp, the lower rain (t-1)"
    records = patterns.filter(min_length=2).to_dict()
    assert records[0]["rain (t-1)"] == "-" and records[0]["temp"] == "+" and records[0]["rain"] == ""
    with pytest.warns(vg.LagsWarning):
        matrix = vg.gradual_matrix(data, lags=1, order_by="day", measure="tau_a")
    cells = matrix_cells(matrix)
    assert list(cells) == list(patterns.columns) and list(cells["temp"]) == list(patterns.columns)
    assert float(cells["temp"]["rain (t-1)"]) == pytest.approx(-1.0)  # every day after rain is cooler
    try:
        import pandas  # noqa: F401
    except ImportError:
        return  # to_frame() needs pandas, which has no wheel for PyPy
    frame = patterns.filter(min_length=2).to_frame()
    assert {"rain (t-1)", "temp (t-1)"} <= set(frame.columns) and frame["pattern"][0] == "temp+, rain (t-1)-"


# ---------------------------------------------------------------- refusals


def _days(n):
    return [START + datetime.timedelta(days=d) for d in range(n)]


@pytest.mark.parametrize(
    "data, arguments, message",
    [
        ({"x": [1.0, 2.0, 3.0]}, {"lags": 1}, r"lags need the time order of the rows: order_by=COLUMN .*order_by='rows'"),
        ({"x": [1.0, 2.0, 3.0]}, {"order_by": "rows"}, r"order_by gives the time order of lags; give lags too"),
        ({"x": [1.0, 2.0, 3.0]}, {"lags": 0, "order_by": "rows"}, r"lags must be whole numbers .* got 0$"),
        ({"x": [1.0, 2.0, 3.0]}, {"lags": 1.0, "order_by": "rows"}, r"lags must be whole numbers .* got 1.0$"),
        ({"x": [1.0, 2.0, 3.0]}, {"lags": [1, True], "order_by": "rows"}, r"got True$"),
        ({"x": [1.0, 2.0, 3.0]}, {"lags": [2, 2], "order_by": "rows"}, r"lag 2 is given twice"),
        ({"x": [1.0, 2.0, 3.0]}, {"lags": [], "order_by": "rows"}, r"lags is empty"),
        ({"x": [1.0, 2.0, 3.0]}, {"lags": 2, "order_by": "rows"}, r"lag 2 leaves one row to mine: the table has 3 rows"),
        ({"x": [1.0, 2.0, 3.0], "rows": [1, 2, 3]}, {"lags": 1, "order_by": "rows"},
         r"the table has a column named 'rows' too"),
        ({"x": [1.0, 2.0, 3.0]}, {"lags": 1, "order_by": "day"}, r"unknown time column 'day' \(the columns are 'x'\)"),
        ({"d": _days(3), "x": [1.0, 2.0, 3.0]}, {"lags": 1, "order_by": "d", "columns": ["d", "x"]},
         r"column 'd' gives the time order \(order_by\) and is not mined; leave it out of columns"),
        ({"d": _days(2) + _days(1), "x": [1.0, 2.0, 3.0]}, {"lags": 1, "order_by": "d"},
         r"time column 'd' \(order_by\) holds the time datetime.date\(2024, 3, 1\) twice \(row 0 and row 2\)"),
        ({"d": _days(2) + [None], "x": [1.0, 2.0, 3.0]}, {"lags": 1, "order_by": "d"},
         r"time column 'd' \(order_by\) has no time at row 2"),
        ({"d": ["a", "b", "c"], "x": [1.0, 2.0, 3.0]}, {"lags": 1, "order_by": "d"},
         r"time column 'd' \(order_by\) holds 'a' at row 0, not a date or a number"),
        ({"d": _days(2) + [4], "x": [1.0, 2.0, 3.0]}, {"lags": 1, "order_by": "d"},
         r"holds both dates and numbers \(row 2 holds 4\)"),
        ({"d": [1, 2, 4], "x": [1.0, 2.0, 3.0]}, {"lags": 3, "order_by": "d"},
         r"lag 3 leaves one row to mine: the times span 3 steps, and only the rows 3 steps or more"),
    ],
)
def test_bad_lags_and_orders_are_input_errors_that_change_nothing(data, arguments, message):
    given = copy.deepcopy(data)
    with pytest.raises(vg.InputError, match=message):
        vg.mine(data, min_rows=1, **arguments)
    with pytest.raises(vg.InputError, match=message):
        vg.gradual_matrix(data, **arguments)
    assert data == given


def test_the_same_without_numpy(monkeypatch):
    pytest.importorskip("numpy")
    data = _as_kind(daily_rows(), "dict of dates")

    def mined():
        with pytest.warns(vg.LagsWarning) as caught:
            patterns = vg.mine(data, min_rows=3, lags=[1, 3], order_by="day")
        note = caught[0].message
        values = [[None if v != v else float(v) for v in column] for column in patterns.values]
        return _found(patterns), list(patterns.rows), values, (note.lost, note.missing_steps, note.empty_cells)

    with_numpy = mined()
    monkeypatch.setattr(vg.dependencies, "numpy", lambda: None)
    assert mined() == with_numpy
