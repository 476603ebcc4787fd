"""mine(): the closed frequent gradual patterns of a table, with named items."""

from __future__ import annotations

import numbers
import warnings
from array import array
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import vantor_gradual_native as _native

from .cells import nan_rows
from .columns import ColumnSet, numeric_columns
from .errors import InputError, LostColumnsWarning, MissingValuesWarning, PatternLimitError, StrayCellsWarning
from .found import FoundColumns
from .measures import check_significance, concordances, measure_table, new_seed, permutation_test
from .relation_test import (CONFIRM_BUDGET, CONFIRM_SHUFFLES, DEFAULT_ALPHA, RelationTests, canonical, check_choices,
                            needs_confirmation, relation_columns, strength_column)
from .progress import close_progress, shown_progress
from .pattern_columns import PatternColumns, significance_columns
from .results import Patterns
from .threads import check_threads, size_pool
from .threshold import absolute_threshold, check_support
from .ties import tie_warning
from .top import Found, canonical_pairs, check_top, mine_top, strongest_candidates

MISSING_CHOICES = ("drop", "keep", "raise")
ORDER_CHOICES = ("support", "mining")
TIES_CHOICES = ("order", "strict")

Progress = Callable[[int, int], Any]


def mine(
    data: Any,
    min_support: Optional[float] = None,
    columns: Optional[Sequence[Any]] = None,
    num_threads: Optional[int] = None,
    *,
    min_rows: Optional[int] = None,
    top: Optional[int] = None,
    missing: Optional[str] = None,
    order: str = "support",
    ties: str = "strict",
    permutations: Optional[int] = None,
    seed: Optional[int] = None,
    max_p: Optional[float] = None,
    significance: Optional[str] = None,
    rank: Optional[str] = None,
    verbose: bool = False,
    progress: Union[Progress, bool, None] = None,
    client: Any = None,
    max_patterns: Optional[int] = None,
) -> Patterns:
    """Mine the closed frequent gradual patterns of a table.

    ``data`` is a table of one of these kinds: a pandas or polars DataFrame, a polars
    LazyFrame (collected here), a pyarrow Table or RecordBatch, a Dask DataFrame
    (computed into this process's memory, on ``client``'s cluster when one is given, with
    a :class:`LocalCopyWarning`), any other object with the Arrow PyCapsule interface
    (``__arrow_c_stream__`` or ``__arrow_c_array__``, such as a DuckDB relation; read
    through pyarrow), any other with only the data frame interchange protocol (read
    through pandas or pyarrow), a 2-D numpy array (masked cells count as missing), a
    dict from column name to its values, or a list of rows (sequences, or mappings from
    column name to value, as :func:`read_csv` returns). Anything else is an
    :class:`InputError` naming its type.
    Without ``columns`` every numeric column is mined; otherwise the chosen ones, by
    label for a data frame, a dict and mappings, by 0-based position for arrays and
    sequences, whose columns are named "0", "1", ... like pandas names them. A chosen
    column of dates or of ordered categories is mined in their order. A column whose
    cells are mostly numbers is mined and its other cells ("?", "1,234", "10%") count
    as missing, with a :class:`StrayCellsWarning`; the columns left out (text,
    true/false values, dates not chosen) are in ``left_out_columns`` of the result.

    The minimum support is one of ``min_support``, a fraction of the rows above 0 and
    at most 1 (the threshold is the ceiling of fraction × rows, so 1.0 is every row),
    or ``min_rows``, a whole number of rows. Without either, ``top=k`` mines without a
    threshold: the k strongest closed patterns of two or more items (all those tied
    with the k-th kept). ``rank`` says what strongest means. "strength" (the default
    read strictly): the pattern's :attr:`Pattern.strength`, for two columns Kendall's
    tau-b; the candidates are every two columns in both orientations (or the closed
    pattern a pair stands for), and the longer patterns of the k highest supports, and ``threshold`` is the least support among those kept.
    "support" (the default in table order): the closed patterns whose support is at
    least the k-th highest support among them, exactly what mining at that support
    and leaving out single columns gives; ``threshold`` is that support.

    ``ties`` chooses how a pair of rows reads a column with equal values. "strict" (the
    default): a column rises or falls only where its values differ, and ties and missing
    values move it neither way, so the results depend on the values alone (shuffling the
    rows changes nothing); a column with k distinct values has chains of at most k rows.
    "order" (the native miner's reading): equal values, and NaN, count as rising when
    the later row of the table comes second, so such columns' patterns follow the order
    of the rows; a :class:`TiesWarning` names the mined columns that are constant or
    have fewer distinct values than a tenth of the rows.

    ``missing`` says what happens to rows with a missing value (None, NaN, pandas NA,
    a stray cell) in a mined column: "keep" (the default when read strictly) mines them,
    and a missing value only leaves its row out of that column's pairs; "drop" (the
    default in table order) leaves them out and reports how many through a
    :class:`MissingValuesWarning`; "raise" raises :class:`InputError`. Kept in table
    order, NaN compares as neither larger nor smaller than any value, so every pair of
    rows involving it counts as rising in input order for that column; a column whose
    order this breaks into cycles loses every pattern (a :class:`LostColumnsWarning`
    names it).

    Every pattern carries its ``concordance``, and read strictly its ``strength``.
    ``significance="fdr"`` or ``"fwer"`` (read strictly) tests the relation of each
    pattern of two or more items: every item against the rest of the pattern, whose
    columns stay together while the item's column is shuffled (Kendall's test with ties
    for two columns; a closed-form variance, no shuffles), the pattern's ``p_value``
    being the largest of its ``item_p_values``; ``q_value`` adjusts it for every
    candidate the search could have reported (``family_size`` of them of its length),
    controlling the false discovery rate or the family-wise error over all of them,
    whatever ``top`` or a threshold kept. ``testable`` is False for a pattern that could
    not reach ``max_p`` (else 0.05) whatever its rows. ``max_p`` keeps only the patterns
    whose q-value is at most it.

    ``permutations=B`` tests instead the chain length of each pattern of two or more
    items, for patterns chosen in advance: its support against B tables in which every
    column of the pattern but its first is shuffled independently (each keeps its
    values), giving its ``p_value``, ``null_support`` and, over the patterns listed,
    ``q_value`` (Benjamini-Hochberg). ``seed`` repeats the shuffles (the result's
    ``seed`` holds the one drawn when none is given); the figures are the same on every
    thread count. It cannot be combined with ``significance``.

    ``order`` is "support" (strongest first as ``rank`` says, ties in mining order;
    by strength, patterns of two or more items come before single columns) or
    "mining" (the order of the depth-first search). ``num_threads`` sizes the process-wide worker
    pool (0: every CPU this process may run on, also the default; more than the CPUs
    is allowed) the first time any miner asks; a later request of another size is
    ignored with a :class:`ThreadsWarning`. ``verbose`` makes the native miner trace
    its search on the process's standard output (file descriptor 1). ``progress=True``
    shows the search's progress on standard error once it has run a second: a tqdm bar
    of the candidates tested, the patterns found so far and the time (a widget in a
    notebook; with ``significance``, then a bar of the patterns measured for the test)
    when tqdm is installed, else a line rewritten in place; either is closed
    when mining ends, also on an error or KeyboardInterrupt. A function given as
    ``progress`` is called as ``progress(candidates_tested, patterns_found)`` on the
    calling thread about every 100 ms while the search runs; an exception from it stops
    mining. None or False shows nothing.

    ``client``, a ``distributed.Client``, mines on the workers of its Dask cluster
    instead (see :mod:`vantor_gradual.cluster`), with the same result; the workers' own
    thread counts apply, so ``num_threads`` and the sequential ``verbose`` trace are
    refused with it. :class:`ClusterError` when the cluster cannot be used.

    ``max_patterns`` bounds a search that may explode: when it records one closed
    pattern more than this, it stops at once with a :class:`PatternLimitError` naming
    the limit, how far it got and how to narrow the run (``top=``, a higher support,
    the strict reading). None, the default, sets no limit.

    Returns a :class:`Patterns` list; ``to_frame()`` turns it into a DataFrame.
    """
    missing = checked_missing(ties, missing)
    if order not in ORDER_CHOICES:
        raise InputError("order must be one of %s, got %r" % (", ".join(ORDER_CHOICES), order))
    if progress is not None and not isinstance(progress, bool) and not callable(progress):
        raise InputError("progress must be True, False or a function of (candidates, patterns), got %r" % (progress,))
    check_threads(num_threads)
    # Validate the support before the work of reading the data.
    if top is not None:
        check_top(top)
        if min_support is not None or min_rows is not None:
            raise InputError(
                "top mines without a threshold; give top or %s, not both (Patterns.top(k) narrows a result)"
                % ("min_support" if min_support is not None else "min_rows")
            )
    else:
        check_support(min_support, min_rows)
    strict = ties == "strict"
    check_choices(significance, rank, strict, permutations)
    if rank is None:
        rank = "strength" if strict else "support"
    check_significance(permutations, seed, max_p, tested=significance is not None)
    if client is not None and verbose:
        raise InputError(
            "verbose traces the search on this machine, one step after the other; mine without client to see it"
        )
    if max_patterns is not None:
        # Any whole number (numpy's too, as for top and permutations); past 2**64 - 1 the
        # native count could not hold it, and no search records that many anyway.
        if (isinstance(max_patterns, bool) or not isinstance(max_patterns, numbers.Integral)
                or not 1 <= max_patterns < 2**64):
            raise InputError("max_patterns must be a whole number from 1 to 2**64 - 1, got %r" % (max_patterns,))
        max_patterns = int(max_patterns)
        if client is not None:
            raise InputError("max_patterns stops a search on this machine; mine without client to use it")
    if client is not None and num_threads is not None:
        raise InputError(
            "num_threads sizes this process's pool; the workers of a client use their own threads"
        )

    found = numeric_columns(data, columns, client=client)
    _warn_strays(found)
    table = _rows_to_mine(found, missing)
    if permutations is not None and not strict and missing == "keep" and table.nan_columns:
        raise InputError(
            "permutations need the rows with missing values dropped in table order, where NaN makes a "
            "column's pairs follow the rows; mine with ties=\"strict\" or missing=\"drop\""
        )
    if client is None:
        size_pool(num_threads, stacklevel=2)
    rows_for_native = table.native
    num_columns = len(table.values)
    measured: List[Any] = []
    related: List[RelationTests] = []

    def relations() -> RelationTests:
        if not related:
            related.append(RelationTests(measures(), num_columns))
            if significance is not None:
                # The bar (or the command's line) follows the measuring of the relations
                # too; a caller's function hears from the search only.
                related[0].report = getattr(shown, "tested", None)
        return related[0]

    def measures() -> Any:
        # Converted once for every threshold's run and every measure; each engine's index is
        # built when a call first needs it.
        if not measured:
            measured.append(measure_table(rows_for_native, num_columns, strict))
        return measured[0]

    def run_native(threshold: int) -> FoundColumns:
        # The native run counts each pattern's concordant pairs on the index it mined with.
        try:
            codes, offsets, supports, counts = _run_native(measures(), threshold, verbose, shown, max_patterns)
        except _native._PatternLimitReached as exc:
            ways = ["top=10 for the strongest patterns", "a higher min_support"] if top is None else ["a smaller top"]
            if not strict:
                ways.append('ties="strict"')
            raise PatternLimitError(
                "%s (max_patterns=%d); narrow the run: %s" % (exc, max_patterns, _either(ways)),
                int(max_patterns),  # type: ignore[arg-type]
                str(exc),
            ) from None
        return FoundColumns(codes, offsets, supports, counts)

    def run_at(threshold: int) -> Found:
        if client is None:
            return run_native(threshold).entries()
        from .cluster import mine_on_client

        found = mine_on_client(client, rows_for_native, num_columns, threshold, strict=strict)
        return [(codes, support, None) for codes, support in found]

    shown = shown_progress(progress)  # True: a bar over this call's searches
    try:
        if top is None:
            threshold = absolute_threshold(min_support, table.num_rows, min_rows=min_rows)
            mined = run_native(threshold) if client is None else FoundColumns.of_entries(run_at(threshold))
        else:
            kept, threshold = mine_top(int(top), run_at, measures().supports(canonical_pairs(num_columns)))
            if rank == "strength":
                kept, threshold = _strongest(int(top), kept, relations(), measures())
            mined = FoundColumns.of_entries(kept)
        if mined.counts is not None:
            pairs = table.num_rows * (table.num_rows - 1) / 2
            shares = array("d", (count / pairs for count in mined.counts))
        else:
            shares = array("d", concordances(measures(), mined.code_lists()))
        if permutations is not None:
            if seed is None:
                seed = new_seed()
            tests = permutation_test(measures(), mined.entries(), int(permutations), int(seed))
        else:
            tests = None
        strengths = relation = None
        if strict and (rank == "strength" or significance is not None):
            code_lists = mined.code_lists()
            if significance is None:
                strengths = relations().strengths(code_lists)
            else:
                measured_tests = relations().measure(code_lists)
                strengths = strength_column(measured_tests)
                alpha = DEFAULT_ALPHA if max_p is None else float(max_p)
                _test_relations(relations(), significance, code_lists, measured_tests, alpha)
                relation = relation_columns(measured_tests, code_lists)
    finally:
        close_progress(shown)
    store = PatternColumns(found.names, table.num_rows, mined.codes, mined.offsets, mined.supports, shares,
                           None if tests is None else significance_columns(tests), strengths, relation)
    picked: Sequence[int] = range(len(store))
    if max_p is not None:
        q_values = store.tests[2] if relation is None else relation.q_values  # type: ignore[index]
        # As a float: a Decimal compared with the NaN of a pattern not tested would raise.
        limit = float(max_p)
        picked = array("L", (i for i in picked if q_values[i] <= limit))  # NaN (untested) is never kept
    if order == "support":
        # Stable: ties stay in mining order.
        strongest = store.strongest_first(picked) if rank == "support" else store.strongest_relations_first(picked)
        picked = strongest if isinstance(picked, range) else array("L", (picked[k] for k in strongest))
    if ties == "order" and missing == "keep" and threshold <= table.num_rows:
        _warn_lost_columns(found.names, table.nan_columns, store, picked)
    if ties == "order":
        tied = tie_warning(found.names, table.values, table.num_rows, store.iterate(picked), rows_for_native)
        if tied is not None:
            warnings.warn(tied, stacklevel=2)
    return Patterns._of_columns(
        store,
        picked,
        columns=found.names,
        values=table.values,
        rows=table.rows,
        dropped_rows=found.num_rows - table.num_rows,
        threshold=threshold,
        left_out_columns=found.left_out,
        ties=ties,
        permutations=None if permutations is None else int(permutations),
        seed=None if permutations is None else int(seed),  # type: ignore[arg-type]
        top=None if top is None else int(top),
        significance=significance,
        rank=rank,
    )


