# Type stubs for the native gradual pattern miner.

# Annotations stay unevaluated, so a class may name itself in its own methods wherever
# the stubs are read as Python (documentation tools execute them).
from __future__ import annotations

import array
from typing import Any, Callable, ClassVar, Literal, Optional, Protocol, Sequence, SupportsIndex, final, overload

from typing_extensions import Buffer

__all__ = [
    "BoolMatrix",
    "compute_path_lengths",
    "compute_path_lengths_parallel",
    "compute_gradual_support",
    "compute_gradual_support_parallel",
    "NativeGradualMiner",
    "GradualItem",
    "Variation",
    "GradualPatternResult",
]

__version__: str

@final
class BoolMatrix:
    """Boolean square matrix optimized for gradual pattern mining"""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __new__(cls, size: SupportsIndex, fill: Optional[bool] = None) -> BoolMatrix: ...
    def get(self, row: SupportsIndex, col: SupportsIndex) -> bool: ...
    def set(self, row: SupportsIndex, col: SupportsIndex, value: bool) -> None: ...
    def is_null_row(self, row: SupportsIndex) -> bool: ...
    def bitwise_and(self, other: BoolMatrix) -> BoolMatrix: ...
    def bitwise_and_inplace(self, other: BoolMatrix) -> None: ...
    def copy(self) -> BoolMatrix: ...
    def get_size(self) -> int: ...
    def detect_short_cycles(self) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __reduce__(self) -> tuple[Callable[[int], BoolMatrix], tuple[int], bytes]: ...
    def __setstate__(self, state: bytes) -> None: ...

def compute_path_lengths(matrix: BoolMatrix) -> list[int]: ...
def compute_path_lengths_parallel(matrix: BoolMatrix, num_threads: Optional[SupportsIndex] = None) -> list[int]: ...
def compute_gradual_support(matrix: BoolMatrix) -> int: ...
def compute_gradual_support_parallel(matrix: BoolMatrix, num_threads: Optional[SupportsIndex] = None) -> int: ...

# A numpy array of any dtype; a C-contiguous 2-D float64 one is copied through its buffer.
class _Array(Protocol):
    def __array__(self) -> Any: ...

_EngineName = Literal["auto", "relations", "orders"]

# Private: what _Table.mine raises when it finds more patterns than its max_patterns; the
# message says how far the search got.
class _PatternLimitReached(RuntimeError): ...

# Private: for the Python front end. The threshold a miner of this min_support computes
# for num_rows rows; and sizing the worker pool unless it is sized already, returning
# its thread count and whether this call sized it; the CPUs this process may run on; and
# the most threads one parallel loop started on the calling thread ran on since the last
# _loop_threads() (0: none ran), which resets it.
def _threshold(min_support: float, num_rows: SupportsIndex) -> int: ...
def _size_pool(num_threads: SupportsIndex) -> tuple[int, bool]: ...
def _cpu_count() -> int: ...
def _loop_threads() -> int: ...

@final
class NativeGradualMiner:
    """Main Native-based gradual pattern miner"""

    def __new__(
        cls, min_support: float, num_threads: Optional[SupportsIndex] = None, verbose: Optional[bool] = None
    ) -> NativeGradualMiner: ...
    def load_transactions(
        self, transactions: Sequence[Sequence[float]] | Buffer | _Array, num_attributes: SupportsIndex
    ) -> None: ...
    def mine(self) -> list[GradualPatternResult]: ...
    def get_threshold(self) -> int: ...
    def get_num_transactions(self) -> int: ...
    def get_num_attributes(self) -> int: ...

# Private: the pieces of a search split across processes (vantor_gradual.cluster).
# A node is (pattern, generators, support), each a tuple of ascending item codes.
_Node = tuple[tuple[int, ...], tuple[int, ...], int]
_Branch = tuple[SupportsIndex, Sequence[SupportsIndex], Sequence[SupportsIndex]]  # place, pattern, generators

# The roots of a split run's places in the merge order, and the patterns its subtrees claim.
@final
class _FirstPlaces:
    def __new__(cls, patterns: Sequence[Sequence[SupportsIndex]]) -> _FirstPlaces: ...

