"""Each public parameter's constraint, stated once, and the InputError that names it.

A constraint is a test of the value and the message for a value that fails it; every
check of a parameter goes through :func:`check`, so the rule and its message cannot
drift apart between the places that take the same parameter."""

from __future__ import annotations

import decimal
import numbers
from dataclasses import dataclass
from collections.abc import Iterable
from typing import Any, Dict, Optional, Sequence, Tuple

from .errors import InputError


@dataclass(frozen=True)
class Whole:
    """A whole number (numpy's too, never a bool) from `low` on, below `high` when given."""

    low: Optional[int] = None
    high: Optional[int] = None

    def holds(self, value: Any) -> bool:
        if isinstance(value, bool) or not isinstance(value, numbers.Integral):
            return False
        # Compared as given, as the checks always have (a numpy integer compares as itself).
        return ((self.low is None or value >= self.low)  # type: ignore[operator]
                and (self.high is None or value < self.high))  # type: ignore[operator]


@dataclass(frozen=True)
class Fraction:
    """A real number (a Decimal too, never a bool); with `bounded`, above 0 and at most 1."""

    bounded: bool = False

    def holds(self, value: Any) -> bool:
        if isinstance(value, bool) or not isinstance(value, (numbers.Real, decimal.Decimal)):
            return False
        return not self.bounded or 0 < value <= 1  # type: ignore[operator]


@dataclass(frozen=True)
class Choice:
    """One of the names in `options`."""

    options: Sequence[str]

    def holds(self, value: Any) -> bool:
        return value in self.options


@dataclass(frozen=True)
class Constraint:
    rule: Any  # Whole, Fraction or Choice
    message: str  # formatted with the value given, as %r

    def error(self, value: Any) -> InputError:
        if isinstance(self.rule, Choice):
            return InputError(self.message % (", ".join(self.rule.options), value))
        return InputError(self.message % (value,))


ORDER_CHOICES = ("support", "mining")
TIES_CHOICES = ("order", "strict")
MISSING_CHOICES = ("drop", "keep", "raise")
SIGNIFICANCE_CHOICES = ("fdr", "fwer")
RANK_CHOICES = ("strength", "support")
MEASURE_CHOICES = ("tau_b", "tau_a", "concordance", "support")

# Seeds are the native shuffles' 64-bit seeds; a pattern count past 2**64 - 1 could not be
# held by the native count, and no search records that many anyway.
SEED_LIMIT = 2**64
# Past 2**32 - 1 shuffles a p-value gains nothing a run could ever compute.
PERMUTATION_LIMIT = 2**32

CONSTRAINTS: Dict[str, Constraint] = {
    "top": Constraint(Whole(1), "top must be a whole number of patterns of at least 1, got %r"),
    "permutations": Constraint(
        Whole(1, PERMUTATION_LIMIT), "permutations must be a whole number of shuffles from 1 to 2**32 - 1, got %r"
    ),
    "seed": Constraint(Whole(0, SEED_LIMIT), "seed must be a whole number from 0 to 2**64 - 1, got %r"),
    "max_patterns": Constraint(Whole(1, 2**64), "max_patterns must be a whole number from 1 to 2**64 - 1, got %r"),
    "num_threads": Constraint(Whole(0), "num_threads must be a whole number of at least 0 (0: every CPU), got %r"),
    "max_p": Constraint(Fraction(bounded=True), "max_p must be a q-value above 0 and at most 1, got %r"),
    "min_support": Constraint(Fraction(), "min_support must be a number, got %r"),
    "min_rows": Constraint(Whole(), "min_rows must be a whole number of rows, got %r"),
    "min_length": Constraint(Whole(1), "min_length must be a whole number of at least 1, got %r"),
    "max_length": Constraint(Whole(1), "max_length must be a whole number of at least 1, got %r"),
    "Patterns.top": Constraint(Whole(0), "top() takes a whole number of patterns, got %r"),
    "Patterns.discordance": Constraint(Whole(0), "discordance() takes a whole number of rows n, got %r"),
    "column position": Constraint(
        Whole(), "columns of an array or of sequence rows are 0-based positions, got %r"
    ),
    "order": Constraint(Choice(ORDER_CHOICES), "order must be one of %s, got %r"),
    "ties": Constraint(Choice(TIES_CHOICES), "ties must be one of %s, got %r"),
    "missing": Constraint(Choice(MISSING_CHOICES), "missing must be one of %s, got %r"),
    "significance": Constraint(Choice(SIGNIFICANCE_CHOICES), "significance must be one of %s, got %r"),
    "rank": Constraint(Choice(RANK_CHOICES), "rank must be one of %s, got %r"),
    "measure": Constraint(Choice(MEASURE_CHOICES), "measure must be one of %s, got %r"),
    "lag": Constraint(Whole(1), "lags must be whole numbers of time steps of at least 1, got %r"),
}


def check(name: str, value: Any) -> None:
    """InputError unless `value` meets the constraint of the parameter `name`."""
    constraint = CONSTRAINTS[name]
    if not constraint.rule.holds(value):
        raise constraint.error(value)


def check_given(name: str, value: Any) -> None:
    """:func:`check`, for a parameter whose None means "not given"."""
    if value is not None:
        check(name, value)


def checked_missing(ties: str, missing: Optional[str]) -> str:
    """What becomes of missing values in this reading: `missing`, or by default "keep" read
    strictly and "drop" in table order. InputError for an unknown reading or choice."""
    check("ties", ties)
    if missing is None:
        missing = "keep" if ties == "strict" else "drop"
    check("missing", missing)
    return missing


# order_by= for a table already in time order, one row per time step.
TABLE_ORDER = "rows"


def checked_lags(lags: Any, order_by: Any) -> Optional[Tuple[int, ...]]:
    """The lags asked for, ascending (None for none): a whole number of time steps, an
    iterable of them or a range. InputError for any other value, a lag given twice, or
    lags without an ``order_by`` that says what the time order is."""
    if lags is None:
        if order_by is not None:
            raise InputError("order_by gives the time order of lags; give lags too (lags=1, or lags=[1, 7])")
        return None
    if isinstance(lags, (str, bytes)) or not isinstance(lags, Iterable):
        lags = [lags]
    taken = []
    for lag in lags:
        check("lag", lag)
        if lag in taken:
            raise InputError("lag %d is given twice" % lag)
        taken.append(int(lag))
    if not taken:
        raise InputError("lags is empty; give at least one lag of 1 or more time steps")
    if order_by is None:
        raise InputError(
            "lags need the time order of the rows: order_by=COLUMN names the column of dates or numbers that "
            "gives it, or order_by=%r says the table lists one row per time step, in time order" % TABLE_ORDER
        )
    return tuple(sorted(taken))