def _strongest(k: int, by_support: Found, relations: RelationTests, measures: Any) -> Tuple[Found, int]:
    """The k strongest closed patterns of two or more items among every two columns and
    the longer patterns of the k highest supports, and the least support among them."""

    def strength_of(code_lists: Sequence[Sequence[int]]) -> List[float]:
        return [test.strength for test in relations.measure(code_lists)]  # type: ignore[union-attr]

    pair_counts: Dict[Tuple[int, ...], int] = {}

    def pair_count(u: int, v: int) -> int:
        # A pattern and its reversal hold on the same number of ordered pairs.
        key = canonical((u, v))
        if not pair_counts:
            every = canonical_pairs(relations.num_columns)
            pair_counts.update(zip(every, measures.concordant_pairs([list(pair) for pair in every])))
        return int(pair_counts[key])

    def closure_of(codes: Sequence[int]) -> Sequence[int]:
        # Another item that holds along every pair of rows the pattern holds on adds
        # nothing to its pairs: the closed pattern has it too. It must then hold along
        # at least as many pairs beside each item alone, which rules out most at once.
        held = pair_count(codes[0], codes[1])
        used = {code >> 1 for code in codes}
        others = [code for code in range(2 * relations.num_columns)
                  if code >> 1 not in used and all(pair_count(c, code) >= held for c in codes)]
        if not others:
            return list(codes)
        counts = measures.concordant_pairs([list(codes) + [code] for code in others])
        # In the orientation that is reported: the first column rises.
        return list(canonical(list(codes) + [code for code, count in zip(others, counts) if count == held]))

    # A pair that holds along no pair of rows (a constant column, say) is no pattern.
    pairs = [(strength, codes) for strength, codes in relations.pair_strengths() if pair_count(*codes) > 0]
    chosen = strongest_candidates(k, pairs, by_support, strength_of, closure_of)
    supports = measures.supports(chosen) if chosen else []
    counts = measures.concordant_pairs(chosen) if chosen else []
    kept = list(zip(chosen, supports, counts))
    return kept, min(supports, default=1)


