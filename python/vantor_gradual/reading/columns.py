"""The columns to mine from a data frame (pandas, polars, pyarrow, Dask, any with the Arrow
PyCapsule interface), a 2-D array, a dict of columns or a list of rows: their names and
values as floats, and what was left out."""

from __future__ import annotations

import collections
import math
import warnings
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import cells as kinds
from .cells import describe, mostly_numbers, read_value
from .csv_file import CsvTable
from .exact_order import big_integers_in, cell_floats, integer_floats
from .. import dependencies
from ..errors import ClusterError, InputError, LocalCopyWarning
from ..parameters import check

# How a source hands over one column.
NUMERIC = "numeric"  # floats, NaN where missing
ORDERED = "ordered"  # (what they are, floats in their order, NaN where missing): dates, ordered categories
CELLS = "cells"  # Python values, each read on its own (numbers, gaps, text, ...)
EXACT_CELLS = "exact cells"  # (cells, the texts they were read from): a file's numbers beyond floats
LEFT_OUT = "left out"  # never mined: the payload says what the column holds

ORDERED_CATEGORIES = "ordered categories"

# What mine() reads, as its refusal names it.
ACCEPTED = (
    "a data frame (pandas, polars, a pyarrow Table, Dask, or any with the Arrow PyCapsule interface), "
    "a 2-D numpy array, a dict of columns or a list of rows"
)


@dataclass(frozen=True)
class StrayCells:
    """Cells of a mined column that hold no number and count as missing."""

    column: str
    count: int
    first_row: int  # 0-based position in the input
    first_place: str  # "row 32" or, for read_csv's rows, "line 34"
    first_text: str


@dataclass
class ColumnSet:
    """The columns to mine: names, column-major values (NaN where missing), the row
    count, the columns left out as (name, what they hold), and the stray cells."""

    names: List[str]
    values: List[List[float]]
    num_rows: int
    left_out: List[Tuple[str, str]] = field(default_factory=list)
    strays: List[StrayCells] = field(default_factory=list)
    place: Callable[[int], str] = lambda r: "row %d" % r


@dataclass
class _Column:
    label: Any  # what columns= names it by
    read: Callable[[], Tuple[str, Any]]  # (how, payload), read only when it is considered


def numeric_columns(data: Any, columns: Optional[Sequence[Any]], client: Any = None) -> ColumnSet:
    """The columns of ``data`` to mine: every numeric one without ``columns``, else the
    named ones, which may also be dates and ordered categories (mined in their order).
    A Dask DataFrame is computed on ``client``'s cluster when one is given (with a
    LocalCopyWarning shown at the caller of the caller, as mine() and gradual_matrix()
    are called)."""
    chosen = _chosen_labels(columns)
    source, num_rows, place = _source_columns(data, chosen, client)
    found = _pick(source, chosen, num_rows, place)
    if num_rows == 0:
        raise InputError("the data has no rows")
    if not found.names:
        raise InputError("the data has no numeric column")
    return found


def _chosen_labels(columns: Optional[Sequence[Any]]) -> Optional[List[Any]]:
    if columns is None:
        return None
    if isinstance(columns, (str, bytes)) or not isinstance(columns, Iterable):
        raise InputError("columns must be a list of column names or positions, got %r" % (columns,))
    chosen = list(columns)
    if not chosen:
        raise InputError("columns is empty; name at least one column")
    seen: set = set()
    for c in chosen:
        try:
            if c in seen:
                raise InputError("column %r is chosen twice" % (c,))
            seen.add(c)
        except TypeError:
            raise InputError("a column name must be hashable, got %r" % (c,)) from None
    return chosen


# ---------------------------------------------------------------- choosing


def _pick(source: List[_Column], chosen: Optional[List[Any]], num_rows: int, place: Callable[[int], str]) -> ColumnSet:
    found = ColumnSet([], [], num_rows, place=place)
    if chosen is None:
        for column in source:
            _add(found, column, named=False)
        return found
    positions: Dict[Any, int] = {}
    for k, column in enumerate(source):
        positions.setdefault(column.label, k)
    labels = [column.label for column in source]
    for c in chosen:
        k = positions.get(c) if _hashable(c) else None
        if k is None or labels[k] != c or isinstance(c, bool) != isinstance(labels[k], bool):
            raise InputError(_unknown_column(c, labels))
        _add(found, source[k], named=True)
    return found


