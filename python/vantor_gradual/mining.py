"""mine(): the closed frequent gradual patterns of a table, with named items. It composes
the stages: the arguments checked, the table read, the run on its native table, and the
patterns it found made into the result."""

from __future__ import annotations

import warnings
from array import array
from collections.abc import Iterable, Sequence
from typing import Any, List, Optional, Union

from .errors import InputError, LostColumnsWarning, SmallGroupsWarning
from .parameters import checked_lags
from .reading.columns import numeric_columns
from .reading.groups import (
    Groups, by_labels, check_not_mined, group_sizes, read_groups, small_groups, without_by_columns,
)
from .reading.lags import LaggedColumns, with_lags
from .reading.rows import rows_to_mine, warn_strays
from .results.pattern_arrays import PatternColumns, significance_columns
from .results.patterns import Patterns
from .running import native
from .running.run import Mined, MineRun, Progress, RunOptions
from .running.threads import call_threads
from .running.ties import tie_warning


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
    by: Any = None,
    lags: Union[int, Iterable[int], None] = None,
    order_by: Any = None,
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
    "mining" (the order of the depth-first search). ``num_threads`` is the most threads
    this call computes on, its own thread included (0: every CPU this process may run on);
    each call holds to its own, so calls with different counts follow one another or run
    at once from several threads, and the results are the same on every count. None, the
    default, uses every thread of the process-wide worker pool, which has one per CPU this
    process may run on. The pool bounds every call: its size is set once, when it starts,
    to those CPUs or to more when the first call asks for more (within the process's
    thread limits); a call asking for more than it has runs on all of its threads with a
    :class:`ThreadsWarning`. ``verbose`` makes the native miner trace
    its search on the process's standard output (file descriptor 1). ``progress=True``
    shows the search's progress on standard error once it has run a second: a tqdm bar
    of the candidates tested, the patterns found so far and the time (a widget in a
    notebook; then a bar of the patterns shuffled by ``permutations`` or measured for
    ``significance``) when tqdm is installed, else a line rewritten in place; either is
    closed when mining ends, also on an error or KeyboardInterrupt. A function given as
    ``progress`` is called as ``progress(candidates_tested, patterns_found)`` on the
    calling thread while each search runs (every round of ``top`` is one), about every
    100 ms, or less often when the call itself is slow: the next call waits nine times
    as long as the last one took. When it also has a method ``stage(name, done, total)``,
    that hears of the stages after the search, paced the same way: "shuffling" (patterns
    of the permutation test done) and "testing" (patterns measured for ``significance``).
    An exception from either stops mining. None or False shows nothing.

    ``client``, a ``distributed.Client``, mines on the workers of its Dask cluster
    instead (see :mod:`vantor_gradual.cluster`), with the same result; each worker's
    tasks run on its own thread count (its ``nthreads``), so ``num_threads`` and the
    sequential ``verbose`` trace are refused with it. :class:`ClusterError` when the cluster cannot be used.

    ``max_patterns`` bounds a search that may explode: when it records one closed
    pattern more than this, it stops at once with a :class:`PatternLimitError` naming
    the limit, how far it got and how to narrow the run (``top=``, a higher support,
    the strict reading). None, the default, sets no limit.

    ``by`` names a column (or a list of columns) of any kind, text, categories or
    numbers, whose values put the rows in groups: two rows are then compared only when
    they are in the same group, and the by-columns are not mined. A pattern's support is
    its longest chain within any one group, its concordance the share of the pairs of
    rows of one group along which it holds, and a pattern is closed on those pairs.
    :meth:`Patterns.by_group` gives each group's own figures and says where the pattern's
    direction over the whole table is the reverse of its direction within the groups
    (Simpson's paradox). A missing value in a by-column makes a group of its own. A group
    with fewer rows than the threshold holds no pattern: a :class:`SmallGroupsWarning`
    names it. ``by`` does not combine yet with ``permutations``, ``significance``,
    ``top`` ranked by strength, or ``client``.

    ``lags`` (a whole number of time steps, an iterable of them or a ``range``) mines,
    beside every column A, for each lag k the column "A (t-k)": the value of A k time
    steps before the row, so that {rain (t-1)+, temp_max-} reads "the more rain one day,
    the lower the maximum temperature the next". ``order_by`` says what the time order is:
    the label of a column of dates, times, durations or numbers (which is not mined
    itself; one row per time, else an :class:`InputError`), or ``"rows"`` for a table
    that lists one row per time step in time order. The rows are put in time order; the
    time step is the most common difference between consecutive times (the smallest of
    them on a tie), so a daily table steps by a day, and where the time k steps back has
    no row (a gap), the lagged cell is missing, for ``missing`` to handle. The rows of the
    first max(lags) steps have no lagged values and are left out; a :class:`LagsWarning`
    says how many, and how many steps are missing. A pattern without a column at lag 0
    whose lags, less the smallest, are all 0 or lags mined is dropped: it is a reported
    pattern moved back in time ({rain (t-1)+, temp_max (t-1)-} is {rain+, temp_max-} a
    day earlier); ``top=k`` counts only the patterns reported.

    Returns a :class:`Patterns` list; ``to_frame()`` turns it into a DataFrame.
    """
    options = RunOptions.checked(
        min_support=min_support, min_rows=min_rows, num_threads=num_threads, top=top, missing=missing, order=order,
        ties=ties, permutations=permutations, seed=seed, max_p=max_p, significance=significance, rank=rank,
        verbose=verbose, progress=progress, client=client, max_patterns=max_patterns,
    )
    lag_list = checked_lags(lags, order_by)
    by_columns = by_labels(by)
    if by_columns is not None:
        _check_by(options, bool(lag_list))
        check_not_mined(by_columns, columns)
    found = numeric_columns(data, columns, client=client, order_by=order_by if lag_list else None)
    groups = None
    if by_columns is not None:
        groups = read_groups(data, by_columns, found.num_rows, client)
        without_by_columns(found, groups)
    warn_strays(found)
    input_count = found.num_rows
    lagged = with_lags(found, lag_list, order_by) if lag_list else None
    if lagged is not None:
        found = lagged.found
    rows = rows_to_mine(found, options.missing)
    if lagged is not None:
        lagged.warn(stacklevel=2)
    options.check_rows(rows.nan_columns)
    threads = None if client is not None else call_threads(num_threads, stacklevel=2)
    group_ids = None if groups is None else groups.of_rows(rows.rows)
    table = native.Table(rows.native, len(rows.values), options.strict, group_ids, threads=threads)
    mined = MineRun(table, options, None if lagged is None else lagged.reported).mined()
    if groups is not None:
        _warn_small_groups(groups, group_ids, mined.threshold)
    codes, offsets, supports, _ = mined.found
    store = PatternColumns(found.names, rows.num_rows, codes, offsets, supports, mined.concordances,
                           None if mined.tests is None else significance_columns(mined.tests), mined.strengths,
                           mined.relation)
    picked = _picked(store, mined, options, order, lagged)
    if ties == "order" and options.missing == "keep" and mined.threshold <= rows.num_rows:
        _warn_lost_columns(found.names, rows.nan_columns, store, picked)
    if ties == "order":
        tied = tie_warning(found.names, rows.values, rows.num_rows, store.iterate(picked), rows.native)
        if tied is not None:
            warnings.warn(tied, stacklevel=2)
    input_rows = rows.rows if lagged is None else lagged.input_positions(rows.rows)
    return Patterns._of_columns(
        store, picked, columns=found.names, values=rows.values, rows=input_rows,
        dropped_rows=input_count - rows.num_rows, threshold=mined.threshold, left_out_columns=found.left_out,
        ties=ties, permutations=options.permutations, seed=mined.seed, top=options.top,
        significance=significance, rank=options.rank,
        by=() if groups is None else groups.by, groups=() if groups is None else groups.names, group_ids=group_ids,
    )


def _check_by(options: RunOptions, lagged: bool) -> None:
    """What does not run within groups yet: the shuffles and tests read whole columns, and
    lags would shift the rows of one group's times into another's."""
    refused = [
        ("lags", lagged),
        ("permutations", options.permutations is not None),
        ("significance", options.significance is not None),
        ('top ranked by strength (rank="support" ranks by support)', options.top is not None and options.rank == "strength"),
        ("client", options.client is not None),
    ]
    for name, given in refused:
        if given:
            raise InputError("by= does not combine with %s yet" % name)


def _warn_small_groups(groups: Groups, group_ids: Sequence[int], threshold: int) -> None:
    small = small_groups(groups, group_sizes(group_ids, len(groups.names)), threshold)
    if not small:
        return
    shown = ["%r (%d %s)" % (name, size, "row" if size == 1 else "rows") for name, size in list(small.items())[:8]]
    if len(small) > 8:
        shown.append("%d more" % (len(small) - 8))
    warnings.warn(
        SmallGroupsWarning(
            "by %s: %d of %d groups have fewer rows than the threshold of %d and hold no pattern: %s"
            % (", ".join(repr(name) for name in groups.by), len(small), len(groups.names), threshold, ", ".join(shown)),
            small,
            threshold,
        ),
        stacklevel=3,
    )


def _picked(store: PatternColumns, mined: Mined, options: RunOptions, order: str,
            lagged: Optional[LaggedColumns]) -> Sequence[int]:
    """The positions of the patterns to report, in the order to report them."""
    picked: Sequence[int] = range(len(store))
    if lagged is not None:
        codes, offsets = store.codes, store.offsets
        picked = array("L", (i for i in picked if lagged.reported(codes[offsets[i]:offsets[i + 1]])))
    if options.max_p is not None:
        q_values = store.tests[2] if mined.relation is None else mined.relation.q_values  # type: ignore[index]
        # As a float: a Decimal compared with the NaN of a pattern not tested would raise.
        limit = float(options.max_p)
        picked = array("L", (i for i in picked if q_values[i] <= limit))  # NaN (untested) is never kept
    if order == "support":
        # Stable: ties stay in mining order.
        by_support = options.rank == "support"
        strongest = store.strongest_first(picked) if by_support else store.strongest_relations_first(picked)
        picked = strongest if isinstance(picked, range) else array("L", (picked[k] for k in strongest))
    return picked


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


def _column_list(names: List[str]) -> str:
    quoted = ", ".join(repr(n) for n in names)
    return ("column %s is" if len(names) == 1 else "columns %s are") % quoted
