"""A gradual pattern and its items."""

from __future__ import annotations

import html
from dataclasses import dataclass
from typing import List, Optional, Tuple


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


@dataclass(frozen=True, repr=False)
class Pattern:
    """A closed frequent gradual pattern.

    ``support`` is the number of rows on the longest chain of rows along which every
    item holds; ``relative_support`` is that number divided by the rows mined.
    ``concordance`` is the share of the pairs of rows along which every item holds: the
    ordered pairs of distinct rows that move every column the pattern's way, divided by
    rows × (rows − 1) / 2 (a single column is 1.0 in table order, and below 1.0 read
    strictly where it has ties).

    ``strength`` (read strictly, two or more items) measures the relation: for two
    columns Kendall's tau-b over the rows that have both values, in the pattern's
    orientation; for more, the smallest such figure of an item against the rest of the
    pattern. Patterns rank by it unless ``rank="support"``.

    With ``mine(..., significance="fdr" | "fwer")``, a pattern of two or more items
    carries a test of its relation: ``p_value`` is the largest of ``item_p_values``
    (each item tested against the rest, with the others' rows kept together), and
    ``q_value`` its adjustment for every candidate of the search (``family_size`` of
    them of its length). ``testable`` is False where no arrangement of the rows could
    reach the run's level (``max_p``, else 0.05).

    With ``mine(..., permutations=B)``, a pattern of two or more items carries instead a
    permutation test of its support against columns shuffled independently, for a
    pattern chosen in advance: ``p_value`` (the share of the B shuffles, plus one, whose
    support reaches this one), ``null_support`` (the median support over the shuffles)
    and ``q_value`` (the Benjamini-Hochberg adjustment of the p-values of the run's
    patterns). Figures not computed are None.
    """

    items: Tuple[Item, ...]
    support: int
    relative_support: float
    concordance: Optional[float] = None
    p_value: Optional[float] = None
    null_support: Optional[float] = None
    q_value: Optional[float] = None
    strength: Optional[float] = None
    family_size: Optional[int] = None
    item_p_values: Optional[Tuple[float, ...]] = None
    testable: Optional[bool] = None

    @property
    def text(self) -> str:
        """The items, such as "Displacement+, Horsepower+"."""
        return ", ".join(str(item) for item in self.items)

    @property
    def reading(self) -> str:
        """The pattern in words: "the higher Displacement, the higher Horsepower"."""
        if len(self.items) == 1:
            item = self.items[0]
            return "%s %s" % (item.column, "rises" if item.increasing else "falls")
        parts = ["the %s %s" % ("higher" if item.increasing else "lower", item.column) for item in self.items]
        if len(parts) == 2:
            return ", ".join(parts)
        return "%s, %s and %s" % (parts[0], ", ".join(parts[1:-1]), parts[-1])

    def directions(self, num_columns: int) -> List[str]:
        """For each of the mined columns, its direction here: "+", "-", or "" when it takes no part."""
        directions = [""] * num_columns
        for item in self.items:
            directions[item.index] = item.direction
        return directions

    def __str__(self) -> str:
        return "{%s}, sup=%d (%.3f)" % (self.text, self.support, self.relative_support)

    def __repr__(self) -> str:
        measures = "".join(", %s=%s" % (name, measure_text(getattr(self, name))) for name in self._measure_names())
        return "Pattern({%s}, support=%d, relative_support=%.3f%s)" % (
            self.text, self.support, self.relative_support, measures
        )

    def _measure_names(self) -> List[str]:
        names = ["concordance"] if self.concordance is not None else []
        names += ["strength"] if self.strength is not None else []
        return names + (["p_value", "q_value"] if self.p_value is not None else [])

    def _repr_html_(self) -> str:
        measures = "".join(", %s %s" % (name.replace("_", " "), measure_text(getattr(self, name))) for name in self._measure_names())
        return "<b>{%s}</b>, support %d (%.3f)%s: %s" % (
            html.escape(self.text),
            self.support,
            self.relative_support,
            measures,
            html.escape(self.reading),
        )


def measure_text(value: Optional[float]) -> str:
    """A measure as the tables show it: three decimals, or the first significant digits of a small p."""
    if value is None:
        return "-"
    return "%.3f" % value if value == 0 or abs(value) >= 0.001 else "%.1e" % value