def _hashable(value: Any) -> bool:
    try:
        hash(value)
    except TypeError:
        return False
    return True


def _add(found: ColumnSet, column: _Column, named: bool) -> None:
    name = str(column.label)
    how, payload = column.read()
    if how == NUMERIC:
        found.names.append(name)
        found.values.append(payload)
        return
    if how == ORDERED:
        what, values = payload
        if named:
            found.names.append(name)
            found.values.append(values)
        else:
            found.left_out.append((name, what))
        return
    if how == LEFT_OUT:
        if named:
            raise InputError("column %r holds %s, not numbers" % (name, payload))
        found.left_out.append((name, payload))
        return
    if how == EXACT_CELLS:
        _add_cells(found, name, payload[0], named, exact=payload[1])
        return
    _add_cells(found, name, payload, named)


def _add_cells(found: ColumnSet, name: str, values: List[Any], named: bool, exact: Optional[List[str]] = None) -> None:
    """``exact``: the texts the cells were read from, whose order is the exact one."""
    fast = _plain_numbers(values)
    if fast is not None and any(v == v for v in fast):
        found.names.append(name)
        if exact is not None:
            found.values.append(cell_floats(exact, fast))
        else:
            found.values.append(cell_floats(values, fast) if big_integers_in(fast) else fast)
        return
    read = [read_value(v) for v in values]
    numbers = sum(1 for kind, _ in read if kind == kinds.NUMBER)
    others = [r for r, (kind, _) in enumerate(read) if kind not in (kinds.NUMBER, kinds.MISSING)]
    if numbers and mostly_numbers(numbers, len(others)):
        found.names.append(name)
        found.values.append(cell_floats(values if exact is None else exact,
                                        [number if kind == kinds.NUMBER else math.nan for kind, number in read]))
        if others:
            r = others[0]
            found.strays.append(StrayCells(name, len(others), r, found.place(r), describe(values[r])))
        return
    held = collections.Counter(read[r][0] for r in others)
    if named and not numbers and held and set(held) == {kinds.DATE}:
        ordered = _order_values([read[r][1] if read[r][0] == kinds.DATE else None for r in range(len(read))])
        if ordered is not None:
            found.names.append(name)
            found.values.append(ordered)
            return
    if named:
        if not others:
            raise InputError("column %r has no values" % name)
        r = others[0]
        raise InputError("column %r is not numeric: %s holds %s" % (name, found.place(r), describe(values[r])))
    found.left_out.append((name, _main_kind(held) if held else "no values"))


def _plain_numbers(values: List[Any]) -> Optional[List[float]]:
    """The values as floats when they are all floats, ints or None (one pass at C speed)."""
    types = set(map(type, values))
    if not types <= {float, int, type(None)}:
        return None
    if types <= {float}:
        return list(values)
    try:
        return [math.nan if v is None else float(v) for v in values]
    except OverflowError:  # an int beyond the floats: read cell by cell, as a stray
        return None


def _main_kind(held: "collections.Counter[str]") -> str:
    most = max(held.values())
    return next(kind for kind in kinds.KIND_ORDER if held.get(kind) == most)


def _order_values(values: List[Any]) -> Optional[List[float]]:
    """Each value's rank among the distinct values (equal values share one), NaN for
    None; None when the values cannot all be compared with each other."""
    present = [v for v in values if v is not None]
    try:
        distinct = sorted(set(present))
    except TypeError:
        return None
    rank = {v: float(k) for k, v in enumerate(distinct)}
    return [math.nan if v is None else rank[v] for v in values]


def _unknown_column(c: Any, labels: List[Any]) -> str:
    shown = ", ".join(repr(label) for label in labels[:12])
    if len(labels) > 12:
        shown += ", ..."
    return "unknown column %r (the columns are %s)" % (c, shown)


def _refuse_duplicates(names: Iterable[str]) -> None:
    counts = collections.Counter(names)
    duplicate = next((n for n in counts if counts[n] > 1), None)
    if duplicate is not None:
        raise InputError("duplicate column name %r" % duplicate)


# ---------------------------------------------------------------- sources


