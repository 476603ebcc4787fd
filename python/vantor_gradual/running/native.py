"""The one door to the extension ``vantor_gradual_native``: the rows of one mine() or
gradual_matrix() call as a :class:`Table`, and the few process-wide calls beside it.

Every other module of the front end reaches the native code through this one. A
pattern is given as a sequence of item codes (2k: column k rising, 2k + 1 falling), or a
run's patterns at once as the pair (codes, offsets) of flat arrays that :meth:`Table.mine`
returns: pattern i is codes[offsets[i]:offsets[i + 1]]."""

from __future__ import annotations

from array import array
from collections.abc import Sequence
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import vantor_gradual_native as _native

# A search that recorded one pattern more than its max_patterns.
PatternLimitReached = _native._PatternLimitReached

# The top of a search tree listed into tasks for workers, and the roots of their places.
SplitPlan = _native._SplitPlan
FirstPlaces = _native._FirstPlaces

Patterns = Union[Sequence[Sequence[int]], Tuple[array, array]]
# What Table.mine returns: codes array('I'), offsets, supports and, with concordance,
# the concordant pairs of each pattern (array('Q')), else None.
Found = Tuple[array, array, array, Optional[array]]


class Table:
    """The rows of one call (``transactions``: a float64 array of rows × columns, or a
    sequence of row tuples), read strictly or in table order, and every question the
    front end asks of them: mining at a threshold, the measures of given patterns, chains,
    the relation statistics, and the pieces of a split search. The rows reach the native
    module once, when the first question is asked: every threshold of a top-k search, the
    measures and the permutation test then use that one native table, and each engine's
    index is built there when a call first needs it. ``threads`` bounds the worker threads
    of every one of those questions (None: the whole pool), as :func:`call_threads` gives it.

    With ``groups`` (one whole number per row), two rows are compared only when their
    groups are the same: every figure is then one within the groups."""

    def __init__(self, transactions: Any, num_attributes: int, strict: bool, groups: Optional[array] = None,
                 threads: Optional[int] = None) -> None:
        self.transactions = transactions  # kept for the cluster, which ships the rows to its workers
        self.num_attributes = num_attributes
        self.strict = strict
        self.groups = groups
        self.threads = threads
        self._converted: Any = None

    @property
    def num_rows(self) -> int:
        return len(self.transactions)

    @property
    def grouped(self) -> bool:
        return self.groups is not None

    @property
    def num_groups(self) -> int:
        """The number of distinct groups (1 without groups), as the native table counts them."""
        return 1 if self.groups is None else self._native().num_groups  # type: ignore[no-any-return]

    @property
    def comparable_pairs(self) -> int:
        """The unordered pairs of distinct rows that are compared: rows x (rows - 1) / 2,
        or with groups the sum of that over the groups."""
        if self.groups is None:
            return self.num_rows * (self.num_rows - 1) // 2
        sizes: Dict[int, int] = {}
        for group in self.groups:
            sizes[group] = sizes.get(group, 0) + 1
        return sum(size * (size - 1) // 2 for size in sizes.values())

    def mine(
        self,
        threshold: int,
        *,
        engine: Optional[str] = None,
        progress: Optional[Callable[[int, int], Any]] = None,
        verbose: bool = False,
        concordance: bool = False,
        max_patterns: Optional[int] = None,
    ) -> Found:
        """The closed patterns at the absolute ``threshold``, in mining order (``engine``
        None: the automatic choice). PatternLimitReached past ``max_patterns``."""
        return self._native().mine(threshold, engine or "auto", progress, bool(verbose), concordance,  # type: ignore[no-any-return, call-overload]
                                   max_patterns, self.threads)

    def concordant_pairs(self, patterns: Patterns) -> array:
        """The ordered pairs of distinct rows along which every item of each pattern holds."""
        return self._native().concordant_pairs(patterns, threads=self.threads)  # type: ignore[no-any-return]

    def strengths(self, patterns: Patterns) -> array:
        """Read strictly: tau-b of two items, the smallest item figure of more; NaN for one
        item or a column with a missing value."""
        return self._native().strengths(patterns, threads=self.threads)  # type: ignore[no-any-return]

    def supports(self, patterns: Patterns) -> array:
        return self._native().supports(patterns, threads=self.threads)  # type: ignore[no-any-return]

    def null_supports(self, patterns: Patterns, shuffles: int, seed: int) -> array:
        """`shuffles` supports per pattern, pattern after pattern, the columns but the first
        item's permuted between rows."""
        return self._native().null_supports(patterns, shuffles, seed, threads=self.threads)  # type: ignore[no-any-return]

    def chain(self, pattern: Sequence[int]) -> List[int]:
        """The rows of one longest chain of the pattern, in chain order (the order engine's
        chain, whatever the table's size, so that a pattern always shows the same rows)."""
        return self._native().chain(list(pattern), "orders", self.threads)  # type: ignore[no-any-return]

    def discordance(self, pattern: Sequence[int]) -> Tuple[array, array]:
        """Per row, (its pairs with the other rows that go against the pattern, its
        comparable pairs), in the table's reading."""
        return self._native().discordance(list(pattern), self.threads)  # type: ignore[no-any-return]

    def relation_statistics(self, patterns: Patterns) -> List[Any]:
        return self._native().relation_statistics(patterns, self.threads)  # type: ignore[no-any-return]

    def shuffled_gammas(self, pattern: Sequence[int], item: int, shuffles: int, seed: int) -> List[int]:
        return self._native().shuffled_gammas(list(pattern), item, shuffles, seed, self.threads)  # type: ignore[no-any-return]

    def search(self, threshold: int, *, num_threads: Optional[int] = None, engine: Optional[str] = None) -> Any:
        """The pieces of a split search at ``threshold`` (its ``engine`` is the one every
        worker of the run is given). ``num_threads`` sizes the pool if nothing has yet and
        bounds every call on the search; None: the table's ``threads``."""
        return self._native().search(threshold, engine or "auto", self.threads if num_threads is None else num_threads)

    def _native(self) -> Any:
        if self._converted is None:
            self._converted = _native._Table(self.transactions, self.num_attributes, self.strict, groups=self.groups)
        return self._converted


def threshold(fraction: float, num_rows: int) -> int:
    """The native miner's own product and ceiling of a relative threshold."""
    return _native._threshold(fraction, num_rows)


def cpu_count() -> int:
    """The CPUs this process may run on, as the worker pool counts them for a size of 0."""
    return _native._cpu_count()


def size_pool(num_threads: int) -> Tuple[int, bool]:
    """(the worker pool's threads, whether this call sized it)."""
    return _native._size_pool(num_threads)


def loop_threads() -> int:
    """The most threads one parallel loop of this thread ran on since the last call; resets it."""
    return _native._loop_threads()



class CodeSlices(Sequence):  # type: ignore[type-arg]
    """A run's patterns as a sequence of their item codes, each a slice of the flat codes
    made when it is read."""

    __slots__ = ("codes", "offsets")

    def __init__(self, codes: array, offsets: array) -> None:
        self.codes, self.offsets = codes, offsets

    def __len__(self) -> int:
        return len(self.offsets) - 1

    def __getitem__(self, i: Any) -> Any:
        if isinstance(i, slice):
            return [self[k] for k in range(len(self))[i]]
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError("pattern index out of range")
        return self.codes[self.offsets[i] : self.offsets[i + 1]]


def packed(code_lists: Sequence[Sequence[int]], supports: Sequence[int], counts: Optional[Sequence[int]]) -> Found:
    """Patterns given one by one, as the flat arrays of :meth:`Table.mine`."""
    codes = array("I", (code for pattern in code_lists for code in pattern))
    offsets = array("Q", [0])
    for pattern in code_lists:
        offsets.append(offsets[-1] + len(pattern))
    return codes, offsets, array("Q", supports), None if counts is None else array("Q", counts)


def selected(found: Found, positions: Sequence[int]) -> Found:
    """The patterns of `found` at `positions`, in that order."""
    codes, offsets, supports, counts = found
    kept_codes = array("I")
    kept_offsets = array("Q", [0])
    for i in positions:
        kept_codes.extend(codes[offsets[i] : offsets[i + 1]])
        kept_offsets.append(len(kept_codes))
    return (kept_codes, kept_offsets, array("Q", (supports[i] for i in positions)),
            None if counts is None else array("Q", (counts[i] for i in positions)))