def _test_relations(relations: RelationTests, method: str, code_lists: Sequence[Sequence[int]],
                    tests: Sequence[Any], alpha: float) -> None:
    """Adjust the run's patterns for the whole family, checking by shuffles the p-values
    that the normal approximation may misstate; the adjustment is made again after them."""
    relations.adjust(method, code_lists, alpha)
    checked = [codes for codes, test in zip(code_lists, tests)
               if test is not None and needs_confirmation(test, relations.num_rows, alpha)]
    if checked:
        budget = CONFIRM_BUDGET
        for codes in checked:
            cost = len(codes) * CONFIRM_SHUFFLES * relations.num_rows**2
            if cost > budget:
                break
            budget -= cost
            relations.confirm(codes)
        relations.adjust(method, code_lists, alpha)


def checked_missing(ties: str, missing: Optional[str]) -> str:
    """What becomes of missing values in this reading: `missing`, or by default "keep" read
    strictly and "drop" in table order. InputError for an unknown reading or choice."""
    if ties not in TIES_CHOICES:
        raise InputError("ties must be one of %s, got %r" % (", ".join(TIES_CHOICES), ties))
    if missing is None:
        missing = "keep" if ties == "strict" else "drop"
    if missing not in MISSING_CHOICES:
        raise InputError("missing must be one of %s, got %r" % (", ".join(MISSING_CHOICES), missing))
    return missing