# The searches of a _Table at one absolute threshold by one engine (_Table.search).
@final
class _Search:
    def children(
        self,
        pattern: Sequence[SupportsIndex],
        generators: Sequence[SupportsIndex],
        first_item: SupportsIndex = 0,
        end_item: Optional[SupportsIndex] = None,
    ) -> list[_Node]: ...
    def subtrees(self, first_places: _FirstPlaces, branches: Sequence[_Branch]) -> list[list[_Node]]: ...
    # What subtrees() finds, packed for _SplitPlan.merge.
    def found_below(self, first_places: _FirstPlaces, branches: Sequence[_Branch]) -> bytes: ...
    @property
    def candidates(self) -> int: ...
    # The engine chosen for the search (every worker of a run is given this one).
    @property
    def engine(self) -> Literal["relations", "orders"]: ...
    # Whether the subtrees of distinct nodes share no pattern (no claims are needed).
    @property
    def shares_nothing(self) -> bool: ...

# The top of a table's search tree listed into tasks for `workers` workers, round by
# round; split(estimate, total) may decide which listed nodes are listed further. A task
# is (estimate, place ids, branches); merge takes (place ids, found_below bytes) of every
# task once next() has given None.
_Task = tuple[float, list[int], list[tuple[int, tuple[int, ...], tuple[int, ...]]]]

@final
class _SplitPlan:
    def __new__(
        cls, table: _Search, workers: SupportsIndex, split: Optional[Callable[[float, float], object]] = None
    ) -> _SplitPlan: ...
    def next(self) -> Optional[list[_Task]]: ...
    def roots(self) -> list[tuple[int, ...]]: ...
    def merge(self, found: Sequence[tuple[Sequence[SupportsIndex], bytes]]) -> list[tuple[tuple[int, ...], int]]: ...
    @property
    def shares_nothing(self) -> bool: ...

# Patterns: sequences of distinct item codes (the first item first), or a (codes,
# offsets) pair of buffers as _Table.mine gives them: pattern i holds
# codes[offsets[i]:offsets[i + 1]] (4-byte codes, 8-byte offsets).
_Patterns = Sequence[Sequence[SupportsIndex]] | tuple[Buffer, Buffer]

