"""The numeric columns of a data frame, a 2-D array or a list of rows, as lists of floats."""

from __future__ import annotations

import math
import numbers
import sys
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Dict, List, Optional, Tuple

from .errors import InputError


Columns = Tuple[List[str], List[List[float]], int]


def numeric_columns(data: Any, columns: Optional[Sequence[Any]]) -> Columns:
    """Names, column-major float values (NaN where missing) and row count of the
    columns to mine."""
    if columns is not None:
        if isinstance(columns, (str, bytes)) or not isinstance(columns, Iterable):
            raise InputError("columns must be a list of column names or positions, got %r" % (columns,))
        columns = list(columns)
        if not columns:
            raise InputError("columns is empty; name at least one column")
        seen = set()
        for c in columns:
            if c in seen:
                raise InputError("column %r is chosen twice" % (c,))
            seen.add(c)
    pd = sys.modules.get("pandas")
    np = sys.modules.get("numpy")
    if pd is not None and isinstance(data, pd.DataFrame):
        names, values, num_rows = _frame_columns(data, columns)
    elif np is not None and isinstance(data, np.ndarray):
        names, values, num_rows = _array_columns(data, columns)
    else:
        names, values, num_rows = _row_columns(data, columns)
    if num_rows == 0:
        raise InputError("the data has no rows")
    if not names:
        raise InputError("the data has no numeric column")
    return names, values, num_rows


def _frame_columns(frame: Any, columns: Optional[List[Any]]) -> Columns:
    from pandas.api import types

    def numeric(series: Any) -> bool:
        return types.is_numeric_dtype(series.dtype) and not types.is_bool_dtype(series.dtype)

    labels = list(frame.columns)
    if columns is None:
        chosen = [k for k in range(len(labels)) if numeric(frame.iloc[:, k])]
    else:
        chosen = []
        for c in columns:
            matches = [k for k, label in enumerate(labels) if label == c]
            if not matches:
                raise InputError(_unknown_column(c, labels))
            if len(matches) > 1:
                raise InputError("column %r appears %d times in the data frame" % (c, len(matches)))
            if not numeric(frame.iloc[:, matches[0]]):
                raise InputError("column %r is not numeric (dtype %s)" % (c, frame.iloc[:, matches[0]].dtype))
            chosen.append(matches[0])
    names = [str(labels[k]) for k in chosen]
    values = [
        frame.iloc[:, k].to_numpy(dtype="float64", na_value=math.nan).tolist() for k in chosen
    ]
    return names, values, len(frame)


def _array_columns(array: Any, columns: Optional[List[Any]]) -> Columns:
    if array.ndim != 2:
        raise InputError("expected a 2-D array of rows and columns, got %d dimension(s)" % array.ndim)
    if array.dtype.kind == "O":
        return _row_columns(array.tolist(), columns)
    numeric = array.dtype.kind in "iuf"
    width = array.shape[1]
    if columns is None:
        chosen = list(range(width)) if numeric else []
    else:
        chosen = [_position(c, width) for c in columns]
        if not numeric:
            raise InputError("the array is not numeric (dtype %s)" % array.dtype)
    values = [array[:, k].astype("float64").tolist() for k in chosen]
    return [str(k) for k in chosen], values, array.shape[0]


def _position(c: Any, width: int) -> int:
    if isinstance(c, bool) or not isinstance(c, numbers.Integral):
        raise InputError("columns of an array or of sequence rows are 0-based positions, got %r" % (c,))
    if not 0 <= c < width:
        raise InputError("column %d is out of range: the rows have %d columns" % (c, width))
    return int(c)


def _row_columns(data: Any, columns: Optional[List[Any]]) -> Columns:
    if isinstance(data, (str, bytes)) or not isinstance(data, Iterable):
        raise InputError(
            "expected a pandas DataFrame, a 2-D numpy array or a list of rows, got %s"
            % type(data).__name__
        )
    rows = list(data)
    if not rows:
        return [], [], 0
    if all(isinstance(row, Mapping) for row in rows):
        keys: Dict[Any, None] = {}
        for row in rows:
            keys.update(dict.fromkeys(row))
        labels = list(keys)
        cells = [[row.get(key) for row in rows] for key in labels]
        if columns is None:
            chosen = [k for k in range(len(labels)) if _numeric_cells(cells[k])]
        else:
            chosen = []
            for c in columns:
                if c not in keys:
                    raise InputError(_unknown_column(c, labels))
                chosen.append(labels.index(c))
    elif all(isinstance(row, Sequence) and not isinstance(row, (str, bytes)) for row in rows):
        width = len(rows[0])
        for r, row in enumerate(rows):
            if len(row) != width:
                raise InputError("row %d has %d values where row 0 has %d" % (r, len(row), width))
        labels = list(range(width))
        cells = [[row[k] for row in rows] for k in labels]
        if columns is None:
            chosen = [k for k in labels if _numeric_cells(cells[k])]
        else:
            chosen = [_position(c, width) for c in columns]
    else:
        raise InputError("every row must be a sequence of values or a mapping from column to value")
    for k in chosen:
        for r, value in enumerate(cells[k]):
            if not (_is_missing(value) or _is_number(value)):
                raise InputError(
                    "column %r is not numeric: row %d holds %r" % (str(labels[k]), r, value)
                )
    values = [[_as_float(v) for v in cells[k]] for k in chosen]
    return [str(labels[k]) for k in chosen], values, len(rows)


def _numeric_cells(cells: List[Any]) -> bool:
    """A column is numeric when it holds at least one number and nothing but numbers or gaps."""
    return any(_is_number(v) for v in cells) and all(_is_number(v) or _is_missing(v) for v in cells)


def _unknown_column(c: Any, labels: List[Any]) -> str:
    shown = ", ".join(repr(label) for label in labels[:12])
    if len(labels) > 12:
        shown += ", ..."
    return "unknown column %r (the columns are %s)" % (c, shown)


def _is_missing(value: Any) -> bool:
    return value is None or (isinstance(value, float) and math.isnan(value))


def _is_number(value: Any) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _as_float(value: Any) -> float:
    return math.nan if _is_missing(value) else float(value)
