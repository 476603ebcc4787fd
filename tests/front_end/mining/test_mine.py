"""vantor_gradual.mine() on lists, arrays and data frames: same patterns as the miner,
named items, missing values, input errors, chains, and a clean standard output."""

import math
import subprocess
import sys
import warnings

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import vantor_gradual as vg
import vantor_gradual_native as vgn
import measures_model
from conftest import CAR_COLUMNS, CARS, PENGUINS, README, ROOT, tables


def native_patterns(capfd, rows, num_attributes, min_support):
    """(codes, support) of the extension's own results, in mining order, and its threshold."""
    miner = vgn.NativeGradualMiner(min_support)
    miner.load_transactions(rows, num_attributes)
    found = [(r.item_codes, r.support) for r in miner.mine()]
    capfd.readouterr()  # the extension's relative-threshold line
    return found, miner.get_threshold()


def as_codes(patterns):
    return [([2 * i.index + (not i.increasing) for i in p.items], p.support) for p in patterns]


def as_named(patterns):
    return [(tuple(str(i) for i in p.items), p.support) for p in patterns]


def car_inputs(kind):
    """The CARS table, plus a text column, in the given input form."""
    models = ["a", "b", "c", "d", "e"]
    if kind == "rows":
        return [row + [m] for row, m in zip(CARS, models)], ["0", "1", "2"]
    if kind == "tuples":
        return tuple(tuple(row) for row in CARS), ["0", "1", "2"]
    if kind == "dicts":
        return [dict(zip(CAR_COLUMNS + ["model"], row + [m])) for row, m in zip(CARS, models)], CAR_COLUMNS
    if kind == "array":
        np = pytest.importorskip("numpy")
        return np.array(CARS), ["0", "1", "2"]
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(CARS, columns=CAR_COLUMNS)
    frame.insert(1, "model", models)
    frame["automatic"] = [True, False, True, True, False]  # booleans are not mined
    return frame, CAR_COLUMNS


KINDS = ["rows", "tuples", "dicts", "array", "frame"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "support, native_support",
    [({"min_support": 0.4}, 0.4), ({"min_support": 0.6}, 0.6), ({"min_rows": 2}, 2), ({"min_rows": 4}, 4)],
)
def test_same_patterns_as_the_extension(capfd, kind, support, native_support):
    data, names = car_inputs(kind)
    patterns = vg.mine(data, order="mining", **support)
    expected, threshold = native_patterns(capfd, CARS, 3, native_support)
    assert expected, "the table should have patterns at this support"
    assert as_codes(patterns) == expected
    assert patterns.columns == tuple(names)
    assert patterns.threshold == threshold
    assert (patterns.num_rows, patterns.dropped_rows, patterns.rows) == (5, 0, (0, 1, 2, 3, 4))
    for p in patterns:
        assert p.relative_support == p.support / 5
        assert [i.column for i in p.items] == [names[i.index] for i in p.items]


def test_named_items_and_strongest_first():
    patterns = vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], 0.4, rank="support")
    # Weight rises on exactly the pairs where mileage falls, so {weight+} closes to
    # {weight+, mileage-}; price rises along three of the cars ordered by weight.
    assert as_named(patterns) == [
        (("weight+", "mileage-"), 5),
        (("mileage+",), 5),
        (("price+",), 5),
        (("weight+", "mileage-", "price+"), 3),
        (("mileage+", "price-"), 3),
        (("weight+", "mileage-", "price-"), 2),
        (("mileage+", "price+"), 2),
    ]
    strongest = patterns[0]
    assert str(strongest) == "{weight+, mileage-}, sup=5 (1.000)"
    assert [(i.column, i.direction, i.increasing) for i in strongest.items] == [
        ("weight", "+", True),
        ("mileage", "-", False),
    ]
    mining = vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], 0.4, order="mining")
    assert sorted(as_named(mining)) == sorted(as_named(patterns))
    assert [p.support for p in patterns] == sorted((p.support for p in mining), reverse=True)
    # By default the strongest relations come first, then the single columns by support.
    by_strength = vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], 0.4)
    longer = [p for p in by_strength if len(p.items) >= 2]
    assert list(by_strength) == longer + [p for p in patterns if len(p.items) == 1]
    assert [p.strength for p in longer] == sorted((p.strength for p in longer), reverse=True)
    assert longer[0].text == "weight+, mileage-" and longer[0].strength == 1.0
    assert sorted(as_named(by_strength)) == sorted(as_named(patterns))


