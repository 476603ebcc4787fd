"""The time of each row, read from the column that ``order_by`` names: dates, times and
durations as whole nanoseconds, numbers as whole numbers or Decimals, so that the steps
between rows compare exactly (0.3 - 0.2 is the step 0.1, as written)."""

from __future__ import annotations

import datetime
import decimal
import math
import numbers
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Tuple, Union

from . import cells as kinds
from .cells import describe, read_value
from .column_set import CELLS, EXACT_CELLS, NUMERIC, ORDERED, Column
from .. import dependencies
from ..errors import InputError

Time = Union[int, decimal.Decimal]

# What a column of times holds; steps of another kind's are not comparable.
DATES = "dates"
DURATIONS = "durations"
TIMES_OF_DAY = "times of day"
NUMBERS = "numbers"
ROWS = "rows"  # order_by="rows": the table's own order, one row per step

_NS = 10**9
_EPOCH = datetime.datetime(1970, 1, 1)
_EPOCH_UTC = _EPOCH.replace(tzinfo=datetime.timezone.utc)


@dataclass(frozen=True)
class RowTimes:
    """The column that gives the time order: its name, what it holds, each row's time
    (exact) and each row's value as given (for messages)."""

    name: str
    kind: str
    times: List[Time]
    given: Callable[[int], Any]


def row_times(column: Column, name: str, place: Callable[[int], str]) -> RowTimes:
    """The time of every row of `column`; InputError for a column that is not of dates,
    times, durations or numbers, or for a row without a time."""
    how, payload = column.read()
    if how == NUMERIC:
        values = payload.tolist() if hasattr(payload, "tolist") else list(payload)
    elif how == ORDERED and payload[0] == kinds.DATE and column.times is not None:
        values = column.times()
        if _is_numpy_times(values):
            return _numpy_times(values, name, place)
    elif how in (CELLS, EXACT_CELLS):
        values = payload if how == CELLS else payload[0]
    else:
        what = payload[0] if how == ORDERED else payload
        raise InputError("time column %r (order_by) holds %s, not dates or numbers" % (name, what))
    reader = _TimeReader(name)
    times = [reader.read(v, place, r) for r, v in enumerate(values)]
    return RowTimes(name, reader.kind or NUMBERS, times, values.__getitem__)


def _is_numpy_times(values: Any) -> bool:
    dtype = getattr(values, "dtype", None)
    return getattr(dtype, "kind", None) in ("M", "m") and getattr(values, "ndim", 0) == 1


def _numpy_times(values: Any, name: str, place: Callable[[int], str]) -> RowTimes:
    """The times of a numpy datetime64 or timedelta64 array, read at once: its integers in
    its own unit, scaled to nanoseconds as Python ints, which no date overflows."""
    numpy = dependencies.required("numpy")
    missing = numpy.isnat(values)
    if missing.any():
        raise InputError("time column %r (order_by) has no time at %s: every row needs its place in time"
                         % (name, place(int(numpy.argmax(missing)))))
    unit, count = numpy.datetime_data(values.dtype)
    if unit in ("Y", "M"):  # of no fixed length: taken at their first day
        values = values.astype("M8[D]" if values.dtype.kind == "M" else "m8[D]")
        unit, count = "D", 1
    scale = _NUMPY_UNITS.get(unit)
    if scale is None:  # below a nanosecond
        values, scale, count = values.astype(values.dtype.kind + "8[ns]"), 1, 1
    times = [t * scale * count for t in values.view("int64").tolist()]
    return RowTimes(name, DATES if values.dtype.kind == "M" else DURATIONS, times, values.__getitem__)


# Nanoseconds in each of numpy's fixed units.
_NUMPY_UNITS = {"W": 7 * 86400 * _NS, "D": 86400 * _NS, "h": 3600 * _NS, "m": 60 * _NS, "s": _NS,
                "ms": 10**6, "us": 1000, "ns": 1}


