"""The rows that break a pattern most: for each row, the share of its comparable pairs
with the other rows that go against the pattern, worst first."""

from __future__ import annotations

import heapq
import itertools
import math
from typing import List, NamedTuple, Optional, Sequence, Tuple

from .. import dependencies


class RowDiscordance(NamedTuple):
    """One row against a pattern: ``row`` is its position in the input, ``against`` the
    number of its comparable pairs with the other rows that go against the pattern,
    ``comparable`` the number of its comparable pairs, and ``share`` against / comparable
    (NaN when the row has no comparable pair)."""

    row: int
    share: float
    against: int
    comparable: int


# How many rows a plot marks, at most: the worst ones with some pair against the pattern.
MARKED_ROWS = 5


def worst_order(against: Sequence[int], comparable: Sequence[int], n: Optional[int] = None) -> List[int]:
    """Positions among the mined rows by their share of pairs against, highest first,
    equal shares by position, rows without a comparable pair last; only the first ``n``
    when given (found without sorting every row)."""
    counted = [r for r in range(len(comparable)) if comparable[r]]

    def key(r: int) -> Tuple[float, int]:
        return (-(against[r] / comparable[r]), r)

    if n is not None and n < len(counted):
        return heapq.nsmallest(n, counted, key=key)
    counted.sort(key=key)
    unreadable = (r for r in range(len(comparable)) if not comparable[r])
    return counted + list(itertools.islice(unreadable, None if n is None else n - len(counted)))


def worst_rows(against: Sequence[int], comparable: Sequence[int], rows: Sequence[int],
               n: Optional[int] = None) -> List[RowDiscordance]:
    """The rows worst first (:func:`worst_order`), each as a :class:`RowDiscordance` with
    its input position ``rows[r]``; only the first ``n`` when given. With numpy the order
    is found on arrays (the same order: the shares are the same float divisions), which
    for a table of many rows costs a fraction of sorting Python numbers."""
    numpy = dependencies.numpy()
    if numpy is None:
        return [
            RowDiscordance(int(rows[r]), against[r] / comparable[r] if comparable[r] else math.nan, against[r],
                           comparable[r])
            for r in worst_order(against, comparable, n)
        ]
    against_of = numpy.asarray(against, dtype=numpy.uint64)
    comparable_of = numpy.asarray(comparable, dtype=numpy.uint64)
    with numpy.errstate(invalid="ignore", divide="ignore"):
        shares = against_of / comparable_of  # NaN where nothing is comparable
    # Highest share first, then by position; NaN sorts last.
    order = numpy.lexsort((numpy.arange(len(shares)), -shares))[:n]
    # Only the rows listed are looked up (`rows` may be a range or a list of every row).
    # NaN as math.nan itself, as without numpy: two lists of the same rows then compare equal.
    listed = [math.nan if share != share else share for share in shares[order].tolist()]
    return list(map(RowDiscordance._make, zip(
        [int(rows[r]) for r in order.tolist()], listed, against_of[order].tolist(), comparable_of[order].tolist())))


def marked_positions(against: Sequence[int], comparable: Sequence[int], limit: int = MARKED_ROWS) -> List[int]:
    """The positions among the mined rows that a plot marks: the `limit` worst rows
    whose share of pairs against the pattern is above 0."""
    return [r for r in worst_order(against, comparable, limit) if comparable[r] and against[r]]
