"""The columns to mine from any input: the converter of its kind, chosen by one ordered
table, then the choice of columns among those it hands over."""

from __future__ import annotations

from typing import Any, Callable, List, Optional, Sequence, Tuple

from .column_set import ColumnSet, Source, chosen_labels, pick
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


def numeric_columns(data: Any, columns: Optional[Sequence[Any]], client: Any = None) -> ColumnSet:
    """The columns of ``data`` to mine: every numeric one without ``columns``, else the
    named ones, which may also be dates and ordered categories (mined in their order).
    A Dask DataFrame is computed on ``client``'s cluster when one is given (with a
    LocalCopyWarning shown at the caller of the caller, as mine() and gradual_matrix()
    are called)."""
    chosen = chosen_labels(columns)
    source, num_rows, place = source_columns(data, chosen, client)
    found = pick(source, chosen, num_rows, place)
    if num_rows == 0:
        raise InputError("the data has no rows")
    if not found.names:
        raise InputError("the data has no numeric column")
    return found


def source_columns(data: Any, chosen: Optional[List[Any]], client: Any = None) -> Source:
    """The columns of data, its row count and how a row is named in messages."""
    convert = next((convert for is_kind, convert in KINDS if is_kind(data)), row_columns)
    return convert(data, chosen, client)
