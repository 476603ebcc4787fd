"""Lagged columns: beside every mined column A, for each lag k, the column "A (t-k)"
whose value at a row is A's value k time steps earlier. Mined together with the columns
themselves, a pattern {rain (t-1)+, temp_max-} reads "the more rain one day, the lower
the maximum temperature the next".

The rows are put in time order first. The time step is the most common difference
between consecutive times (the smallest of the most common, on a tie), so a daily table
steps by a day; a lagged value is the value at exactly k steps back, and where that time
has no row (a gap), the lagged cell is missing, as any other missing cell is. The rows
of the first max(lags) steps have no lagged values at all and are left out."""

from __future__ import annotations

import collections
import math
import warnings
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple, cast

from .. import dependencies
from ..errors import InputError, LagsWarning
from ..parameters import TABLE_ORDER
from .cells import describe
from .column_set import ColumnSet
from .time_order import ROWS, RowTimes, Time, step_text


def lag_name(name: str, lag: int) -> str:
    return "%s (t-%d)" % (name, lag)


@dataclass
class LaggedColumns:
    """The columns to mine with their lagged copies, rows in time order. Column j of
    ``found`` holds the values of column ``j % width`` of the input, ``column_lags[j]``
    steps back (0: the column itself); ``input_rows[r]`` is row r's position in the input."""

    found: ColumnSet
    input_rows: List[int]
    column_lags: List[int]
    lags: Tuple[int, ...]
    note: LagsWarning

    def warn(self, stacklevel: int) -> None:
        """The LagsWarning, shown `stacklevel` frames up from the caller: given once the
        rows are known to be mined, so that a refused call gives no warning."""
        warnings.warn(self.note, stacklevel=stacklevel + 1)

    def input_positions(self, rows: Sequence[int]) -> List[int]:
        """The input positions of rows of ``found`` (after missing values were handled)."""
        return [self.input_rows[int(r)] for r in rows]

    def reported(self, codes: Sequence[int]) -> bool:
        """Whether the pattern of these item codes (2 x column, + 1 when it falls) is
        reported: it is unless it repeats another."""
        return not self.is_repeat([code >> 1 for code in codes])

    def is_repeat(self, columns: Sequence[int]) -> bool:
        """Whether a pattern on these columns, none of them at lag 0, is a pattern of the
        same search moved back in time: shifted forward by its smallest lag, its lags are
        all 0 or lags mined. {rain (t-1)+, temp (t-1)-} is {rain+, temp-} a step earlier,
        on nearly the same pairs of rows; {rain (t-1)+, temp (t-7)-} with lags 1 and 7 is
        kept, since lag 6 is not mined."""
        lags = [self.column_lags[c] for c in columns]
        least = min(lags)
        if least == 0:
            return False
        mined = set(self.lags)
        return all(lag == least or lag - least in mined for lag in lags)


def with_lags(found: ColumnSet, lags: Tuple[int, ...], order_by: Any) -> LaggedColumns:
    """The columns of `found` in time order with their lagged copies, and the LagsWarning
    that says which rows were left out and which steps are missing."""
    num_rows = found.num_rows
    time_order: Optional[RowTimes] = found.time_order
    step: Time
    if time_order is None:
        assert order_by == TABLE_ORDER
        times: List[Time] = list(range(num_rows))
        kind, step = ROWS, 1
        order = list(range(num_rows))
    else:
        times = time_order.times
        kind = time_order.kind
        order = sorted(range(num_rows), key=times.__getitem__)
        _refuse_repeated_times(time_order, order, found)
        step = _common_step([times[order[i + 1]] - times[order[i]] for i in range(num_rows - 1)], time_order.name)
    sorted_times = [times[r] for r in order]
    first = sorted_times[0]
    longest = lags[-1]
    kept = [i for i, time in enumerate(sorted_times) if time - first >= longest * step]
    if len(kept) < 2 and kind == ROWS:
        raise InputError("lag %d leaves %s to mine: the table has %d rows, and only those after the first %d have "
                         "lagged values" % (longest, "no row" if not kept else "one row", num_rows, longest))
    if len(kept) < 2:
        raise InputError(
            "lag %d leaves %s to mine: the times span %s, and only the rows %s or more after the first have lagged values"
            % (longest, "no row" if not kept else "one row", step_text(step, kind, _span(sorted_times[-1] - first, step)),
               step_text(step, kind, longest))
        )
    sources, empty_rows, missing_steps = _sources(sorted_times, kept, lags, step)
    input_rows = [order[i] for i in kept]
    width = len(found.names)
    values = _gathered(found.values, order, kept, sources)
    names = list(found.names) + [lag_name(name, lag) for lag in lags for name in found.names]
    place = found.place
    lagged = ColumnSet(names, values, len(kept), found.left_out, [], lambda r: place(input_rows[r]))
    empty = empty_rows * width
    note = LagsWarning(_note(time_order, kind, step, lags, num_rows - len(kept), missing_steps, empty),
                       lags, step_text(step, kind), num_rows - len(kept), missing_steps, empty)
    return LaggedColumns(lagged, input_rows, [lag for lag in (0,) + lags for _ in range(width)], lags, note)


