"""The columns to mine from any input: the converter of its kind, chosen by one ordered
table, then the choice of columns among those it hands over."""

from __future__ import annotations

from typing import Any, Callable, List, Optional, Sequence, Tuple

from .column_set import ColumnSet, Source, chosen_labels, pick, unknown_column
from .sources.arrow_tables import arrow_table_columns, capsule_columns
from .sources.csv_rows import csv_table_columns, is_csv_table, is_read_rows, read_rows_columns
from .sources.dask_frames import dask_frame_columns
from .sources.interchange import interchange_columns
from .sources.numpy_arrays import array_columns
from .sources.pandas_frames import pandas_frame_columns
from .sources.polars_frames import lazy_frame_columns, polars_frame_columns
from .sources.python_rows import dict_columns, is_mapping, row_columns
from .. import dependencies
from ..errors import InputError
from ..parameters import TABLE_ORDER
from .time_order import row_times

# Every converter takes the input, the chosen labels (a lazy or distributed frame brings
# only those here, unnamed columns check them as positions) and the Dask client.
Converter = Callable[[Any, Optional[List[Any]], Any], Source]

# The first kind whose test holds converts the input. The order matters where an object
# could pass two tests: a dict of columns before the table protocols it may also offer,
# and the Arrow PyCapsule interface before the interchange protocol, the last resort. What passes no
# test is read as rows, or refused there.
KINDS: Tuple[Tuple[Callable[[Any], bool], Converter], ...] = (
    (is_csv_table, csv_table_columns),
    (is_read_rows, read_rows_columns),
    (dependencies.is_pandas_frame, pandas_frame_columns),
    (dependencies.is_numpy_array, array_columns),
    (dependencies.is_polars_lazy_frame, lazy_frame_columns),
    (dependencies.is_polars_frame, polars_frame_columns),
    (dependencies.is_arrow_table, arrow_table_columns),
    (is_mapping, dict_columns),
    (dependencies.is_dask_frame, dask_frame_columns),
    (dependencies.has_arrow_capsule, capsule_columns),
    (dependencies.offers_interchange, interchange_columns),
)


def numeric_columns(data: Any, columns: Optional[Sequence[Any]], client: Any = None, order_by: Any = None) -> ColumnSet:
    """The columns of ``data`` to mine: every numeric one without ``columns``, else the
    named ones, which may also be dates and ordered categories (mined in their order).
    A Dask DataFrame is computed on ``client``'s cluster when one is given (with a
    LocalCopyWarning shown at the caller of the caller, as mine() and gradual_matrix()
    are called). ``order_by``, a column's label, reads that column as the rows' times
    (``time_order``) and leaves it out of the columns to mine."""
    chosen = chosen_labels(columns)
    by_column = order_by is not None and order_by != TABLE_ORDER
    if by_column and chosen is not None and order_by in chosen:
        raise InputError("column %r gives the time order (order_by) and is not mined; leave it out of columns"
                         % (order_by,))
    asked = chosen + [order_by] if by_column and chosen is not None else chosen
    source, num_rows, place = source_columns(data, asked, client)
    labels = [column.label for column in source]
    time_column = None
    if order_by == TABLE_ORDER and TABLE_ORDER in labels:
        raise InputError("order_by=%r takes the rows in table order, but the table has a column named %r too; "
                         "rename that column to order by it" % (TABLE_ORDER, TABLE_ORDER))
    if by_column:
        k = labels.index(order_by) if order_by in labels else None
        if k is None or isinstance(order_by, bool) != isinstance(labels[k], bool):
            raise InputError(unknown_column(order_by, labels).replace("unknown column", "unknown time column", 1))
        time_column = source[k]
        source = source[:k] + source[k + 1:]
    found = pick(source, chosen, num_rows, place)
    if num_rows == 0:
        raise InputError("the data has no rows")
    if not found.names:
        raise InputError("the data has no numeric column")
    if time_column is not None:
        found.time_order = row_times(time_column, str(order_by), place)
    return found


def source_columns(data: Any, chosen: Optional[List[Any]], client: Any = None) -> Source:
    """The columns of data, its row count and how a row is named in messages."""
    convert = next((convert for is_kind, convert in KINDS if is_kind(data)), row_columns)
    return convert(data, chosen, client)
