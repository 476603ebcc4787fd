"""mine(): the closed frequent gradual patterns of a table, with named items."""

from __future__ import annotations

import math
import numbers
import warnings
from collections.abc import Sequence
from typing import Any, Optional

import vantor_gradual_native as _native

from .columns import numeric_columns
from .errors import InputError, MissingValuesWarning
from .results import Item, Pattern, Patterns
from .threshold import absolute_threshold
from .ties import tie_warning

MISSING_CHOICES = ("drop", "keep", "raise")
ORDER_CHOICES = ("support", "mining")
TIES_CHOICES = ("order", "strict")


def mine(
    data: Any,
    min_support: float,
    columns: Optional[Sequence[Any]] = None,
    num_threads: Optional[int] = None,
    *,
    missing: Optional[str] = None,
    order: str = "support",
    ties: str = "order",
    verbose: bool = False,
    client: Any = None,
) -> Patterns:
    """Mine the closed frequent gradual patterns of a table.

    ``data`` is a pandas DataFrame, a 2-D numpy array, or a list of rows (sequences, or
    mappings from column name to value, as :func:`read_csv` returns). Without
    ``columns`` every numeric column is mined (booleans are not); otherwise the chosen
    ones, by label for a DataFrame and mappings, by 0-based position for arrays and
    sequences, whose columns are named "0", "1", ... like pandas names them.

    ``min_support`` is a fraction of the rows (below 1) or a number of rows (1 or more).

    ``missing`` says what happens to rows with a missing value (None, NaN, pandas NA)
    in a mined column: "drop" (the default, unless ``ties="strict"``) leaves them out
    and reports how many through a :class:`MissingValuesWarning`; "keep" mines them
    with NaN, which compares as neither larger nor smaller than any value, so every pair
    of rows involving it counts as rising in input order for that column (supports then
    mean less, and a chain through such rows may even be lost); "raise" raises
    :class:`InputError`.

    ``ties`` chooses how a pair of rows reads a column with equal values. "order" (the
    default, the native miner's reading): equal values, and NaN, count as rising when the
    later row of the table comes second, so such columns' patterns follow the order of
    the rows; a :class:`TiesWarning` names the mined columns that are constant or have
    fewer distinct values than a tenth of the rows. "strict": a column rises or falls
    only where its values differ, and ties and NaN move it neither way, so the results
    depend on the values alone (shuffling the rows changes nothing). In the strict
    reading ``missing`` is "keep" unless given: a missing value only leaves its row out
    of that column's pairs.

    ``order`` is "support" (strongest first, ties in mining order) or "mining" (the
    order of the depth-first search). ``num_threads`` sizes the process-wide worker
    pool the first time any miner asks, and is ignored afterwards. ``verbose`` makes the
    native miner trace its search on the process's standard output (file descriptor 1).

    ``client``, a ``distributed.Client``, mines on the workers of its Dask cluster
    instead (see :mod:`vantor_gradual.cluster`), with the same result; the workers' own
    thread counts apply, so ``num_threads`` and the sequential ``verbose`` trace are
    refused with it. :class:`ClusterError` when the cluster cannot be used.

    Returns a :class:`Patterns` list; ``to_frame()`` turns it into a DataFrame.
    """
    if ties not in TIES_CHOICES:
        raise InputError("ties must be one of %s, got %r" % (", ".join(TIES_CHOICES), ties))
    if missing is None:
        missing = "keep" if ties == "strict" else "drop"
    if missing not in MISSING_CHOICES:
        raise InputError("missing must be one of %s, got %r" % (", ".join(MISSING_CHOICES), missing))
    if order not in ORDER_CHOICES:
        raise InputError("order must be one of %s, got %r" % (", ".join(ORDER_CHOICES), order))
    if num_threads is not None and (
        isinstance(num_threads, bool) or not isinstance(num_threads, numbers.Integral) or num_threads < 0
    ):
        raise InputError("num_threads must be a non-negative whole number, got %r" % (num_threads,))
    if client is not None and verbose:
        raise InputError(
            "verbose traces the search on this machine, one step after the other; mine without client to see it"
        )
    if client is not None and num_threads is not None:
        raise InputError(
            "num_threads sizes this process's pool; the workers of a client use their own threads"
        )
    # Validate min_support before the work of reading the data.
    absolute_threshold(min_support, 1)

    names, values, total = numeric_columns(data, columns)
    rows = list(range(total))
    incomplete = _rows_with_nan(values)
    if incomplete and missing == "raise":
        raise InputError(
            "%d of %d rows have a missing value in a mined column (first: row %d)"
            % (len(incomplete), total, incomplete[0])
        )
    if incomplete and missing == "drop":
        if len(incomplete) == total:
            raise InputError("every row has a missing value in a mined column")
        dropped = set(incomplete)
        rows = [r for r in rows if r not in dropped]
        values = [[column[r] for r in rows] for column in values]
        warnings.warn(
            MissingValuesWarning(
                "dropped %d of %d rows that have a missing value in a mined column"
                % (len(incomplete), total),
                len(incomplete),
                total,
            ),
            stacklevel=2,
        )

    num_rows = len(rows)
    threshold = absolute_threshold(min_support, num_rows)
    # The miner prints its relative-threshold line straight to file descriptor 1 whenever
    # its min_support is below 1. Handing it the absolute threshold instead (a whole
    # number >= 1, which it takes as it is) keeps the caller's standard output clean
    # without touching the process-wide descriptor, which redirecting would do for every
    # thread and for whatever else writes to it meanwhile.
    table = _table(values, num_rows)
    if client is None:
        miner = _native.NativeGradualMiner(float(threshold), num_threads, bool(verbose))
        miner.load_transactions(table, len(names))
        found = miner._mine(None, strict=True) if ties == "strict" else miner.mine()
    else:
        from .cluster import mine_on_client

        found = mine_on_client(client, table, len(names), threshold, strict=ties == "strict")

    patterns = []
    for result in found:
        items = tuple(
            Item(names[code >> 1], "-" if code & 1 else "+", code >> 1) for code in result.item_codes
        )
        patterns.append(Pattern(items, result.support, result.support / num_rows))
    if order == "support":
        patterns.sort(key=lambda p: -p.support)  # stable: ties stay in mining order
    if ties == "order":
        tied = tie_warning(names, values, num_rows, patterns, table)
        if tied is not None:
            warnings.warn(tied, stacklevel=2)
    return Patterns(
        patterns,
        columns=names,
        values=values,
        rows=rows,
        dropped_rows=total - num_rows,
        threshold=threshold,
        ties=ties,
    )


def _rows_with_nan(values: Sequence[Sequence[float]]) -> list:
    """The rows (ascending) that hold a NaN in any of the columns."""
    found: set = set()
    for column in values:
        if any(map(math.isnan, column)):  # one pass at C speed for a column without NaN
            found.update(r for r, value in enumerate(column) if value != value)
    return sorted(found)


def _table(values: Sequence[Sequence[float]], num_rows: int) -> Any:
    """The rows for the native miner: a C-contiguous float64 array when numpy is there
    (read through the buffer protocol, without a Python call per cell), else tuples."""
    try:
        import numpy
    except ImportError:
        return list(zip(*values))
    if not values:
        return numpy.empty((num_rows, 0), dtype=numpy.float64)
    return numpy.ascontiguousarray(numpy.array(values, dtype=numpy.float64).T)
