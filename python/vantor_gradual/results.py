"""The result of a run: named items, patterns, and the pattern list with its rows."""

from __future__ import annotations

import html
import math
import numbers
import os
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Literal, Optional, SupportsIndex, Tuple, Union, overload

from .errors import InputError
from .plot import plot_pattern

if TYPE_CHECKING:
    import pandas
    import polars
    import pyarrow

# The columns of to_frame() before the one per mined column; the significance columns
# follow the concordance when the run tested its patterns.
FRAME_COLUMNS = ("pattern", "reading", "length", "support", "relative_support", "concordance")
SIGNIFICANCE_COLUMNS = ("p_value", "null_support", "q_value")
# Names a direction column never takes besides those: the JSON records' list of items.
RESERVED_COLUMNS = ("items",)
# The type of each fixed column in to_arrow() and to_polars(); the direction columns hold text.
_COLUMN_TYPES = {"pattern": "text", "reading": "text", "length": "whole", "support": "whole"}

# How many patterns repr() and the notebook table show.
REPR_PATTERNS = 5
HTML_PATTERNS = 50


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


@dataclass(frozen=True, repr=False)
class Pattern:
    """A closed frequent gradual pattern.

    ``support`` is the number of rows on the longest chain of rows along which every
    item holds; ``relative_support`` is that number divided by the rows mined.
    ``concordance`` is the share of the pairs of rows along which every item holds: the
    ordered pairs of distinct rows that move every column the pattern's way, divided by
    rows × (rows − 1) / 2 (a single column is 1.0 in table order, and below 1.0 read
    strictly where it has ties).

    With ``mine(..., permutations=B)``, a pattern of two or more items also carries a
    permutation test of its support against columns shuffled independently:
    ``p_value`` (the share of the B shuffles, plus one, whose support reaches this one),
    ``null_support`` (the median support over the shuffles) and ``q_value`` (the
    Benjamini-Hochberg adjustment of the p-values of the run's patterns). They are None
    otherwise.
    """

    items: Tuple[Item, ...]
    support: int
    relative_support: float
    concordance: Optional[float] = None
    p_value: Optional[float] = None
    null_support: Optional[float] = None
    q_value: Optional[float] = None

    @property
    def text(self) -> str:
        """The items, such as "Displacement+, Horsepower+"."""
        return ", ".join(str(item) for item in self.items)

    @property
    def reading(self) -> str:
        """The pattern in words: "the higher Displacement, the higher Horsepower"."""
        if len(self.items) == 1:
            item = self.items[0]
            return "%s %s" % (item.column, "rises" if item.increasing else "falls")
        parts = ["the %s %s" % ("higher" if item.increasing else "lower", item.column) for item in self.items]
        if len(parts) == 2:
            return ", ".join(parts)
        return "%s, %s and %s" % (parts[0], ", ".join(parts[1:-1]), parts[-1])

    def directions(self, num_columns: int) -> List[str]:
        """For each of the mined columns, its direction here: "+", "-", or "" when it takes no part."""
        directions = [""] * num_columns
        for item in self.items:
            directions[item.index] = item.direction
        return directions

    def __str__(self) -> str:
        return "{%s}, sup=%d (%.3f)" % (self.text, self.support, self.relative_support)

    def __repr__(self) -> str:
        measures = "".join(", %s=%s" % (name, measure_text(getattr(self, name))) for name in self._measure_names())
        return "Pattern({%s}, support=%d, relative_support=%.3f%s)" % (
            self.text, self.support, self.relative_support, measures
        )

    def _measure_names(self) -> List[str]:
        names = ["concordance"] if self.concordance is not None else []
        return names + (["p_value", "q_value"] if self.p_value is not None else [])

    def _repr_html_(self) -> str:
        measures = "".join(", %s %s" % (name.replace("_", " "), measure_text(getattr(self, name))) for name in self._measure_names())
        return "<b>{%s}</b>, support %d (%.3f)%s: %s" % (
            html.escape(self.text),
            self.support,
            self.relative_support,
            measures,
            html.escape(self.reading),
        )


def measure_text(value: Optional[float]) -> str:
    """A measure as the tables show it: three decimals, or the first significant digits of a small p."""
    if value is None:
        return "-"
    return "%.3f" % value if value == 0 or abs(value) >= 0.001 else "%.1e" % value


