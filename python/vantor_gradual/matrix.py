"""The gradual matrix: how strongly every two mined columns move together."""

from __future__ import annotations

import math
from array import array
from collections.abc import Iterable, Sequence
from typing import Any, Callable, List, NamedTuple, Optional, Tuple, Union

from .errors import InputError
from .parameters import check, checked_lags, checked_missing
from .reading.columns import numeric_columns
from .reading.groups import by_labels, check_not_mined, read_groups, without_by_columns
from .reading.lags import with_lags
from .reading.rows import rows_to_mine, warn_strays
from .results.matrix_cells import as_matrix, matrix_cells  # noqa: F401  (matrix_cells: also imported from here)
from .running import native
from .running.measures import benjamini_hochberg
from .running.progress import check_progress, close_progress, shown_progress, stage_reporter
from .running.relation_test import RelationTests, holm
from .running.threads import call_threads
from .running.top import canonical_pairs


# The matrix's pairs go to the native side in about this many calls, so that its progress
# is reported between them.
MATRIX_CALLS = 32

# Made with the functional form, so that its fields' types are objects rather than
# the strings this module's annotations are.
MatrixTest = NamedTuple("MatrixTest", [("matrix", Any), ("p_values", Any), ("q_values", Any)])
MatrixTest.__doc__ = """``gradual_matrix(..., significance=)``: the matrix, and beside it the
two-sided p-value of each two columns' relation (Kendall's test with ties) and its
adjustment over every pair of columns, as matrices of the same kind (0.0 on the diagonal)."""


def gradual_matrix(
    data: Any,
    columns: Optional[Sequence[Any]] = None,
    *,
    ties: str = "strict",
    missing: Optional[str] = None,
    measure: Optional[str] = None,
    significance: Optional[str] = None,
    by: Any = None,
    progress: Any = None,
    lags: Union[int, Iterable[int], None] = None,
    order_by: Any = None,
    num_threads: Optional[int] = None,
) -> Any:
    """A square table over the mined columns of ``data`` (read as :func:`mine` reads it):
    how each two columns move together, 1.0 on the diagonal.

    With ``measure="tau_b"`` (the default read strictly) cell (A, B) is Kendall's tau-b
    over the rows that have both values, ties included: what ``scipy.stats.kendalltau``
    and ``DataFrame.corr("kendall")`` give. With ``measure="tau_a"`` (also called
    "concordance"; the default in table order) it is the concordance of {A+, B+} minus
    that of {A+, B-}: the pairs of rows that move both columns the same way, less those
    that move them opposite ways, over all pairs of rows. Read strictly and without
    missing values that is Kendall's tau-a. With ``measure="support"`` it is the
    relative support of the stronger orientation, negative when {A+, B-} is the
    stronger (the longest chain along which one column rises as the other falls).

    ``significance="fdr"`` or ``"fwer"`` (read strictly) returns a :class:`MatrixTest`:
    the matrix with the p-values of each two columns' relation and their Benjamini-
    Hochberg (fdr) or Holm (fwer) adjustment over every pair of columns.

    ``progress=True`` shows a bar (or line) of the column pairs measured once the
    measuring has taken a second; an object with a method ``stage(name, done, total)``
    is called with "matrix" (column pairs measured of all) or "testing" (the pairs'
    relation statistics), as :func:`mine` calls it.

    ``by`` names columns whose values put the rows in groups, as for :func:`mine`: two
    rows are then compared only within a group (the by-columns are not in the matrix).
    tau_a is then over the pairs of rows of one group, tau_b the pooled form from those
    pairs' counts (NaN for two columns one of which has a missing value), and support
    the longest chain within one group; ``significance`` does not combine with it yet.

    ``lags`` and ``order_by`` add the lagged columns "A (t-k)" as :func:`mine` does
    (the rows in time order, those of the first max(lags) steps left out, gaps as
    missing cells, with a :class:`LagsWarning`); they have rows and columns of their own.

    ``num_threads`` is the most threads the measuring computes on, as for :func:`mine`
    (None: every thread of the worker pool; 0: every CPU this process may run on).

    A pandas DataFrame when pandas is installed, else a dict from column name to a dict
    from column name to the cell.
    """
    missing = checked_missing(ties, missing)
    strict = ties == "strict"
    if measure is None:
        measure = "tau_b" if strict else "tau_a"
    check("measure", measure)
    if measure == "tau_b" and not strict:
        raise InputError('tau_b compares the values themselves; read in table order (ties="order") take measure="tau_a"')
    if significance is not None:
        check("significance", significance)
        if not strict:
            raise InputError('significance tests the relation read strictly; mine with ties="strict"')
    check_progress(progress)
    threads = call_threads(num_threads, stacklevel=2)
    lag_list = checked_lags(lags, order_by)
    by_columns = by_labels(by)
    if by_columns is not None:
        if significance is not None:
            raise InputError("by= does not combine with significance yet")
        if lag_list:
            raise InputError("by= does not combine with lags yet")
        check_not_mined(by_columns, columns)
    found = numeric_columns(data, columns, order_by=order_by if lag_list else None)
    groups = None
    if by_columns is not None:
        groups = read_groups(data, by_columns, found.num_rows, None)
        without_by_columns(found, groups)
    warn_strays(found)
    lagged = with_lags(found, lag_list, order_by) if lag_list else None
    if lagged is not None:
        found = lagged.found
    table = rows_to_mine(found, missing)
    if lagged is not None:
        lagged.warn(stacklevel=2)
    shown = shown_progress(progress)
    try:
        return _matrix_of(table, groups, list(found.names), strict, measure, significance, stage_reporter(shown), threads)
    finally:
        close_progress(shown)


