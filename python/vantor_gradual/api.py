"""Mining named gradual patterns from data frames, arrays, lists of rows and CSV files."""

from __future__ import annotations

import csv
import math
import numbers
import os
import sys
import warnings
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple, Union

import vantor_gradual_native as _native

if TYPE_CHECKING:
    import pandas

__all__ = [
    "InputError",
    "Item",
    "MissingValuesWarning",
    "Pattern",
    "Patterns",
    "absolute_threshold",
    "mine",
    "read_csv",
]

Cell = Union[float, str, None]
MISSING_CHOICES = ("drop", "keep", "raise")
ORDER_CHOICES = ("support", "mining")

# Cell texts that read_csv takes as a missing value (compared after strip() and lower()).
MISSING_TEXTS = frozenset({"", "na", "n/a", "nan", "null", "none"})


class InputError(ValueError):
    """The data or an argument cannot be mined; the message says why, in one line."""


class MissingValuesWarning(UserWarning):
    """Rows were left out because a mined column has no value in them."""

    def __init__(self, message: str, dropped: int, total: int) -> None:
        super().__init__(message)
        self.dropped = dropped
        self.total = total


@dataclass(frozen=True)
class Item:
    """One column with a direction: ``"+"`` (it grows) or ``"-"`` (it falls)."""

    column: str
    direction: str
    index: int  # position of the column in Patterns.columns

    @property
    def increasing(self) -> bool:
        return self.direction == "+"

    def __str__(self) -> str:
        return self.column + self.direction


@dataclass(frozen=True)
class Pattern:
    """A closed frequent gradual pattern.

    ``support`` is the number of rows on the longest chain of rows along which every
    item holds; ``relative_support`` is that number divided by the rows mined.
    """

    items: Tuple[Item, ...]
    support: int
    relative_support: float

    @property
    def text(self) -> str:
        return ", ".join(str(item) for item in self.items)

    def __str__(self) -> str:
        return "{%s}, sup=%d (%.3f)" % (self.text, self.support, self.relative_support)


class Patterns(List[Pattern]):
    """The patterns of one run, with what they were mined from.

    A plain list of :class:`Pattern` plus the run's facts: ``columns`` (the names of
    the mined columns), ``num_rows`` (rows mined), ``dropped_rows`` (rows left out for a
    missing value), ``threshold`` (the absolute support a pattern had to reach) and
    ``rows`` (the position in the input of each mined row).
    """

    def __init__(
        self,
        patterns: Iterable[Pattern] = (),
        *,
        columns: Sequence[str] = (),
        values: Sequence[Sequence[float]] = (),
        rows: Sequence[int] = (),
        dropped_rows: int = 0,
        threshold: int = 0,
    ) -> None:
        super().__init__(patterns)
        self.columns: Tuple[str, ...] = tuple(columns)
        # Column-major values of the mined rows, NaN where a value is missing.
        self.values: Tuple[Tuple[float, ...], ...] = tuple(tuple(c) for c in values)
        self.rows: Tuple[int, ...] = tuple(rows)
        self.num_rows = len(self.rows)
        self.dropped_rows = dropped_rows
        self.threshold = threshold

    def to_frame(self) -> pandas.DataFrame:
        """The patterns as a pandas DataFrame, one row per pattern, in this list's order."""
        try:
            import pandas as pd
        except ImportError as exc:
            raise ImportError("to_frame() needs pandas: pip install pandas") from exc
        return pd.DataFrame(
            {
                "pattern": [p.text for p in self],
                "items": [p.items for p in self],
                "length": [len(p.items) for p in self],
                "support": [p.support for p in self],
                "relative_support": [p.relative_support for p in self],
            },
            columns=["pattern", "items", "length", "support", "relative_support"],
        )

    def chain(self, pattern: Pattern) -> List[int]:
        """One longest chain of rows for ``pattern``, as input row positions in order.

        From each row of the chain to the next, every item of the pattern holds (the
        column rises for ``+``, falls for ``-``; equal values count as rising when the
        later row of the input comes second). Rows with a missing value in one of the
        pattern's columns take no part. When no value is missing, the chain has exactly
        ``pattern.support`` rows.
        """
        items = [(self.values[item.index], item.increasing) for item in pattern.items]
        if not items:
            return []
        candidates = [
            r for r in range(self.num_rows) if not any(math.isnan(v[r]) for v, _ in items)
        ]

        def follows(s: int, t: int) -> bool:
            for values, increasing in items:
                a, b = values[s], values[t]
                # NaN compares neither way, so it falls back to input order.
                rises = a < b or (not a > b and s < t)
                if rises != increasing:
                    return False
            return True

        # Every step of a chain moves forward in the order of the first item, so a single
        # pass in that order finds the longest chain ending at each row.
        first, first_rises = items[0]
        candidates.sort(key=lambda r: (first[r], r), reverse=not first_rises)
        length: Dict[int, int] = {}
        previous: Dict[int, Optional[int]] = {}
        for pos, t in enumerate(candidates):
            best, best_from = 1, None
            for s in candidates[:pos]:
                if length[s] + 1 > best and follows(s, t):
                    best, best_from = length[s] + 1, s
            length[t], previous[t] = best, best_from
        if not length:
            return []
        end: Optional[int] = max(candidates, key=lambda r: length[r])
        path = []
        while end is not None:
            path.append(self.rows[end])
            end = previous[end]
        path.reverse()
        return path

    def plot(self, path: Union[str, os.PathLike], pattern: Optional[Pattern] = None) -> Pattern:
        """Draw ``pattern`` (by default the strongest of two or more items) into ``path``."""
        from .plot import plot_pattern

        return plot_pattern(self, path, pattern)