class _TimeReader:
    """Reads one column's cells, all of one kind (naive or aware alike for dates)."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.kind = ""
        self.aware: Optional[bool] = None  # for dates: whether they carry a time zone

    def read(self, value: Any, place: Callable[[int], str], r: int) -> Time:
        kind, time = self._time(value)
        if kind is None:
            if time is None:
                raise InputError("time column %r (order_by) has no time at %s: every row needs its place in time"
                                 % (self.name, place(r)))
            raise InputError("time column %r (order_by) holds %s at %s, not a date or a number"
                             % (self.name, describe(value), place(r)))
        if self.kind and kind != self.kind:
            raise InputError("time column %r (order_by) holds both %s and %s (%s holds %s)"
                             % (self.name, self.kind, kind, place(r), describe(value)))
        self.kind = kind
        exact: Time = time
        return exact

    def _time(self, value: Any) -> Tuple[Any, Any]:
        if isinstance(value, int) and not isinstance(value, bool):
            return NUMBERS, value
        if isinstance(value, str):
            try:  # whole numbers as written, beyond what floats hold apart
                return NUMBERS, int(value.strip())
            except ValueError:
                pass
        what, read = read_value(value)
        if what == kinds.MISSING:
            return None, None
        if what == kinds.NUMBER:
            if not math.isfinite(read):
                return None, value
            if isinstance(value, decimal.Decimal):
                return NUMBERS, value
            if isinstance(value, numbers.Integral):
                return NUMBERS, int(value)
            return NUMBERS, int(read) if read.is_integer() else decimal.Decimal(repr(read))
        if what == kinds.DATE:
            return self._temporal(read)
        return None, value

    def _temporal(self, value: Any) -> Tuple[Any, Any]:
        nanoseconds = getattr(value, "value", None)  # pandas' Timestamp and Timedelta hold them
        if type(value).__name__ == "Timestamp" and isinstance(nanoseconds, int):
            self._zone(value.tzinfo is not None)
            return DATES, nanoseconds
        if type(value).__name__ == "Timedelta" and isinstance(nanoseconds, int):
            return DURATIONS, nanoseconds
        if isinstance(value, datetime.datetime):
            aware = value.tzinfo is not None
            self._zone(aware)
            return DATES, _duration_ns(value - (_EPOCH_UTC if aware else _EPOCH))
        if isinstance(value, datetime.date):
            return DATES, (value.toordinal() - _EPOCH.toordinal()) * 86400 * _NS
        if isinstance(value, datetime.timedelta):
            return DURATIONS, _duration_ns(value)
        if isinstance(value, datetime.time):
            return TIMES_OF_DAY, ((value.hour * 60 + value.minute) * 60 + value.second) * _NS + value.microsecond * 1000
        dtype = getattr(value, "dtype", None)
        if dtype is not None and dtype.kind in "mM":  # numpy's datetime64 and timedelta64
            return (DURATIONS if dtype.kind == "m" else DATES), _numpy_times(value.reshape(1), "", str).times[0]
        return None, value

    def _zone(self, aware: bool) -> None:
        # Naive and aware dates cannot be placed on one line of time.
        if self.aware is not None and self.aware != aware:
            raise InputError("time column %r (order_by) holds dates with and without a time zone" % self.name)
        self.aware = aware


def _duration_ns(delta: datetime.timedelta) -> int:
    return (delta.days * 86400 + delta.seconds) * _NS + delta.microseconds * 1000


_UNITS = ((86400 * _NS, "day"), (3600 * _NS, "hour"), (60 * _NS, "minute"), (_NS, "second"),
          (10**6, "millisecond"), (1000, "microsecond"), (1, "nanosecond"))


def step_text(step: Time, kind: str, count: Optional[int] = None) -> str:
    """The step in words ("1 day", "0.5", "1 row"), or `count` of them ("7 days", "3 steps")."""
    if kind in (DATES, DURATIONS, TIMES_OF_DAY):
        size, unit = next((size, unit) for size, unit in _UNITS if step % size == 0)
        amount = (1 if count is None else count) * step // size
        return "%d %s%s" % (amount, unit, "" if amount == 1 else "s")
    if kind == ROWS:
        count = 1 if count is None else count
        return "%d row%s" % (count, "" if count == 1 else "s")
    if count is None:
        return str(step)
    return "%d step%s" % (count, "" if count == 1 else "s")
