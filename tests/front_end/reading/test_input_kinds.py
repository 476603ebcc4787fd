"""Every kind of table mine() reads gives the patterns of the same numbers as a list of
rows, in both readings; an object of any other kind is one InputError naming its type;
no dependency's deprecation warning reaches the caller from any input path."""

import gc
import math
import sys
import warnings

import pytest

import vantor_gradual as vg

NAN = math.nan
NAMES = ["x", "y", "z"]
# Ties in x and y, a missing value in z; x holds whole numbers (an integer column where
# the kind has types).
X = [1, 2, 2, 3, 5, 4, 6]
Y = [4.0, 4.0, 3.0, 1.0, 2.0, 2.0, 0.5]
Z = [2.0, None, 5.0, 4.0, 6.0, 7.0, 8.0]
ROWS = [[x, y, z] for x, y, z in zip(X, Y, Z)]


def as_floats(values):
    return [NAN if v is None else float(v) for v in values]


# ---------------------------------------------------------------- the kinds


def needs(module, reason=None):
    return pytest.importorskip(module, reason=reason or "%s is not installed" % module)


def pandas_frame():
    pd = needs("pandas")
    return pd.DataFrame({"x": X, "y": Y, "z": as_floats(Z)})


def arrow_table():
    pa = needs("pyarrow")
    return pa.table({"x": pa.array(X, pa.int64()), "y": pa.array(Y), "z": pa.array(Z, pa.float64())})


