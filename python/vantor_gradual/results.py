"""The result of a run: named items, patterns, and the pattern list with its rows."""

from __future__ import annotations

import math
import os
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Dict, List, Optional, Tuple, Union

from .plot import plot_pattern

if TYPE_CHECKING:
    import pandas


@dataclass(frozen=True)
class Item:
    """One column with a direction: ``"+"`` (it grows) or ``"-"`` (it falls)."""

    column: str
    direction: str
    index: int  # position of the column in Patterns.columns

    @property
    def increasing(self) -> bool:
        return self.direction == "+"

    def __str__(self) -> str:
        return self.column + self.direction


@dataclass(frozen=True)
class Pattern:
    """A closed frequent gradual pattern.

    ``support`` is the number of rows on the longest chain of rows along which every
    item holds; ``relative_support`` is that number divided by the rows mined.
    """

    items: Tuple[Item, ...]
    support: int
    relative_support: float

    @property
    def text(self) -> str:
        return ", ".join(str(item) for item in self.items)

    def __str__(self) -> str:
        return "{%s}, sup=%d (%.3f)" % (self.text, self.support, self.relative_support)


class Patterns(List[Pattern]):
    """The patterns of one run, with what they were mined from.

    A plain list of :class:`Pattern` plus the run's facts: ``columns`` (the names of
    the mined columns), ``num_rows`` (rows mined), ``dropped_rows`` (rows left out for a
    missing value), ``threshold`` (the absolute support a pattern had to reach),
    ``rows`` (the position in the input of each mined row) and ``ties`` (the reading of
    equal values: "order" or "strict", as given to :func:`mine`).
    """

    def __init__(
        self,
        patterns: Iterable[Pattern] = (),
        *,
        columns: Sequence[str] = (),
        values: Sequence[Sequence[float]] = (),
        rows: Sequence[int] = (),
        dropped_rows: int = 0,
        threshold: int = 0,
        ties: str = "order",
    ) -> None:
        super().__init__(patterns)
        self.columns: Tuple[str, ...] = tuple(columns)
        # Column-major values of the mined rows, NaN where a value is missing.
        self.values: Tuple[Tuple[float, ...], ...] = tuple(tuple(c) for c in values)
        self.rows: Tuple[int, ...] = tuple(rows)
        self.num_rows = len(self.rows)
        self.dropped_rows = dropped_rows
        self.threshold = threshold
        self.ties = ties

    def to_frame(self) -> pandas.DataFrame:
        """The patterns as a pandas DataFrame, one row per pattern, in this list's order."""
        try:
            import pandas as pd
        except ImportError as exc:
            raise ImportError("to_frame() needs pandas: pip install pandas") from exc
        return pd.DataFrame(
            {
                "pattern": [p.text for p in self],
                "items": [p.items for p in self],
                "length": [len(p.items) for p in self],
                "support": [p.support for p in self],
                "relative_support": [p.relative_support for p in self],
            },
            columns=["pattern", "items", "length", "support", "relative_support"],
        )

    def chain(self, pattern: Pattern) -> List[int]:
        """One longest chain of rows for ``pattern``, as input row positions in order.

        From each row of the chain to the next, every item of the pattern holds (the
        column rises for ``+``, falls for ``-``; equal values count as rising when the
        later row of the input comes second, or, read strictly, never). Rows with a
        missing value in one of the pattern's columns take no part. When no value is
        missing, or when read strictly, the chain has exactly ``pattern.support`` rows.
        """
        items = [(self.values[item.index], item.increasing) for item in pattern.items]
        if not items:
            return []
        candidates = [
            r for r in range(self.num_rows) if not any(math.isnan(v[r]) for v, _ in items)
        ]

        strict = self.ties == "strict"

        def follows(s: int, t: int) -> bool:
            for values, increasing in items:
                a, b = values[s], values[t]
                if strict:
                    if not (a < b if increasing else a > b):
                        return False
                    continue
                # NaN compares neither way, so it falls back to input order.
                rises = a < b or (not a > b and s < t)
                if rises != increasing:
                    return False
            return True

        # Every step of a chain moves forward in the order of the first item, so a single
        # pass in that order finds the longest chain ending at each row.
        first, first_rises = items[0]
        candidates.sort(key=lambda r: (first[r], r), reverse=not first_rises)
        length: Dict[int, int] = {}
        previous: Dict[int, Optional[int]] = {}
        for pos, t in enumerate(candidates):
            best, best_from = 1, None
            for s in candidates[:pos]:
                if length[s] + 1 > best and follows(s, t):
                    best, best_from = length[s] + 1, s
            length[t], previous[t] = best, best_from
        if not length:
            return []
        end: Optional[int] = max(candidates, key=lambda r: length[r])
        path = []
        while end is not None:
            path.append(self.rows[end])
            end = previous[end]
        path.reverse()
        return path

    def plot(self, path: Union[str, os.PathLike], pattern: Optional[Pattern] = None) -> Pattern:
        """Draw ``pattern`` (by default the strongest of two or more items) into ``path``."""
        return plot_pattern(self, path, pattern)
