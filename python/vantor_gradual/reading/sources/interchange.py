"""A frame that offers only the data frame interchange protocol: the last resort for a
frame without the Arrow interface, read by pandas or, without pandas, by pyarrow."""

from __future__ import annotations

import warnings
from typing import Any, List, Optional

from ..column_set import Source, by_row, library_to_read
from ... import dependencies
from .arrow_tables import arrow_table_columns
from .pandas_frames import frame_columns


def interchange_columns(data: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    """The frame as pandas reads it, or pyarrow without pandas. pandas deprecates the
    protocol: that warning, which the caller cannot act on, is silenced around this call
    alone."""
    try:
        pd = dependencies.required("pandas")
    except ImportError:
        pd = None
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=".*interchange protocol", category=DeprecationWarning)
        if pd is not None:
            frame = pd.api.interchange.from_dataframe(data)
            return frame_columns(pd, frame), len(frame), by_row
        pai = library_to_read("pyarrow.interchange", data, "the data frame interchange protocol alone",
                              "pandas or pyarrow")
        table = pai.from_dataframe(data)
    return arrow_table_columns(table)