@pytest.mark.parametrize(
    "columns, names",
    [(["price", "weight"], ["price", "weight"]), (["mileage"], ["mileage"])],
)
def test_chosen_columns_keep_their_order(capfd, columns, names):
    data = [dict(zip(CAR_COLUMNS, row)) for row in CARS]
    patterns = vg.mine(data, min_rows=2, columns=columns, order="mining")
    rows = [[row[CAR_COLUMNS.index(c)] for c in columns] for row in CARS]
    assert as_codes(patterns) == native_patterns(capfd, rows, len(columns), 2)[0]
    assert patterns.columns == tuple(names)


def test_frame_columns_by_label_and_nullable_dtypes():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(
        {
            10: pd.array([1, 2, 3, None, 5], dtype="Int64"),
            "b": [5.0, 4.0, 3.0, 2.0, 1.0],
            "when": pd.to_datetime(["2020-01-0%d" % d for d in range(1, 6)]),
        },
        index=["p", "q", "r", "s", "t"],
    )
    with pytest.warns(vg.MissingValuesWarning):
        patterns = vg.mine(frame, min_rows=2, ties="order")
    assert patterns.columns == ("10", "b")  # the datetime column is mined only when named
    assert patterns.left_out_columns == (("when", "dates"),)
    assert patterns.rows == (0, 1, 2, 4)  # positions, not index labels
    assert as_named(patterns)[:2] == [(("10+", "b-"), 4), (("b+",), 4)]
    with pytest.raises(vg.InputError, match="unknown column '10'"):
        vg.mine(frame, min_rows=2, columns=["10"])  # the label is the int 10


def test_relative_support_leaves_standard_output_clean(capfd):
    vg.mine(CARS, 0.3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.ThreadsWarning)  # the pool may be sized already
        vg.mine(CARS, 0.99, num_threads=2)
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    min_support=st.one_of(
        st.floats(min_value=0.0, max_value=1.0, exclude_min=True, exclude_max=True),
        st.sampled_from([0.07, 0.55, 0.1, 1 / 3, 0.999999]),
    ),
    num_rows=st.integers(min_value=1, max_value=400),
)
def test_threshold_equals_the_extension(capfd, min_support, num_rows):
    miner = vgn.NativeGradualMiner(min_support)
    miner.load_transactions([[]] * num_rows, 0)
    capfd.readouterr()
    assert vg.absolute_threshold(min_support, num_rows) == max(1, miner.get_threshold())


# ---------------------------------------------------------------- missing values


def with_gaps(kind):
    """CARS with a gap in rows 1 and 3, and the gap marker of each input form."""
    if kind == "rows":
        rows = [list(r) for r in CARS]
        rows[1][2] = None
        rows[3][0] = math.nan
        return rows
    if kind == "array":
        np = pytest.importorskip("numpy")
        array = np.array(CARS)
        array[1, 2] = array[3, 0] = np.nan
        return array
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(CARS, columns=CAR_COLUMNS).astype({"weight": "Int64"})
    frame.loc[1, "price"] = None
    frame.loc[3, "weight"] = pd.NA
    return frame


@pytest.mark.parametrize("kind", ["rows", "array", "frame"])
def test_missing_rows_are_dropped_with_a_warning(capfd, kind):
    with pytest.warns(vg.MissingValuesWarning, match="dropped 2 of 5 rows") as record:
        patterns = vg.mine(with_gaps(kind), min_rows=2, order="mining", ties="order")
    assert (record[0].message.dropped, record[0].message.total) == (2, 5)
    kept = [CARS[0], CARS[2], CARS[4]]
    assert as_codes(patterns) == native_patterns(capfd, kept, 3, 2)[0]
    assert (patterns.num_rows, patterns.dropped_rows, patterns.rows) == (3, 2, (0, 2, 4))
    assert all(p.relative_support == p.support / 3 for p in patterns)


@pytest.mark.parametrize("kind", ["rows", "array", "frame"])
def test_missing_values_kept_as_nan(capfd, kind):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        patterns = vg.mine(with_gaps(kind), min_rows=2, order="mining", missing="keep", ties="order")
    rows = [list(r) for r in CARS]
    rows[1][2] = rows[3][0] = math.nan
    expected = native_patterns(capfd, rows, 3, 2)[0]
    assert as_codes(patterns) == expected
    # Row 3's missing weight compares by row position, which here agrees with the
    # weights around it, so all five cars stay on the weight+, mileage- chain.
    assert expected[0] == ([0, 3], 5)
    assert (patterns.num_rows, patterns.dropped_rows) == (5, 0)


def test_missing_values_refused_on_request():
    with pytest.raises(vg.InputError, match=r"2 of 5 rows have a missing value in a mined column \(first: row 1\)"):
        vg.mine(with_gaps("rows"), min_rows=2, missing="raise")


def test_only_incomplete_rows():
    with pytest.raises(vg.InputError, match="every row has a missing value"):
        vg.mine([[1.0, None], [None, 2.0]], min_rows=1, ties="order")


