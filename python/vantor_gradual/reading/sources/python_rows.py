"""Plain Python data: a dict of columns (lists, 1-D arrays, pandas Series), and a list of
rows, each a sequence of values or a mapping from column to value (read_csv's rows keep
their line numbers and the texts of numbers beyond floats)."""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Dict, List, Optional

from ..column_set import ACCEPTED, CELLS, EXACT_CELLS, Column, Source, by_row, position, refuse_duplicates, type_name
from ...errors import InputError
from ... import dependencies
from .numpy_arrays import array_column
from .pandas_frames import series_column


def is_mapping(data: Any) -> bool:
    return isinstance(data, Mapping)


def dict_columns(data: Mapping, chosen: Optional[List[Any]], client: Any) -> Source:
    """A dict from column name to its values (a list, an array, a Series)."""
    # The libraries loaded already: a Series or an array of one never imported cannot be here.
    pd = dependencies.loaded("pandas")
    np = dependencies.loaded("numpy")
    source: List[Column] = []
    lengths: Dict[Any, int] = {}
    for label, values in data.items():
        if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
            raise InputError(
                "a dict is read as columns: name -> values, but column %r holds %s" % (label, type(values).__name__)
            )
        if pd is not None and isinstance(values, pd.Series):
            column = series_column(pd, label, values)
            lengths[label] = len(values)
        elif np is not None and isinstance(values, np.ndarray) and values.ndim == 1:
            column = array_column(np, label, values, np.ma.getmaskarray(values) if isinstance(values, np.ma.MaskedArray) else None)
            lengths[label] = len(values)
        else:
            listed = list(values)
            column = Column(label, lambda listed=listed: (CELLS, listed))
            lengths[label] = len(listed)
        source.append(column)
    refuse_duplicates(str(label) for label in data)
    if len(set(lengths.values())) > 1:
        first = next(iter(lengths))
        other = next(label for label in lengths if lengths[label] != lengths[first])
        raise InputError(
            "column %r has %d values where column %r has %d" % (other, lengths[other], first, lengths[first])
        )
    return source, next(iter(lengths.values()), 0), by_row


def row_columns(data: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    """Rows of any kind: the kind every input that is no other falls to, refused here when
    it is not rows either."""
    if isinstance(data, (str, bytes)) or not isinstance(data, Iterable):
        raise InputError("expected %s, got %s" % (ACCEPTED, type_name(data)))
    rows = list(data)
    lines = getattr(data, "line_numbers", None)
    place = (lambda r: "line %d" % lines[r]) if lines is not None and len(lines) == len(rows) else by_row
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
            Column(key, lambda key=key: (CELLS, [row.get(key) for row in rows]))
            if key not in exact
            else Column(key, lambda key=key: (EXACT_CELLS, ([row.get(key) for row in rows], exact[key])))
            for key in keys
        ]
    elif all(isinstance(row, Sequence) and not isinstance(row, (str, bytes)) for row in rows):
        width = len(rows[0])
        for r, row in enumerate(rows):
            if len(row) != width:
                raise InputError("row %d has %d values where row 0 has %d" % (r, len(row), width))
        if chosen is not None:
            for c in chosen:
                position(c, width)
        source = [Column(k, lambda k=k: (CELLS, [row[k] for row in rows])) for k in range(width)]
    else:
        raise InputError("every row must be a sequence of values or a mapping from column to value")
    return source, len(rows), place
