"""What every input kind shares: the column record a converter hands over, the choice of
columns, the reading of cells into numbers, an order or a column left out, and the
messages that refuse a choice or a table."""

from __future__ import annotations

import collections
import math
from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from . import cells as kinds
from .cells import describe, mostly_numbers, read_value
from .exact_order import big_integers_in, cell_floats
from .. import dependencies
from ..errors import InputError
from ..parameters import check

# How a source hands over one column.
NUMERIC = "numeric"  # floats, NaN where missing
ORDERED = "ordered"  # (what they are, floats in their order, NaN where missing): dates, ordered categories
CELLS = "cells"  # Python values, each read on its own (numbers, gaps, text, ...)
EXACT_CELLS = "exact cells"  # (cells, the texts they were read from): a file's numbers beyond floats
LEFT_OUT = "left out"  # never mined: the payload says what the column holds

ORDERED_CATEGORIES = "ordered categories"

# What mine() reads, as its refusal names it.
ACCEPTED = (
    "a data frame (pandas, polars, a pyarrow Table, Dask, or any with the Arrow PyCapsule interface), "
    "a 2-D numpy array, a dict of columns or a list of rows"
)


@dataclass(frozen=True)
class StrayCells:
    """Cells of a mined column that hold no number and count as missing."""

    column: str
    count: int
    first_row: int  # 0-based position in the input
    first_place: str  # "row 32" or, for read_csv's rows, "line 34"
    first_text: str


def by_row(r: int) -> str:
    """How a row is named in messages, for every input but read_csv's."""
    return "row %d" % r


@dataclass
class ColumnSet:
    """The columns to mine: names, column-major values (NaN where missing), the row
    count, the columns left out as (name, what they hold), and the stray cells."""

    names: List[str]
    values: List[List[float]]
    num_rows: int
    left_out: List[Tuple[str, str]] = field(default_factory=list)
    strays: List[StrayCells] = field(default_factory=list)
    place: Callable[[int], str] = by_row
    time_order: Any = None  # the RowTimes of the order_by column, which is not mined


@dataclass
class Column:
    label: Any  # what columns= names it by
    read: Callable[[], Tuple[str, Any]]  # (how, payload), read only when it is considered
    # A column of dates or durations hands over their order alone; order_by= needs the
    # values themselves (Python or numpy scalars, None where missing) to measure time steps.
    times: Optional[Callable[[], List[Any]]] = None


# What a converter makes of its input: the columns, the row count and how a row is named.
Source = Tuple[List[Column], int, Callable[[int], str]]


# ---------------------------------------------------------------- choosing


def chosen_labels(columns: Optional[Sequence[Any]]) -> Optional[List[Any]]:
    if columns is None:
        return None
    if isinstance(columns, (str, bytes)) or not isinstance(columns, Iterable):
        raise InputError("columns must be a list of column names or positions, got %r" % (columns,))
    chosen = list(columns)
    if not chosen:
        raise InputError("columns is empty; name at least one column")
    seen: set = set()
    for c in chosen:
        try:
            if c in seen:
                raise InputError("column %r is chosen twice" % (c,))
            seen.add(c)
        except TypeError:
            raise InputError("a column name must be hashable, got %r" % (c,)) from None
    return chosen


def projection(chosen: Optional[List[Any]], names: Sequence[Any]) -> Optional[List[str]]:
    """The columns to take of a lazy or distributed frame before it is brought here: the
    chosen ones when they are all text labels of its distinct columns; else None (all of
    them, whose labels then say what is wrong with the choice)."""
    names = list(names)
    if chosen is None or len(set(names)) != len(names):
        return None
    if not all(isinstance(c, str) and c in names for c in chosen):
        return None
    return list(chosen)


def pick(source: List[Column], chosen: Optional[List[Any]], num_rows: int, place: Callable[[int], str]) -> ColumnSet:
    found = ColumnSet([], [], num_rows, place=place)
    if chosen is None:
        for column in source:
            _add(found, column, named=False)
        return found
    positions: Dict[Any, int] = {}
    for k, column in enumerate(source):
        positions.setdefault(column.label, k)
    labels = [column.label for column in source]
    for c in chosen:
        k = positions.get(c) if _hashable(c) else None
        if k is None or labels[k] != c or isinstance(c, bool) != isinstance(labels[k], bool):
            raise InputError(unknown_column(c, labels))
        _add(found, source[k], named=True)
    return found


def _hashable(value: Any) -> bool:
    try:
        hash(value)
    except TypeError:
        return False
    return True


# ---------------------------------------------------------------- reading cells


