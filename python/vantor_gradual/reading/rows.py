"""The rows to mine: the columns read, made into one float64 table (or row tuples without
numpy), with the rows that have a missing value kept, dropped or refused."""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Any, List, Sequence

from .. import dependencies
from ..errors import InputError, MissingValuesWarning, StrayCellsWarning
from .cells import nan_rows
from .column_set import ColumnSet


def warn_strays(found: ColumnSet) -> None:
    """A StrayCellsWarning per column with cells that hold no number, shown at the caller
    of the caller (mine() and gradual_matrix() are called so)."""
    for stray in found.strays:
        warnings.warn(
            StrayCellsWarning(
                "column %r: %s %s no number and count%s as missing (first: %s, %s)"
                % (stray.column, format(stray.count, ","), "cell holds" if stray.count == 1 else "cells hold",
                   "s" if stray.count == 1 else "", stray.first_place, stray.first_text),
                stray.column, stray.count, stray.first_place, stray.first_text,
            ),
            stacklevel=3,
        )


@dataclass
class Rows:
    values: Any  # column-major: lists of floats, or the columns of `native` (a view)
    rows: Sequence[int]  # the input position of each row
    num_rows: int
    nan_columns: List[int]  # the columns that still hold a NaN
    native: Any  # the rows as the native loader reads them: a float64 array, or tuples without numpy


def rows_to_mine(found: ColumnSet, missing: str) -> Rows:
    """The rows of the columns read, missing values handled as `missing` says."""
    numpy = dependencies.numpy()
    if numpy is None:
        return _rows_without_numpy(found, missing)
    total = found.num_rows
    # One row per column, so that each is written and scanned for NaN in place.
    columns = numpy.empty((len(found.values), total), dtype=numpy.float64)
    incomplete = numpy.zeros(total, dtype=bool)
    nan_columns = []
    for k, column in enumerate(found.values):
        columns[k] = column
        gaps = numpy.isnan(columns[k])
        if gaps.any():
            nan_columns.append(k)
            incomplete |= gaps
    num_incomplete = int(numpy.count_nonzero(incomplete)) if nan_columns else 0
    if num_incomplete and missing == "raise":
        first = int(numpy.argmax(incomplete))
        raise InputError(
            "%d of %d rows have a missing value in a mined column (first: %s)" % (num_incomplete, total, found.place(first))
        )
    rows: Sequence[int] = range(total)
    if num_incomplete and missing == "drop":
        if num_incomplete == total:
            raise InputError("every row has a missing value in a mined column")
        kept = ~incomplete
        rows = numpy.flatnonzero(kept)
        columns = columns[:, kept]
        nan_columns = []
        _warn_dropped(num_incomplete, total, stacklevel=4)
    _refuse_one_row(found, rows, total)
    # The columns seen as rows, column-major: the native loader copies each column as it
    # is, and no row-major copy is made.
    table = numpy.asarray(columns.T, order="F")
    return Rows(table.T, rows, len(rows), nan_columns, table)


def _rows_without_numpy(found: ColumnSet, missing: str) -> Rows:
    total = found.num_rows
    values = found.values
    rows = list(range(total))
    missing_by_column = [nan_rows(column) for column in values]
    incomplete = sorted(set().union(*missing_by_column))
    if incomplete and missing == "raise":
        raise InputError(
            "%d of %d rows have a missing value in a mined column (first: %s)"
            % (len(incomplete), total, found.place(incomplete[0]))
        )
    if incomplete and missing == "drop":
        if len(incomplete) == total:
            raise InputError("every row has a missing value in a mined column")
        dropped = set(incomplete)
        rows = [r for r in rows if r not in dropped]
        missing_by_column = [[] for _ in values]
        values = [[column[r] for r in rows] for column in values]
        _warn_dropped(len(incomplete), total, stacklevel=5)
    _refuse_one_row(found, rows, total)
    nan_columns = [k for k, missing_rows in enumerate(missing_by_column) if missing_rows]
    return Rows(values, rows, len(rows), nan_columns, list(zip(*values)))


def _warn_dropped(dropped: int, total: int, stacklevel: int) -> None:
    """The MissingValuesWarning, shown at the caller of mine() (`stacklevel` frames up from here)."""
    warnings.warn(
        MissingValuesWarning(
            "dropped %d of %d rows that have a missing value in a mined column" % (dropped, total), dropped, total
        ),
        stacklevel=stacklevel,
    )


def _refuse_one_row(found: ColumnSet, rows: Sequence[int], total: int) -> None:
    if len(rows) < 2:
        left = " after dropping the rows with a missing value" if len(rows) < total else ""
        raise InputError(
            "only one row (%s) to mine%s; gradual patterns compare pairs of rows, so they need two or more"
            % (found.place(int(rows[0])), left)
        )
