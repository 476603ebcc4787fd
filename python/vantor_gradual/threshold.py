"""The absolute support threshold that a minimum support gives for a number of rows."""

from __future__ import annotations

import math
import numbers

from .errors import InputError


def absolute_threshold(min_support: float, num_rows: int) -> int:
    """The support a pattern must reach: ceil(min_support * num_rows) for a fraction below
    1, else min_support itself, which must then be a whole number of rows."""
    if isinstance(min_support, bool) or not isinstance(min_support, numbers.Real):
        raise InputError("min_support must be a number, got %r" % (min_support,))
    s = float(min_support)
    if not (s > 0 and math.isfinite(s)):
        raise InputError(
            "min_support must be a fraction between 0 and 1 or a whole number of rows, got %r"
            % (min_support,)
        )
    if s < 1:
        # The same float product and ceiling as the native miner's relative threshold.
        return max(1, math.ceil(s * float(num_rows)))
    if s != math.floor(s):
        raise InputError(
            "min_support of 1 or more counts rows and must be whole, got %r" % (min_support,)
        )
    return int(s)
