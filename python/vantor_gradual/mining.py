"""mine(): the closed frequent gradual patterns of a table, with named items. It composes
the stages: the arguments checked, the table read, the run on its native table, and the
patterns it found made into the result."""

from __future__ import annotations

import warnings
from array import array
from collections.abc import Sequence
from typing import Any, List, Optional, Union

from .errors import LostColumnsWarning
from .reading.columns import numeric_columns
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

    Returns a :class:`Patterns` list; ``to_frame()`` turns it into a DataFrame.
    """
    options = RunOptions.checked(
        min_support=min_support, min_rows=min_rows, num_threads=num_threads, top=top, missing=missing, order=order,
        ties=ties, permutations=permutations, seed=seed, max_p=max_p, significance=significance, rank=rank,
        verbose=verbose, progress=progress, client=client, max_patterns=max_patterns,
    )
    found = numeric_columns(data, columns, client=client)
    warn_strays(found)
    rows = rows_to_mine(found, options.missing)
    options.check_rows(rows.nan_columns)
    threads = None if client is not None else call_threads(num_threads, stacklevel=2)
    mined = MineRun(native.Table(rows.native, len(rows.values), options.strict, threads), options).mined()
    codes, offsets, supports, _ = mined.found
    store = PatternColumns(found.names, rows.num_rows, codes, offsets, supports, mined.concordances,
                           None if mined.tests is None else significance_columns(mined.tests), mined.strengths,
                           mined.relation)
    picked = _picked(store, mined, options, order)
    if ties == "order" and options.missing == "keep" and mined.threshold <= rows.num_rows:
        _warn_lost_columns(found.names, rows.nan_columns, store, picked)
    if ties == "order":
        tied = tie_warning(found.names, rows.values, rows.num_rows, store.iterate(picked), rows.native)
        if tied is not None:
            warnings.warn(tied, stacklevel=2)
    return Patterns._of_columns(
        store, picked, columns=found.names, values=rows.values, rows=rows.rows,
        dropped_rows=found.num_rows - rows.num_rows, threshold=mined.threshold, left_out_columns=found.left_out,
        ties=ties, permutations=options.permutations, seed=mined.seed, top=options.top,
        significance=significance, rank=options.rank,
    )


def _picked(store: PatternColumns, mined: Mined, options: RunOptions, order: str) -> Sequence[int]:
    """The positions of the patterns to report, in the order to report them."""
    picked: Sequence[int] = range(len(store))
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
