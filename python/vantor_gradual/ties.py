"""Ties in the default reading: the mined columns with so few distinct values that table
order decides their patterns, and the warning that names them."""

from __future__ import annotations

from typing import Dict, Optional, Sequence

from .errors import TiesWarning
from .results import Pattern

# A column with fewer distinct values than one in this many rows is mostly ties.
ROWS_PER_DISTINCT_VALUE = 10


def tie_warning(
    names: Sequence[str], values: Sequence[Sequence[float]], num_rows: int, patterns: Sequence[Pattern]
) -> Optional[TiesWarning]:
    """The warning for the columns that are constant or have fewer distinct values than a
    tenth of the rows, or None when there is none (or fewer than two rows)."""
    if num_rows < 2:
        return None
    flagged: Dict[str, int] = {}
    constant = set()
    for index, (name, column) in enumerate(zip(names, values)):
        # NaN is never equal to itself, so the set keeps each NaN apart: leave them out.
        distinct = sum(1 for value in set(column) if value == value)
        if distinct <= 1:
            constant.add(index)
        if distinct <= 1 or distinct * ROWS_PER_DISTINCT_VALUE < num_rows:
            flagged[name] = distinct
    if not flagged:
        return None
    only_constant = tuple(
        "{%s}" % p.text for p in patterns if p.items and all(item.index in constant for item in p.items)
    )
    message = tie_note(flagged, num_rows, only_constant, 'ties="strict"', "'%s'")
    return TiesWarning(message, flagged, num_rows, only_constant)


def tie_note(
    columns: Dict[str, int], rows: int, patterns: Sequence[str], strict_hint: str, name_format: str = "%s"
) -> str:
    """The text of a TiesWarning's facts, naming the strict reading as `strict_hint`."""
    described = []
    for name, distinct in columns.items():
        shown = name_format % name
        described.append("%s (constant)" % shown if distinct <= 1 else "%s (%d distinct values)" % (shown, distinct))
    listed = described[0] if len(described) == 1 else ", ".join(described[:-1]) + " and " + described[-1]
    text = (
        "ties decide the patterns of %s in %d rows: equal values count as rising in table order, "
        "so these patterns follow the order of the rows (%s counts only real changes)"
        % (listed, rows, strict_hint)
    )
    if patterns:
        text += "; made only of constant columns: %s" % ", ".join(patterns)
    return text