def _source_columns(
    data: Any, chosen: Optional[List[Any]], client: Any = None
) -> Tuple[List[_Column], int, Callable[[int], str]]:
    """The columns of data, its row count and how a row is named in messages."""
    by_row = lambda r: "row %d" % r  # noqa: E731
    # The libraries loaded already: an object of one never imported cannot be here.
    pd = dependencies.loaded("pandas")
    np = dependencies.loaded("numpy")
    if isinstance(data, CsvTable):
        lines = data.line_numbers
        # A column that pyarrow read as numbers is a float64 array; the others are cells.
        source = [
            _Column(name, lambda cells=cells: (CELLS if isinstance(cells, list) else NUMERIC, cells))
            if k not in data.texts
            else _Column(name, lambda cells=cells, texts=data.texts[k]: (EXACT_CELLS, (cells, texts)))
            for k, (name, cells) in enumerate(zip(data.names, data.columns))
        ]
        return source, data.num_rows, lambda r: "line %d" % lines[r]
    if dependencies.is_pandas_frame(data):
        return _frame_columns(pd, data), len(data), by_row
    if dependencies.is_numpy_array(data):
        return _array_columns(np, data, chosen)
    if dependencies.is_polars_lazy_frame(data):
        # Collected here, with only the chosen columns when they are all there.
        projection = _projection(chosen, data.collect_schema().names())
        data = (data if projection is None else data.select(projection)).collect()
    if dependencies.is_polars_frame(data):
        return [_polars_column(s) for s in data.get_columns()], data.height, by_row
    if dependencies.is_arrow_table(data):
        return _arrow_table_columns(data)
    if isinstance(data, Mapping):
        return _dict_columns(np, pd, data)
    if dependencies.is_dask_frame(data):
        frame = _computed_dask(data, chosen, client)
        return _frame_columns(dependencies.required("pandas"), frame), len(frame), by_row
    if hasattr(data, "__arrow_c_stream__") or hasattr(data, "__arrow_c_array__"):
        # Any other table with the Arrow PyCapsule interface (DuckDB, a RecordBatchReader, ...).
        return _arrow_table_columns(_capsule_table(data))
    if hasattr(data, "__dataframe__"):
        # The last resort for a frame without the Arrow interface: the interchange protocol.
        return _interchange_columns(data)
    return _row_columns(data, chosen)


def _type_name(data: Any) -> str:
    """The type of data with its module (duckdb.DuckDBPyRelation), a builtin's alone (str)."""
    kind = type(data)
    module = getattr(kind, "__module__", None)
    name = getattr(kind, "__qualname__", kind.__name__)
    return name if module in (None, "builtins") else "%s.%s" % (module, name)


def _projection(chosen: Optional[List[Any]], names: Sequence[Any]) -> Optional[List[str]]:
    """The columns to take of a lazy or distributed frame before it is brought here: the
    chosen ones when they are all text labels of its distinct columns; else None (all of
    them, whose labels then say what is wrong with the choice)."""
    names = list(names)
    if chosen is None or len(set(names)) != len(names):
        return None
    if not all(isinstance(c, str) and c in names for c in chosen):
        return None
    return list(chosen)


def _computed_dask(frame: Any, chosen: Optional[List[Any]], client: Any) -> Any:
    """A Dask DataFrame computed into a pandas one in this process, on the client's
    cluster when one is given; a LocalCopyWarning says so."""
    projection = _projection(chosen, frame.columns)
    if projection is not None:
        frame = frame[projection]
    if client is None:
        computed = frame.compute()
        where = "with Dask's default scheduler"
    else:
        if getattr(client, "status", None) != "running":
            raise ClusterError("the Dask client is %s" % (getattr(client, "status", None) or "not a distributed.Client"))
        computed = client.compute(frame).result()
        where = "on the client's cluster"
    rows, width = computed.shape
    warnings.warn(
        LocalCopyWarning(
            "the Dask DataFrame was computed %s and brought into this process's memory to be mined "
            "(%d rows, %d columns)" % (where, rows, width),
            rows, width,
        ),
        stacklevel=5,  # _computed_dask, _source_columns, numeric_columns, mine(), its caller
    )
    return computed


def _arrow_table_columns(data: Any) -> Tuple[List[_Column], int, Callable[[int], str]]:
    """The columns of a pyarrow Table or RecordBatch."""
    pa = dependencies.required("pyarrow")

    if isinstance(data, pa.RecordBatch):
        data = pa.Table.from_batches([data])  # chunked columns, as a Table has them
    _refuse_duplicates(str(name) for name in data.column_names)
    columns = [_arrow_column(name, data.column(k)) for k, name in enumerate(data.column_names)]
    return columns, data.num_rows, lambda r: "row %d" % r


