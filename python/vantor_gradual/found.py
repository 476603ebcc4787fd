"""A run's results as columns: every pattern's item codes one after the other, where each
pattern's codes start, the supports and the concordant pairs; read from the native
results in one call rather than attribute by attribute."""

from __future__ import annotations

import itertools
from array import array
from typing import Any, List, Optional, Sequence

import vantor_gradual_native as _native

from .top import Found


class FoundColumns:
    """Pattern i has the item codes ``codes[offsets[i]:offsets[i + 1]]``, the support
    ``supports[i]`` and, when the run counted them, ``counts[i]`` concordant pairs."""

    __slots__ = ("codes", "offsets", "supports", "counts")

    def __init__(
        self, codes: Sequence[int], offsets: Sequence[int], supports: Sequence[int], counts: Optional[Sequence[int]]
    ) -> None:
        self.codes = codes
        self.offsets = offsets
        self.supports = supports
        self.counts = counts

    @classmethod
    def of_results(cls, results: List[Any], counts: Optional[Sequence[int]]) -> FoundColumns:
        """The native miner's results (and the pairs it counted for each)."""
        codes, offsets, supports = _native._result_arrays(results)
        return cls(codes, offsets, supports, counts)

    @classmethod
    def of_entries(cls, entries: Found) -> FoundColumns:
        """(codes, support, concordant pairs or None) of each pattern, as top and the cluster give them."""
        codes = array("L", (code for entry in entries for code in entry[0]))
        offsets = array("L", [0, *itertools.accumulate(len(entry[0]) for entry in entries)])
        counted = all(entry[2] is not None for entry in entries)
        supports = array("L", (entry[1] for entry in entries))
        return cls(codes, offsets, supports, array("L", (entry[2] for entry in entries)) if counted else None)

    def __len__(self) -> int:
        return len(self.supports)

    def code_lists(self) -> List[List[int]]:
        codes, offsets = self.codes, self.offsets
        return [list(codes[offsets[i] : offsets[i + 1]]) for i in range(len(self.supports))]

    def entries(self) -> Found:
        """(codes, support, concordant pairs or None) of each pattern, in mining order."""
        counts = self.counts if self.counts is not None else itertools.repeat(None)
        return list(zip(self.code_lists(), self.supports, counts))