def _warn_strays(found: ColumnSet) -> None:
    for stray in found.strays:
        warnings.warn(
            StrayCellsWarning(
                "column %r: %d %s no number and count%s as missing (first: %s, %s)"
                % (stray.column, stray.count, "cell holds" if stray.count == 1 else "cells hold",
                   "s" if stray.count == 1 else "", stray.first_place, stray.first_text),
                stray.column, stray.count, stray.first_place, stray.first_text,
            ),
            stacklevel=3,
        )


@dataclass
class _Rows:
    values: Any  # column-major: lists of floats, or the columns of `native` (a view)
    rows: Sequence[int]  # the input position of each row
    num_rows: int
    nan_columns: List[int]  # the columns that still hold a NaN
    native: Any  # the rows as the native loader reads them: a float64 array, or tuples without numpy


def _rows_to_mine(found: ColumnSet, missing: str) -> _Rows:
    numpy = _numpy()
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
    return _Rows(table.T, rows, len(rows), nan_columns, table)


def _rows_without_numpy(found: ColumnSet, missing: str) -> _Rows:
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
    return _Rows(values, rows, len(rows), nan_columns, list(zip(*values)))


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


def _run_native(
    table: Any, threshold: int, verbose: bool, progress: Optional[Progress], max_patterns: Optional[int] = None,
) -> Tuple[Any, Any, Any, Any]:
    """The native results in mining order as arrays (item codes, offsets, supports) and the
    concordant pairs of each."""
    return table.mine(threshold, progress=progress, verbose=bool(verbose), concordance=True,
                      max_patterns=max_patterns)