def _refuse_repeated_times(time_order: RowTimes, order: List[int], found: ColumnSet) -> None:
    times = time_order.times
    for a, b in zip(order, order[1:]):
        if times[a] == times[b]:
            raise InputError(
                "time column %r (order_by) holds the time %s twice (%s and %s): lags need one row per time"
                % (time_order.name, describe(time_order.given(b)), found.place(min(a, b)), found.place(max(a, b)))
            )


def _common_step(steps: List[Time], name: str) -> Time:
    """The most common step between consecutive times, the smallest on a tie."""
    if not steps:
        raise InputError("time column %r (order_by) has one row: lags need two or more times" % name)
    counts = collections.Counter(steps)
    most = max(counts.values())
    return min(step for step, count in counts.items() if count == most)


def _span(length: Time, step: Time) -> int:
    """Whole steps in a length of time (a partial step counts as one)."""
    whole, part = divmod(length, step)
    return int(whole) + (1 if part else 0)


def _sources(times: List[Time], kept: List[int], lags: Tuple[int, ...], step: Time) -> Tuple[List[Any], int, int]:
    """For each lag, the sorted row k steps before each kept row, or -1 where that time has
    no row; how many kept rows miss a lagged value so, over all lags; and the steps
    between the first and the last time that have no row (a time off the grid of the
    first time fills none). `times` are sorted."""
    numpy = dependencies.numpy()
    if numpy is not None and isinstance(step, int) and all(isinstance(t, int) for t in times):
        # The same, on the times less the first over their common divisor (nanoseconds of
        # whole days, say), which int64 then holds exactly.
        whole = cast(List[int], times)
        differences = [t - whole[0] for t in whole]
        unit = math.gcd(step, *differences)
        if (differences[-1] + lags[-1] * step) // unit < 2**62:
            return _numpy_sources(numpy, [d // unit for d in differences], kept, lags, step // unit)
    at: Dict[Time, int] = {time: i for i, time in enumerate(times)}  # a time's place in the sorted rows
    listed = [[at.get(times[i] - lag * step, -1) for i in kept] for lag in lags]
    missing = sum(max(0, _span(b - a, step) - 1) for a, b in zip(times, times[1:]))
    return listed, sum(source.count(-1) for source in listed), missing


def _numpy_sources(numpy: Any, offsets_list: List[int], kept: List[int], lags: Tuple[int, ...],
                   step: int) -> Tuple[List[Any], int, int]:
    """:func:`_sources` by a sorted search over the times as int64 `offsets_list`."""
    offsets = numpy.array(offsets_list, dtype=numpy.int64)
    at_kept = offsets[numpy.asarray(kept, dtype=numpy.intp)]
    sources = []
    for lag in lags:
        wanted = at_kept - lag * step
        found = numpy.minimum(numpy.searchsorted(offsets, wanted), len(offsets) - 1)
        sources.append(numpy.where(offsets[found] == wanted, found, -1))
    steps = (numpy.diff(offsets) + (step - 1)) // step  # whole steps, a partial one counted
    missing = int(numpy.maximum(steps - 1, 0).sum())
    return sources, sum(int(numpy.count_nonzero(source < 0)) for source in sources), missing


def _gathered(values: List[Any], order: List[int], kept: List[int], sources: List[Any]) -> List[Any]:
    """The mined columns at the kept rows, then each lag's copy of every column."""
    numpy = dependencies.numpy()
    if numpy is not None:
        sorted_rows = numpy.asarray(order, dtype=numpy.intp)
        at_kept = sorted_rows[numpy.asarray(kept, dtype=numpy.intp)]
        columns = [numpy.asarray(column, dtype=numpy.float64) for column in values]
        gathered = [column[at_kept] for column in columns]
        for source in sources:
            rows = numpy.asarray(source, dtype=numpy.intp)
            gap = rows < 0
            picked = sorted_rows[numpy.where(gap, 0, rows)]
            for column in columns:
                copy = column[picked]
                copy[gap] = numpy.nan
                gathered.append(copy)
        return gathered
    gathered = [[column[order[i]] for i in kept] for column in values]
    for source in sources:
        rows = [order[i] if i >= 0 else -1 for i in source]
        for column in values:
            gathered.append([column[r] if r >= 0 else math.nan for r in rows])
    return gathered


def _note(time_order: Optional[RowTimes], kind: str, step: Time, lags: Tuple[int, ...], lost: int,
          missing_steps: int, empty: int) -> str:
    listed = "lag%s %s" % ("" if len(lags) == 1 else "s", ", ".join(str(lag) for lag in lags))
    cells = "%d lagged cell%s" % (empty, "" if empty == 1 else "s")
    if time_order is None:
        text = "%s in table order, a row per time step: left out the first %s, without lagged values" % (
            listed, step_text(step, kind, lags[-1]))
    else:
        text = ("%s in the time order of column %r (not mined), whose step is %s: left out the rows of the first "
                "%s (%d), without lagged values" % (listed, time_order.name, step_text(step, kind),
                                                    step_text(step, kind, lags[-1]), lost))
    if missing_steps:
        text += "; missing: %s between the first time and the last, %s" % (
            step_text(step, kind, missing_steps), "which leaves %s empty" % cells if empty else "before the rows mined")
    elif empty:
        text += "; %s empty, where the time k steps back has no row" % cells
    return text
