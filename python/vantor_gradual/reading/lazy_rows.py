"""read_csv's rows: a list of one dict per row that holds the table's columns and makes a
row's dict only when the row is asked for.

Reading a large file this way costs what reading its columns costs (pyarrow's float64
arrays, where it parsed them), not a Python float per cell and a dict per row; mine()
and gradual_matrix() read the columns themselves. The list's own storage stays empty
until the list is changed (append, sort, rows[k] = ..., ...): then every row's dict is
made and stored, and from there on it is a plain list with the file's facts beside it.
Python code sees the rows through every way of reading a list (len, indexing, slices,
iteration, ==, +, in, copy, pickle), and so does C code that reads a list through its
iterator (json.dumps, list(rows), pandas.DataFrame(rows)); C code that reads a list's
storage directly, such as numpy's array() on PyPy, sees the rows after list(rows)."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

Cell = Union[float, str, None]

_BLOCK = 65536  # rows made at a time while iterating: each column's slice as floats at C speed


def row_maker(names: Sequence[str]) -> Any:
    """A function from one row's cells, one argument per column, to its dict: a dict
    display with the names as constants (half the time of dict(zip(...)) a row) for the
    usual widths."""
    if len(names) > 64:
        return lambda *cells: dict(zip(names, cells))
    arguments = ", ".join("v%d" % k for k in range(len(names)))
    entries = ", ".join("%r: v%d" % (n, k) for k, n in enumerate(names))
    return eval("lambda %s: {%s}" % (arguments, entries), {})  # names are repr()'d constants


def _cells_of(column: Any, start: int, stop: int) -> List[Cell]:
    """Rows start to stop of a table's column as read_csv's cells: floats of an array,
    None for NaN."""
    if isinstance(column, list):
        return column[start:stop]
    values = column[start:stop].tolist()
    if any(v != v for v in values):
        return [None if v != v else v for v in values]
    return values


class CsvRows(List[Dict[str, Cell]]):
    """What :func:`read_csv` returns: a list with one dict per data row, plus ``names``
    (the header's column names, in order), ``line_numbers`` (the line of the file each
    row starts on, from 1) and ``source`` (the file's name), so that messages about a
    cell can name its line. ``texts`` holds, by column name, the texts of the columns
    whose numbers one float may not hold apart (integers beyond 2**53, long decimals),
    from which :func:`mine` reads their exact order.

    The rows are made from the file's columns as they are read (see this module); a
    CsvRows made from a list of rows holds them as a list does."""

    def __init__(self, rows: Sequence[Dict[str, Cell]] = (), names: Sequence[str] = (),
                 line_numbers: Sequence[int] = (), source: str = "", texts: Optional[Dict[str, List[str]]] = None):
        super().__init__(rows)
        self._table: Any = None  # the CsvTable the rows are made from, until the list is changed
        self.names: Tuple[str, ...] = tuple(names)
        self._lines: Sequence[int] = line_numbers
        self._line_tuple: Optional[Tuple[int, ...]] = None
        self.source = source
        self.texts: Dict[str, List[str]] = dict(texts or {})

    @classmethod
    def of_table(cls, table: Any) -> "CsvRows":
        """The rows of a CsvTable, made as they are asked for."""
        rows = cls((), table.names, table.line_numbers, table.source,
                   {table.names[k]: column for k, column in table.texts.items()})
        rows._table = table
        rows._make = row_maker(table.names)
        return rows

    @property
    def line_numbers(self) -> Tuple[int, ...]:
        if self._line_tuple is None:
            self._line_tuple = tuple(self._lines)
        return self._line_tuple

    @property
    def table(self) -> Any:
        """The CsvTable of the file's columns, or None once the list was changed."""
        return self._table

    # ------------------------------------------------------------ read from the columns

    def __len__(self) -> int:
        return self._table.num_rows if self._table is not None else super().__len__()

    def __bool__(self) -> bool:
        return len(self) > 0

    def _row(self, r: int) -> Dict[str, Cell]:
        cells = []
        for column in self._table.columns:
            value = column[r]
            if not isinstance(column, list):
                value = float(value)
                if value != value:
                    value = None
            cells.append(value)
        return self._make(*cells)

    def _rows(self, start: int, stop: int) -> Iterator[Dict[str, Cell]]:
        columns = self._table.columns
        for first in range(start, stop, _BLOCK):
            last = min(stop, first + _BLOCK)
            if columns:
                yield from map(self._make, *[_cells_of(c, first, last) for c in columns])
            else:
                yield from ({} for _ in range(first, last))

    def __getitem__(self, index: Any) -> Any:
        if self._table is None:
            return super().__getitem__(index)
        size = len(self)
        if isinstance(index, slice):
            start, stop, step = index.indices(size)
            if step == 1:
                return list(self._rows(start, max(start, stop)))
            return [self._row(r) for r in range(start, stop, step)]
        try:
            r = index.__index__()
        except AttributeError:
            raise TypeError("list indices must be integers or slices, not %s" % type(index).__name__) from None
        if r < 0:
            r += size
        if not 0 <= r < size:
            raise IndexError("list index out of range")
        return self._row(r)

    def __iter__(self) -> Iterator[Dict[str, Cell]]:
        if self._table is None:
            return super().__iter__()
        return self._rows(0, len(self))

    def __reversed__(self) -> Iterator[Dict[str, Cell]]:
        if self._table is None:
            return super().__reversed__()
        return (self._row(r) for r in range(len(self) - 1, -1, -1))

    def __contains__(self, value: Any) -> bool:
        return any(row is value or row == value for row in self)

    def index(self, value: Any, start: Any = 0, stop: Any = None) -> int:
        if self._table is None:
            return super().index(value, start, stop if stop is not None else len(self))
        for r, row in enumerate(self[start:stop]):
            if row == value:
                return r + range(len(self))[start:stop].start
        raise ValueError("%r is not in list" % (value,))

    def count(self, value: Any) -> int:
        return sum(1 for row in self if row == value)

    def _plain(self) -> List[Dict[str, Cell]]:
        return list(self) if self._table is not None else list(super().__iter__())

    def __eq__(self, other: Any) -> Any:
        if self._table is not None and isinstance(other, CsvRows) and other._table is self._table:
            return True
        return self._plain() == other if isinstance(other, list) else NotImplemented

    def __ne__(self, other: Any) -> Any:
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    def __lt__(self, other: Any) -> Any:
        return self._plain() < other if isinstance(other, list) else NotImplemented

    def __le__(self, other: Any) -> Any:
        return self._plain() <= other if isinstance(other, list) else NotImplemented

    def __gt__(self, other: Any) -> Any:
        return self._plain() > other if isinstance(other, list) else NotImplemented

    def __ge__(self, other: Any) -> Any:
        return self._plain() >= other if isinstance(other, list) else NotImplemented

    __hash__ = None  # type: ignore[assignment]

    def __add__(self, other: Any) -> Any:
        return self._plain() + other if isinstance(other, list) else NotImplemented

    def __radd__(self, other: Any) -> Any:
        return other + self._plain() if isinstance(other, list) else NotImplemented

    def __mul__(self, times: Any) -> Any:
        return self._plain() * times

    __rmul__ = __mul__

    def copy(self) -> List[Dict[str, Cell]]:
        return self._plain()

    def __repr__(self) -> str:
        return repr(self._plain())

    def __reduce__(self) -> Any:
        if self._table is not None:
            return (CsvRows.of_table, (self._table,))
        return (CsvRows, (self._plain(), self.names, self.line_numbers, self.source, self.texts))

    # ------------------------------------------------------------ changed: a plain list

    def _store(self) -> None:
        """Make and store every row, once: the list is about to change."""
        if self._table is not None:
            rows = list(self._rows(0, len(self)))
            self._table = None
            super().extend(rows)

    def append(self, row: Any) -> None:
        self._store()
        super().append(row)

    def extend(self, rows: Any) -> None:
        self._store()
        super().extend(rows)

    def insert(self, index: Any, row: Any) -> None:
        self._store()
        super().insert(index, row)

    def pop(self, index: Any = -1) -> Any:
        self._store()
        return super().pop(index)

    def remove(self, row: Any) -> None:
        self._store()
        super().remove(row)

    def clear(self) -> None:
        self._store()
        super().clear()

    def sort(self, *args: Any, **kwargs: Any) -> None:
        self._store()
        super().sort(*args, **kwargs)

    def reverse(self) -> None:
        self._store()
        super().reverse()

    def __setitem__(self, index: Any, value: Any) -> None:
        self._store()
        super().__setitem__(index, value)

    def __delitem__(self, index: Any) -> None:
        self._store()
        super().__delitem__(index)

    def __iadd__(self, rows: Any) -> "CsvRows":
        self._store()
        super().extend(rows)
        return self

    def __imul__(self, times: Any) -> "CsvRows":
        self._store()
        return super().__imul__(times)  # type: ignore[return-value]