def _matrix_of(table: Any, groups: Any, names: List[str], strict: bool, measure: str, significance: Optional[str],
               report: Optional[Callable[[str, int, int], Any]], threads: Optional[int] = None) -> Any:
    num_columns = len(table.values)
    measures = native.Table(table.native, num_columns, strict, None if groups is None else groups.of_rows(table.rows),
                            threads=threads)
    pairs = canonical_pairs(num_columns)  # {A+, B+} then {A+, B-} for each two columns
    cells: List[List[float]] = [[1.0] * num_columns for _ in range(num_columns)]
    # Within groups, tau-b comes from the engines' pair counts alone.
    pooled = groups is not None and measure == "tau_b"
    relations = RelationTests(measures, num_columns) if (measure == "tau_b" and not pooled) or significance is not None else None
    if relations is not None:
        relations.report = report
        relations.measure_pairs()
    if pairs:
        if pooled:
            values = _pooled_tau_b(table.values, measures.groups)  # type: ignore[arg-type]
        elif measure == "tau_b":
            tests = [relations._tests[(pairs[k][0], pairs[k][1])] for k in range(0, len(pairs), 2)]  # type: ignore[union-attr]
            # A column without two different values among the rows it shares has no tau-b.
            values = [test.strength if test.items[0].defined else math.nan for test in tests]
        elif measure in ("tau_a", "concordance"):
            counts = _measured_in_steps(measures.concordant_pairs, pairs, report)
            scale = measures.comparable_pairs
            values = [(counts[k] - counts[k + 1]) / scale if scale else math.nan for k in range(0, len(counts), 2)]
        else:
            supports = _measured_in_steps(measures.supports, pairs, report)
            values = [
                (supports[k] if supports[k] >= supports[k + 1] else -supports[k + 1]) / table.num_rows
                for k in range(0, len(supports), 2)
            ]
        _fill(cells, values)
    if significance is None:
        return as_matrix(names, cells)
    assert relations is not None
    two_sided = [min(1.0, 2 * min(relations._tests[(pairs[k][0], pairs[k][1])].p_value,
                                  relations._tests[(pairs[k][0], pairs[k][1] + 1)].p_value))
                 for k in range(0, len(pairs), 2)]
    adjusted = benjamini_hochberg(two_sided) if significance == "fdr" else holm(two_sided)
    p_cells = [[0.0] * num_columns for _ in range(num_columns)]
    q_cells = [[0.0] * num_columns for _ in range(num_columns)]
    _fill(p_cells, two_sided)
    _fill(q_cells, adjusted)
    return MatrixTest(as_matrix(names, cells), as_matrix(names, p_cells), as_matrix(names, q_cells))


def _measured_in_steps(measure: Callable[[Any], Any], pairs: List[Tuple[int, int]],
                      report: Optional[Callable[[str, int, int], Any]]) -> List[int]:
    """measure(pairs) in about MATRIX_CALLS native calls (each pair measured alone, so the
    steps change nothing), with report("matrix", column pairs done, column pairs) after
    each."""
    if report is None:
        return list(measure(pairs))
    # Both orientations of two columns stay in one step.
    step = 2 * max(1, -(-len(pairs) // (2 * MATRIX_CALLS)))
    found: List[int] = []
    for start in range(0, len(pairs), step):
        found.extend(measure(pairs[start : start + step]))
        report("matrix", min(start + step, len(pairs)) // 2, len(pairs) // 2)
    return found


def _pooled_tau_b(values: Sequence[Sequence[float]], group_ids: Sequence[int]) -> List[float]:
    """Tau-b of each two columns within groups: over the rows valued in both, from the
    pairs of rows of one group (the engines' counts on a table of those rows); NaN where
    a column moves along no such pair."""
    cells = []
    for a in range(len(values)):
        for b in range(a + 1, len(values)):
            rows = [r for r, (x, y) in enumerate(zip(values[a], values[b])) if x == x and y == y]
            both = native.Table([(float(values[a][r]), float(values[b][r])) for r in rows], 2, True,
                                array("Q", (group_ids[r] for r in rows)))
            moving = both.concordant_pairs([[0], [2]]) if len(rows) >= 2 else [0, 0]
            cells.append(both.strengths([[0, 2]])[0] if moving[0] and moving[1] else math.nan)
    return cells


def _fill(cells: List[List[float]], values: Sequence[float]) -> None:
    """The upper triangle's values, row by row, into both halves of `cells`."""
    cell = iter(values)
    for a in range(len(cells)):
        for b in range(a + 1, len(cells)):
            cells[a][b] = cells[b][a] = next(cell)
