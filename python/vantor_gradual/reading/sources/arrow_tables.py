"""A pyarrow Table or RecordBatch, and any other table with the Arrow PyCapsule interface
(DuckDB, a RecordBatchReader, ...), read through pyarrow."""

from __future__ import annotations

import math
from typing import Any, Dict, List, Optional, Tuple

from .. import cells as kinds
from ..column_set import (
    CELLS, LEFT_OUT, NUMERIC, ORDERED, ORDERED_CATEGORIES, Column, Source, by_row, library_to_read, order_values,
    refuse_duplicates, type_name,
)
from ..exact_order import exact_floats, integer_floats
from ...errors import InputError
from ... import dependencies


def arrow_table_columns(data: Any, chosen: Optional[List[Any]] = None, client: Any = None) -> Source:
    """The columns of a pyarrow Table or RecordBatch."""
    pa = dependencies.required("pyarrow")

    if isinstance(data, pa.RecordBatch):
        data = pa.Table.from_batches([data])  # chunked columns, as a Table has them
    refuse_duplicates(str(name) for name in data.column_names)
    columns = [_arrow_column(name, data.column(k)) for k, name in enumerate(data.column_names)]
    return columns, data.num_rows, by_row


def capsule_columns(data: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    return arrow_table_columns(_capsule_table(data))


def _capsule_table(data: Any) -> Any:
    """A pyarrow Table of an object with __arrow_c_stream__ or __arrow_c_array__."""
    pa = library_to_read("pyarrow", data, "the Arrow PyCapsule interface", "pyarrow (pip install pyarrow)")
    try:
        if hasattr(data, "__arrow_c_stream__"):
            return pa.RecordBatchReader.from_stream(data).read_all()
        return pa.Table.from_batches([pa.record_batch(data)])
    except (pa.ArrowException, TypeError, ValueError) as exc:
        raise InputError(
            "cannot read %s as a table through the Arrow PyCapsule interface: %s"
            % (type_name(data), str(exc).strip().splitlines()[0] if str(exc).strip() else type(exc).__name__)
        ) from None


def _arrow_column(label: Any, column: Any) -> Column:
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
            return NUMERIC, exact_floats(column.to_pylist())
        if pa.types.is_temporal(kind):
            ordered = order_values(column.to_pylist())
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

    return Column(label, read, column.to_pylist if pa.types.is_temporal(column.type) else None)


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