def _add(found: ColumnSet, column: Column, named: bool) -> None:
    name = str(column.label)
    how, payload = column.read()
    if how == NUMERIC:
        found.names.append(name)
        found.values.append(payload)
        return
    if how == ORDERED:
        what, values = payload
        if named:
            found.names.append(name)
            found.values.append(values)
        else:
            found.left_out.append((name, what))
        return
    if how == LEFT_OUT:
        if named:
            raise InputError("column %r holds %s, not numbers" % (name, payload))
        found.left_out.append((name, payload))
        return
    if how == EXACT_CELLS:
        _add_cells(found, name, payload[0], named, exact=payload[1])
        return
    _add_cells(found, name, payload, named)


def _add_cells(found: ColumnSet, name: str, values: List[Any], named: bool, exact: Optional[List[str]] = None) -> None:
    """``exact``: the texts the cells were read from, whose order is the exact one."""
    fast = _plain_numbers(values)
    if fast is not None and any(v == v for v in fast):
        found.names.append(name)
        if exact is not None:
            found.values.append(cell_floats(exact, fast))
        else:
            found.values.append(cell_floats(values, fast) if big_integers_in(fast) else fast)
        return
    read = [read_value(v) for v in values]
    numbers = sum(1 for kind, _ in read if kind == kinds.NUMBER)
    others = [r for r, (kind, _) in enumerate(read) if kind not in (kinds.NUMBER, kinds.MISSING)]
    if numbers and mostly_numbers(numbers, len(others)):
        found.names.append(name)
        found.values.append(cell_floats(values if exact is None else exact,
                                        [number if kind == kinds.NUMBER else math.nan for kind, number in read]))
        if others:
            r = others[0]
            found.strays.append(StrayCells(name, len(others), r, found.place(r), describe(values[r])))
        return
    held = collections.Counter(read[r][0] for r in others)
    if named and not numbers and held and set(held) == {kinds.DATE}:
        ordered = order_values([read[r][1] if read[r][0] == kinds.DATE else None for r in range(len(read))])
        if ordered is not None:
            found.names.append(name)
            found.values.append(ordered)
            return
    if named:
        if not others:
            raise InputError("column %r has no values" % name)
        r = others[0]
        raise InputError("column %r is not numeric: %s holds %s" % (name, found.place(r), describe(values[r])))
    found.left_out.append((name, _main_kind(held) if held else "no values"))


def _plain_numbers(values: List[Any]) -> Optional[List[float]]:
    """The values as floats when they are all floats, ints or None (one pass at C speed)."""
    types = set(map(type, values))
    if not types <= {float, int, type(None)}:
        return None
    if types <= {float}:
        return list(values)
    try:
        return [math.nan if v is None else float(v) for v in values]
    except OverflowError:  # an int beyond the floats: read cell by cell, as a stray
        return None


def _main_kind(held: "collections.Counter[str]") -> str:
    most = max(held.values())
    return next(kind for kind in kinds.KIND_ORDER if held.get(kind) == most)


def order_values(values: List[Any]) -> Optional[List[float]]:
    """Each value's rank among the distinct values (equal values share one), NaN for
    None; None when the values cannot all be compared with each other."""
    present = [v for v in values if v is not None]
    try:
        distinct = sorted(set(present))
    except TypeError:
        return None
    rank = {v: float(k) for k, v in enumerate(distinct)}
    return [math.nan if v is None else rank[v] for v in values]


# ---------------------------------------------------------------- refusals


def unknown_column(c: Any, labels: List[Any]) -> str:
    shown = ", ".join(repr(label) for label in labels[:12])
    if len(labels) > 12:
        shown += ", ..."
    return "unknown column %r (the columns are %s)" % (c, shown)


def refuse_duplicates(names: Iterable[str]) -> None:
    counts = collections.Counter(names)
    duplicate = next((n for n in counts if counts[n] > 1), None)
    if duplicate is not None:
        raise InputError("duplicate column name %r" % duplicate)


def position(c: Any, width: int) -> int:
    """A chosen column of unnamed columns (an array's, rows of sequences'), by position."""
    check("column position", c)
    if not 0 <= c < width:
        raise InputError("column %d is out of range: the rows have %d columns" % (c, width))
    return int(c)


def type_name(data: Any) -> str:
    """The type of data with its module (duckdb.DuckDBPyRelation), a builtin's alone (str)."""
    kind = type(data)
    module = getattr(kind, "__module__", None)
    name = getattr(kind, "__qualname__", kind.__name__)
    return name if module in (None, "builtins") else "%s.%s" % (module, name)


def library_to_read(name: str, data: Any, interface: str, needs: str) -> Any:
    """The library (or one of its modules) that reads a table handed over through
    ``interface``; an InputError that names what to install where it is missing."""
    try:
        return dependencies.required(name)
    except ImportError:
        raise InputError(
            "%s offers its table through %s; reading it needs %s" % (type_name(data), interface, needs)
        ) from None
