"""The one door to the extension ``vantor_gradual_native``: the rows of one mine() or
gradual_matrix() call as a :class:`Table`, and the few process-wide calls beside it.

Every other module of the front end reaches the native code through this one. A
pattern is given as a sequence of item codes (2k: column k rising, 2k + 1 falling), or a
run's patterns at once as the pair (codes, offsets) of flat arrays that :meth:`Table.mine`
returns: pattern i is codes[offsets[i]:offsets[i + 1]]."""

from __future__ import annotations

from array import array
from collections.abc import Sequence
from typing import Any, Callable, List, Optional, Tuple, Union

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
    the relation statistics, and the pieces of a split search."""

    def __init__(self, transactions: Any, num_attributes: int, strict: bool) -> None:
        self.transactions = transactions
        self.num_attributes = num_attributes
        self.strict = strict
        # The native counting table, converted when first asked: a run's own errors (a
        # table too large for memory) say more than the counting table's would.
        self._measures: Any = None
        self._orders: Any = None

    @property
    def num_rows(self) -> int:
        return len(self.transactions)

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
        """The closed patterns at the absolute ``threshold``, in mining order. ``engine``
        None takes the process default. PatternLimitReached past ``max_patterns``."""
        # The miner prints its relative-threshold line straight to file descriptor 1 whenever
        # its min_support is below 1. Handing it the absolute threshold instead (a whole
        # number >= 1, which it takes as it is) keeps the caller's standard output clean
        # without touching the process-wide descriptor, which redirecting would do for every
        # thread and for whatever else writes to it meanwhile.
        miner = _native.NativeGradualMiner(float(threshold), None, bool(verbose))
        miner.load_transactions(self.transactions, self.num_attributes)
        return miner._mine(progress, strict=self.strict, concordance=concordance, engine=engine,  # type: ignore[no-any-return, call-overload]
                           max_patterns=max_patterns, arrays=True)

    def concordant_pairs(self, patterns: Patterns) -> array:
        """The ordered pairs of distinct rows along which every item of each pattern holds."""
        return array("Q", self._measure_table().concordant_pairs(_code_lists(patterns)))

    def strengths(self, patterns: Patterns) -> array:
        """Read strictly: tau-b of two items, the smallest item figure of more; NaN for one
        item or a column with a missing value."""
        return array("d", self._measure_table().strengths(_code_lists(patterns)))

    def supports(self, patterns: Patterns) -> array:
        return array("Q", self._measure_table().supports(_code_lists(patterns)))

    def null_supports(self, patterns: Patterns, shuffles: int, seed: int) -> array:
        """`shuffles` supports per pattern, pattern after pattern, the columns but the first
        item's permuted between rows."""
        nulls = array("Q")
        for supports in self._measure_table().null_supports(_code_lists(patterns), shuffles, seed):
            nulls.extend(supports)
        return nulls

    def chain(self, pattern: Sequence[int]) -> List[int]:
        """The rows of one longest chain of the pattern, in chain order."""
        if self._orders is None:
            self._orders = _native._MeasureTable(self.transactions, self.num_attributes, self.strict, "orders")
        return list(self._orders.chain(list(pattern)))

    def relation_statistics(self, patterns: Patterns) -> List[Any]:
        return self._measure_table().relation_statistics(_code_lists(patterns))  # type: ignore[no-any-return]

    def shuffled_gammas(self, pattern: Sequence[int], item: int, shuffles: int, seed: int) -> List[int]:
        return self._measure_table().shuffled_gammas(list(pattern), item, shuffles, seed)  # type: ignore[no-any-return]

    def search(self, threshold: int, *, num_threads: Optional[int] = None, engine: Optional[str] = None) -> Any:
        """The table converted for the pieces of a split search at ``threshold``."""
        return _native._SearchTable(self.transactions, self.num_attributes, threshold, num_threads, self.strict,
                                    engine)  # type: ignore[arg-type]

    def _measure_table(self) -> Any:
        if self._measures is None:
            self._measures = _native._MeasureTable(self.transactions, self.num_attributes, strict=self.strict)
        return self._measures


def _code_lists(patterns: Patterns) -> List[List[int]]:
    """The patterns as the lists of codes today's counting table takes."""
    if _is_flat(patterns):
        patterns = CodeSlices(*patterns)
    return [list(codes) for codes in patterns]


def _is_flat(patterns: Any) -> bool:
    return isinstance(patterns, tuple) and len(patterns) == 2 and all(isinstance(p, array) for p in patterns)


def threshold(fraction: float, num_rows: int) -> int:
    """The native miner's own product and ceiling of a relative threshold."""
    return _native._threshold(fraction, num_rows)


def size_pool(num_threads: int) -> Tuple[int, bool]:
    """(the worker pool's threads, whether this call sized it)."""
    return _native._size_pool(num_threads)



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
