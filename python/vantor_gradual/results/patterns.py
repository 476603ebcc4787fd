"""The result of a run: named items, patterns, and the pattern list with its rows."""

from __future__ import annotations

import html
import math
import operator
import os
import platform
import threading
from array import array
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Literal, Optional, SupportsIndex, Tuple, Union, overload

from .. import dependencies
from ..errors import InputError
from ..parameters import check
from .pattern import Item, Pattern, measure_text  # noqa: F401  (Item: also imported from here)
from .pattern_arrays import PatternColumns
from .discordance import RowDiscordance, worst_rows
from ..running import native
from .by_group import ByGroup, by_group
from .formats import format_json
from .plot import plot_pattern

if TYPE_CHECKING:
    import pandas
    import polars
    import pyarrow

# The columns of to_frame() before the one per mined column; the significance columns
# follow the concordance when the run tested its patterns.
FRAME_COLUMNS = ("pattern", "reading", "length", "support", "relative_support", "concordance", "strength")
SIGNIFICANCE_COLUMNS = ("p_value", "null_support", "q_value")
RELATION_TEST_COLUMNS = ("p_value", "q_value", "family_size", "testable")
# Names a direction column never takes besides those: the JSON records' list of items.
RESERVED_COLUMNS = ("items",)
# The type of each fixed column in to_arrow() and to_polars(); the direction columns hold text.
_COLUMN_TYPES = {"pattern": "text", "reading": "text", "length": "whole", "support": "whole", "family_size": "whole",
                 "testable": "flag"}

