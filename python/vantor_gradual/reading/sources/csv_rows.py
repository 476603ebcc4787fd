"""read_csv's table, and its rows made from it: columns that pyarrow read as numbers, the
others as cells, with the texts of numbers beyond floats kept for their exact order."""

from __future__ import annotations

from typing import Any, List, Optional

from ..column_set import CELLS, EXACT_CELLS, NUMERIC, Column, Source
from ..csv_file import CsvTable
from ..lazy_rows import CsvRows


def is_csv_table(data: Any) -> bool:
    return isinstance(data, CsvTable)


def csv_table_columns(data: CsvTable, chosen: Optional[List[Any]], client: Any) -> Source:
    lines = data.line_numbers
    # A column that pyarrow read as numbers is a float64 array; the others are cells.
    source = [
        Column(name, lambda cells=cells: (CELLS if isinstance(cells, list) else NUMERIC, cells))
        if k not in data.texts
        else Column(name, lambda cells=cells, texts=data.texts[k]: (EXACT_CELLS, (cells, texts)))
        for k, (name, cells) in enumerate(zip(data.names, data.columns))
    ]
    return source, data.num_rows, lambda r: "line %d" % lines[r]


def is_read_rows(data: Any) -> bool:
    """read_csv's rows, still made from the file's columns (not changed since)."""
    return isinstance(data, CsvRows) and data.table is not None


def read_rows_columns(data: CsvRows, chosen: Optional[List[Any]], client: Any) -> Source:
    # The file's columns themselves: no row's dict is made.
    return csv_table_columns(data.table, chosen, client)
