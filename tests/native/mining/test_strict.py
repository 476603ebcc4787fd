"""The strict reading of ties and NaN (_Table(rows, num_attributes, strict=True).mine(threshold),
mine(ties="strict"), vantor-gradual --strict): results that depend on the values alone,
whatever the order of the rows; constant columns that form no pattern; chains along real
changes; the default reading's warning about tied columns; and the worked examples."""

import importlib.util
import json
import math
import warnings

import pytest
from hypothesis import assume, HealthCheck, given, settings
from hypothesis import strategies as st

import model
import vantor_gradual as vg
import vantor_gradual_native as vgn
from conftest import CARS, ROOT, mine_table
from conftest import tables as any_table
from vantor_gradual import cli

ENGINES = ("relations", "orders")


def mine_codes(rows, num_attributes, threshold, strict=True, engine="auto"):
    """(codes, support) in mining order; `threshold` is absolute (no line on stdout)."""
    found = mine_table(rows, num_attributes, threshold, strict, engine=engine)
    return [(r.item_codes, r.support) for r in found]


# Few values, so most pairs tie, and NaN in about one cell in five.
VALUES = st.sampled_from([0.0, 0.0, 1.0, 2.0, 2.0, math.inf, -1.5, math.nan])


def tables():
    return any_table(VALUES, st.integers(1, 4), st.integers(2, 12))


# ---------------------------------------------------------------- the native entry


@settings(max_examples=200, deadline=None)
@given(table=tables(), data=st.data())
def test_strict_results_do_not_depend_on_the_order_of_the_rows(table, data):
    # Shuffling renames the rows of every relation the same way, so supports, closures
    # and the depth-first order over item codes stay as they were, and so does a row
    # without any value, which takes part in no pair.
    rows, num_attributes = table
    threshold = data.draw(st.integers(0, len(rows)), label="threshold")
    shuffled = data.draw(st.permutations(rows), label="shuffled")
    padded = shuffled + [[math.nan] * num_attributes] * data.draw(st.integers(0, 2), label="empty rows")
    for engine in ENGINES:
        expected = mine_codes(rows, num_attributes, threshold, engine=engine)
        assert mine_codes(shuffled, num_attributes, threshold, engine=engine) == expected, engine
        assert mine_codes(padded, num_attributes, threshold, engine=engine) == expected, engine


@settings(max_examples=150, deadline=None)
@given(table=tables(), constant=st.sampled_from([0.0, 3.5, math.inf, math.nan]), data=st.data())
def test_a_constant_column_never_forms_a_pattern(table, constant, data):
    rows, num_attributes = table
    column = data.draw(st.integers(0, num_attributes - 1), label="column")
    for row in rows:
        # Constant where it has a value; a NaN cell now and then changes nothing.
        row[column] = math.nan if data.draw(st.integers(0, 4), label="nan") == 0 else constant
    threshold = data.draw(st.integers(0, min(3, len(rows))), label="threshold")
    for engine in ENGINES:
        found = mine_codes(rows, num_attributes, threshold, engine=engine)
        assert found == model.mine_with_output(rows, num_attributes, threshold, False, strict=True)[0]
        assert not [codes for codes, _ in found if 2 * column in codes or 2 * column + 1 in codes], engine
    # Read in table order, the same column rises along every pair of rows.
    default = mine_codes(rows, num_attributes, threshold, strict=False)
    assert any(2 * column in codes for codes, _ in default)


def test_strict_is_a_private_keyword_of_the_table():
    rows = [[1.0, 1.0], [1.0, 2.0], [2.0, 3.0]]
    miner = vgn.NativeGradualMiner(1.0)
    miner.load_transactions(rows, 2)
    assert [str(r) for r in mine_table(rows, 2, 1, strict=True)] == ["{1+, 2+}, sup=2", "{2+}, sup=3"]
    assert [str(r) for r in mine_table(rows, 2, 1, strict=False)] == [str(r) for r in miner.mine()]
    assert [str(r) for r in mine_table(rows, 2, 1, strict=None)] == [str(r) for r in miner.mine()]
    assert (vgn._Table(rows, 2, True).strict, vgn._Table(rows, 2).strict) == (True, False)
    with pytest.raises(TypeError, match="argument 'strict'"):
        vgn._Table(rows, 2, strict=1)
    assert not any("strict" in name for name in vgn.__all__)