class StreamOnly:
    """A table of some library that shares only the Arrow C stream with us."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


class ArrayOnly:
    """A table that hands over one Arrow struct array (a record batch) and nothing else."""

    def __init__(self, batch):
        self.batch = batch

    def __arrow_c_array__(self, requested_schema=None):
        return self.batch.__arrow_c_array__(requested_schema)


class InterchangeOnly:
    """A data frame of another library: only the interchange protocol in common."""

    def __init__(self, frame):
        self.frame = frame

    def __dataframe__(self, nan_as_null=False, allow_copy=True):
        return self.frame.__dataframe__(nan_as_null=nan_as_null, allow_copy=allow_copy)


def polars_frame():
    pl = needs("polars")
    return pl.DataFrame({"x": X, "y": Y, "z": Z})


def dask_frame():
    needs("pyarrow", "dask's data frames need pyarrow")
    dd = needs("dask.dataframe", "dask's data frames are not installed")
    return dd.from_pandas(pandas_frame(), npartitions=3)


def record_batch():
    pa = needs("pyarrow")
    return pa.record_batch(arrow_table().to_batches()[0].columns, names=NAMES)


def numpy_array():
    np = needs("numpy")
    return np.array([as_floats(row) for row in ROWS])


KINDS = {
    "rows": lambda: [list(row) for row in ROWS],
    "dict": lambda: {"x": X, "y": Y, "z": Z},
    "numpy": numpy_array,
    "pandas": pandas_frame,
    "polars": polars_frame,
    "polars lazy": lambda: polars_frame().lazy(),
    "pyarrow table": arrow_table,
    "pyarrow batch": record_batch,
    "arrow stream only": lambda: StreamOnly(arrow_table()),
    "arrow array only": lambda: ArrayOnly(record_batch()),
    "interchange only": lambda: InterchangeOnly(pandas_frame()),
    "dask": dask_frame,
    "dask on a client": dask_frame,
}
# The kinds without column names: their columns are "0", "1", "2".
UNNAMED = {"rows", "numpy"}


def reference(**options):
    return vg.mine([dict(zip(NAMES, row)) for row in ROWS], **options)


def seen(patterns):
    """The patterns by column position, with supports and concordances."""
    positions = {name: k for k, name in enumerate(patterns.columns)}
    return [
        (tuple((positions[i.column], i.direction) for i in p.items), p.support, round(p.concordance, 12))
        for p in patterns
    ]


def same_values(patterns):
    return [[v if v == v else None for v in column] for column in patterns.values]


@pytest.fixture(scope="module")
def local_client():
    """One in-process worker, on ports the system picks."""
    distributed = pytest.importorskip("distributed", reason="the dask extra is not installed")
    if not hasattr(gc, "callbacks"):
        pytest.skip("distributed's scheduler and workers need gc.callbacks, which this interpreter lacks")
    with distributed.LocalCluster(
        n_workers=1, threads_per_worker=2, processes=False, dashboard_address=":0", scheduler_port=0
    ) as cluster, distributed.Client(cluster, set_as_default=False) as client:
        yield client


def mine_kind(kind, request, **options):
    data = KINDS[kind]()
    if kind.startswith("dask"):
        if kind == "dask on a client":
            options["client"] = request.getfixturevalue("local_client")
        with pytest.warns(vg.LocalCopyWarning, match="brought into this process's memory"):
            return vg.mine(data, **options)
    return vg.mine(data, **options)


@pytest.mark.parametrize("ties", ["strict", "order"])
@pytest.mark.parametrize("kind", list(KINDS))
def test_every_kind_gives_the_patterns_of_its_rows(kind, ties, request):
    options = dict(min_rows=2, ties=ties, order="mining")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.MissingValuesWarning)  # table order drops the row
        expected = reference(**options)
        patterns = mine_kind(kind, request, **options)
    assert seen(patterns) == seen(expected)
    assert len(patterns) > 3
    assert (patterns.num_rows, patterns.dropped_rows) == (expected.num_rows, expected.dropped_rows)
    assert same_values(patterns) == same_values(expected)
    assert patterns.columns == (("0", "1", "2") if kind in UNNAMED else tuple(NAMES))


@pytest.mark.parametrize("kind", ["polars lazy", "dask", "arrow stream only"])
def test_chosen_columns_of_lazy_and_arrow_tables(kind, request):
    data = KINDS[kind]()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.LocalCopyWarning)
        patterns = vg.mine(data, min_rows=2, columns=["z", "x"], order="mining")
        with pytest.raises(vg.InputError, match=r"^unknown column 'w' \(the columns are 'x', 'y', 'z'\)$"):
            vg.mine(KINDS[kind](), min_rows=2, columns=["z", "w"])
    assert patterns.columns == ("z", "x")
    assert seen(patterns) == seen(reference(min_rows=2, columns=["z", "x"], order="mining"))


def test_the_gradual_matrix_of_a_lazy_frame_and_an_arrow_stream():
    expected = vg.gradual_matrix([dict(zip(NAMES, row)) for row in ROWS])
    for data in (polars_frame().lazy(), StreamOnly(arrow_table())):
        assert vg.gradual_matrix(data).equals(expected)


def test_the_copy_of_a_dask_frame_is_a_warning_at_the_caller(request):
    with pytest.warns(vg.LocalCopyWarning) as caught:
        vg.mine(dask_frame(), min_rows=2)
    (warning,) = caught
    assert str(warning.message) == (
        "the Dask DataFrame was computed with Dask's default scheduler and brought into this "
        "process's memory to be mined (7 rows, 3 columns)"
    )
    assert (warning.message.rows, warning.message.columns) == (7, 3)
    assert warning.filename == __file__
    with pytest.warns(vg.LocalCopyWarning, match=r"on the client's cluster .*\(7 rows, 1 columns\)"):
        vg.mine(dask_frame(), min_rows=2, columns=["y"], client=request.getfixturevalue("local_client"))


def test_a_dask_frame_on_a_closed_client_is_a_cluster_error(local_client):
    distributed = pytest.importorskip("distributed")
    data = dask_frame()
    with distributed.Client(local_client.scheduler.address, set_as_default=False) as client:
        pass
    with pytest.raises(vg.ClusterError, match="^the Dask client is closed$"):
        vg.mine(data, min_rows=2, client=client)


# ---------------------------------------------------------------- refusals


class Opaque:
    """Neither a table nor rows."""


ACCEPTED = (
    "a data frame (pandas, polars, a pyarrow Table, Dask, or any with the Arrow PyCapsule interface), "
    "a 2-D numpy array, a dict of columns or a list of rows"
)


@pytest.mark.parametrize(
    "data, shown",
    [(Opaque(), "test_input_kinds.Opaque"), (object(), "object"), (42, "int"), ("1,2\n3,4", "str")],
)
def test_an_unsupported_object_is_named_with_its_module(data, shown):
    with pytest.raises(vg.InputError) as refused:
        vg.mine(data, min_rows=1)
    assert str(refused.value) == "expected %s, got %s" % (ACCEPTED, shown)


def test_an_arrow_object_that_is_no_table_is_refused():
    pa = needs("pyarrow")
    with pytest.raises(
        vg.InputError,
        match=r"^cannot read pyarrow\.lib\.ChunkedArray as a table through the Arrow PyCapsule interface: .*non-struct",
    ):
        vg.mine(pa.chunked_array([[1.0, 2.0]]), min_rows=1)


def test_an_arrow_object_without_pyarrow_names_it(monkeypatch):
    monkeypatch.setitem(sys.modules, "pyarrow", None)  # import pyarrow raises ImportError
    message = r"^test_input_kinds\.StreamOnly offers its table through the Arrow PyCapsule interface; reading it needs pyarrow"
    with pytest.raises(vg.InputError, match=message):
        vg.mine(StreamOnly(None), min_rows=1)


def test_an_interchange_frame_without_pandas_or_pyarrow_names_them(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    monkeypatch.setitem(sys.modules, "pyarrow.interchange", None)
    with pytest.raises(vg.InputError, match=r"interchange protocol alone; reading it needs pandas or pyarrow$"):
        vg.mine(InterchangeOnly(None), min_rows=1)


def test_an_interchange_frame_through_pyarrow_without_pandas(monkeypatch):
    frame = pandas_frame()
    needs("pyarrow.interchange")
    expected = seen(vg.mine(frame, min_rows=2, order="mining"))
    monkeypatch.setitem(sys.modules, "pandas", None)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        patterns = vg.mine(InterchangeOnly(frame), min_rows=2, order="mining")
    assert seen(patterns) == expected


# ---------------------------------------------------------------- an object of two kinds


class Unread:
    """Offers both table protocols but fails the test if either is used."""

    def __arrow_c_stream__(self, requested_schema=None):
        raise AssertionError("read through the Arrow PyCapsule interface")

    def __dataframe__(self, nan_as_null=False, allow_copy=True):
        raise AssertionError("read through the interchange protocol")


class ColumnsWithProtocols(dict, Unread):
    """A dict of columns that also offers both table protocols."""


class StreamAndInterchange(Unread):
    """A table of some library that offers both protocols."""


def test_a_dict_of_columns_is_read_as_columns_whatever_else_it_offers():
    patterns = vg.mine(ColumnsWithProtocols(x=X, y=Y, z=Z), min_rows=2, order="mining")
    assert seen(patterns) == seen(reference(min_rows=2, order="mining"))


def test_the_arrow_interface_is_read_before_the_interchange_protocol(monkeypatch):
    # Without pyarrow the Arrow path refuses with its own message; the interchange path
    # would have called __dataframe__ (through pandas) or named pandas too.
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    message = r"^test_input_kinds\.StreamAndInterchange offers its table through the Arrow PyCapsule interface; "
    with pytest.raises(vg.InputError, match=message):
        vg.mine(StreamAndInterchange(), min_rows=1)


# ---------------------------------------------------------------- warnings


@pytest.mark.parametrize("kind", ["pandas", "polars", "polars lazy", "pyarrow table", "arrow stream only", "interchange only"])
def test_no_deprecation_warning_reaches_the_caller(kind):
    data = KINDS[kind]()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        patterns = vg.mine(data, min_rows=2, order="mining")
        matrix = vg.gradual_matrix(KINDS[kind]())
    assert seen(patterns) == seen(reference(min_rows=2, order="mining"))
    assert len(matrix) == 3


# ---------------------------------------------------------------- beyond 64-bit floats

# A strictly falling column of ids beyond 2**53, equal in pairs as floats, beside a
# rising column with a gap: read as floats, the ids would be half ties.
BIG = 2**60
IDS = [BIG + 9 - k for k in range(9)]
RISING = [float(k) for k in range(9)]
RISING_WITH_GAP = [None if k == 4 else float(k) for k in range(9)]
DIGITS = "0.12345678901234567%d"  # distinct past the 17th digit


def big_kinds():
    import decimal

    def numpy_ints(dtype):
        np = needs("numpy")
        return np.array([[a, b] for a, b in zip(IDS, RISING)], dtype=dtype)

    def pandas_nullable():
        pd = needs("pandas")
        return pd.DataFrame({"0": pd.array(IDS, dtype="Int64"), "1": pd.array(RISING_WITH_GAP, dtype="Float64")})

    def polars_ints():
        pl = needs("polars")
        return pl.DataFrame({"0": IDS, "1": RISING_WITH_GAP})

    def arrow_ints():
        pa = needs("pyarrow")
        return pa.table({"0": pa.array(IDS, pa.uint64()), "1": pa.array(RISING_WITH_GAP, pa.float64())})

    decimals = [decimal.Decimal(DIGITS % (9 - k)) for k in range(9)]

    def arrow_decimals():
        pa = needs("pyarrow")
        return pa.table({"0": pa.array(decimals, pa.decimal128(21, 20)), "1": pa.array(RISING, pa.float64())})

    def polars_decimals(lazy):
        pl = needs("polars")
        frame = pl.DataFrame({"0": pl.Series(decimals, dtype=pl.Decimal(21, 20)), "1": RISING})
        return frame.lazy() if lazy else frame

    def pandas_arrow_decimals():
        pd, pa = needs("pandas"), needs("pyarrow")
        return pd.DataFrame({"0": pd.Series(decimals, dtype=pd.ArrowDtype(pa.decimal128(21, 20))), "1": RISING})

    return [
        ("python ints", lambda: [[a, b] for a, b in zip(IDS, RISING_WITH_GAP)]),
        ("python ints and text", lambda: [[a if k % 2 else str(a), b] for k, (a, b) in enumerate(zip(IDS, RISING))]),
        ("decimals", lambda: [[decimal.Decimal(DIGITS % (9 - k)), b] for k, b in enumerate(RISING)]),
        ("numpy int64", lambda: numpy_ints("int64")),
        ("numpy uint64", lambda: numpy_ints("uint64")),
        ("pandas Int64 with NA", pandas_nullable),
        ("polars with null", polars_ints),
        ("pyarrow uint64 with null", arrow_ints),
        ("pyarrow decimals", arrow_decimals),
        ("polars decimals", lambda: polars_decimals(False)),
        ("polars lazy decimals", lambda: polars_decimals(True)),
        ("pandas arrow decimals", pandas_arrow_decimals),
    ]


@pytest.mark.parametrize("ties", ["strict", "order"])
@pytest.mark.parametrize("kind", big_kinds(), ids=[name for name, _ in big_kinds()])
def test_numbers_beyond_floats_keep_their_exact_order(kind, ties):
    """Mined in their exact order: the falling ids against the rising column make one
    chain of every valued row (as floats, the ids would all be one value)."""
    name, make = kind
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.MissingValuesWarning)  # the gap, dropped in table order
        found = vg.mine(make(), min_rows=2, ties=ties)
    valued = 9 - (1 if any(word in name for word in ("null", "NA", "python ints")) and "text" not in name else 0)
    pairs = {p.text: p.support for p in found if len(p.items) == 2}
    assert pairs == {"%s+, %s-" % tuple(found.columns): valued}


@pytest.mark.parametrize("rows", [9, 60_000], ids=["small file", "file for pyarrow's path"])
@pytest.mark.parametrize("read", ["read_csv", "read_table"])
def test_a_files_numbers_beyond_floats_keep_their_exact_order(tmp_path, rows, read):
    """Ids beyond 2**53 and decimals of 20 digits in a CSV file: read by the standard
    reader or offered to pyarrow's, the miner gets their exact order."""
    from vantor_gradual.reading import csv_file

    path = tmp_path / "ids.csv"
    lines = ["id,step,fraction"] + [
        "%d,%d,0.12345678901234567%03d" % (BIG + rows - k, k, (rows - k) % 1000) for k in range(rows)
    ]
    path.write_text("\n".join(lines) + "\n")
    found = vg.mine(getattr(csv_file, read)(str(path)), min_rows=2)
    pairs = {p.text: p.support for p in found if len(p.items) >= 2}
    if rows < 1000:  # the fractions fall with the ids, step by step
        assert pairs["id+, step-, fraction+"] == rows
    else:
        assert pairs["id+, step-"] == rows
