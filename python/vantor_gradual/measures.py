"""What a run's patterns mean beyond their support: the concordance of each, and a
permutation test of its support against independent columns."""

from __future__ import annotations

import decimal
import numbers
import random
import statistics
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Tuple

import vantor_gradual_native as _native

from .errors import InputError

# Seeds are the native shuffles' 64-bit seeds.
SEED_LIMIT = 2**64


def measure_table(rows: Any, num_columns: int, strict: bool) -> Any:
    """The native table that counts pairs and chains of any pattern of these rows."""
    return _native._Table(rows, num_columns, strict=strict)


def concordances(table: Any, code_lists: Sequence[Sequence[int]]) -> List[float]:
    """The share of the rows' pairs along which each pattern holds: its ordered pairs of
    distinct rows over rows × (rows − 1) / 2, so that one orientation can reach 1."""
    if not code_lists:
        return []
    pairs = table.num_rows * (table.num_rows - 1) / 2
    return [count / pairs for count in table.concordant_pairs(code_lists)]


def check_significance(permutations: Any, seed: Any, max_p: Any, tested: bool = False) -> None:
    """InputError unless the significance arguments make sense together; `tested` says
    that the run tests its relations (significance=), whose q-values max_p can filter."""
    if permutations is not None:
        if isinstance(permutations, bool) or not isinstance(permutations, numbers.Integral) or permutations < 1:
            raise InputError("permutations must be a whole number of shuffles of at least 1, got %r" % (permutations,))
    if seed is not None:
        if isinstance(seed, bool) or not isinstance(seed, numbers.Integral) or not 0 <= seed < SEED_LIMIT:
            raise InputError("seed must be a whole number from 0 to 2**64 - 1, got %r" % (seed,))
        if permutations is None:
            raise InputError("seed repeats the shuffles of permutations=; give permutations too")
    if max_p is not None:
        if isinstance(max_p, bool) or not isinstance(max_p, (numbers.Real, decimal.Decimal)) or not 0 < max_p <= 1:
            raise InputError("max_p must be a q-value above 0 and at most 1, got %r" % (max_p,))
        if permutations is None and not tested:
            raise InputError("max_p keeps the patterns whose q-value is at most it; give significance= or permutations=")


def new_seed() -> int:
    """A seed for a run that was given none; the result keeps it, so the run can be repeated."""
    return random.SystemRandom().getrandbits(63)


@dataclass(frozen=True)
class Significance:
    p_value: Optional[float] = None
    null_support: Optional[float] = None
    q_value: Optional[float] = None


def permutation_test(
    table: Any, patterns: Sequence[Tuple[Sequence[int], int, Any]], permutations: int, seed: int
) -> List[Significance]:
    """For each (codes, support, ...), the test of its support against `permutations` tables in
    which every column of the pattern but its first is shuffled (each keeps its values):
    p = (1 + shuffles reaching the support) / (shuffles + 1), the median support of the
    shuffles, and q, the Benjamini-Hochberg adjustment over the patterns tested. A
    single column has nothing to be tested against and gets no figures."""
    tested = [k for k, pattern in enumerate(patterns) if len(pattern[0]) >= 2]
    found = [Significance() for _ in patterns]
    if not tested:
        return found
    flat = table.null_supports([patterns[k][0] for k in tested], permutations, seed)
    nulls = [flat[i * permutations:(i + 1) * permutations] for i in range(len(tested))]
    p_values = []
    medians = []
    for k, null in zip(tested, nulls):
        observed = patterns[k][1]
        p_values.append((1 + sum(1 for support in null if support >= observed)) / (permutations + 1))
        medians.append(float(statistics.median(null)))
    for k, p, median, q in zip(tested, p_values, medians, benjamini_hochberg(p_values)):
        found[k] = Significance(p, median, q)
    return found


def benjamini_hochberg(p_values: Sequence[float]) -> List[float]:
    """The q-values of the step-up procedure: the smallest m·p(j)/j over the ranks j at or
    above each p-value's rank, capped at 1."""
    m = len(p_values)
    order = sorted(range(m), key=lambda k: p_values[k], reverse=True)
    q_values = [1.0] * m
    smallest = 1.0
    for position, k in enumerate(order):
        rank = m - position
        smallest = min(smallest, p_values[k] * m / rank)
        q_values[k] = smallest
    return q_values
