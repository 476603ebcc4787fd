"""The exceptions and the warnings of the front end: refused input, an unusable cluster,
and what a run changed or could not do (dropped rows, stray cells, columns without a
pattern, the pool size, columns whose ties decide their patterns, the rows and time steps
that lags leave without values, a distributed table brought into this process, groups
too small for the threshold)."""

from __future__ import annotations

from typing import Dict, Sequence, Tuple


class InputError(ValueError):
    """The data or an argument cannot be mined; the message says why, in one line."""


class ClusterError(RuntimeError):
    """The Dask cluster cannot be used: a closed client, an unreachable scheduler, no
    worker, or workers lost for good. The message says which, in one line."""


class PatternLimitError(RuntimeError):
    """The search found more closed patterns than ``max_patterns`` allows and stopped
    at once. The message names the limit, how far the search got and how to narrow
    the run; ``limit`` holds the limit and ``found`` how far the search got, in words
    ("the search found more than 1000 patterns, after testing 5210 candidates")."""

    def __init__(self, message: str, limit: int, found: str = "") -> None:
        super().__init__(message)
        self.limit = limit
        self.found = found


class GradualWarning(UserWarning):
    """The base of the warnings below."""


class MissingValuesWarning(GradualWarning):
    """Rows were left out because a mined column has no value in them."""

    def __init__(self, message: str, dropped: int, total: int) -> None:
        super().__init__(message)
        self.dropped = dropped
        self.total = total


class StrayCellsWarning(GradualWarning):
    """Cells of a mostly numeric column hold no number (such as "?" or "10%"); they count
    as missing values. ``first`` names the first of them ("row 32", or "line 34" for
    the rows of read_csv) and ``text`` shows it."""

    def __init__(self, message: str, column: str, count: int, first: str, text: str) -> None:
        super().__init__(message)
        self.column = column
        self.count = count
        self.first = first
        self.text = text


class LostColumnsWarning(GradualWarning):
    """With missing values kept as NaN, these columns are in no pattern: a NaN compares
    neither larger nor smaller, so the rows around it follow table order on that
    column, which usually makes its order go round in a circle."""

    def __init__(self, message: str, columns: Sequence[str]) -> None:
        super().__init__(message)
        self.columns: Tuple[str, ...] = tuple(columns)


class ThreadsWarning(GradualWarning):
    """num_threads asked for more threads than the worker pool has, or could start: the
    pool, sized once per process when it starts, bounds every call, which then runs on
    ``threads`` threads instead of the ``requested`` ones."""

    def __init__(self, message: str, requested: int, threads: int) -> None:
        super().__init__(message)
        self.requested = requested
        self.threads = threads


class TiesWarning(GradualWarning):
    """In the default reading, some mined columns hold so few distinct values that ties,
    which count as rising in table order, decide their patterns.

    ``columns`` maps each such column to its number of distinct values (0 or 1: the
    column is constant); ``patterns`` holds the text of every pattern made only of
    constant columns, whose support is the order of the rows and nothing else.
    """

    def __init__(self, message: str, columns: Dict[str, int], rows: int, patterns: Tuple[str, ...]) -> None:
        super().__init__(message)
        self.columns = columns
        self.rows = rows
        self.patterns = patterns


class LagsWarning(GradualWarning):
    """Mining with lags: the rows of the first ``max(lags)`` time steps have no lagged
    values and were left out (``lost`` rows); ``missing_steps`` time steps between the
    first time and the last have no row, which leaves ``empty_cells`` lagged cells
    missing (handled by ``missing=`` like any missing cell). ``step`` names the time step
    ("1 day", "1 row"); ``lags`` are the lags mined."""

    def __init__(self, message: str, lags: Sequence[int], step: str, lost: int, missing_steps: int,
                 empty_cells: int) -> None:
        super().__init__(message)
        self.lags: Tuple[int, ...] = tuple(lags)
        self.step = step
        self.lost = lost
        self.missing_steps = missing_steps
        self.empty_cells = empty_cells


class LocalCopyWarning(GradualWarning):
    """A Dask DataFrame was computed (on the client's cluster when ``client=`` is given)
    and brought whole into this process's memory to be mined: ``rows`` and ``columns``
    give its size. Choosing ``columns=`` brings only those."""

    def __init__(self, message: str, rows: int, columns: int) -> None:
        super().__init__(message)
        self.rows = rows
        self.columns = columns


class SmallGroupsWarning(GradualWarning):
    """Mined within groups (``by=``), some groups have fewer rows than the threshold: no
    chain of theirs can reach it, so they hold no pattern. ``groups`` maps each such
    group to its number of rows."""

    def __init__(self, message: str, groups: Dict[object, int], threshold: int) -> None:
        super().__init__(message)
        self.groups = groups
        self.threshold = threshold
