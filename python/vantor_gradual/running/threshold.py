"""The minimum support a pattern must reach: a fraction of the rows or a number of rows."""

from __future__ import annotations

import math
import numbers
from typing import Any, Optional

from ..errors import InputError
from ..parameters import check
from . import native


def check_support(min_support: Any, min_rows: Any) -> None:
    """InputError unless exactly one of the two is given and it is valid."""
    if min_support is None and min_rows is None:
        raise InputError("give min_support (a fraction of the rows, such as 0.1) or min_rows (a number of rows)")
    if min_support is not None and min_rows is not None:
        raise InputError("give min_support or min_rows, not both")
    if min_rows is not None:
        _check_rows(min_rows)
    else:
        _fraction(min_support)


def absolute_threshold(min_support: Optional[float], num_rows: int, *, min_rows: Optional[int] = None) -> int:
    """The support a pattern must reach among ``num_rows`` rows: ``min_rows`` itself, or
    for a fraction ``min_support`` in (0, 1] the ceiling of min_support × num_rows (at
    least 1), so that 1.0 asks for every row."""
    check_support(min_support, min_rows)
    if min_rows is not None:
        return int(min_rows)
    fraction = _fraction(min_support)
    if fraction == 1.0:
        return max(1, num_rows)
    # The native miner's own product and ceiling, which it takes 1.0 and more to mean rows.
    return max(1, native.threshold(fraction, num_rows))


def _fraction(min_support: Any) -> float:
    check("min_support", min_support)
    # An integer was how a number of rows was once given, so 1 could mean one row or all.
    if isinstance(min_support, numbers.Integral) and min_support == 1:
        raise InputError(
            "min_support=1 could mean one row or every row: give min_support=1.0 for every row or min_rows=1 for one row"
        )
    if isinstance(min_support, numbers.Integral) and min_support > 1:
        raise InputError(
            "min_support=%d is a fraction of the rows and must be at most 1; for %d rows give min_rows=%d"
            % (min_support, min_support, min_support)
        )
    value = float(min_support)
    if not (0 < value <= 1):
        whole = math.isfinite(value) and value > 1 and value == math.floor(value)
        hint = "; for a number of rows give min_rows=%d" % value if whole else ""
        raise InputError(
            "min_support must be a fraction of the rows above 0 and at most 1, got %r%s" % (min_support, hint)
        )
    return value


def _check_rows(min_rows: Any) -> None:
    check("min_rows", min_rows)
    if min_rows < 1:
        raise InputError("min_rows must be at least 1, got %r" % (min_rows,))
