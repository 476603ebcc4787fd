"""The groups of ``by=``: the by-columns of any input read as values of any kind (text,
categories, numbers), each row's group the tuple of its values, and the groups numbered
in their sorted order."""

from __future__ import annotations

import math
from array import array
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .. import dependencies
from ..errors import InputError
from .column_set import CELLS, EXACT_CELLS, LEFT_OUT, NUMERIC, ORDERED, ColumnSet, position
from .columns import source_columns


@dataclass
class Groups:
    """The by-columns' names, the groups (a value per group with one by-column, else a
    tuple of values; None stands for a missing value) in id order, and each input row's id."""

    by: Tuple[str, ...]
    names: Tuple[Any, ...]
    ids: List[int]

    def of_rows(self, rows: Sequence[int]) -> array:
        """The ids of the mined rows (input positions `rows`)."""
        return array("Q", (self.ids[r] for r in rows))


def by_labels(by: Any) -> Optional[List[Any]]:
    """``by`` as a list of column labels: one label or a list of them."""
    if by is None:
        return None
    labels = list(by) if isinstance(by, (list, tuple)) else [by]
    if not labels:
        raise InputError("by is empty; name at least one column")
    for label in labels:
        try:
            hash(label)
        except TypeError:
            raise InputError("a by column must be named by a hashable label, got %r" % (label,)) from None
    if len(set(labels)) != len(labels):
        raise InputError("by names a column twice: %r" % (labels,))
    return labels


def check_not_mined(by: List[Any], columns: Optional[Sequence[Any]]) -> None:
    """InputError for a by-column also chosen to be mined."""
    if columns is None or isinstance(columns, (str, bytes)):
        return  # columns= refuses a text itself
    chosen = list(columns)
    both = [label for label in by if any(label == c for c in chosen)]
    if both:
        raise InputError("column %r is both mined and in by=; the by-columns are not mined" % (both[0],))


def read_groups(data: Any, by: List[Any], num_rows: int, client: Any) -> Groups:
    """The groups of every input row; InputError for a by-column that is not there."""
    values = [_column_values(data, label, client) for label in by]
    for label, column in zip(by, values):
        if len(column) != num_rows:
            raise InputError("by column %r has %d values for %d rows" % (label, len(column), num_rows))
    keys = [tuple(column[r] for column in values) for r in range(num_rows)] if len(by) > 1 else values[0]
    names = _ordered(list(dict.fromkeys(keys)))
    number = {key: k for k, key in enumerate(names)}
    return Groups(tuple(str(label) for label in by), tuple(names), [number[key] for key in keys])


def without_by_columns(found: ColumnSet, groups: Groups) -> None:
    """Leaves the by-columns out of the columns read to mine (and of those left out)."""
    keep = [k for k, name in enumerate(found.names) if name not in groups.by]
    found.names = [found.names[k] for k in keep]
    found.values = [found.values[k] for k in keep]
    found.left_out = [(name, kind) for name, kind in found.left_out if name not in groups.by]
    found.strays = [stray for stray in found.strays if stray.column not in groups.by]
    if not found.names:
        raise InputError("the data has no numeric column besides the by columns")


def group_sizes(ids: Sequence[int], num_groups: int) -> List[int]:
    sizes = [0] * num_groups
    for group in ids:
        sizes[group] += 1
    return sizes


def _column_values(data: Any, label: Any, client: Any) -> List[Any]:
    """The cells of one column, missing ones as None, read as the input holds them."""
    if dependencies.is_pandas_frame(data):
        if label not in data.columns:
            raise InputError("by column %r is not in the data" % (label,))
        return [_key(value) for value in data[label].tolist()]
    if dependencies.is_polars_frame(data):
        if label not in data.columns:
            raise InputError("by column %r is not in the data" % (label,))
        return [_key(value) for value in data.get_column(label).to_list()]
    if dependencies.is_arrow_table(data):
        if label not in data.column_names:
            raise InputError("by column %r is not in the data" % (label,))
        return [_key(value) for value in data.column(label).to_pylist()]
    if dependencies.is_numpy_array(data):
        if data.ndim != 2:
            raise InputError("by= needs a 2-D array, got %d dimensions" % data.ndim)
        return [_key(value) for value in data[:, position(label, data.shape[1])].tolist()]
    # Every other kind: its own converter, which hands each column over as it reads it.
    source, _, _ = source_columns(data, [label], client)
    matching = [column for column in source if column.label == label]
    if not matching:
        raise InputError("by column %r is not in the data" % (label,))
    how, payload = matching[0].read()
    if how == LEFT_OUT:
        raise InputError("by column %r holds %s, which this input does not hand over" % (label, payload))
    cells = payload[1] if how == ORDERED else payload[0] if how == EXACT_CELLS else payload
    if how in (NUMERIC, CELLS, ORDERED, EXACT_CELLS):
        return [_key(value) for value in list(cells)]
    raise InputError("by column %r cannot be read" % (label,))  # pragma: no cover - every kind is above


def _key(value: Any) -> Any:
    """A cell as a group's name: a missing value (None, NaN, pandas NA) is None, a numpy
    scalar its Python value."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return None
    item = getattr(value, "item", None)
    if item is not None and type(value).__module__ == "numpy":
        value = item()
    try:
        if value != value:  # pandas NA and NaT compare as neither equal nor unequal
            return None
    except TypeError:
        return None
    return value


def _ordered(names: List[Any]) -> List[Any]:
    """The groups sorted (missing values last), or in the order they first come where
    their values do not compare."""
    try:
        return sorted(names, key=_sort_key)
    except TypeError:
        return names


def _sort_key(name: Any) -> Any:
    if isinstance(name, tuple):
        return tuple(_sort_key(value) for value in name)
    return (1, 0) if name is None else (0, name)


def small_groups(groups: Groups, sizes: List[int], threshold: int) -> Dict[Any, int]:
    """The groups of fewer mined rows than the threshold, which hold no pattern."""
    return {groups.names[g]: size for g, size in enumerate(sizes) if size < threshold}