# How many patterns repr() and the notebook table show.
REPR_PATTERNS = 5
HTML_PATTERNS = 50  # the notebook table shows every row up to this many (without pandas)
HTML_ENDS = 10  # and beyond it this many, the first and the last half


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
    equal values: "order" or "strict", as given to :func:`mine`). ``significance`` is
    the relation test's error rate ("fdr" or "fwer", None when not tested) and
    ``rank`` what "strongest" means ("strength" or "support"). With the chain length
    tested, ``permutations`` is the number of shuffles and ``seed`` the seed that
    repeats them (both None otherwise); ``top_k`` is the k of a run without a threshold
    (``threshold`` is then the k-th highest support). A slice, :meth:`filter` and
    :meth:`top` give a :class:`Patterns` of the same run. :meth:`to_frame`,
    :meth:`to_dict`, :meth:`to_json`, :meth:`to_arrow` and :meth:`to_polars` give the
    list with the same columns.

    Mined within groups (``by=``), ``by`` names the by-columns, ``groups`` holds the
    groups (a value each, or a tuple of values with several by-columns) and
    ``group_ids`` the group of each mined row (a position in ``groups``); the patterns'
    figures are those within the groups, and :meth:`by_group` gives each group's.
    Without groups, ``by`` and ``groups`` are empty and ``group_ids`` None.

    A list that :func:`mine` returns keeps its patterns as the run's flat arrays and
    makes each :class:`Pattern` when it is read, so reading one position twice gives two
    equal patterns, not one object; its slices, :meth:`filter` and :meth:`top` select
    from the same arrays. Any change to it (``append``, ``sort``, an assignment) first
    makes it a list that holds its Pattern objects.
    """

    # What lists pickled before a run could rank or test its relations read as.
    significance: Optional[str] = None
    rank: str = "support"
    # And those pickled before a run could be mined within groups.
    by: Tuple[str, ...] = ()
    groups: Tuple[Any, ...] = ()
    group_ids: Optional[Tuple[int, ...]] = None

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
        significance: Optional[str] = None,
        rank: str = "support",
        by: Sequence[str] = (),
        groups: Sequence[Any] = (),
        group_ids: Optional[Sequence[int]] = None,
    ) -> None:
        super().__init__(patterns)
        self.by: Tuple[str, ...] = tuple(by)
        self.groups: Tuple[Any, ...] = tuple(groups)
        self.group_ids: Optional[Tuple[int, ...]] = None if group_ids is None else tuple(group_ids)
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
        self.significance = significance
        self.rank = rank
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
        # the same whatever the result was mined from; the patterns themselves are pickled
        # as the list's items.
        state = {key: value for key, value in self.__dict__.items() if key not in _READ_WHEN_ASKED}
        state.update(values=self.values, rows=self.rows)
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        state = dict(state)
        values, rows = state.pop("values", ()), state.pop("rows", ())
        self.__dict__.update(state)
        self.__dict__.update(_given_values=values, _given_rows=rows, _values=tuple(values), _rows=tuple(rows))

    # ------------------------------------------------------------ patterns kept as arrays

    @classmethod
    def _of_columns(cls, store: PatternColumns, picked: Sequence[int], **facts: Any) -> Patterns:
        """The patterns at `picked` of a run's arrays, in that order, made only when read."""
        patterns = cls(**facts)
        patterns.__dict__.update(_store=store, _picked=picked)
        if _STORAGE_READ_DIRECTLY:
            patterns._materialize()
        return patterns

    def _stored(self) -> Optional[PatternColumns]:
        """The run's arrays while this list reads its patterns from them; None once it
        holds Pattern objects (built by hand, or after a change to the list)."""
        return self.__dict__.get("_store")

    def _materialize(self, built: Optional[List[Pattern]] = None) -> None:
        """Turn into a list that holds its Pattern objects (``built``, this list's patterns
        in some order, else made from the arrays), before a change to it. The patterns
        are made first and the arrays dropped last, so that a failure on the way (a
        MemoryError, a KeyboardInterrupt) leaves the list as it was, and another thread
        reads the whole list at every moment; two threads turn it over one at a time."""
        if self._stored() is None:
            return
        with _MATERIALIZING:
            store = self._stored()
            if store is None:
                return  # another thread did it first
            if built is None:
                built = store.build(self._picked)
            # While the arrays are there, readers use them and the list's own storage is
            # empty or already holds every pattern (if a signal came after the extend).
            if not list.__len__(self):
                list.extend(self, built)
            del self.__dict__["_store"]  # `_picked` stays: a reader may be about to use it

    def sort(self, *, key: Any = None, reverse: bool = False) -> None:
        """Sort the patterns in place (stable, as list.sort). They are sorted apart and put
        in place at once, so the list never reads as empty and keeps its order when the
        key fails."""
        ordered = sorted(self._plain(), key=key, reverse=reverse)
        if self._stored() is not None:
            self._materialize(ordered)
        else:
            list.__setitem__(self, slice(None), ordered)

    def _plain(self) -> List[Pattern]:
        """The patterns as a plain list (this list itself when it holds them)."""
        store = self._stored()
        return self if store is None else store.build(self._picked)

    def __len__(self) -> int:
        return len(self._picked) if self._stored() is not None else list.__len__(self)

    def __iter__(self) -> Iterator[Pattern]:
        store = self._stored()
        return list.__iter__(self) if store is None else store.iterate(self._picked)

    def __reversed__(self) -> Iterator[Pattern]:
        store = self._stored()
        return list.__reversed__(self) if store is None else store.iterate(self._picked[::-1])

    def __contains__(self, value: object) -> bool:
        return any(p == value for p in self) if self._stored() is not None else list.__contains__(self, value)

    # ------------------------------------------------------------ narrowing

    def _of_this_run(self, patterns: Iterable[Pattern]) -> Patterns:
        narrowed = Patterns.__new__(Patterns)
        list.__init__(narrowed, patterns)
        narrowed.__dict__.update(self.__dict__)
        return narrowed

    def _picking(self, picked: Sequence[int]) -> Patterns:
        """This run's patterns at `picked`, positions into the arrays of a list that reads from them."""
        narrowed = Patterns.__new__(Patterns)
        list.__init__(narrowed)
        narrowed.__dict__.update(self.__dict__)
        narrowed.__dict__["_picked"] = picked
        return narrowed

    @overload
    def __getitem__(self, index: SupportsIndex) -> Pattern: ...

    @overload
    def __getitem__(self, index: slice) -> Patterns: ...

    def __getitem__(self, index: Any) -> Any:
        store = self._stored()
        if isinstance(index, slice):
            if store is not None:
                return self._picking(self._picked[index])
            return self._of_this_run(list.__getitem__(self, index))
        if store is None:
            return list.__getitem__(self, index)
        try:
            return store.pattern(self._picked[operator.index(index)])
        except IndexError:
            raise IndexError("list index out of range") from None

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
        store = self._stored()
        if store is None:
            narrowed = self._of_this_run(
                p for p in self if low <= len(p.items) <= high and wanted <= {item.column for item in p.items}
            )
        else:
            narrowed = self._picking(store.narrowed(self._picked, low, high, {self.columns.index(c) for c in wanted}))
        if (min_length is not None and low == 1) or (max_length is not None and high == 1):
            narrowed.__dict__["_show_single_columns"] = True  # the notebook table shows them then
        return narrowed

    def top(self, k: int) -> Patterns:
        """The ``k`` strongest patterns (ties: the earlier ones), in this list's order: by
        strength when the run ranks so (patterns of two or more items first), else by
        support."""
        check("Patterns.top", k)
        by_strength = self.__dict__.get("rank") == "strength"
        store = self._stored()
        if store is not None:
            if by_strength and store.strengths is not None:
                strongest = store.strongest_relations_first(self._picked)[: int(k)]
            else:
                strongest = store.strongest_first(self._picked)[: int(k)]
            return self._picking(array("L", (self._picked[i] for i in sorted(strongest))))

        def strongest_key(i: int) -> Tuple[int, float]:
            strength = self[i].strength
            if not by_strength:
                return (0, -self[i].support)
            return (1, -self[i].support) if strength is None else (0, -strength)

        strongest = sorted(range(len(self)), key=strongest_key)[: int(k)]
        return self._of_this_run(self[i] for i in sorted(strongest))

    def _largest_support(self) -> int:
        """The largest support of the list's patterns (0 for none)."""
        store = self._stored()
        if store is None:
            return max((p.support for p in self), default=0)
        supports = store.supports
        return max((supports[i] for i in self._picked), default=0)

    def _lengths(self) -> Iterator[int]:
        """The number of items of each pattern, in this list's order."""
        store = self._stored()
        return (len(p.items) for p in self) if store is None else store.lengths(self._picked)

    # ------------------------------------------------------------ showing

    def __repr__(self) -> str:
        lines = ["<Patterns: %s>" % self._summary()]
        # A slice makes only the patterns it shows.
        lines += ["  %s" % p for p in self[:REPR_PATTERNS]]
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

    def _strength_measured(self) -> bool:
        """Whether the run measured its patterns' strength (read strictly, ranking by it or testing)."""
        held = self.__dict__
        return self.ties == "strict" and (held.get("rank") == "strength" or held.get("significance") is not None)

    def _measure_columns(self) -> Tuple[str, ...]:
        """The measures this run computed, in the order the tables show them."""
        tested = self.permutations is not None or self.__dict__.get("significance") is not None
        strength = ("strength",) if self._strength_measured() else ()
        return ("concordance",) + strength + (("p_value", "q_value") if tested else ())

    def _repr_html_(self) -> str:
        """The notebook's table. Like the command's, it hides single-column patterns
        (the caption says how many) unless the list is ``filter(min_length=1)``'s."""
        measures = self._measure_columns()
        positions: Sequence[int] = range(len(self))
        hidden = 0
        if not self.__dict__.get("_show_single_columns", False):
            lengths = list(self._lengths())
            positions = [k for k, length in enumerate(lengths) if length >= 2]
            hidden = len(lengths) - len(positions)
        head, tail = _shown_ends(len(positions))

        def row(p: Pattern) -> str:
            return "<tr><td>%d</td><td>%.3f</td>%s<td %s>%s</td><td %s>%s</td></tr>" % (
                p.support,
                p.relative_support,
                "".join("<td>%s</td>" % measure_text(getattr(p, name)) for name in measures),
                _LEFT,
                html.escape(p.text),
                _LEFT,
                html.escape(p.reading),
            )

        rows = [row(self[k]) for k in positions[:head]]
        width = 4 + len(measures)
        if head + tail < len(positions):
            more = len(positions) - head - tail
            rows.append('<tr><td colspan="%d" %s>... %d more ...</td></tr>' % (width, _LEFT, more))
            rows.extend(row(self[k]) for k in positions[len(positions) - tail :])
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
            pd = dependencies.required("pandas")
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
            # One pass over the patterns: a list that reads them from its arrays makes each once.
            names = self._record_columns()
            data: Dict[str, List[Any]] = {name: [] for name in names}
            for record in self._records():
                for name, value in record.items():
                    data[name].append(value)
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
                if p.item_p_values is not None:
                    for entry, p_value in zip(record["items"], p.item_p_values):
                        entry["p_value"] = p_value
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
        return "".join(format_json(self))

    def to_arrow(self) -> pyarrow.Table:
        """The patterns as a pyarrow Table with the columns of :meth:`to_frame` (a null
        where it has NaN)."""
        try:
            pa = dependencies.required("pyarrow")
        except ImportError as exc:
            raise ImportError("to_arrow() needs pyarrow: pip install pyarrow") from exc
        types = {"text": pa.string(), "whole": pa.int64(), "number": pa.float64(), "flag": pa.bool_()}
        columns = self.to_dict("list")
        return pa.table({name: pa.array(values, type=types[self._column_type(name)]) for name, values in columns.items()})

    def to_polars(self) -> polars.DataFrame:
        """The patterns as a polars DataFrame with the columns of :meth:`to_frame` (a null
        where it has NaN)."""
        try:
            pl = dependencies.required("polars")
        except ImportError as exc:
            raise ImportError("to_polars() needs polars: pip install polars") from exc
        types = {"text": pl.String, "whole": pl.Int64, "number": pl.Float64, "flag": pl.Boolean}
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
        if self.__dict__.get("significance") is not None:
            return FRAME_COLUMNS + RELATION_TEST_COLUMNS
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
        # Only the pattern's columns go to the native side, every mined row of them: as a
        # float64 array of rows × items when numpy is there (the columns as given are
        # numpy arrays when the run read its table through numpy), else as row tuples.
        table = _pattern_table([self._given_values[item.index] for item in pattern.items])
        codes = [2 * k + (0 if item.increasing else 1) for k, item in enumerate(pattern.items)]
        return native.Table(table, len(codes), self.ties == "strict", self._group_array()).chain(codes)

    def _group_array(self) -> Optional[array]:
        return None if self.group_ids is None else array("Q", self.group_ids)

    def by_group(self, pattern: Pattern) -> ByGroup:
        """The pattern in each group of a run mined with ``by=``: per group its rows, its
        support there (the longest chain among the group's rows) and its concordance
        within the group, beside the pooled and the whole-table concordances of the
        pattern and of its reversal, and ``reversal``: whether its direction over the
        whole table is the reverse of its direction within the groups. InputError for a
        run mined without groups, or a pattern of no item."""
        if self.group_ids is None:
            raise InputError("by_group() needs a run mined within groups (mine(..., by=...))")
        if not pattern.items:
            raise InputError("by_group() needs a pattern of one item or more")
        table = _pattern_table([self._given_values[item.index] for item in pattern.items])
        codes = [2 * k + (0 if item.increasing else 1) for k, item in enumerate(pattern.items)]
        return by_group(table, self._group_array(), self.groups, codes, self.ties == "strict")  # type: ignore[arg-type]

    def discordance(self, pattern: Union[Pattern, str], n: Optional[int] = None) -> List[RowDiscordance]:
        """The rows that go against ``pattern`` most, worst first: for every mined row, its
        pairs with the other mined rows that the pattern can be read on (*comparable*) and
        those of them that go *against* it.

        ``pattern`` is a :class:`Pattern` of this result (over its columns) or its text as
        :attr:`Pattern.text` gives it ("A+, B-", braces allowed), which names one of the
        list's patterns. Each row is a :class:`RowDiscordance` ``(row, share, against,
        comparable)``: ``row`` its position in the input (as :meth:`chain` gives them, so a
        row left out for a missing value is never listed), ``share`` against / comparable.
        Rows come by share, highest first, equal shares by position; rows with no
        comparable pair have share NaN and come last. ``n`` keeps the first ``n``.

        Under the reading the run was mined with:

        - read strictly (``ties="strict"``), a pair of rows is comparable when every column
          of the pattern holds two different values in them (a tie or a missing value makes
          it incomparable); it agrees with the pattern when every item holds from one row to
          the other (``+``: the column rises, ``-``: it falls), and goes against it when some
          item holds one way and another the other way;
        - in table order (``ties="order"``), every pair is comparable: from the earlier row
          of the input to the later, each column rises or falls, a tie or a missing value
          counting as rising; the pair agrees when the pattern's items all hold that way
          round or all the other way round, and goes against it otherwise.

        A single item never has a pair against it. For two columns the counts take
        O(rows · log rows) time; three or more compare every pair of rows.
        """
        chosen = self._pattern_of_this_run(pattern, "discordance()")
        if n is not None:
            check("Patterns.discordance", n)
            n = int(n)
        against, comparable = self._discordance_counts(chosen)
        return worst_rows(against, comparable, self._given_rows, n)

    def _discordance_counts(self, pattern: Pattern) -> Tuple[Sequence[int], Sequence[int]]:
        """Per mined row, (pairs against the pattern, comparable pairs), as
        :meth:`discordance` counts them."""
        if self.num_rows < 2:
            return [0] * self.num_rows, [0] * self.num_rows
        if len(self._given_values) != len(self.columns):
            raise InputError("this list holds no values of its %d rows to compare (it was not made by mine())"
                             % self.num_rows)
        columns = [self._given_values[item.index] for item in pattern.items]
        codes = [2 * k + (0 if item.increasing else 1) for k, item in enumerate(pattern.items)]
        strict = self.ties == "strict"
        if self.group_ids is None:
            return native.Table(_pattern_table(columns), len(codes), strict).discordance(codes)
        # Within groups a row is compared with the rows of its own group only: each group's
        # rows, in their order, counted apart.
        against, comparable = [0] * self.num_rows, [0] * self.num_rows
        members: Dict[int, List[int]] = {}
        for row, group in enumerate(self.group_ids):
            members.setdefault(group, []).append(row)
        for rows in members.values():
            if len(rows) < 2:
                continue
            table = _pattern_table([[column[r] for r in rows] for column in columns])
            own_against, own_comparable = native.Table(table, len(codes), strict).discordance(codes)
            for k, row in enumerate(rows):
                against[row], comparable[row] = own_against[k], own_comparable[k]
        return against, comparable

    def _pattern_of_this_run(self, pattern: Any, caller: str) -> Pattern:
        """`pattern` as a Pattern over this result's columns: given so, or by its text (one
        of the list's patterns). InputError otherwise."""
        if isinstance(pattern, str):
            text = pattern.strip()
            if text.startswith("{") and text.endswith("}"):
                text = text[1:-1].strip()
            found = next((p for p in self if p.text == text), None)
            if found is None:
                raise InputError("%s: no pattern {%s} in this result" % (caller, text))
            return found
        if not isinstance(pattern, Pattern):
            raise InputError("%s takes a Pattern of this result or its text, got %r" % (caller, pattern))
        if not pattern.items:
            raise InputError("%s needs a pattern of at least one item" % caller)
        if any(item.index >= len(self.columns) or self.columns[item.index] != item.column for item in pattern.items):
            raise InputError("{%s} is not a pattern of these columns" % pattern.text)
        return pattern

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


