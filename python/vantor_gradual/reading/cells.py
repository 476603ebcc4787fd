"""What one cell holds: a number, a gap, or something else (text, true/false, a date),
read the same way from CSV text and from Python values."""

from __future__ import annotations

import datetime
import decimal
import math
import numbers
import re
from typing import Any, List, Optional, Sequence, Tuple

# Cell texts taken as a missing value (compared after strip() and lower()).
MISSING_TEXTS = frozenset({"", "na", "n/a", "nan", "null", "none"})
TRUE_FALSE_TEXTS = frozenset({"true", "false", "yes", "no", "t", "f", "y", "n"})

NUMBER = "number"
MISSING = "missing"
BOOLEAN = "true/false values"
DATE = "dates"
TEXT = "text"
OTHER = "other values"

# What a left-out column holds, in the order a mixed column's reason is chosen.
KIND_ORDER = (DATE, BOOLEAN, TEXT, OTHER)

# A number with a decimal comma (as exports with ";" between the cells write them).
_DECIMAL_COMMA = re.compile(r"[+-]?\d+,\d+")


def is_missing_text(text: str) -> bool:
    return text.strip().lower() in MISSING_TEXTS


def number_from_text(text: str, decimal_comma: bool = False) -> Optional[float]:
    """The number a text cell holds, or None when it holds none (a gap or other text).

    What float() reads: "12", " -3.5 ", "1e3", "inf". Not "1,234", "10%" or "0x10",
    which a reader could take more than one way."""
    try:
        # float() also reads "1_000", a spelling of Python's, not of data files.
        value = float(text) if "_" not in text else math.nan
    except ValueError:
        stripped = text.strip()
        if decimal_comma and _DECIMAL_COMMA.fullmatch(stripped):
            return float(stripped.replace(",", "."))
        return None
    return None if math.isnan(value) else value


def mostly_numbers(numbers: int, others: int) -> bool:
    """Whether a column of `numbers` numbers and `others` other cells (gaps not counted)
    is a numeric column whose other cells are strays."""
    return numbers > others


def _is_date_text(text: str) -> bool:
    stripped = text.strip()
    if len(stripped) < 8 or not stripped[:4].isdigit():
        return False
    try:
        datetime.datetime.fromisoformat(stripped)
    except ValueError:
        return False
    return True


def text_kind(text: str) -> str:
    """The kind of a text cell that holds no number."""
    if is_missing_text(text):
        return MISSING
    if text.strip().lower() in TRUE_FALSE_TEXTS:
        return BOOLEAN
    if _is_date_text(text):
        return DATE
    return TEXT


def read_value(value: Any, decimal_comma: bool = False) -> Tuple[str, Any]:
    """(kind, number) of a Python value: the number as a float for NUMBER, the value
    itself for the other kinds (a date's datetime for DATE)."""
    if value is None:
        return MISSING, None
    if isinstance(value, bool):
        return BOOLEAN, value
    if isinstance(value, str):
        number = number_from_text(value, decimal_comma)
        if number is not None:
            return NUMBER, number
        kind = text_kind(value)
        return kind, datetime.datetime.fromisoformat(value.strip()) if kind == DATE else value
    if isinstance(value, (numbers.Real, decimal.Decimal)):
        try:
            number = float(value)
        except (TypeError, ValueError, OverflowError):
            return OTHER, value
        return (MISSING, None) if math.isnan(number) else (NUMBER, number)
    if isinstance(value, (datetime.date, datetime.time, datetime.timedelta)):
        return DATE, value
    if _is_missing_object(value):
        return MISSING, None
    if type(value).__module__ == "numpy" and hasattr(value, "dtype"):
        # numpy's bools, datetimes and durations; its numbers are numbers.Real above.
        kind = value.dtype.kind
        if kind == "b":
            return BOOLEAN, bool(value)
        if kind in "mM":
            return DATE, value
    return OTHER, value


def _is_missing_object(value: Any) -> bool:
    """pandas' NA and NaT, and any other object that is not equal to itself."""
    try:
        return bool(value != value)
    except Exception:  # NA's truth value raises: it is missing
        return type(value).__name__ == "NAType"


def nan_rows(column: Sequence[float]) -> List[int]:
    """The positions of a column of floats that hold NaN, ascending: the one scan for
    missing values of the mined columns."""
    if not any(map(math.isnan, column)):  # one pass at C speed for a column without NaN
        return []
    return [r for r, value in enumerate(column) if value != value]


def describe(value: Any) -> str:
    """A cell as a message shows it: text in quotes, other values as Python writes them."""
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."