# ---------------------------------------------------------------- input errors


@pytest.mark.parametrize(
    "data, kwargs, message",
    [
        ("1,2\n3,4", {}, r"^expected a data frame \(pandas, polars, a pyarrow Table, Dask, or any with the Arrow "
         r"PyCapsule interface\), a 2-D numpy array, a dict of columns or a list of rows, got str$"),
        (object(), {}, "got object$"),
        (42, {}, "got int"),
        ([], {}, "the data has no rows"),
        ([[1.0, 2.0], [3.0]], {}, "row 1 has 1 values where row 0 has 2"),
        ([[1.0], {"a": 2.0}], {}, "every row must be a sequence"),
        ([["x", True], ["y", False]], {}, "no numeric column"),
        ([{"a": "x"}, {"a": "y"}], {}, "no numeric column"),
        ([[None], [None]], {}, "no numeric column"),
        ([{"a": 1, "b": "x"}], {"columns": ["b"]}, "column 'b' is not numeric: row 0 holds 'x'"),
        ([{"a": 1}], {"columns": ["z"]}, "unknown column 'z' .the columns are 'a'."),
        ([{"a": 1}], {"columns": ["a", "a"]}, "column 'a' is chosen twice"),
        ([{"a": 1}], {"columns": []}, "columns is empty"),
        ([{"a": 1}], {"columns": "a"}, "columns must be a list"),
        ([[1, 2]], {"columns": [2]}, "column 2 is out of range: the rows have 2 columns"),
        ([[1, 2]], {"columns": ["1"]}, "0-based positions, got '1'"),
        ([[1, 2]], {"missing": "zero"}, "missing must be one of drop, keep, raise"),
        ([[1, 2]], {"order": "size"}, "order must be one of support, mining"),
        ([[1, 2]], {"num_threads": -1}, r"num_threads must be a whole number of at least 0 \(0: every CPU\)"),
    ],
)
def test_input_errors(data, kwargs, message):
    with pytest.raises(vg.InputError, match=message):
        vg.mine(data, min_rows=1, **kwargs)


def test_array_errors():
    np = pytest.importorskip("numpy")
    with pytest.raises(vg.InputError, match="2-D array .* got 1 dimension"):
        vg.mine(np.arange(4.0), min_rows=1)
    with pytest.raises(vg.InputError, match="no numeric column"):
        vg.mine(np.array([["a", "b"], ["c", "d"]]), min_rows=1)
    objects = np.array([[1.0, "x"], [2.0, "y"]], dtype=object)
    assert as_named(vg.mine(objects, min_rows=1)) == [(("0+",), 2)]


# ---------------------------------------------------------------- chains, frames, csv


def check_chain(patterns, pattern, values_by_row):
    chain = patterns.chain(pattern)
    assert len(chain) == pattern.support
    assert len(set(chain)) == len(chain)
    for s, t in zip(chain, chain[1:]):
        for item in pattern.items:
            a, b = values_by_row[s][item.index], values_by_row[t][item.index]
            rises = a < b or (a == b and s < t)
            assert rises == item.increasing, (pattern, s, t)


@settings(max_examples=60, deadline=None)
@given(
    st.integers(min_value=2, max_value=9).flatmap(
        lambda n: st.lists(
            st.lists(st.sampled_from([0.0, 1.0, 2.0, 3.0, -1.5]), min_size=3, max_size=3),
            min_size=n,
            max_size=n,
        )
    )
)
def test_every_chain_has_the_support_length(rows):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.TiesWarning)  # constant columns: see test_strict.py
        patterns = vg.mine(rows, min_rows=1, ties="order")
    assert patterns
    for p in patterns:
        check_chain(patterns, p, rows)


@settings(max_examples=120, deadline=None)
@given(
    table=tables(st.sampled_from([0.0, 1.0, 2.0, math.nan]), st.integers(2, 4), st.integers(2, 12)),
    ties=st.sampled_from(["order", "strict"]),
)
def test_a_chain_with_missing_values_kept_is_a_longest_one_under_the_miners_reading(table, ties):
    # The chain goes through the rows the support was counted on, NaN rows included: read
    # in table order a missing value rises from the earlier row to the later one, read
    # strictly it moves with no other row; either way it has the support's length.
    rows, num_attributes = table
    assume(any(value == value for row in rows for value in row))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # ties and lost columns: see test_strict.py and test_messy_data.py
        patterns = vg.mine(rows, min_rows=1, ties=ties, missing="keep")
    strict = ties == "strict"
    assert patterns.rows == tuple(range(len(rows)))
    for p in patterns:
        columns = [int(item.column) for item in p.items]
        codes = [2 * k + (0 if item.increasing else 1) for k, item in enumerate(p.items)]
        own = [[row[c] for c in columns] for row in rows]
        chain = patterns.chain(p)
        assert len(chain) == p.support == measures_model.support(own, codes, strict), p
        assert len(set(chain)) == len(chain)
        for s, t in zip(chain, chain[1:]):
            assert all(measures_model.holds(own, s, t, code, strict) for code in codes), (p, s, t)


