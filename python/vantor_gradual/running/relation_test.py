"""A test of each pattern's relation, corrected for every candidate the search could have
reported, and the strength that ranks patterns.

For a pattern P, an item i of it and R = P without i, the statistic is

    Γ_i = Σ over ordered pairs of rows (r, s) of a_rs · b_rs

with a_rs = +1 when R holds from r to s, −1 when it holds from s to r, 0 otherwise, and
b_rs the sign of column i's move from r to s in P's direction (0 for a tie or a gap).
Shuffling column i's values against the rows of R (R's columns kept together) gives
E Γ_i = 0 and the variance of Daniels (1944):

    Var Γ_i = 2 A₁ B₁ / (n (n − 1)) + 4 (A₂ − A₁)(B₂ − B₁) / (n (n − 1)(n − 2))

with A₁ = Σ a_rs², A₂ = Σ_r (Σ_s a_rs)² and B₁, B₂ the same sums of b. For two columns
this is Kendall's test with ties. The pattern's p-value is the largest one-sided p_i over
its items (an intersection-union test: every item must add to the rest), and its
strength the smallest Γ_i / √(A₁ᶜ B₁ᶜ), with the sums over the pairs where both sides
have values: for two columns, Kendall's tau-b over the pairwise-complete rows.

The family is every candidate of the search, whatever a threshold or ``top`` kept. With
m mined columns there are C(m, ℓ) · 2^(ℓ−1) candidates of ℓ items (orientations up to
reversal). Length ℓ gets the share w_ℓ = 2^−(ℓ−1) of α, and the longest possible length,
m, what is left (so that the shares add up to 1): the m (m − 1) pair hypotheses are
adjusted together (Benjamini-Hochberg for "fdr", Holm for "fwer") and divided by w₂;
a longer pattern's p is multiplied by its family's size over w_ℓ (Bonferroni). The error
of the union is at most the sum of its parts' (for the FDR, V/R ≤ Σ V_ℓ/R_ℓ), so at most α.
"""

from __future__ import annotations

import math
from array import array
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from ..errors import InputError
from ..parameters import check, check_given
from .measures import benjamini_hochberg
from .top import canonical_pairs

# The level at which a pattern is said to be testable when max_p does not give one.
DEFAULT_ALPHA = 0.05
# Below this many rows the normal approximation is checked by shuffling the statistic
# itself; so is an adjusted p-value within a factor NEAR of α, on tables small enough to
# compare every pair of rows for each shuffle.
# Patterns measured per native call: progress is reported between calls.
MEASURE_CHUNK = 4096
SMALL_TABLE_ROWS = 50
NEAR = 4.0
CONFIRM_ROWS = 500
CONFIRM_SHUFFLES = 1999
# At most this many comparisons of two rows go into those checks in one run (each item
# of a pattern checked costs shuffles × rows²); the patterns past it keep the normal p.
CONFIRM_BUDGET = 2 * 10**10
# The seed of those shuffles: a function of the table alone, so that a run repeats.
CONFIRM_SEED = 0x5EED


@dataclass(frozen=True)
class ItemTest:
    """The test of one item against the rest of its pattern."""

    gamma: int
    variance: float
    p_value: float
    strength: float
    smallest_p: float  # the p-value if every comparable pair agreed with the pattern
    defined: bool = True  # False where no pair of rows with both values moves both sides


def check_choices(significance: Any, rank: Any, strict: bool, permutations: Any) -> None:
    if significance is not None:
        check("significance", significance)
        if not strict:
            raise InputError(
                'significance tests the relation read strictly; in table order (ties="order") a tie rises '
                "with the row order, so the test would measure how the file is sorted. Mine with "
                'ties="strict"'
            )
        if permutations is not None:
            raise InputError(
                "give significance= (a test of the relation) or permutations= (a test of the chain "
                "length), not both"
            )
    check_given("rank", rank)
    if rank == "strength" and not strict:
        raise InputError(
            'rank="strength" measures the relation read strictly; in table order patterns rank by '
            'support (rank="support")'
        )


def daniels_variance(a1: float, a2: float, b1: float, b2: float, n: int) -> float:
    """The variance of Γ over the shuffles of column i against R (see the module's doc)."""
    if n < 2:
        return 0.0
    variance = 2.0 * a1 * b1 / (n * (n - 1))
    if n >= 3:
        variance += 4.0 * (a2 - a1) * (b2 - b1) / (n * (n - 1) * (n - 2))
    return max(variance, 0.0)


def upper_tail(z: float) -> float:
    """P(Z ≥ z) for a standard normal Z."""
    return 0.5 * math.erfc(z / math.sqrt(2.0))