# Private: a table of at least 2 rows converted once, read strictly or in table order,
# mined at any absolute threshold and measured; each engine's index is built on first
# use. engine chooses how pairs and supports are counted ("auto": for the measures
# relations up to 1,000 rows, else orders; for mining, by the threshold and memory);
# every engine gives the same numbers. Every `threads` bounds the worker threads of the
# call's parallel loops, the calling thread included (None: the whole pool; 0: every CPU
# this process may run on; never more than the pool has); the numbers are the same on
# every count.
@final
class _Table:
    def __new__(
        cls,
        transactions: Sequence[Sequence[float]] | Buffer | _Array,
        num_attributes: SupportsIndex,
        strict: Optional[bool] = None,
        # One id per row: pairs of rows are compared only within a group.
        groups: Sequence[SupportsIndex] | Buffer | None = None,
    ) -> _Table: ...
    # The closed patterns of at least `threshold` rows in the search's order, as (codes,
    # offsets, supports, counts): codes array.array('I'), the others array.array('Q'),
    # counts the concordant pairs of each with concordance=True, else None. It calls
    # progress(candidates, patterns) about every 100 ms on the calling thread (an exception
    # stops mining and propagates) and releases the interpreter lock while it searches; the
    # table refuses other calls meanwhile. Verbose, it prints what a NativeGradualMiner of
    # this threshold prints loading and mining. One pattern more than max_patterns raises
    # _PatternLimitReached.
    @overload
    def mine(
        self,
        threshold: SupportsIndex,
        engine: _EngineName = "auto",
        progress: Optional[Callable[[int, int], object]] = None,
        verbose: Optional[bool] = False,
        concordance: Literal[False] | None = False,
        max_patterns: Optional[SupportsIndex] = None,
        threads: Optional[SupportsIndex] = None,
    ) -> tuple[array.array[int], array.array[int], array.array[int], None]: ...
    @overload
    def mine(
        self,
        threshold: SupportsIndex,
        engine: _EngineName,
        progress: Optional[Callable[[int, int], object]],
        verbose: Optional[bool],
        concordance: Literal[True],
        max_patterns: Optional[SupportsIndex] = None,
        threads: Optional[SupportsIndex] = None,
    ) -> tuple[array.array[int], array.array[int], array.array[int], array.array[int]]: ...
    @overload
    def mine(
        self,
        threshold: SupportsIndex,
        engine: _EngineName = "auto",
        progress: Optional[Callable[[int, int], object]] = None,
        verbose: Optional[bool] = False,
        *,
        concordance: Literal[True],
        max_patterns: Optional[SupportsIndex] = None,
        threads: Optional[SupportsIndex] = None,
    ) -> tuple[array.array[int], array.array[int], array.array[int], array.array[int]]: ...
    # The ordered pairs of distinct rows along which every item of each pattern holds.
    def concordant_pairs(
        self, patterns: _Patterns, engine: _EngineName = "auto", threads: Optional[SupportsIndex] = None
    ) -> array.array[int]: ...
    # Read strictly: tau-b of two items, the smallest item figure of more; NaN for one item
    # or a column with a missing value.
    def strengths(
        self, patterns: _Patterns, engine: _EngineName = "auto", threads: Optional[SupportsIndex] = None
    ) -> array.array[float]: ...
    # Each pattern's support as mine() reports it (at least 1; 0 for a cycle through NaN).
    def supports(
        self, patterns: _Patterns, engine: _EngineName = "auto", threads: Optional[SupportsIndex] = None
    ) -> array.array[int]: ...
    # `shuffles` supports per pattern, the columns but the first item's permuted between
    # rows; pattern i's at [i * shuffles:(i + 1) * shuffles].
    def null_supports(
        self,
        patterns: _Patterns,
        shuffles: SupportsIndex,
        seed: SupportsIndex,
        engine: _EngineName = "auto",
        threads: Optional[SupportsIndex] = None,
    ) -> array.array[int]: ...
    # The rows of one longest chain of the pattern, in chain order: as many as its support,
    # under the same reading of ties and NaN.
    def chain(
        self, pattern: Sequence[SupportsIndex], engine: _EngineName = "auto", threads: Optional[SupportsIndex] = None
    ) -> list[int]: ...
    # Per row, over the other rows: (pairs that go against the pattern, comparable pairs).
    # Read strictly a pair with a tie or a NaN in one of its columns is not comparable; in
    # table order every pair is, a tie or a NaN rising from the earlier row to the later.
    def discordance(
        self, pattern: Sequence[SupportsIndex], threads: Optional[SupportsIndex] = None
    ) -> tuple[array.array[int], array.array[int]]: ...
    # Read strictly, per pattern of at least 2 items, one (gamma, a1, a2, b1, b2, a1c, b1c)
    # per item: the item against the rest of the pattern, and the pair counts of its variance.
    def relation_statistics(
        self, patterns: _Patterns, threads: Optional[SupportsIndex] = None
    ) -> list[list[tuple[int, int, float, int, float, int, int]]]: ...
    # The gamma of the item at position `item` with its column permuted between rows, once
    # per shuffle (at most 2000 rows).
    def shuffled_gammas(
        self,
        pattern: Sequence[SupportsIndex],
        item: SupportsIndex,
        shuffles: SupportsIndex,
        seed: SupportsIndex,
        threads: Optional[SupportsIndex] = None,
    ) -> list[int]: ...
    # The engine `engine` resolves to: for the measures (threshold None) or for mining at
    # the threshold.
    def engine_for(
        self, threshold: Optional[SupportsIndex] = None, engine: _EngineName = "auto"
    ) -> Literal["relations", "orders"]: ...
    # The pieces of a split search at this threshold; num_threads sizes the pool unless it
    # is sized already, and bounds every call on the search and its plan as threads does.
    def search(
        self, threshold: SupportsIndex, engine: _EngineName = "auto", num_threads: Optional[SupportsIndex] = None
    ) -> _Search: ...
    @property
    def num_rows(self) -> int: ...
    @property
    def num_attributes(self) -> int: ...
    @property
    def strict(self) -> bool: ...
    # The number of distinct group ids (1 without groups).
    @property
    def num_groups(self) -> int: ...

# Private: for tests. The permutation by which shuffle `shuffle` of `column` moves values
# between `rows` rows: row r takes the value of row perm[r].
def _shuffle_permutation(seed: SupportsIndex, shuffle: SupportsIndex, column: SupportsIndex, rows: SupportsIndex) -> list[int]: ...

# Private: for tests. The pairs of rows below one another in every order (permutations of
# 0..n-1), comparing every pair in sub-problems of fewer than pairwise_rows rows.
def _count_dominated_pairs(
    orders: Sequence[Sequence[SupportsIndex]], pairwise_rows: Optional[SupportsIndex] = None
) -> int: ...