def direction_column_names(fixed: Sequence[str], columns: Sequence[str]) -> List[str]:
    """Names for one column per mined column beside the `fixed` ones: the mined column's
    own name, or "<name> (direction)" where that is taken."""
    taken = set(fixed)
    names = []
    for column in columns:
        name = column
        while name in taken:
            name += " (direction)"
        taken.add(name)
        names.append(name)
    return names


class Patterns(List[Pattern]):
    """The patterns of one run, with what they were mined from.

    A list of :class:`Pattern` plus the run's facts: ``columns`` (the names of the
    mined columns), ``num_rows`` (rows mined), ``dropped_rows`` (rows left out for a
    missing value), ``threshold`` (the absolute support a pattern had to reach),
    ``rows`` (the position in the input of each mined row), ``left_out_columns``
    (the columns not mined, as (name, what they hold)) and ``ties`` (the reading of
    equal values: "order" or "strict", as given to :func:`mine`). With significance
    tested, ``permutations`` is the number of shuffles and ``seed`` the seed that
    repeats them (both None otherwise); ``top_k`` is the k of a run without a threshold
    (``threshold`` is then the k-th highest support). A slice, :meth:`filter` and
    :meth:`top` give a :class:`Patterns` of the same run. :meth:`to_frame`,
    :meth:`to_dict`, :meth:`to_json`, :meth:`to_arrow` and :meth:`to_polars` give the
    list with the same columns.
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
        left_out_columns: Sequence[Tuple[str, str]] = (),
        ties: str = "order",
        permutations: Optional[int] = None,
        seed: Optional[int] = None,
        top: Optional[int] = None,
    ) -> None:
        super().__init__(patterns)
        self.columns: Tuple[str, ...] = tuple(columns)
        # The mined values and row positions as given (lists, ranges or numpy arrays); they
        # become the tuples of `values` and `rows` when first read, so a run of millions of
        # rows makes no Python number per cell unless someone asks for them.
        self._given_values: Sequence[Sequence[float]] = values
        self._given_rows: Sequence[int] = rows
        self.num_rows = len(rows)
        self.dropped_rows = dropped_rows
        self.threshold = threshold
        self.ties = ties
        self.permutations = permutations
        self.seed = seed
        self.top_k = top
        self.left_out_columns: Tuple[Tuple[str, str], ...] = tuple(tuple(c) for c in left_out_columns)  # type: ignore[misc]

    @property
    def values(self) -> Tuple[Tuple[float, ...], ...]:
        """Column-major values of the mined rows, NaN where a value is missing."""
        held = self.__dict__
        if "_values" not in held:
            held["_values"] = tuple(_float_tuple(column) for column in self._given_values)
        return held["_values"]  # type: ignore[no-any-return]

    @values.setter
    def values(self, values: Sequence[Sequence[float]]) -> None:
        self.__dict__["_values"] = self.__dict__["_given_values"] = tuple(tuple(c) for c in values)

    @property
    def rows(self) -> Tuple[int, ...]:
        """The position in the input of each mined row."""
        held = self.__dict__
        if "_rows" not in held:
            held["_rows"] = _int_tuple(self._given_rows)
        return held["_rows"]  # type: ignore[no-any-return]

    @rows.setter
    def rows(self, rows: Sequence[int]) -> None:
        self.__dict__["_rows"] = self.__dict__["_given_rows"] = tuple(rows)

    def __getstate__(self) -> Dict[str, Any]:
        # The attributes as plain tuples, so that a pickle holds no numpy array and reads
        # the same whatever the result was mined from.
        state = {key: value for key, value in self.__dict__.items() if key not in _READ_WHEN_ASKED}
        state.update(values=self.values, rows=self.rows)
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        state = dict(state)
        values, rows = state.pop("values", ()), state.pop("rows", ())
        self.__dict__.update(state)
        self.__dict__.update(_given_values=values, _given_rows=rows, _values=tuple(values), _rows=tuple(rows))

    # ------------------------------------------------------------ narrowing

    def _of_this_run(self, patterns: Iterable[Pattern]) -> Patterns:
        narrowed = Patterns.__new__(Patterns)
        list.__init__(narrowed, patterns)
        narrowed.__dict__.update(self.__dict__)
        return narrowed

    @overload
    def __getitem__(self, index: SupportsIndex) -> Pattern: ...

    @overload
    def __getitem__(self, index: slice) -> Patterns: ...

    def __getitem__(self, index: Any) -> Any:
        if isinstance(index, slice):
            return self._of_this_run(list.__getitem__(self, index))
        return list.__getitem__(self, index)

    def filter(
        self,
        min_length: Optional[int] = None,
        max_length: Optional[int] = None,
        columns: Optional[Iterable[str]] = None,
    ) -> Patterns:
        """The patterns of at least ``min_length`` and at most ``max_length`` items that
        involve every column of ``columns``, in this list's order."""
        low = _length(min_length, "min_length", 1)
        high = _length(max_length, "max_length", max(low, len(self.columns), 1))
        if low > high:
            raise InputError("min_length %d is more than max_length %d" % (low, high))
        wanted: set = set()
        if columns is not None:
            if isinstance(columns, str):
                columns = [columns]
            wanted = set(columns)
            unknown = sorted(wanted - set(self.columns))
            if unknown:
                raise InputError("unknown column %r (the mined columns are %s)" % (unknown[0], ", ".join(map(repr, self.columns))))
        narrowed = self._of_this_run(
            p for p in self if low <= len(p.items) <= high and wanted <= {item.column for item in p.items}
        )
        if (min_length is not None and low == 1) or (max_length is not None and high == 1):
            narrowed.__dict__["_show_single_columns"] = True  # the notebook table shows them then
        return narrowed

    def top(self, k: int) -> Patterns:
        """The ``k`` patterns of the largest support (ties: the earlier ones), in this list's order."""
        if isinstance(k, bool) or not isinstance(k, numbers.Integral) or k < 0:
            raise InputError("top() takes a whole number of patterns, got %r" % (k,))
        strongest = sorted(range(len(self)), key=lambda i: -self[i].support)[: int(k)]
        return self._of_this_run(self[i] for i in sorted(strongest))

    # ------------------------------------------------------------ showing

    def __repr__(self) -> str:
        lines = ["<Patterns: %s>" % self._summary()]
        lines += ["  %s" % p for p in list.__getitem__(self, slice(REPR_PATTERNS))]
        if len(self) > REPR_PATTERNS:
            lines.append("  ... and %d more" % (len(self) - REPR_PATTERNS))
        return "\n".join(lines)

    def _summary(self) -> str:
        return "%d pattern%s of %d rows and %d columns, threshold %d" % (
            len(self),
            "" if len(self) == 1 else "s",
            self.num_rows,
            len(self.columns),
            self.threshold,
        )

    def _measure_columns(self) -> Tuple[str, ...]:
        """The measures this run computed, in the order the tables show them."""
        return ("concordance",) + (("p_value", "q_value") if self.permutations is not None else ())

    def _repr_html_(self) -> str:
        """The notebook's table. Like the command's, it hides single-column patterns
        (the caption says how many) unless the list is ``filter(min_length=1)``'s."""
        measures = self._measure_columns()
        shown: List[Pattern] = list(self)
        hidden = 0
        if not self.__dict__.get("_show_single_columns", False):
            shown = [p for p in self if len(p.items) >= 2]
            hidden = len(self) - len(shown)
        rows = [
            "<tr><td>%d</td><td>%.3f</td>%s<td %s>%s</td><td %s>%s</td></tr>"
            % (
                p.support,
                p.relative_support,
                "".join("<td>%s</td>" % measure_text(getattr(p, name)) for name in measures),
                _LEFT,
                html.escape(p.text),
                _LEFT,
                html.escape(p.reading),
            )
            for p in shown[:HTML_PATTERNS]
        ]
        width = 4 + len(measures)
        if len(shown) > HTML_PATTERNS:
            rows.append('<tr><td colspan="%d" %s>... and %d more</td></tr>' % (width, _LEFT, len(shown) - HTML_PATTERNS))
        heads = "".join("<th>%s</th>" % name.replace("_", " ") for name in measures)
        caption = self._summary()
        if hidden:
            caption += "; %d single-column pattern%s hidden (.filter(min_length=1) shows %s)" % (
                hidden, "" if hidden == 1 else "s", "it" if hidden == 1 else "them"
            )
        return (
            "<table><caption %s>%s</caption>"
            "<thead><tr><th>support</th><th>relative</th>%s<th %s>pattern</th><th %s>reading</th></tr></thead>"
            "<tbody>%s</tbody></table>" % (_LEFT, html.escape(caption), heads, _LEFT, _LEFT, "".join(rows))
        )

    def to_frame(self) -> pandas.DataFrame:
        """The patterns as a pandas DataFrame, one row per pattern, in this list's order:
        the pattern's text, its reading in words, its length, support, relative support
        and concordance, then, when the run tested significance, its p-value, null
        support and q-value (NaN for single columns), and one column per mined column
        holding its direction in the pattern ("+", "-", or "" when it takes no part)."""
        try:
            import pandas as pd
        except ImportError as exc:
            raise ImportError("to_frame() needs pandas: pip install pandas") from exc
        data = self.to_dict("list")
        for name in self.frame_columns():
            if self._column_type(name) == "number":
                data[name] = [_or_nan(value) for value in data[name]]
        return pd.DataFrame(data, columns=list(data))

    @overload
    def to_dict(self, orient: Literal["records"] = "records") -> List[Dict[str, Any]]: ...

    @overload
    def to_dict(self, orient: Literal["list"]) -> Dict[str, List[Any]]: ...

    def to_dict(self, orient: str = "records") -> Union[List[Dict[str, Any]], Dict[str, List[Any]]]:
        """The patterns as plain Python values, with the columns of :meth:`to_frame` and
        None where it has NaN (a measure not computed). ``orient="records"`` (the
        default, as the command's JSON holds them, and as pandas' ``to_dict("records")``)
        gives one dict per pattern, in this list's order; ``orient="list"`` (as pandas'
        ``to_dict("list")``) gives one list per column."""
        if orient == "records":
            return list(self._records())
        if orient == "list":
            names = self._record_columns()
            directions = [p.directions(len(self.columns)) for p in self]
            data: Dict[str, List[Any]] = {
                "pattern": [p.text for p in self],
                "reading": [p.reading for p in self],
                "length": [len(p.items) for p in self],
                "support": [p.support for p in self],
            }
            for name in names[len(data) : len(names) - len(self.columns)]:
                data[name] = [getattr(p, name) for p in self]
            for k, name in enumerate(names[len(names) - len(self.columns) :]):
                data[name] = [d[k] for d in directions]
            return data
        raise InputError('to_dict() takes orient="records" or orient="list", got %r' % (orient,))

    def _records(self, items: bool = False) -> Iterator[Dict[str, Any]]:
        """:meth:`to_dict`'s records, each made as it is asked for (the command streams
        them); with ``items``, each holds the pattern's items after its length, as the
        JSON records do."""
        names = self._record_columns()
        measures = names[4 : len(names) - len(self.columns)]
        directions = names[len(names) - len(self.columns) :]
        for p in self:
            record: Dict[str, Any] = {"pattern": p.text, "reading": p.reading, "length": len(p.items)}
            if items:
                record["items"] = [{"column": i.column, "direction": i.direction} for i in p.items]
            record["support"] = p.support
            for name in measures:
                record[name] = getattr(p, name)
            record.update(zip(directions, p.directions(len(self.columns))))
            yield record

    def to_json(self) -> str:
        """The patterns and the run's facts as JSON: the text ``vantor-gradual -f json``
        writes for this list (with ``file``, ``min_support`` and ``min_rows`` null, which
        only the command knows). Each pattern is a record of :meth:`to_dict` with its
        ``items`` (column and direction) besides."""
        from .formats import format_json

        return format_json(self)

    def to_arrow(self) -> pyarrow.Table:
        """The patterns as a pyarrow Table with the columns of :meth:`to_frame` (a null
        where it has NaN)."""
        try:
            import pyarrow as pa
        except ImportError as exc:
            raise ImportError("to_arrow() needs pyarrow: pip install pyarrow") from exc
        types = {"text": pa.string(), "whole": pa.int64(), "number": pa.float64()}
        columns = self.to_dict("list")
        return pa.table({name: pa.array(values, type=types[self._column_type(name)]) for name, values in columns.items()})

    def to_polars(self) -> polars.DataFrame:
        """The patterns as a polars DataFrame with the columns of :meth:`to_frame` (a null
        where it has NaN)."""
        try:
            import polars as pl
        except ImportError as exc:
            raise ImportError("to_polars() needs polars: pip install polars") from exc
        types = {"text": pl.String, "whole": pl.Int64, "number": pl.Float64}
        columns = self.to_dict("list")
        return pl.DataFrame(
            [pl.Series(name, values, dtype=types[self._column_type(name)]) for name, values in columns.items()]
        )

    def _column_type(self, name: str) -> str:
        """What the column of that name holds: "text", "whole" (numbers) or "number"."""
        if name not in self.frame_columns():
            return "text"  # a direction column
        return _COLUMN_TYPES.get(name, "number")

    def frame_columns(self) -> Tuple[str, ...]:
        """The columns of :meth:`to_frame` before the one per mined column."""
        return FRAME_COLUMNS + (SIGNIFICANCE_COLUMNS if self.permutations is not None else ())

    def _record_columns(self) -> List[str]:
        """Every column of :meth:`to_frame` and :meth:`to_dict`: :meth:`frame_columns`,
        then one per mined column, named after it ("<name> (direction)" where that name
        is taken, or is ``items``, which the JSON records hold besides)."""
        fixed = list(self.frame_columns())
        return fixed + direction_column_names(fixed + list(RESERVED_COLUMNS), self.columns)

    # ------------------------------------------------------------ chains and plots

    def chain(self, pattern: Pattern) -> List[int]:
        """One longest chain of rows for ``pattern``, as input row positions in order.

        From each row of the chain to the next, every item of the pattern holds (the
        column rises for ``+``, falls for ``-``; equal values count as rising when the
        later row of the input comes second, or, read strictly, never), under the reading
        the run was mined with, missing values included: in table order a missing value
        rises from the earlier row to the later one, read strictly a row without a value
        in one of the pattern's columns pairs with no other. So the chain has exactly
        ``pattern.support`` rows.
        """
        return [self.rows[r] for r in self._chain_positions(pattern)]

    def _chain_positions(self, pattern: Pattern) -> List[int]:
        """The chain of :meth:`chain` as positions among the mined rows."""
        if not pattern.items or self.num_rows < 2:
            return list(range(self.num_rows if pattern.items else 0))
        import vantor_gradual_native as _native

        # Only the pattern's columns go to the native side, every mined row of them: as a
        # float64 array of rows × items when numpy is there (the columns as given are
        # numpy arrays when the run read its table through numpy), else as row tuples.
        table = _pattern_table([self._given_values[item.index] for item in pattern.items])
        codes = [2 * k + (0 if item.increasing else 1) for k, item in enumerate(pattern.items)]
        measured = _native._MeasureTable(table, len(codes), self.ties == "strict", "orders")
        return list(measured.chain(codes))

    def plot(
        self,
        pattern: Union[Pattern, str, os.PathLike, None] = None,
        path: Union[str, os.PathLike, Pattern, None] = None,
        *,
        ax: Any = None,
    ) -> Any:
        """Draw ``pattern`` (by default the strongest of two or more items) along one
        longest chain of its rows, on the matplotlib axes ``ax`` or a new figure, and
        return the axes; ``path`` also writes the figure into that file. Two columns are a
        scatter plot, three or more a parallel-coordinates view (see
        :func:`vantor_gradual.plot_pattern`). ``plot(path)`` and ``plot(path, pattern)``
        still work as before, but return the axes, no longer the pattern drawn."""
        return plot_pattern(self, pattern, path, ax=ax)


