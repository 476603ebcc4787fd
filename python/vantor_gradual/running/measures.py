"""What a run's patterns mean beyond their support: the concordance of each, and a
permutation test of its support against independent columns."""

from __future__ import annotations

import random
import statistics
from array import array
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Sequence

from ..errors import InputError
from ..parameters import check, check_given
from . import native


# The permutation test's patterns go to the native side in about this many calls, so
# that its progress is reported (and a caller's report may stop it) between them.
SHUFFLE_CALLS = 32


def measure_table(rows: Any, num_columns: int, strict: bool) -> native.Table:
    """The native table that counts pairs and chains of any pattern of these rows."""
    return native.Table(rows, num_columns, strict)


def concordances(table: native.Table, codes: array, offsets: array) -> array:
    """The share of the rows' pairs along which each pattern holds: its ordered pairs of
    distinct rows over rows × (rows − 1) / 2, so that one orientation can reach 1."""
    if len(offsets) < 2:
        return array("d")
    return shares_of_pairs(table.num_rows, table.concordant_pairs((codes, offsets)))


def shares_of_pairs(num_rows: int, counts: Sequence[int]) -> array:
    """Concordant pair counts as shares of rows × (rows − 1) / 2."""
    pairs = num_rows * (num_rows - 1) / 2
    return array("d", (count / pairs for count in counts))


def check_significance(permutations: Any, seed: Any, max_p: Any, tested: bool = False) -> None:
    """InputError unless the significance arguments make sense together; `tested` says
    that the run tests its relations (significance=), whose q-values max_p can filter."""
    check_given("permutations", permutations)
    if seed is not None:
        check("seed", seed)
        if permutations is None:
            raise InputError("seed repeats the shuffles of permutations=; give permutations too")
    if max_p is not None:
        check("max_p", max_p)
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
    table: native.Table, codes: array, offsets: array, supports: Sequence[int], permutations: int, seed: int,
    report: Optional[Callable[[str, int, int], Any]] = None,
) -> List[Significance]:
    """For each pattern (its codes in the flat arrays, its support), the test of its support against `permutations` tables in
    which every column of the pattern but its first is shuffled (each keeps its values):
    p = (1 + shuffles reaching the support) / (shuffles + 1), the median support of the
    shuffles, and q, the Benjamini-Hochberg adjustment over the patterns tested. A
    single column has nothing to be tested against and gets no figures.

    The patterns are shuffled a few at a time (a pattern's shuffles depend on the seed,
    the shuffle and the column alone, never on the patterns beside it), with
    report("shuffling", patterns done, patterns) after each native call."""
    tested = [k for k in range(len(supports)) if offsets[k + 1] - offsets[k] >= 2]
    found = [Significance() for _ in supports]
    if not tested:
        return found
    patterns = [codes[offsets[k] : offsets[k + 1]] for k in tested]
    step = max(1, -(-len(patterns) // SHUFFLE_CALLS))
    nulls: List[int] = []
    try:
        for start in range(0, len(patterns), step):
            nulls.extend(table.null_supports(patterns[start : start + step], permutations, seed))
            if report is not None:
                report("shuffling", min(start + step, len(patterns)), len(patterns))
    except MemoryError:
        raise MemoryError(
            "the permutation test holds %s shuffled supports (%s shuffles of %s patterns); ask for fewer permutations"
            % (format(permutations * len(tested), ","), format(permutations, ","), format(len(tested), ","))
        ) from None
    p_values = []
    medians = []
    for position, k in enumerate(tested):
        null = nulls[position * permutations : (position + 1) * permutations]
        observed = supports[k]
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
