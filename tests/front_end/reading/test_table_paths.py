"""The front end reads a table into one float64 numpy array where numpy is installed, and
into lists where it is not; data frames of every kind go the numpy way without a Python
float per cell. Both ways give the same patterns, values, rows, warnings and errors."""

import json
import math
import random
import subprocess
import sys
import textwrap

import pytest

import vantor_gradual as vg

# What a run shows, as JSON: its patterns and facts, or its error; and its warnings.
OUTCOME = textwrap.dedent(
    """
    import warnings

    import vantor_gradual as vg


    def outcome(data, options):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                found = vg.mine(data, **options)
            except vg.InputError as error:
                shown = {"error": str(error)}
            else:
                shown = {
                    "patterns": [(p.text, p.support, p.relative_support, p.concordance) for p in found],
                    "values": [[None if v != v else v for v in column] for column in found.values],
                    "rows": list(found.rows),
                    "chains": [found.chain(p) for p in found],
                    "facts": [found.num_rows, found.dropped_rows, found.threshold, list(found.columns)],
                }
        shown["warnings"] = [(w.category.__name__, str(w.message)) for w in caught]
        return json.loads(json.dumps(shown))
    """
)
exec("import json\n" + OUTCOME)  # defines outcome() here too

WITHOUT_NUMPY = (
    "import json, signal, sys\n"
    "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
    "sys.modules['numpy'] = None  # import numpy now fails, as where it is not installed\n"
    + OUTCOME
    + "\ncases = json.load(sys.stdin)\n"
    "shown = [outcome([[float('nan') if v is None else v for v in row] for row in rows], options) "
    "for rows, options in cases]\n"
    "assert 'numpy' not in sys.modules or sys.modules['numpy'] is None\n"
    "print(json.dumps(shown))\n"
)

CELLS = [0.0, -0.0, 1.0, 1.0, 2.5, 3.0, 7.0, -4.0, math.inf, None]


def random_cases(count, seed):
    """Small tables of few values (ties), some missing, under every reading and choice."""
    rng = random.Random(seed)
    cases = []
    for k in range(count):
        width = rng.randint(1, 4)
        gaps = rng.choice([0.0, 0.0, 0.1, 0.4])
        rows = [
            [None if rng.random() < gaps else rng.choice(CELLS[:-1]) for _ in range(width)]
            for _ in range(rng.randint(1, 30))
        ]
        options = {
            "min_rows": rng.randint(1, 6),
            "ties": ("strict", "order")[k % 2],
            "missing": ("keep", "drop", "raise")[(k // 2) % 3],
        }
        cases.append((rows, options))
    return cases


def as_floats(rows):
    return [[math.nan if v is None else v for v in row] for row in rows]


def test_lists_without_numpy_read_as_the_numpy_table():
    pytest.importorskip("numpy")
    cases = random_cases(90, 11)
    done = subprocess.run(
        [sys.executable, "-c", WITHOUT_NUMPY], input=json.dumps(cases), capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr
    without = json.loads(done.stdout)
    with_numpy = [outcome(as_floats(rows), options) for rows, options in cases]
    assert sum("patterns" in shown for shown in with_numpy) > 30  # most cases mine
    assert any(shown["warnings"] for shown in with_numpy)
    for case, one, other in zip(cases, with_numpy, without):
        assert one == other, case


COLUMNS = {
    "a": [3.0, 1.0, None, 2.0, 5.0, 4.0, 4.0, None],
    "b": [1, 2, 3, None, 5, 2**53 + 1, 7, 8],
    "c": [8.0, 6.0, 7.0, 5.0, 1.0, 3.0, -0.0, 2.0],
}


def pandas_frame(nullable):
    pd = pytest.importorskip("pandas")
    if nullable:
        return pd.DataFrame({"a": pd.array(COLUMNS["a"], dtype="Float64"), "b": pd.array(COLUMNS["b"], dtype="Int64"),
                             "c": COLUMNS["c"]})
    frame = pd.DataFrame({name: [math.nan if v is None else v for v in values] for name, values in COLUMNS.items()})
    frame["c"] = frame["c"].astype("float32")
    return frame


def polars_frame():
    pl = pytest.importorskip("polars")
    return pl.DataFrame({"a": COLUMNS["a"], "b": pl.Series(COLUMNS["b"], dtype=pl.Int64), "c": COLUMNS["c"]})


def arrow_table():
    pa = pytest.importorskip("pyarrow")
    return pa.table({"a": pa.array(COLUMNS["a"]), "b": pa.array(COLUMNS["b"], type=pa.int64()),
                     "c": pa.chunked_array([COLUMNS["c"][:3], COLUMNS["c"][3:]])})


def masked_array():
    np = pytest.importorskip("numpy")
    cells = [[0.0 if v is None else v for v in values] for values in COLUMNS.values()]
    mask = [[v is None for v in values] for values in COLUMNS.values()]
    return np.ma.masked_array(np.array(cells, dtype=np.float64).T, mask=np.array(mask).T)


FRAMES = {
    "pandas": lambda: pandas_frame(False),
    "pandas nullable": lambda: pandas_frame(True),
    "polars": polars_frame,
    "pyarrow": arrow_table,
    "masked numpy": masked_array,
}


@pytest.mark.parametrize("kind", FRAMES)
@pytest.mark.parametrize("options", [{"ties": "strict"}, {"ties": "order"}, {"ties": "strict", "missing": "drop"},
                                     {"ties": "order", "missing": "keep"}, {"ties": "strict", "missing": "raise"}])
def test_frames_read_as_their_cells(kind, options):
    data = FRAMES[kind]()
    cells = {name: [None if v is None else v for v in values] for name, values in COLUMNS.items()}
    if kind == "pandas":
        cells["c"] = [float(numpy_float32(v)) for v in cells["c"]]
    if kind == "masked numpy":
        cells = {str(k): values for k, values in enumerate(cells.values())}
    expected = outcome(cells, dict(options, min_rows=2))
    assert outcome(data, dict(options, min_rows=2)) == expected
    assert "error" in expected if options.get("missing") == "raise" else expected["patterns"]


def numpy_float32(value):
    import numpy

    return numpy.float32(value)


def test_a_frames_values_are_floats_and_its_rows_positions():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"x": [1.0, math.nan, 3.0, 2.0], "y": [4, 3, 2, 1]}, index=[10, 20, 30, 40])
    with pytest.warns(vg.MissingValuesWarning):
        found = vg.mine(frame, min_rows=2, ties="order")
    assert found.values == ((1.0, 3.0, 2.0), (4.0, 2.0, 1.0))
    assert found.rows == (0, 2, 3)
    assert {type(v) for column in found.values for v in column} == {float}
    assert {type(r) for r in found.rows} == {int}


def test_a_result_of_an_array_pickles_as_plain_tuples():
    # The pickle of a result mined from numpy arrays loads where numpy is missing.
    import pickle

    np = pytest.importorskip("numpy")
    with pytest.warns(vg.MissingValuesWarning):
        found = vg.mine(np.array([[1.0, 3.0], [np.nan, 1.0], [2.0, 1.0], [3.0, 2.0]]), min_rows=2, ties="order")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(found, protocol)
        assert b"numpy" not in data
        copy = pickle.loads(data)
        assert (copy, copy.values, copy.rows, copy.num_rows) == (found, ((1.0, 2.0, 3.0), (3.0, 1.0, 2.0)), (0, 2, 3), 3)
