"""Columns whose numbers do not all fit a 64-bit float: integers beyond 2**53 (ids,
nanosecond timestamps, int64 and uint64 columns) and decimals of more than 15
significant digits. Rounded to floats, distinct values of such a column can become equal
(a strictly falling column of large ids reads as constant). Mining depends only on the
order of a column's values, so such a column is mined as the dense ranks of its exact
values instead: equal values share a rank and the order is the exact one."""

from __future__ import annotations

import decimal
import math
from typing import Any, List, Optional

# Every integer of less than this magnitude is a float exactly, and no two of them round
# to one float.
EXACT_INTEGERS = 2**53
# A decimal text of at most this many significant digits rounds to a float that keeps it
# apart from every other such text.
EXACT_DIGITS = 15


def integer_floats(np: Any, ints: Any, missing: Optional[Any]) -> Any:
    """An integer numpy column as float64 (NaN where ``missing``), or as the dense ranks of
    its values where rounding to floats made distinct ones equal."""
    floats = ints.astype(np.float64)
    present = ints if missing is None else ints[~missing]
    beyond = present.size and (int(present.max()) >= EXACT_INTEGERS or int(present.min()) <= -EXACT_INTEGERS)
    if beyond:
        distinct, ranks = np.unique(present, return_inverse=True)
        if len(distinct) != len(np.unique(distinct.astype(np.float64))):
            if missing is None:
                return ranks.reshape(-1).astype(np.float64)
            floats[~missing] = ranks.reshape(-1)
    if missing is not None:
        floats[missing] = np.nan
    return floats


def cell_floats(cells: List[Any], floats: List[float]) -> List[float]:
    """``floats``, the numbers of ``cells`` (NaN where a cell is no number), or the dense
    ranks of the cells' exact values where rounding made distinct numbers equal."""
    if not any(_beyond_floats(cell) for cell, number in zip(cells, floats) if number == number):
        return floats
    keys = [_exact(cell, number) if number == number else None for cell, number in zip(cells, floats)]
    distinct = set(key for key in keys if key is not None)
    if len(distinct) == len(set(number for number in floats if number == number)):
        return floats
    rank = {key: float(k) for k, key in enumerate(sorted(distinct))}
    return [math.nan if key is None else rank[key] for key in keys]


def exact_floats(cells: List[Any]) -> List[float]:
    """A column of exact numbers (Decimals, ints; None where missing) as floats, or as the
    dense ranks of its values where rounding to floats made distinct ones equal."""
    return cell_floats(cells, [math.nan if v is None else float(v) for v in cells])


def long_texts_in(texts: List[str]) -> bool:
    """Whether some number text of a column may hold more than EXACT_DIGITS significant
    digits (a longer text; the exact count is taken for the cells kept), so that the
    column's texts are kept for its exact order. One pass at C speed."""
    return max(map(len, texts), default=0) > EXACT_DIGITS


def big_integers_in(floats: List[float]) -> bool:
    """Whether plain numbers (floats and ints) converted to ``floats`` may hold an integer
    beyond 2**53: only then can two of them have become equal. One pass at C speed."""
    return any(map(float(EXACT_INTEGERS).__le__, map(abs, floats)))


def _beyond_floats(cell: Any) -> bool:
    if isinstance(cell, int):
        return not -EXACT_INTEGERS < cell < EXACT_INTEGERS
    if isinstance(cell, decimal.Decimal):
        return cell.is_finite() and len(cell.as_tuple().digits) > EXACT_DIGITS
    if isinstance(cell, str):
        return sum(ch.isdigit() for ch in cell) > EXACT_DIGITS
    if hasattr(cell, "dtype") and getattr(cell.dtype, "kind", "") in "iu":  # a numpy integer
        return not -EXACT_INTEGERS < int(cell) < EXACT_INTEGERS
    return False


def _exact(cell: Any, number: float) -> Any:
    """The exact value of a cell read as ``number``: ints, Decimals and floats compare
    and hash exactly with each other."""
    if isinstance(cell, (int, decimal.Decimal)) and not isinstance(cell, bool):
        return cell
    if isinstance(cell, str):
        try:
            exact = decimal.Decimal(cell.strip())
        except decimal.InvalidOperation:
            return number
        # Text read as a number some other way (a decimal comma, a thousands separator)
        # keeps its float.
        return exact if exact.is_finite() and float(exact) == number else number
    if hasattr(cell, "dtype") and getattr(cell.dtype, "kind", "") in "iu":
        return int(cell)
    return number