def item_test(statistics: Sequence[Any], n: int) -> ItemTest:
    """The test of one item from its (Γ, A₁, A₂, B₁, B₂, A₁ᶜ, B₁ᶜ)."""
    gamma, a1, a2, b1, b2, a1c, b1c = statistics
    variance = daniels_variance(a1, a2, b1, b2, n)
    complete = math.sqrt(float(a1c) * float(b1c))
    strength = gamma / complete if complete > 0 else 0.0
    if variance <= 0:
        # One side never moves (a constant column, or no pair for the rest): nothing to test.
        return ItemTest(int(gamma), 0.0, 1.0, strength, 1.0, complete > 0)
    deviation = math.sqrt(variance)
    # Σ |a b| ≤ min(A₁, B₁): no order of the rows makes Γ larger than that.
    return ItemTest(int(gamma), variance, upper_tail(gamma / deviation), strength,
                    upper_tail(min(a1, b1) / deviation), complete > 0)


def wilson_lower_bound(successes: int, trials: int, z: float = 2.576) -> float:
    """The lower end of the Wilson interval of a binomial share (99 % by default)."""
    if successes == 0:
        return 0.0
    share = successes / trials
    centre = share + z * z / (2 * trials)
    spread = z * math.sqrt(share * (1 - share) / trials + z * z / (4 * trials * trials))
    return max(0.0, (centre - spread) / (1 + z * z / trials))


def canonical(codes: Sequence[int]) -> Tuple[int, ...]:
    """The codes of a pattern by column, oriented so that its first column rises (a
    pattern and its reversal are one candidate)."""
    ordered = sorted(codes)
    if ordered[0] & 1:
        ordered = [code ^ 1 for code in ordered]
    return tuple(ordered)


def layer_share(length: int, num_columns: int) -> float:
    """w_ℓ: the share of α that the candidates of `length` items get."""
    if length >= num_columns:
        return 2.0 ** -(num_columns - 2)
    return 2.0 ** -(length - 1)


def family_size(length: int, num_columns: int) -> int:
    """The candidates of `length` items over `num_columns` columns, up to reversal."""
    return math.comb(num_columns, length) * 2 ** (length - 1)


def holm(p_values: Sequence[float]) -> List[float]:
    """Holm's step-down adjusted p-values: the largest (m − j + 1) p(j) up to each rank."""
    m = len(p_values)
    order = sorted(range(m), key=lambda k: p_values[k])
    adjusted = [1.0] * m
    largest = 0.0
    for position, k in enumerate(order):
        largest = max(largest, min(1.0, (m - position) * p_values[k]))
        adjusted[k] = largest
    return adjusted


@dataclass
class PatternTest:
    """A pattern's figures: its strength always, the rest when tested."""

    strength: float
    items: List[ItemTest]
    p_value: float = math.nan
    q_value: float = math.nan
    family_size: int = 0
    testable: bool = True
    confirmed: bool = False

    def item_p_values(self, codes: Sequence[int]) -> Tuple[float, ...]:
        """The items' p-values in the order of `codes` (the items are measured by column)."""
        by_column = dict(zip(sorted(code >> 1 for code in codes), self.items))
        return tuple(by_column[code >> 1].p_value for code in codes)


