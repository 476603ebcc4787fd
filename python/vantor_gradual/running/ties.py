"""Ties in the default reading: the mined columns with so few distinct values that table
order decides their patterns, and the warning that names them."""

from __future__ import annotations

import itertools
import math
from typing import Any, Dict, Iterable, Optional, Sequence

from .. import dependencies
from ..errors import TiesWarning

# A column with fewer distinct values than one in this many rows is mostly ties.
ROWS_PER_DISTINCT_VALUE = 10


def tie_warning(
    names: Sequence[str],
    values: Sequence[Sequence[float]],
    num_rows: int,
    patterns: Iterable[Any],
    table: Any = None,
) -> Optional[TiesWarning]:
    """The warning for the columns that are constant or have fewer distinct values than a
    tenth of the rows, or None when there is none (or fewer than two rows). The columns
    may be numpy arrays, and `table` the same values as a numpy array of rows: either is
    counted one column at a time with numpy. `patterns` are the run's Pattern objects, read
    for their text and their items' columns."""
    if num_rows < 2:
        return None
    # A column is fine once it shows this many distinct values.
    enough = max(2, -(-num_rows // ROWS_PER_DISTINCT_VALUE))
    if hasattr(table, "shape") and len(table.shape) == 2 and table.shape == (num_rows, len(names)):
        values = table.T
    counts = [_distinct_values(column, enough) for column in values]
    flagged: Dict[str, int] = {}
    constant = set()
    for index, (name, distinct) in enumerate(zip(names, counts)):
        if distinct < enough:
            flagged[name] = distinct
            if distinct <= 1:
                constant.add(index)
    if not flagged:
        return None
    only_constant = tuple(
        "{%s}" % p.text for p in patterns if p.items and all(item.index in constant for item in p.items)
    )
    message = tie_note(flagged, num_rows, only_constant, 'ties="strict"', "'%s'")
    return TiesWarning(message, flagged, num_rows, only_constant)


def _distinct_values(column: Sequence[float], enough: int) -> int:
    """The number of distinct values of the column, NaN left out; for a list, once it
    reaches `enough`, some number from `enough` on (a column of many values is read in part)."""
    if hasattr(column, "dtype"):
        return _distinct_in_array_up_to(column, enough)
    seen: set = set()
    for start in range(0, len(column), enough):
        # NaN is never equal to itself, so a set would keep every NaN apart.
        seen.update(itertools.filterfalse(math.isnan, column[start : start + enough]))
        if len(seen) >= enough:
            break
    return len(seen)


def _distinct_in_array_up_to(column: Any, enough: int) -> int:
    """What _distinct_values gives for a 1-D float numpy array: a column whose first rows
    already show `enough` values is not sorted whole."""
    head = column[: 2 * enough]
    counted = _distinct_in_array(head)
    return counted if counted >= enough or len(head) == len(column) else _distinct_in_array(column)


def _distinct_in_array(column: Any) -> int:
    """The number of distinct values of a 1-D float numpy array, NaN left out. Sorting
    puts NaN last, and -0.0 equals 0.0 as it does in a set; the sort copies this column
    alone."""
    numpy = dependencies.required("numpy")

    ordered = numpy.sort(column)
    ordered = ordered[: len(ordered) - int(numpy.count_nonzero(numpy.isnan(ordered)))]
    if not len(ordered):
        return 0
    return 1 + int(numpy.count_nonzero(ordered[1:] != ordered[:-1]))


def tie_note(
    columns: Dict[str, int], rows: int, patterns: Sequence[str], strict_hint: str, name_format: str = "%s"
) -> str:
    """The text of a TiesWarning's facts, naming the strict reading as `strict_hint`."""
    described = []
    for name, distinct in columns.items():
        shown = name_format % name
        described.append("%s (constant)" % shown if distinct <= 1 else "%s (%s distinct values)" % (shown, format(distinct, ",")))
    listed = described[0] if len(described) == 1 else ", ".join(described[:-1]) + " and " + described[-1]
    text = (
        "ties decide the patterns of %s in %s rows: equal values count as rising in table order, "
        "so these patterns follow the order of the rows (%s counts only real changes)"
        % (listed, format(rows, ","), strict_hint)
    )
    if patterns:
        text += "; made only of constant columns: %s" % ", ".join(patterns)
    return text


def strict_cap(names: Sequence[str], values: Sequence[Sequence[float]]) -> Optional[tuple]:
    """Read strictly, every step of a chain moves each of its columns to a new value, so a
    pattern of two or more columns has chains of at most the distinct values of its
    second-richest column: (that bound, the column), or None for fewer than two columns."""
    if len(names) < 2:
        return None
    counts = sorted(
        ((_all_distinct(column), name) for name, column in zip(names, values)),
        key=lambda counted: -counted[0],
    )
    return counts[1]


def _all_distinct(column: Sequence[float]) -> int:
    if hasattr(column, "dtype"):
        return _distinct_in_array(column)
    return len(set(itertools.filterfalse(math.isnan, column)))