def _shown_ends(count: int) -> Tuple[int, int]:
    """How many of `count` rows the notebook table shows from its start and from its end:
    all up to pandas' ``display.max_rows`` where pandas is loaded (else HTML_PATTERNS),
    and past it ``display.min_rows`` (else HTML_ENDS), split between head and tail as
    pandas splits a long frame."""
    pd = dependencies.loaded("pandas")
    most: Optional[int] = HTML_PATTERNS
    fewest: Optional[int] = HTML_ENDS
    if pd is not None:
        try:
            most, fewest = pd.get_option("display.max_rows"), pd.get_option("display.min_rows")
        except Exception:  # an older pandas without one of the options: our own bounds
            most, fewest = HTML_PATTERNS, HTML_ENDS
    if most is None or count <= most:
        return count, 0
    shown = min(most, fewest) if fewest else most
    return (shown + 1) // 2, shown // 2


def _pattern_table(columns: Sequence[Any]) -> Any:
    """The columns side by side as the native loader reads them: a rows × columns float64
    array with numpy, else a list of row tuples."""
    numpy = dependencies.numpy()
    if numpy is None:
        return list(zip(*columns))
    return numpy.column_stack([numpy.asarray(column, dtype=numpy.float64) for column in columns])


# PyPy's emulation of the C API hands C code that asks for a sequence (numpy does) a list
# subclass's own storage, where a list that reads its patterns from arrays holds nothing:
# there, a mined list holds its Pattern objects from the start.
_MATERIALIZING = threading.Lock()  # held while a list turns its arrays into patterns
_STORAGE_READ_DIRECTLY = platform.python_implementation() == "PyPy"