def _capsule_table(data: Any) -> Any:
    """A pyarrow Table of an object with __arrow_c_stream__ or __arrow_c_array__."""
    try:
        pa = dependencies.required("pyarrow")
    except ImportError:
        raise InputError(
            "%s offers its table through the Arrow PyCapsule interface; reading it needs pyarrow "
            "(pip install pyarrow)" % _type_name(data)
        ) from None
    try:
        if hasattr(data, "__arrow_c_stream__"):
            return pa.RecordBatchReader.from_stream(data).read_all()
        return pa.Table.from_batches([pa.record_batch(data)])
    except (pa.ArrowException, TypeError, ValueError) as exc:
        raise InputError(
            "cannot read %s as a table through the Arrow PyCapsule interface: %s"
            % (_type_name(data), str(exc).strip().splitlines()[0] if str(exc).strip() else type(exc).__name__)
        ) from None


def _interchange_columns(data: Any) -> Tuple[List[_Column], int, Callable[[int], str]]:
    """A frame offering only the data frame interchange protocol, read by pandas or,
    without pandas, by pyarrow. pandas deprecates the protocol: that warning, which the
    caller cannot act on, is silenced around this call alone."""
    try:
        pd = dependencies.required("pandas")
    except ImportError:
        pd = None
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=".*interchange protocol", category=DeprecationWarning)
        if pd is not None:
            frame = pd.api.interchange.from_dataframe(data)
            return _frame_columns(pd, frame), len(frame), lambda r: "row %d" % r
        try:
            pai = dependencies.required("pyarrow.interchange")
        except ImportError:
            raise InputError(
                "%s offers its table through the data frame interchange protocol alone; reading it "
                "needs pandas or pyarrow" % _type_name(data)
            ) from None
        table = pai.from_dataframe(data)
    return _arrow_table_columns(table)


def _frame_columns(pd: Any, frame: Any) -> List[_Column]:
    _refuse_duplicates(str(label) for label in frame.columns)
    return [_series_column(pd, label, frame.iloc[:, k]) for k, label in enumerate(frame.columns)]


def _series_column(pd: Any, label: Any, series: Any) -> _Column:
    types = pd.api.types
    dtype = series.dtype

    def read() -> Tuple[str, Any]:
        if types.is_bool_dtype(dtype):
            return LEFT_OUT, kinds.BOOLEAN
        if isinstance(dtype, pd.CategoricalDtype):
            if not dtype.ordered:
                return LEFT_OUT, "categories"
            codes = series.cat.codes.to_numpy()
            return ORDERED, (ORDERED_CATEGORIES, _codes_as_floats(codes))
        if types.is_complex_dtype(dtype):
            return LEFT_OUT, "complex numbers"
        if types.is_integer_dtype(dtype):
            np = dependencies.required("numpy")

            missing = series.isna().to_numpy() if series.hasnans else None
            ints = series.to_numpy(dtype=getattr(dtype, "numpy_dtype", dtype), na_value=0)
            return NUMERIC, integer_floats(np, ints, missing)
        if types.is_numeric_dtype(dtype):
            return NUMERIC, series.to_numpy(dtype="float64", na_value=math.nan)
        if types.is_datetime64_any_dtype(dtype) or types.is_timedelta64_dtype(dtype):
            ranks = series.rank(method="dense") - 1
            return ORDERED, (kinds.DATE, ranks.to_numpy(dtype="float64", na_value=math.nan))
        if types.is_object_dtype(dtype) or types.is_string_dtype(dtype):
            return CELLS, series.tolist()
        return LEFT_OUT, "values of type %s" % dtype

    return _Column(label, read)