# ---------------------------------------------------------------- the three-row example

# The README's example: two dry days and a wet one.
DAYS = [{"rain": 0.0, "umbrellas": 10.0}, {"rain": 0.0, "umbrellas": 4.0}, {"rain": 5.0, "umbrellas": 12.0}]
SWAPPED = [DAYS[1], DAYS[0], DAYS[2]]


@pytest.mark.parametrize(
    "days, ties, expected",
    [
        (DAYS, "order", [("rain+", 3), ("rain+, umbrellas+", 2), ("rain+, umbrellas-", 2), ("umbrellas+", 3)]),
        (SWAPPED, "order", [("rain+, umbrellas+", 3)]),
        (DAYS, "strict", [("rain+, umbrellas+", 2), ("umbrellas+", 3)]),
        (SWAPPED, "strict", [("rain+, umbrellas+", 2), ("umbrellas+", 3)]),
    ],
)
def test_three_days_in_both_readings(days, ties, expected):
    patterns = vg.mine(days, min_rows=1, ties=ties, order="mining")
    assert [(p.text, p.support) for p in patterns] == expected
    assert patterns.ties == ties


# ---------------------------------------------------------------- the front end


def test_mine_strictly_keeps_rows_with_missing_values():
    table = [dict(zip(["weight", "mileage", "price"], row)) for row in CARS]
    table.insert(2, {"weight": 1200.0, "mileage": None, "price": 10.0})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        patterns = vg.mine(table, min_rows=2, ties="strict", order="mining")
    assert (patterns.num_rows, patterns.dropped_rows, patterns.rows) == (6, 0, tuple(range(6)))
    values = [[math.nan if v is None else v for v in row.values()] for row in table]
    expected = [
        ("{%s}" % ", ".join("%s%s" % (patterns.columns[c // 2], "-" if c % 2 else "+") for c in codes), support)
        for codes, support in mine_codes(values, 3, 2)
    ]
    assert [("{%s}" % p.text, p.support) for p in patterns] == expected
    # The row without a mileage still counts for weight and price, and for nothing else.
    assert ("{weight+}", 6) in expected and ("{weight+, mileage-}", 5) in expected
    with pytest.warns(vg.MissingValuesWarning, match="dropped 1 of 6"):
        assert vg.mine(table, min_rows=2, ties="strict", missing="drop").num_rows == 5
    with pytest.raises(vg.InputError, match="missing value"):
        vg.mine(table, min_rows=2, ties="strict", missing="raise")


@pytest.mark.parametrize("ties", [None, "", "Strict", "table"])
def test_ties_must_be_order_or_strict(ties):
    with pytest.raises(vg.InputError, match="ties must be one of order, strict, got"):
        vg.mine(CARS, min_rows=1, ties=ties)


@settings(max_examples=100, deadline=None)
@given(table=tables())
def test_every_strict_chain_moves_strictly_and_has_the_support_length(table):
    rows, num_attributes = table
    # A column of NaN alone holds no number, and a table without one is refused.
    assume(any(value == value for row in rows for value in row))
    patterns = vg.mine(rows, min_rows=1, ties="strict")
    for p in patterns:
        chain = patterns.chain(p)
        assert len(chain) == p.support == len(set(chain))
        for s, t in zip(chain, chain[1:]):
            for item in p.items:
                # Columns are named by their position in the rows (a column without a
                # number is left out, so positions among the mined columns may differ).
                a, b = rows[s][int(item.column)], rows[t][int(item.column)]
                assert (a < b) if item.increasing else (a > b), (p, s, t)


# (rows, the columns named by the warning with their distinct values, patterns flagged)
TIED_TABLES = [
    # 40 rows: 3 values are fewer than a tenth of them, 4 are not.
    ([[float(r % 3), float(r % 4), float(r)] for r in range(40)], {"0": 3}, ()),
    # A constant column and a column that is constant but for a NaN (both rise in table
    # order, the third column does not).
    ([[1.0, 2.0, float(r * 2 % 5)] for r in range(5)] + [[1.0, math.nan, 9.0]], {"0": 1, "1": 1}, ("{0+, 1+}",)),
    # Too few rows for a tenth: only a constant column counts.
    ([[float(r % 2), float(r)] for r in range(12)], {}, ()),
]


@pytest.mark.parametrize("rows, columns, flagged", TIED_TABLES)
def test_table_order_warns_of_tied_columns(rows, columns, flagged):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        patterns = vg.mine(rows, min_rows=1, missing="keep", ties="order")
        vg.mine(rows, min_rows=1, ties="strict")
    tied = [w.message for w in caught if isinstance(w.message, vg.TiesWarning)]
    if not columns:
        assert tied == []
        return
    (warning,) = tied  # none in the strict reading
    assert (warning.columns, warning.rows, warning.patterns) == (columns, len(rows), flagged)
    text = str(warning)
    for name, distinct in columns.items():
        assert ("'%s' (constant)" % name if distinct == 1 else "'%s' (%d distinct values)" % (name, distinct)) in text
    assert 'ties="strict" counts only real changes' in text
    if flagged:
        assert text.endswith("made only of constant columns: " + ", ".join(flagged))
        assert {"{%s}" % p.text for p in patterns if all(i.index < 2 for i in p.items)} == set(flagged)


@settings(max_examples=100, deadline=None)
@given(
    rows=st.integers(1, 3).flatmap(
        lambda width: st.lists(
            st.lists(st.sampled_from([0.0, -0.0, 1.0, 2.5, math.inf, math.nan]), min_size=width, max_size=width),
            min_size=2,
            max_size=40,
        )
    )
)
def test_tied_columns_are_counted_alike_with_and_without_numpy(rows):
    # mine() counts distinct values on its numpy table when numpy is there, else on lists.
    np = pytest.importorskip("numpy")
    from vantor_gradual.running.ties import strict_cap, tie_warning

    names = [str(k) for k in range(len(rows[0]))]
    values = [[row[k] for row in rows] for k in range(len(names))]
    with_lists = tie_warning(names, values, len(rows), [])
    with_numpy = tie_warning(names, values, len(rows), [], np.array(rows, dtype=np.float64))
    # mine() hands its columns as views of its float64 table.
    columns = np.array(rows, dtype=np.float64).T
    assert str(tie_warning(names, columns, len(rows), [])) == str(with_lists)
    assert strict_cap(names, columns) == strict_cap(names, values)
    expected = {}
    for name, column in zip(names, values):
        distinct = len({v for v in column if not math.isnan(v)})  # -0.0 == 0.0: one value
        if distinct <= 1 or distinct * 10 < len(rows):
            expected[name] = distinct
    for warning in (with_lists, with_numpy):
        assert (warning.columns if warning else {}) == expected
    assert str(with_lists) == str(with_numpy)


def test_command_line_strict(capfd, tmp_path):
    path = tmp_path / "days.csv"
    path.write_text("rain,umbrellas,shop open\n0,10,1\n5,12,1\n0,4,1\n,7,1\n3,6,1\n")
    capfd.readouterr()
    assert cli.main([str(path), "--min-rows", "1", "--min-length", "1", "--order", "mining", "--ties", "order"]) == 0
    out, err = capfd.readouterr()
    assert err == (
        "vantor-gradual: left out 1 of 5 rows that have an empty cell in a mined column "
        "(--keep-missing mines them as NaN)\n"
        "vantor-gradual: ties decide the patterns of shop open (constant) in 4 rows: equal values count as "
        "rising in table order, so these patterns follow the order of the rows (--ties strict counts only real "
        "changes); made only of constant columns: {shop open+}\n"
    )
    assert "  shop open+\n" in out
    # Every single column too (JSON hides them by default, as the table does).
    assert cli.main([str(path), "--min-rows", "1", "--order", "mining", "--strict", "--format", "json", "--min-length", "1"]) == 0
    out, err = capfd.readouterr()
    assert err == ""  # the row with an empty cell is kept, and nothing is said of ties
    document = json.loads(out)
    strict = vg.mine(vg.read_csv(str(path)), min_rows=1, ties="strict", order="mining")
    assert (document["rows"], document["dropped_rows"]) == (5, 0)
    listed = [(", ".join(i["column"] + i["direction"] for i in p["items"]), p["support"]) for p in document["patterns"]]
    assert listed == [(p.text, p.support) for p in strict]
    assert strict and not [p for p in strict if "shop open" in p.text]
    # The strict reading is the default.
    assert cli.main([str(path), "--min-rows", "1", "--order", "mining", "--format", "json", "--min-length", "1"]) == 0
    assert capfd.readouterr() == (out, "")


# ---------------------------------------------------------------- the worked examples

def tie_examples():
    spec = importlib.util.spec_from_file_location("tie_examples", ROOT / "examples" / "tie_examples.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


EXAMPLES = tie_examples()


def mined(columns, rows, min_support, ties):
    table = [dict(zip(columns, row)) for row in rows]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vg.TiesWarning)
        if isinstance(min_support, int):
            patterns = vg.mine(table, min_rows=min_support, ties=ties, order="mining")
        else:
            patterns = vg.mine(table, min_support, ties=ties, order="mining")
    return patterns, [w.message for w in caught]


def test_cars_sorted_by_mileage():
    columns, rows = EXAMPLES.cars()
    orders = EXAMPLES.orders(rows, 0)
    strict = {name: mined(columns, table, 0.05, "strict")[0] for name, table in orders.items()}
    default = {name: mined(columns, table, 0.05, "order") for name, table in orders.items()}
    lists = {name: [(p.text, p.support) for p in patterns] for name, patterns in strict.items()}
    assert lists["sorted"] == lists["as given"] == lists["shuffled"]
    # Read in table order, the cars sorted by mileage seem to gain cylinders with mileage.
    supports = {name: {p.text: p.support for p in found[0]} for name, found in default.items()}
    assert supports["sorted"]["Miles_per_Gallon+, Cylinders+"] > 150
    assert supports["as given"]["Miles_per_Gallon+, Cylinders+"] < 50
    assert supports["sorted"] != supports["as given"]
    (warning,) = default["as given"][1]
    assert warning.columns == {"Cylinders": 5}
    # A chain read strictly gains or loses a cylinder at every step: at most 5 rows.
    every = {p.text: p.support for p in mined(columns, rows, 1, "strict")[0]}
    assert every["Cylinders+"] == 5
    assert max(support for text, support in every.items() if "Cylinders" in text) == 5


def test_weather_sorted_by_temperature():
    columns, rows = EXAMPLES.weather()
    orders = EXAMPLES.orders(rows, 1)
    strict = {name: mined(columns, table, 0.02, "strict")[0] for name, table in orders.items()}
    lists = {name: [(p.text, p.support) for p in patterns] for name, patterns in strict.items()}
    assert lists["sorted"] == lists["as given"] == lists["shuffled"]
    patterns = strict["as given"]
    wet = [p for p in patterns if p.text.startswith("precipitation+, ")]
    assert wet, "the strict reading still finds the rain's patterns"
    # Rain rises at every step of a strict chain, so at most its first day is dry.
    assert sum(rows[r][0] == 0 for r in patterns.chain(wet[0])) <= 1
    # Read in table order, the dry days sorted by temperature make one long chain.
    by_temperature = orders["sorted"]
    default = mined(columns, by_temperature, 0.02, "order")[0]
    (rain_and_heat,) = [p for p in default if p.text == "precipitation+, temp_max+"]
    chain = default.chain(rain_and_heat)
    assert len(chain) == rain_and_heat.support > 700
    assert all(by_temperature[r][0] == 0 for r in chain)