def _pattern_table(columns: Sequence[Any]) -> Any:
    """The columns side by side as the native loader reads them: a rows × columns float64
    array with numpy, else a list of row tuples."""
    try:
        import numpy
    except ImportError:
        return list(zip(*columns))
    return numpy.column_stack([numpy.asarray(column, dtype=numpy.float64) for column in columns])


# Text cells of the notebook table read from the left (a notebook right-aligns every cell).
_LEFT = 'style="text-align: left"'

# What Patterns keeps of `values` and `rows` beside its other attributes.
_READ_WHEN_ASKED = frozenset({"_given_values", "_values", "_given_rows", "_rows"})


def _float_tuple(column: Any) -> Tuple[float, ...]:
    # tolist() gives Python floats; a numpy array's own items would be numpy scalars.
    return tuple(column.tolist()) if hasattr(column, "tolist") else tuple(column)


def _int_tuple(rows: Any) -> Tuple[int, ...]:
    return tuple(rows.tolist()) if hasattr(rows, "tolist") else tuple(rows)


def _or_nan(value: Optional[float]) -> float:
    return math.nan if value is None else value


def _length(value: Optional[int], name: str, default: int) -> int:
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise InputError("%s must be a whole number of at least 1, got %r" % (name, value))
    return int(value)