# Private: for tests. The kernels of the two engines run on their own over small inputs:
# orders are permutations of 0..n-1 (rank arrays); ranges of at most pairwise_rows rows
# (the kernels' own cutoffs by default, at least 1) compare every pair; a relation is n
# rows of n booleans, row s column t for the pair (s, t).
# (length, rows of one longest chain rising in every order).
def _longest_dominance_chain(
    orders: Sequence[Sequence[SupportsIndex]],
    needed: Optional[SupportsIndex] = 0,
    pairwise_rows: Optional[SupportsIndex] = None,
) -> tuple[int, list[int]]: ...
def _dominance_chain_ends(
    orders: Sequence[Sequence[SupportsIndex]],
    pairwise_rows: Optional[SupportsIndex] = None,
) -> tuple[int, list[int], list[int]]: ...
def _dominated_pairs_rise(
    orders: Sequence[Sequence[SupportsIndex]],
    test: Sequence[SupportsIndex],
    pairwise_rows: Optional[SupportsIndex] = None,
) -> bool: ...
def _max_over_dominated(
    orders: Sequence[Sequence[SupportsIndex]],
    values: Sequence[SupportsIndex],
    sources: Sequence[bool],
    pairwise_rows: Optional[SupportsIndex] = None,
) -> list[Optional[int]]: ...
# For each row, the rows ranked strictly higher in every order (n ranks below n, ties allowed).
def _rows_above(
    ranks: Sequence[Sequence[SupportsIndex]],
    pairwise_rows: Optional[SupportsIndex] = None,
) -> list[int]: ...
# One (pairs, rows_with_bits, holds) per relation: the AND of the relations so far.
def _intersect_relations(relations: Sequence[Sequence[Sequence[bool]]]) -> list[tuple[list[list[bool]], int, bool]]: ...
def _longest_chain_transitive(
    relations: Sequence[Sequence[Sequence[bool]]],
    orders: Sequence[Sequence[SupportsIndex]],
    backwards: Optional[bool] = False,
    needed: Optional[SupportsIndex] = 0,
) -> list[int]: ...
def _longest_path_or_zero(relations: Sequence[Sequence[Sequence[bool]]]) -> list[int]: ...

@final
class Variation:
    """Direction of variation for a gradual item"""

    Increase: ClassVar[Variation]
    Decrease: ClassVar[Variation]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __reduce__(self) -> tuple[Callable[[str], Variation], tuple[str]]: ...

@final
class GradualItem:
    """A gradual item represents an attribute with a direction of variation"""

    def __new__(cls, attribute_index: SupportsIndex, variation: Variation) -> GradualItem: ...
    @property
    def attribute_index(self) -> int: ...
    @property
    def variation(self) -> Variation: ...
    def to_code(self) -> int: ...
    @staticmethod
    def from_code(code: SupportsIndex) -> GradualItem: ...
    def __hash__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __reduce__(self) -> tuple[Callable[[int, Variation], GradualItem], tuple[int, Variation]]: ...

@final
class GradualPatternResult:
    """Result of gradual pattern mining (returned to Python)"""

    def __new__(cls, items: Sequence[GradualItem], support: SupportsIndex) -> GradualPatternResult: ...
    @property
    def items(self) -> list[GradualItem]: ...
    @property
    def support(self) -> int: ...
    @property
    def item_codes(self) -> list[int]: ...
    def __reduce__(
        self,
    ) -> tuple[Callable[[list[GradualItem], int], GradualPatternResult], tuple[list[GradualItem], int]]: ...

# Private: the functions that __reduce__ names, for pickle to find by name (the classes,
# whose names are bare, report the module "builtins"). Each checks its arguments as the
# class's constructor does.
def _rebuild_bool_matrix(size: SupportsIndex) -> BoolMatrix: ...
def _rebuild_variation(name: str) -> Variation: ...
def _rebuild_gradual_item(attribute_index: SupportsIndex, variation: Variation) -> GradualItem: ...
def _rebuild_gradual_pattern_result(items: Sequence[GradualItem], support: SupportsIndex) -> GradualPatternResult: ...

# Private: for the Python front end. The item codes, offsets and supports of every result
# in one call, each an array.array('Q'): results[i] has the codes
# codes[offsets[i]:offsets[i + 1]] and the support supports[i]. TypeError for an element
# that is not a GradualPatternResult.
def _result_arrays(
    results: list[GradualPatternResult],
) -> tuple[array.array[int], array.array[int], array.array[int]]: ...