def absolute_threshold(min_support: float, num_rows: int) -> int:
    """The support a pattern must reach: ceil(min_support * num_rows) for a fraction below
    1, else min_support itself, which must then be a whole number of rows."""
    if isinstance(min_support, bool) or not isinstance(min_support, numbers.Real):
        raise InputError("min_support must be a number, got %r" % (min_support,))
    s = float(min_support)
    if not (s > 0 and math.isfinite(s)):
        raise InputError(
            "min_support must be a fraction between 0 and 1 or a whole number of rows, got %r"
            % (min_support,)
        )
    if s < 1:
        # The same float product and ceiling as the native miner's relative threshold.
        return max(1, math.ceil(s * float(num_rows)))
    if s != math.floor(s):
        raise InputError(
            "min_support of 1 or more counts rows and must be whole, got %r" % (min_support,)
        )
    return int(s)


def read_csv(path: Union[str, os.PathLike]) -> List[Dict[str, Cell]]:
    """Read a CSV file with a header line into one dict per row.

    A column whose every cell is a number or empty (also "NA", "NaN", "null", "None")
    holds floats, with None for the empty cells; any other column keeps its text.
    """
    name = os.fspath(path)
    with open(name, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        try:
            header = next(reader, None)
            if not header:
                raise InputError("%s: the first line is empty; expected a header line" % name)
            records = []
            for record in reader:
                if not record:
                    continue
                if len(record) != len(header):
                    raise InputError(
                        "%s:%d: %d fields where the header has %d"
                        % (name, reader.line_num, len(record), len(header))
                    )
                records.append(record)
        except csv.Error as exc:
            raise InputError("%s:%d: %s" % (name, reader.line_num, exc)) from None
    if header and all(_number_or_none(cell) is not None for cell in header):
        raise InputError(
            "%s: the first line holds numbers, not column names; add a header line" % name
        )
    names = [cell.strip() or "column %d" % (k + 1) for k, cell in enumerate(header)]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise InputError("%s: duplicate column name %r" % (name, duplicates[0]))
    columns: List[List[Cell]] = []
    for k in range(len(names)):
        texts = [record[k] for record in records]
        numbers_ = [_number_or_none(text) for text in texts]
        if all(n is not None or _is_missing_text(t) for n, t in zip(numbers_, texts)):
            columns.append(list(numbers_))
        else:
            columns.append(list(texts))
    return [dict(zip(names, cells)) for cells in zip(*columns)] if columns else []


def mine(
    data: Any,
    min_support: float,
    columns: Optional[Sequence[Any]] = None,
    num_threads: Optional[int] = None,
    *,
    missing: str = "drop",
    order: str = "support",
    verbose: bool = False,
) -> Patterns:
    """Mine the closed frequent gradual patterns of a table.

    ``data`` is a pandas DataFrame, a 2-D numpy array, or a list of rows (sequences, or
    mappings from column name to value, as :func:`read_csv` returns). Without
    ``columns`` every numeric column is mined (booleans are not); otherwise the chosen
    ones, by label for a DataFrame and mappings, by 0-based position for arrays and
    sequences, whose columns are named "0", "1", ... like pandas names them.

    ``min_support`` is a fraction of the rows (below 1) or a number of rows (1 or more).

    ``missing`` says what happens to rows with a missing value (None, NaN, pandas NA)
    in a mined column: "drop" leaves them out and reports how many through a
    :class:`MissingValuesWarning`; "keep" mines them with NaN, which compares as
    neither larger nor smaller than any value, so every pair of rows involving it
    counts as rising in input order for that column (supports then mean less, and a
    chain through such rows may even be lost); "raise" raises :class:`InputError`.

    ``order`` is "support" (strongest first, ties in mining order) or "mining" (the
    order of the depth-first search). ``num_threads`` sizes the process-wide worker
    pool the first time any miner asks, and is ignored afterwards. ``verbose`` makes the
    native miner trace its search on the process's standard output (file descriptor 1).

    Returns a :class:`Patterns` list; ``to_frame()`` turns it into a DataFrame.
    """
    if missing not in MISSING_CHOICES:
        raise InputError("missing must be one of %s, got %r" % (", ".join(MISSING_CHOICES), missing))
    if order not in ORDER_CHOICES:
        raise InputError("order must be one of %s, got %r" % (", ".join(ORDER_CHOICES), order))
    if num_threads is not None and (
        isinstance(num_threads, bool) or not isinstance(num_threads, numbers.Integral) or num_threads < 0
    ):
        raise InputError("num_threads must be a non-negative whole number, got %r" % (num_threads,))
    # Validate min_support before the work of reading the data.
    absolute_threshold(min_support, 1)

    names, values, total = _numeric_columns(data, columns)
    rows = list(range(total))
    incomplete = [r for r in rows if any(math.isnan(column[r]) for column in values)]
    if incomplete and missing == "raise":
        raise InputError(
            "%d of %d rows have a missing value in a mined column (first: row %d)"
            % (len(incomplete), total, incomplete[0])
        )
    if incomplete and missing == "drop":
        if len(incomplete) == total:
            raise InputError("every row has a missing value in a mined column")
        dropped = set(incomplete)
        rows = [r for r in rows if r not in dropped]
        values = [[column[r] for r in rows] for column in values]
        warnings.warn(
            MissingValuesWarning(
                "dropped %d of %d rows that have a missing value in a mined column"
                % (len(incomplete), total),
                len(incomplete),
                total,
            ),
            stacklevel=2,
        )

    num_rows = len(rows)
    threshold = absolute_threshold(min_support, num_rows)
    # The miner prints its relative-threshold line straight to file descriptor 1 whenever
    # its min_support is below 1. Handing it the absolute threshold instead (a whole
    # number >= 1, which it takes as it is) keeps the caller's standard output clean
    # without touching the process-wide descriptor, which redirecting would do for every
    # thread and for whatever else writes to it meanwhile.
    miner = _native.NativeGradualMiner(float(threshold), num_threads, bool(verbose))
    miner.load_transactions(list(zip(*values)), len(names))
    found = miner.mine()

    patterns = []
    for result in found:
        items = tuple(
            Item(names[code >> 1], "-" if code & 1 else "+", code >> 1) for code in result.item_codes
        )
        patterns.append(Pattern(items, result.support, result.support / num_rows))
    if order == "support":
        patterns.sort(key=lambda p: -p.support)  # stable: ties stay in mining order
    return Patterns(
        patterns,
        columns=names,
        values=values,
        rows=rows,
        dropped_rows=total - num_rows,
        threshold=threshold,
    )


# ---------------------------------------------------------------- reading the input


def _number_or_none(text: str) -> Optional[float]:
    """The float a CSV cell holds, or None for a missing or non-numeric cell."""
    if _is_missing_text(text):
        return None
    try:
        value = float(text)
    except ValueError:
        return None
    return None if math.isnan(value) else value


def _is_missing_text(text: str) -> bool:
    return text.strip().lower() in MISSING_TEXTS


def _is_missing(value: Any) -> bool:
    return value is None or (isinstance(value, float) and math.isnan(value))


def _is_number(value: Any) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _as_float(value: Any) -> float:
    return math.nan if _is_missing(value) else float(value)


Columns = Tuple[List[str], List[List[float]], int]


def _numeric_columns(data: Any, columns: Optional[Sequence[Any]]) -> Columns:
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
