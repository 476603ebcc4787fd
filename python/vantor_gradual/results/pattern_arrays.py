"""Every pattern of one run as flat arrays, as the native search gives them (item codes
one after the other, where each pattern's codes start, the supports), with their
figures beside them, and the Pattern objects made from them one at a time.

A run can find millions of patterns. Held as objects, each costs about a kilobyte; held
here, an item code costs 4 bytes, and a pattern's offset, support and concordance 8 each.
`Patterns` lists positions into these arrays and makes a `Pattern` only when one is asked
for."""

from __future__ import annotations

import gc
import math
from array import array
from typing import Any, Iterable, Iterator, List, Optional, Sequence, Tuple

from .. import dependencies
from .pattern import Item, Pattern

# Significance figures of a pattern not tested (a single column, or a run without
# permutations): NaN here, None on the Pattern.
_UNTESTED = math.nan


class PatternColumns:
    """Pattern i has the item codes ``codes[offsets[i]:offsets[i + 1]]`` (code 2k is column
    k rising, 2k + 1 falling), the support ``supports[i]`` and the concordance
    ``concordances[i]``; with significance tested, ``p_values``, ``null_supports`` and
    ``q_values`` hold its figures (NaN where untested)."""

    __slots__ = ("names", "num_rows", "codes", "offsets", "supports", "concordances", "tests", "strengths",
                 "relation", "_item_of")

    def __init__(
        self,
        names: Sequence[str],
        num_rows: int,
        codes: Sequence[int],
        offsets: Sequence[int],
        supports: Sequence[int],
        concordances: Sequence[float],
        tests: Optional[Tuple[Sequence[float], Sequence[float], Sequence[float]]] = None,
        strengths: Optional[Sequence[float]] = None,
        relation: Any = None,
    ) -> None:
        self.names = tuple(names)
        self.num_rows = num_rows
        self.codes = codes
        self.offsets = offsets
        self.supports = supports
        self.concordances = concordances
        self.tests = tests  # (p_values, null_supports, q_values), or None
        self.strengths = strengths  # NaN for a single column; None when not measured
        self.relation = relation  # the relation test's RelationColumns, or None
        # The two items of each column, made once and shared by every pattern: items are frozen.
        self._item_of = tuple(
            Item(self.names[code >> 1], "-" if code & 1 else "+", code >> 1) for code in range(2 * len(self.names))
        )

    def __len__(self) -> int:
        return len(self.supports)

    def lengths(self, picked: Iterable[int]) -> Iterator[int]:
        offsets = self.offsets
        return (offsets[i + 1] - offsets[i] for i in picked)

    def used_columns(self, picked: Sequence[int]) -> set:
        """The columns that take part in some pattern of `picked`."""
        if len(picked) == len(self):  # every pattern: the codes as they are
            return {code >> 1 for code in set(self.codes)}
        codes, offsets = self.codes, self.offsets
        return {code >> 1 for i in picked for code in codes[offsets[i] : offsets[i + 1]]}

    def pattern(self, i: int) -> Pattern:
        return self.build([i])[0]

    def iterate(self, picked: Sequence[int], chunk: int = 4096) -> Iterator[Pattern]:
        """The patterns at `picked`, made a few thousand at a time as they are read."""
        for start in range(0, len(picked), chunk):
            yield from self.build(picked[start : start + chunk])

    def build(self, picked: Iterable[int]) -> List[Pattern]:
        """The Pattern objects at `picked`, in that order."""
        codes, offsets, supports, shares = self.codes, self.offsets, self.supports, self.concordances
        item_of = self._item_of
        num_rows = self.num_rows
        tests = self.tests
        strengths = self.strengths
        relation = self.relation
        # The frozen dataclass's own way of setting a field, without its __init__ around it;
        # field by field, so the objects keep the compact layout (and fast attribute reads) of
        # any other Pattern, which an assigned __dict__ would give up.
        new = object.__new__
        set_field = object.__setattr__
        built: List[Pattern] = []
        append = built.append
        # Many new objects and no cycle among them: the cyclic collector, which would walk
        # them over and over as they pile up, waits until they are made.
        collecting = gc.isenabled()
        gc.disable()
        try:
            for i in picked:
                pattern = new(Pattern)
                set_field(pattern, "items", tuple([item_of[code] for code in codes[offsets[i] : offsets[i + 1]]]))
                support = supports[i]
                set_field(pattern, "support", support)
                set_field(pattern, "relative_support", support / num_rows)
                set_field(pattern, "concordance", shares[i])
                family_size = item_p_values = testable = None
                if relation is not None:
                    null_support = None
                    p_value, q_value = _or_none(relation.p_values[i]), _or_none(relation.q_values[i])
                    if p_value is not None:
                        family_size = relation.family_sizes[i]
                        item_p_values = relation.item_p_values[i]
                        testable = relation.testable[i] == 1
                elif tests is None:
                    p_value = null_support = q_value = None
                else:
                    p_value, null_support, q_value = (_or_none(column[i]) for column in tests)
                set_field(pattern, "p_value", p_value)
                set_field(pattern, "null_support", null_support)
                set_field(pattern, "q_value", q_value)
                set_field(pattern, "strength", None if strengths is None else _or_none(strengths[i]))
                set_field(pattern, "family_size", family_size)
                set_field(pattern, "item_p_values", item_p_values)
                set_field(pattern, "testable", testable)
                append(pattern)
        finally:
            if collecting:
                gc.enable()
        return built

    def strongest_first(self, picked: Sequence[int]) -> Sequence[int]:
        """The positions in `picked` ordered by the falling support of their patterns, ties
        in their order in `picked`."""
        numpy = dependencies.numpy()
        if numpy is None or len(picked) < 2:
            supports = self.supports
            return array("L", sorted(range(len(picked)), key=lambda k: -supports[picked[k]]))
        chosen = -numpy.asarray(self.supports, dtype=numpy.int64)[numpy.asarray(picked, dtype=numpy.int64)]
        return _positions(numpy.argsort(chosen, kind="stable"))

    def strongest_relations_first(self, picked: Sequence[int]) -> Sequence[int]:
        """The positions in `picked` by falling strength, patterns of two or more items
        first, then single columns by falling support; ties in their order in `picked`."""
        strengths, supports = self.strengths, self.supports
        assert strengths is not None

        def key(k: int) -> Tuple[int, float]:
            strength = strengths[picked[k]]
            return (1, -supports[picked[k]]) if strength != strength else (0, -strength)

        return array("L", sorted(range(len(picked)), key=key))

    def narrowed(self, picked: Iterable[int], low: int, high: int, columns: set) -> array:
        """The patterns of `picked` of `low` to `high` items that involve every column of `columns`."""
        codes, offsets = self.codes, self.offsets
        kept = array("L")
        keep = kept.append
        for i in picked:
            start, end = offsets[i], offsets[i + 1]
            if low <= end - start <= high and (not columns or columns <= {code >> 1 for code in codes[start:end]}):
                keep(i)
        return kept


def significance_columns(tests: Sequence[Any]) -> Tuple[array, array, array]:
    """The p-values, null supports and q-values of the Significance of each pattern, as
    float arrays (NaN where a figure is None)."""
    return tuple(  # type: ignore[return-value]
        array("d", (_UNTESTED if value is None else value for value in (getattr(t, name) for t in tests)))
        for name in ("p_value", "null_support", "q_value")
    )


def _positions(values: Any) -> array:
    """A numpy array of positions as an array('L') (8 bytes each here), without a Python int per entry."""
    positions = array("L")
    positions.frombytes(values.astype("uint%d" % (8 * positions.itemsize)).tobytes())
    return positions


def _or_none(value: float) -> Optional[float]:
    return None if value != value else value



