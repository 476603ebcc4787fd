"""A pattern of a run mined within groups (``by=``), group by group: each group's rows,
longest chain and concordance, and whether the pattern's direction over the whole table
is the reverse of its direction within the groups (Simpson's paradox)."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, List, Sequence, Tuple

from ..running import native


@dataclass(frozen=True)
class GroupFigures:
    """One group's figures for a pattern: its mined rows, the support (the longest chain
    of the pattern among them; a group of one row is a chain of one, of none 0) and the
    concordance (the share of its pairs of rows along which the pattern holds; NaN for a
    group of fewer than 2 rows)."""

    group: Any
    rows: int
    support: int
    concordance: float


@dataclass(frozen=True)
class ByGroup:
    """A pattern within groups and over the whole table.

    ``groups`` holds the figures of every group in the run's order of groups.
    ``concordance`` is the pooled share within the groups (the pattern's own),
    ``reversed_concordance`` the same for the pattern with its first item turned round;
    ``whole_concordance`` and ``whole_reversed_concordance`` are both over every pair of
    rows, groups ignored. ``reversal`` is True when the two comparisons point opposite
    ways: within the groups the pattern is the stronger direction and over the whole
    table its reversal is, or the other way round (never for a single column)."""

    groups: Tuple[GroupFigures, ...]
    concordance: float
    reversed_concordance: float
    whole_concordance: float
    whole_reversed_concordance: float

    @property
    def reversal(self) -> bool:
        within = self.concordance - self.reversed_concordance
        whole = self.whole_concordance - self.whole_reversed_concordance
        return within * whole < 0


def by_group(table: Any, group_ids: Sequence[int], names: Sequence[Any], codes: List[int], strict: bool) -> ByGroup:
    """The figures of the pattern `codes` over `table` (its columns alone: a float64 array of
    rows x items, or row tuples) for the groups `group_ids` (one per row) named `names`."""
    num_rows = len(group_ids)
    turned = [codes[0] ^ 1] + codes[1:]
    grouped = native.Table(table, len(codes), strict, group_ids)
    whole = native.Table(table, len(codes), strict)
    within_pairs = grouped.concordant_pairs([codes, turned])
    whole_pairs = whole.concordant_pairs([codes, turned])
    members: List[List[int]] = [[] for _ in names]
    for row, group in enumerate(group_ids):
        members[group].append(row)
    figures = []
    for name, rows in zip(names, members):
        if len(rows) < 2:
            figures.append(GroupFigures(name, len(rows), len(rows), math.nan))
            continue
        # The group's own rows, measured natively on a table of them alone.
        own = native.Table(_rows_of(table, rows), len(codes), strict)
        support = own.supports([codes])[0]
        pairs = own.concordant_pairs([codes])[0]
        figures.append(GroupFigures(name, len(rows), int(support), pairs / (len(rows) * (len(rows) - 1) / 2)))
    compared = grouped.comparable_pairs
    every = num_rows * (num_rows - 1) / 2
    return ByGroup(
        tuple(figures),
        within_pairs[0] / compared if compared else math.nan,
        within_pairs[1] / compared if compared else math.nan,
        whole_pairs[0] / every,
        whole_pairs[1] / every,
    )


def _rows_of(table: Any, rows: List[int]) -> Any:
    if isinstance(table, list):
        return [table[r] for r in rows]
    return table[rows]
