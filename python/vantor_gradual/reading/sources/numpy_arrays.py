"""A 2-D numpy array (masked ones and np.matrix too), and a dict's 1-D arrays."""

from __future__ import annotations

from typing import Any, List, Optional, Tuple

from .. import cells as kinds
from ..column_set import CELLS, LEFT_OUT, NUMERIC, ORDERED, Column, Source, by_row, position
from ..exact_order import integer_floats
from ...errors import InputError
from ... import dependencies


def array_columns(data: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    np = dependencies.loaded("numpy")
    array, mask = data, None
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
            position(c, width)
    columns = [array_column(np, k, array[:, k], None if mask is None else mask[:, k]) for k in range(width)]
    return columns, array.shape[0], by_row


def array_column(np: Any, label: Any, column: Any, mask: Any) -> Column:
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

    def times() -> Any:
        if mask is None or not mask.any():
            return column
        return np.where(mask, np.array("NaT", dtype=column.dtype), column)  # masked: no time

    return Column(label, read, times if column.dtype.kind in "mM" else None)