class RelationTests:
    """The relation statistics of one table: every column pair (the pair family), and the
    patterns asked for, each measured once."""

    def __init__(self, table: Any, num_columns: int) -> None:
        self.table = table
        self.num_rows = int(table.num_rows)
        self.num_columns = num_columns
        self._tests: Dict[Tuple[int, ...], PatternTest] = {}
        self._pairs_measured = False
        # Called as report("testing", measured, total) after each native call of a
        # measuring step.
        self.report: Optional[Callable[[str, int, int], Any]] = None

    def measure(self, code_lists: Sequence[Sequence[int]]) -> List[Optional[PatternTest]]:
        """The PatternTest of each pattern (None for a single column), in its own
        orientation; measured natively for those not yet measured."""
        wanted = []
        asked = set()
        for codes in code_lists:
            if len(codes) >= 2:
                key = canonical(codes)
                if key not in self._tests and key not in asked:
                    asked.add(key)
                    wanted.append(key)
        self._measure_keys(wanted)
        found: List[Optional[PatternTest]] = []
        for codes in code_lists:
            if len(codes) < 2:
                found.append(None)
                continue
            found.append(self._tests[canonical(codes)])
        return found

    def _measure_keys(self, keys: List[Tuple[int, ...]]) -> None:
        if not keys:
            return
        n = self.num_rows
        for start in range(0, len(keys), MEASURE_CHUNK):
            chunk = keys[start : start + MEASURE_CHUNK]
            statistics = self.table.relation_statistics([list(key) for key in chunk])
            for key, per_item in zip(chunk, statistics):
                items = [item_test(s, n) for s in per_item]
                self._tests[key] = PatternTest(min(item.strength for item in items), items,
                                               max(item.p_value for item in items))
            if self.report is not None:
                self.report("testing", start + len(chunk), len(keys))

    def strengths(self, code_lists: Sequence[Sequence[int]]) -> array:
        """The strength of each pattern (NaN for a single column), from the engine's pair
        counts where its columns have no missing value, else from the full statistics."""
        counted = self.table.strengths([list(codes) for codes in code_lists]) if code_lists else []
        found = array("d", counted)
        missing = [k for k, codes in enumerate(code_lists) if len(codes) >= 2 and found[k] != found[k]]
        if missing:
            for k, test in zip(missing, self.measure([code_lists[k] for k in missing])):
                found[k] = test.strength  # type: ignore[union-attr]
        return found

    def measure_pairs(self) -> None:
        """Both orientations of every two columns: the pair family."""
        if self._pairs_measured:
            return
        m = self.num_columns
        same = [(2 * a, 2 * b) for a in range(m) for b in range(a + 1, m)]
        self._measure_keys([key for key in same if key not in self._tests])
        for up in same:
            # {A+, B-} is {A+, B+} with Γ negated and the same variance.
            mirrored = (up[0], up[1] + 1)
            if mirrored not in self._tests:
                self._tests[mirrored] = _mirrored(self._tests[up])
        self._pairs_measured = True

    def pair_strengths(self) -> List[Tuple[float, Tuple[int, ...]]]:
        """(strength, codes) of every two-column candidate, both orientations: where the
        one the rows lean to stands for a longer closed pattern, the other may still be
        a closed pattern of its own."""
        self.measure_pairs()
        return [(self._tests[key].strength, key) for key in canonical_pairs(self.num_columns)]

    def confirm(self, codes: Sequence[int]) -> None:
        """Check the normal approximation of a pattern by shuffling each item's column
        against the rest: each item's p becomes the larger of the two."""
        key = canonical(codes)
        test = self._tests[key]
        if test.confirmed:
            return
        for position, item in enumerate(test.items):
            gammas = self.table.shuffled_gammas(list(key), position, CONFIRM_SHUFFLES, CONFIRM_SEED)
            reached = sum(1 for gamma in gammas if gamma >= item.gamma)
            # The shuffles overrule the normal approximation only where they show it too
            # small: the lower 99 % bound of their p is above it. (Their own p could not go
            # below 1 / (shuffles + 1), which a large family would then never reach.)
            shuffled = wilson_lower_bound(reached, CONFIRM_SHUFFLES)
            if shuffled > item.p_value:
                test.items[position] = ItemTest(item.gamma, item.variance, shuffled, item.strength, item.smallest_p,
                                                item.defined)
        test.p_value = max(item.p_value for item in test.items)
        test.confirmed = True

    def adjust(self, method: str, code_lists: Sequence[Sequence[int]], alpha: float) -> None:
        """Fill q_value, family_size and testable of the patterns of `code_lists` (two or
        more items), corrected for the whole family."""
        self.measure_pairs()
        m = self.num_columns
        pair_keys = canonical_pairs(m)
        pair_p = [self._tests[key].p_value for key in pair_keys]
        adjusted = benjamini_hochberg(pair_p) if method == "fdr" else holm(pair_p)
        share = layer_share(2, m)
        pair_q = {key: min(1.0, q / share) for key, q in zip(pair_keys, adjusted)}
        for codes in code_lists:
            if len(codes) < 2:
                continue
            key = canonical(codes)
            test = self._tests[key]
            length = len(key)
            test.family_size = family_size(length, m)
            smallest = max(item.smallest_p for item in test.items)
            if length == 2:
                test.q_value = pair_q[key]
                # An adjusted p is never below the p itself over the layer's share.
                test.testable = smallest / share <= alpha
            else:
                factor = test.family_size / layer_share(length, m)
                test.q_value = min(1.0, test.p_value * factor)
                test.testable = smallest * factor <= alpha


def _mirrored(test: PatternTest) -> PatternTest:
    items = [
        ItemTest(-item.gamma, item.variance,
                 upper_tail(-item.gamma / math.sqrt(item.variance)) if item.variance > 0 else 1.0,
                 -item.strength, item.smallest_p, item.defined)
        for item in test.items
    ]
    return PatternTest(min(item.strength for item in items), items, max(item.p_value for item in items))


def needs_confirmation(test: PatternTest, num_rows: int, alpha: float) -> bool:
    """Whether a pattern's p is checked by shuffles: on a small table always, and near α
    where every pair of rows can be compared for each shuffle."""
    if num_rows < SMALL_TABLE_ROWS:
        return True
    if num_rows > CONFIRM_ROWS or math.isnan(test.q_value):
        return False
    return alpha / NEAR <= test.q_value <= alpha * NEAR


@dataclass
class RelationColumns:
    """The figures of a run's patterns as arrays (NaN or 0 where a pattern is not tested)."""

    p_values: array
    q_values: array
    family_sizes: array
    testable: bytes
    item_p_values: List[Optional[Tuple[float, ...]]]


def relation_columns(tests: Sequence[Optional[PatternTest]], code_lists: Sequence[Sequence[int]]) -> RelationColumns:
    return RelationColumns(
        array("d", (math.nan if t is None else t.p_value for t in tests)),
        array("d", (math.nan if t is None else t.q_value for t in tests)),
        array("Q", (0 if t is None else t.family_size for t in tests)),
        bytes(2 if t is None else int(t.testable) for t in tests),
        [None if t is None else t.item_p_values(codes) for t, codes in zip(tests, code_lists)],
    )


def strength_column(tests: Sequence[Optional[PatternTest]]) -> array:
    return array("d", (math.nan if t is None else t.strength for t in tests))