def test_penguins_from_csv():
    table = vg.read_csv(PENGUINS)
    assert len(table) == 344
    assert table[0] == {
        "Species": "Adelie",
        "Island": "Torgersen",
        "Beak Length (mm)": 39.1,
        "Beak Depth (mm)": 18.7,
        "Flipper Length (mm)": 181.0,
        "Body Mass (g)": 3750.0,
        "Sex": "MALE",
    }
    assert table[3]["Beak Length (mm)"] is None and table[3]["Sex"] == ""
    with pytest.warns(vg.MissingValuesWarning, match="dropped 2 of 344"):
        patterns = vg.mine(table, 0.1, ties="order")
    assert patterns.columns == ("Beak Length (mm)", "Beak Depth (mm)", "Flipper Length (mm)", "Body Mass (g)")
    rows = {r: [table[r][c] for c in patterns.columns] for r in patterns.rows}
    for p in patterns:
        check_chain(patterns, p, rows)


def test_penguins_data_frame():
    pd = pytest.importorskip("pandas")
    with pytest.warns(vg.MissingValuesWarning, match="dropped 2 of 344"):
        from_frame = vg.mine(pd.read_csv(PENGUINS), 0.1, ties="order")
    with pytest.warns(vg.MissingValuesWarning):
        patterns = vg.mine(vg.read_csv(PENGUINS), 0.1, ties="order")
    assert from_frame == patterns
    frame = from_frame.to_frame()
    assert list(frame.columns) == [
        "pattern", "reading", "length", "support", "relative_support", "concordance", "strength", *patterns.columns
    ]
    assert frame["pattern"].tolist() == [p.text for p in patterns]
    assert frame["support"].tolist() == [p.support for p in patterns]
    assert frame.loc[4, "pattern"] == "Flipper Length (mm)+, Body Mass (g)+"
    assert frame.loc[4, "reading"] == "the higher Flipper Length (mm), the higher Body Mass (g)"
    assert frame.loc[4, "length"] == 2 and frame.loc[4, "relative_support"] == 58 / 342
    # One column per mined column: its direction in the pattern, empty when it takes no part.
    assert frame.loc[4, list(patterns.columns)].tolist() == ["", "", "+", "+"]


def test_read_csv_cells(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text('\ufeffa,b,"c, d",\n1,x,NA,5\n2.5,,nan,-1e3\n\n, y ,null,0\n', encoding="utf-8")
    assert vg.read_csv(path) == [
        {"a": 1.0, "b": "x", "c, d": None, "column 4": 5.0},
        {"a": 2.5, "b": "", "c, d": None, "column 4": -1000.0},
        {"a": None, "b": " y ", "c, d": None, "column 4": 0.0},
    ]


def test_works_without_pandas_numpy_and_matplotlib():
    script = """
import sys
for name in ("pandas", "numpy", "matplotlib"):
    sys.modules[name] = None  # any import of them now fails
import vantor_gradual as vg
patterns = vg.mine([[1.0, 3.0], [2.0, 2.0], [3.0, 1.0]], 0.5)
print(patterns[0])
try:
    patterns.to_frame()
except ImportError as exc:
    print(exc)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout == "{0+, 1-}, sup=3 (1.000)\nto_frame() needs pandas: pip install pandas\n"
    assert done.stderr == ""
    imported = subprocess.run(
        [sys.executable, "-c", "import sys, vantor_gradual; print(sorted({'pandas', 'numpy', 'matplotlib'} & set(sys.modules)))"],
        capture_output=True,
        text=True,
        check=True,
    )
    assert imported.stdout == "[]\n"  # importing the package pulls in none of them


def test_readme_python_quick_start(monkeypatch):
    """The README's Python examples print what it shows."""
    import doctest

    text = README.read_text(encoding="utf-8")
    start, end = text.find("<!-- usage:start -->"), text.find("<!-- usage:end -->")
    assert 0 <= start < end, "the README has no usage block"
    test = doctest.DocTestParser().get_doctest(text[start:end], {}, "README.md", "README.md", 0)
    assert len(test.examples) >= 5
    monkeypatch.chdir(ROOT)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    output = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.MissingValuesWarning)
        runner.run(test, out=output.append)
    assert runner.failures == 0, "".join(output)