# Text cells of the notebook table read from the left (a notebook right-aligns every cell).
_LEFT = 'style="text-align: left"'

# What Patterns keeps of `values` and `rows` beside its other attributes, and the arrays
# it reads its patterns from, which a pickle or copy holds as the list's items instead.
_READ_WHEN_ASKED = frozenset({"_given_values", "_values", "_given_rows", "_rows", "_store", "_picked"})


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
    check(name, value)
    return int(value)


def _plain_of(value: Any) -> Any:
    return value._plain() if isinstance(value, Patterns) else value


def _reading_method(name: str) -> Any:
    """A list method that only reads, on the patterns as a plain list: a list that reads its
    patterns from arrays holds none of its own."""
    method = getattr(list, name)

    def read(self: Patterns, *args: Any) -> Any:
        return method(self._plain(), *map(_plain_of, args))

    read.__name__ = read.__qualname__ = name
    read.__doc__ = method.__doc__
    return read


def _changing_method(name: str) -> Any:
    """A list method that changes the list: it holds its Pattern objects from then on."""
    method = getattr(list, name)

    def change(self: Patterns, *args: Any, **keywords: Any) -> Any:
        self._materialize()
        # The list itself as an argument (extend(p), p += p) is read as it was before the
        # change: read through __iter__ while it grows, it would never end.
        return method(self, *(list.copy(a) if a is self else _plain_of(a) for a in args), **keywords)

    change.__name__ = change.__qualname__ = name
    change.__doc__ = method.__doc__
    return change


def _radd(self: Patterns, other: Any) -> Any:
    return list.__add__(other, self._plain()) if isinstance(other, list) else NotImplemented


for _name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__add__", "__mul__", "__rmul__",
              "copy", "count", "index"):
    setattr(Patterns, _name, _reading_method(_name))
for _name in ("append", "extend", "insert", "pop", "remove", "clear", "reverse", "__setitem__",
              "__delitem__", "__iadd__", "__imul__"):
    setattr(Patterns, _name, _changing_method(_name))
Patterns.__radd__ = _radd  # type: ignore[attr-defined]
Patterns.__hash__ = None  # type: ignore[assignment]
del _name