def _warn_lost_columns(names: List[str], nan_columns: List[int], store: PatternColumns, picked: Sequence[int]) -> None:
    """Warn about the columns with NaN that no pattern goes through: a column without a
    gap orders every row, so only the NaN can have taken its patterns."""
    used = store.used_columns(picked)
    lost = [names[k] for k in nan_columns if k not in used]
    if lost:
        warnings.warn(
            LostColumnsWarning(
                "%s in no pattern: with missing values kept as NaN, pairs of rows count as rising in "
                "table order where a value is missing, which breaks the column's order into cycles; "
                "drop the rows with missing values to mine %s"
                % (_column_list(lost), "it" if len(lost) == 1 else "them"),
                lost,
            ),
            stacklevel=3,
        )


def _either(ways: List[str]) -> str:
    """"a", "a or b", "a, b or c"."""
    return ways[0] if len(ways) == 1 else "%s or %s" % (", ".join(ways[:-1]), ways[-1])


def _column_list(names: List[str]) -> str:
    quoted = ", ".join(repr(n) for n in names)
    return ("column %s is" if len(names) == 1 else "columns %s are") % quoted


def _numpy() -> Any:
    """numpy, or None where it is not installed: the front end works without it."""
    try:
        import numpy
    except ImportError:
        return None
    return numpy