def _array_columns(np: Any, array: Any, chosen: Optional[List[Any]]) -> Tuple[List[_Column], int, Callable[[int], str]]:
    mask = None
    if isinstance(array, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(array)
        array = np.asarray(array.data)
    elif isinstance(array, np.matrix):
        array = np.asarray(array)
    if array.ndim != 2:
        raise InputError("expected a 2-D array of rows and columns, got %d dimension(s)" % array.ndim)
    width = array.shape[1]
    if chosen is not None:
        for c in chosen:
            _position(c, width)
    return [_array_column(np, k, array[:, k], None if mask is None else mask[:, k]) for k in range(width)], array.shape[0], lambda r: "row %d" % r


def _array_column(np: Any, label: Any, column: Any, mask: Any) -> _Column:
    def read() -> Tuple[str, Any]:
        kind = column.dtype.kind
        if kind in "iu":
            return NUMERIC, integer_floats(np, column, mask)
        if kind == "f":
            # A float64 column is taken as it is (a view); only a mask needs a copy to write.
            values = column.astype("float64", copy=mask is not None)
            if mask is not None:
                values[mask] = np.nan
            return NUMERIC, values
        if kind == "b":
            return LEFT_OUT, kinds.BOOLEAN
        if kind == "c":
            return LEFT_OUT, "complex numbers"
        if kind in "mM":
            missing = np.isnat(column) | (mask if mask is not None else False)
            present = column[~missing]
            ranks = np.full(len(column), np.nan)
            ranks[~missing] = np.unique(present, return_inverse=True)[1].reshape(-1)
            return ORDERED, (kinds.DATE, ranks)
        if kind in "OUS":
            values = column.tolist()
            if mask is not None:
                values = [None if m else v for v, m in zip(values, mask.tolist())]
            return CELLS, values
        return LEFT_OUT, "values of type %s" % column.dtype

    return _Column(label, read)


def _polars_column(series: Any) -> _Column:
    pl = dependencies.required("polars")

    dtype = series.dtype

    def read() -> Tuple[str, Any]:
        if dtype == pl.Boolean:
            return LEFT_OUT, kinds.BOOLEAN
        if isinstance(dtype, pl.Enum):
            codes = series.to_physical().to_list()
            return ORDERED, (ORDERED_CATEGORIES, [math.nan if c is None else float(c) for c in codes])
        if isinstance(dtype, pl.Categorical):
            return LEFT_OUT, "categories"
        if dtype.is_integer() and dependencies.has_numpy():
            np = dependencies.required("numpy")

            missing = series.is_null().to_numpy() if series.null_count() else None
            return NUMERIC, integer_floats(np, series.fill_null(0).to_numpy(), missing)
        if dtype.is_numeric():
            floats = series.cast(pl.Float64)
            if dependencies.has_numpy():
                # Nulls become NaN.
                return NUMERIC, floats.to_numpy()
            return NUMERIC, [math.nan if v is None else v for v in floats.to_list()]
        if dtype.is_temporal():
            ranks = (series.rank("dense") - 1).cast(pl.Float64).to_list()
            return ORDERED, (kinds.DATE, [math.nan if v is None else v for v in ranks])
        if dtype in (pl.String, pl.Object):
            return CELLS, series.to_list()
        return LEFT_OUT, "values of type %s" % dtype

    return _Column(series.name, read)


def _arrow_column(label: Any, column: Any) -> _Column:
    pa = dependencies.required("pyarrow")

    kind = column.type

    def read() -> Tuple[str, Any]:
        if pa.types.is_boolean(kind):
            return LEFT_OUT, kinds.BOOLEAN
        if pa.types.is_integer(kind) and dependencies.has_numpy():
            np = dependencies.required("numpy")
            pc = dependencies.required("pyarrow.compute")

            missing = column.is_null().to_numpy(zero_copy_only=False) if column.null_count else None
            return NUMERIC, integer_floats(np, pc.fill_null(column, 0).to_numpy(), missing)
        if (pa.types.is_float32(kind) or pa.types.is_float64(kind)) and dependencies.has_numpy():
            return NUMERIC, _arrow_floats(column)
        if pa.types.is_integer(kind) or pa.types.is_floating(kind) or pa.types.is_decimal(kind):
            cells = column.to_pylist()
            return NUMERIC, cell_floats(cells, [math.nan if v is None else float(v) for v in cells])
        if pa.types.is_temporal(kind):
            ordered = _order_values(column.to_pylist())
            return (ORDERED, (kinds.DATE, ordered)) if ordered is not None else (LEFT_OUT, kinds.DATE)
        if pa.types.is_dictionary(kind):
            if not kind.ordered:
                return LEFT_OUT, "categories"
            order: Dict[Any, float] = {}
            for chunk in column.chunks:
                for v in chunk.dictionary.to_pylist():
                    order.setdefault(v, float(len(order)))
            return ORDERED, (ORDERED_CATEGORIES, [math.nan if v is None else order[v] for v in column.to_pylist()])
        if pa.types.is_string(kind) or pa.types.is_large_string(kind) or _is_string_view(pa, kind):
            return CELLS, column.to_pylist()
        return LEFT_OUT, "values of type %s" % kind

    return _Column(label, read)


def _is_string_view(pa: Any, kind: Any) -> bool:
    """Text in Arrow's view layout, as polars hands it over (pyarrow 16 and later)."""
    check = getattr(pa.types, "is_string_view", None)
    return bool(check is not None and check(kind))


def _arrow_floats(column: Any) -> Any:
    """A numeric pyarrow column as one float64 numpy array, NaN where it is null."""
    np = dependencies.required("numpy")
    pa = dependencies.required("pyarrow")
    pc = dependencies.required("pyarrow.compute")

    # An unchecked cast: an integer beyond 2**53 rounds to the nearest float, as float() does.
    floats = pc.cast(column, pa.float64(), safe=False)
    if floats.null_count:
        floats = pc.fill_null(floats, math.nan)
    return np.asarray(floats.to_numpy(), dtype=np.float64)


def _codes_as_floats(codes: Any) -> Any:
    """Category codes as floats in their order, NaN for the missing code -1."""
    np = dependencies.required("numpy")

    return np.where(codes < 0, np.nan, codes.astype(np.float64))


def _dict_columns(np: Any, pd: Any, data: Mapping) -> Tuple[List[_Column], int, Callable[[int], str]]:
    """A dict from column name to its values (a list, an array, a Series)."""
    source: List[_Column] = []
    lengths: Dict[Any, int] = {}
    for label, values in data.items():
        if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
            raise InputError(
                "a dict is read as columns: name -> values, but column %r holds %s" % (label, type(values).__name__)
            )
        if pd is not None and isinstance(values, pd.Series):
            column = _series_column(pd, label, values)
            lengths[label] = len(values)
        elif np is not None and isinstance(values, np.ndarray) and values.ndim == 1:
            column = _array_column(np, label, values, np.ma.getmaskarray(values) if isinstance(values, np.ma.MaskedArray) else None)
            lengths[label] = len(values)
        else:
            listed = list(values)
            column = _Column(label, lambda listed=listed: (CELLS, listed))
            lengths[label] = len(listed)
        source.append(column)
    _refuse_duplicates(str(label) for label in data)
    if len(set(lengths.values())) > 1:
        first = next(iter(lengths))
        other = next(label for label in lengths if lengths[label] != lengths[first])
        raise InputError(
            "column %r has %d values where column %r has %d" % (other, lengths[other], first, lengths[first])
        )
    return source, next(iter(lengths.values()), 0), lambda r: "row %d" % r


def _position(c: Any, width: int) -> int:
    check("column position", c)
    if not 0 <= c < width:
        raise InputError("column %d is out of range: the rows have %d columns" % (c, width))
    return int(c)


def _row_columns(data: Any, chosen: Optional[List[Any]]) -> Tuple[List[_Column], int, Callable[[int], str]]:
    if isinstance(data, (str, bytes)) or not isinstance(data, Iterable):
        raise InputError("expected %s, got %s" % (ACCEPTED, _type_name(data)))
    rows = list(data)
    lines = getattr(data, "line_numbers", None)
    place = (lambda r: "line %d" % lines[r]) if lines is not None and len(lines) == len(rows) else (lambda r: "row %d" % r)
    header = getattr(data, "names", None)
    if not rows:
        return [], 0, place
    if all(isinstance(row, Mapping) for row in rows):
        keys: Dict[Any, None] = dict.fromkeys(header) if header is not None else {}
        for row in rows:
            keys.update(dict.fromkeys(row))
        # read_csv's rows keep the texts of numbers beyond floats, for their exact order.
        texts = getattr(data, "texts", None) or {}
        exact = {key: column for key, column in texts.items() if len(column) == len(rows)}
        source = [
            _Column(key, lambda key=key: (CELLS, [row.get(key) for row in rows]))
            if key not in exact
            else _Column(key, lambda key=key: (EXACT_CELLS, ([row.get(key) for row in rows], exact[key])))
            for key in keys
        ]
    elif all(isinstance(row, Sequence) and not isinstance(row, (str, bytes)) for row in rows):
        width = len(rows[0])
        for r, row in enumerate(rows):
            if len(row) != width:
                raise InputError("row %d has %d values where row 0 has %d" % (r, len(row), width))
        if chosen is not None:
            for c in chosen:
                _position(c, width)
        source = [_Column(k, lambda k=k: (CELLS, [row[k] for row in rows])) for k in range(width)]
    else:
        raise InputError("every row must be a sequence of values or a mapping from column to value")
    return source, len(rows), place
