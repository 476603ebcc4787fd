"""One run of mine() on a call's native table: the search at a threshold or for the top k,
then the measures the run asks for (concordance, strength, the relation test, the
permutation test). Its product is the patterns as flat arrays and their figures."""

from __future__ import annotations

from array import array
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

from ..errors import InputError, PatternLimitError
from ..parameters import check, checked_missing
from . import native
from .measures import Significance, check_significance, concordances, new_seed, permutation_test, shares_of_pairs
from .progress import check_progress, close_progress, shown_progress, stage_reporter
from .relation_test import (CONFIRM_BUDGET, CONFIRM_SHUFFLES, DEFAULT_ALPHA, RelationColumns, RelationTests,
                            canonical, check_choices, needs_confirmation, relation_columns, strength_column)
from .threads import check_threads
from .threshold import absolute_threshold, check_support
from .top import Reported, canonical_pairs, mine_top, strongest_candidates

Progress = Callable[[int, int], Any]


@dataclass
class RunOptions:
    """mine()'s arguments about the run, checked together before any data is read."""

    min_support: Any
    min_rows: Any
    top: Optional[int]
    ties: str
    missing: str
    rank: str
    significance: Optional[str]
    permutations: Optional[int]
    seed: Optional[int]
    max_p: Any
    verbose: bool
    progress: Union[Progress, bool, None]
    client: Any
    max_patterns: Optional[int]

    @property
    def strict(self) -> bool:
        return self.ties == "strict"

    @classmethod
    def checked(cls, *, min_support: Any, min_rows: Any, num_threads: Any, top: Any, missing: Any, order: Any,
                ties: Any, permutations: Any, seed: Any, max_p: Any, significance: Any, rank: Any, verbose: Any,
                progress: Any, client: Any, max_patterns: Any) -> RunOptions:
        """The options, or the InputError of the first argument that is wrong."""
        missing = checked_missing(ties, missing)
        check("order", order)
        check_progress(progress)
        check_threads(num_threads)
        # The support before the work of reading the data.
        if top is not None:
            check("top", top)
            if min_support is not None or min_rows is not None:
                raise InputError(
                    "top mines without a threshold; give top or %s, not both (Patterns.top(k) narrows a result)"
                    % ("min_support" if min_support is not None else "min_rows")
                )
        else:
            check_support(min_support, min_rows)
        strict = ties == "strict"
        check_choices(significance, rank, strict, permutations)
        if rank is None:
            rank = "strength" if strict else "support"
        check_significance(permutations, seed, max_p, tested=significance is not None)
        if client is not None and verbose:
            raise InputError(
                "verbose traces the search on this machine, one step after the other; mine without client to see it"
            )
        if max_patterns is not None:
            # Any whole number (numpy's too, as for top and permutations).
            check("max_patterns", max_patterns)
            max_patterns = int(max_patterns)
            if client is not None:
                raise InputError("max_patterns stops a search on this machine; mine without client to use it")
        if client is not None and num_threads is not None:
            raise InputError(
                "num_threads bounds this process's threads; the workers of a client mine on their own (their nthreads)"
            )
        return cls(min_support, min_rows, None if top is None else int(top), ties, missing, rank, significance,
                   None if permutations is None else int(permutations), seed, max_p, verbose, progress, client,
                   max_patterns)

    def check_rows(self, nan_columns: Sequence[int]) -> None:
        """InputError for a permutation test on rows that NaN orders by the table."""
        if self.permutations is not None and not self.strict and self.missing == "keep" and nan_columns:
            raise InputError(
                "permutations need the rows with missing values dropped in table order, where NaN makes a "
                "column's pairs follow the rows; mine with ties=\"strict\" or missing=\"drop\""
            )


@dataclass
class Mined:
    """What a run found, in mining order: the patterns as flat arrays and their figures."""

    found: native.Found
    threshold: int
    concordances: array
    tests: Optional[List[Significance]]  # the permutation test's
    strengths: Optional[array]
    relation: Optional[RelationColumns]  # the relation test's
    seed: Optional[int]


class MineRun:
    """One mine() call's searches and measures over its native table; with `top`, only
    the patterns that `reported` says to report count and are kept."""

    def __init__(self, table: native.Table, options: RunOptions, reported: Reported = None) -> None:
        self.table = table
        self.options = options
        self.reported = reported
        self._relations: Optional[RelationTests] = None
        self._shown: Optional[Progress] = None

    def mined(self) -> Mined:
        options, table = self.options, self.table
        self._shown = shown_progress(options.progress)  # True: a bar over this call's searches
        try:
            if options.top is None:
                threshold = absolute_threshold(options.min_support, table.num_rows, min_rows=options.min_rows)
                found = self._run_at(threshold)
            else:
                # The thresholds tried start from the supports of the pairs to report.
                pairs = [pair for pair in canonical_pairs(table.num_attributes)
                         if self.reported is None or self.reported(pair)]
                found, threshold = mine_top(options.top, self._run_at, table.supports(pairs), self.reported)
                if options.rank == "strength":
                    found, threshold = self._strongest(options.top, found)
            codes, offsets, supports, counts = found
            if counts is not None:
                shares = shares_of_pairs(table.comparable_pairs, counts)
            else:
                shares = concordances(table, codes, offsets)
            tests = seed = None
            if options.permutations is not None:
                seed = new_seed() if options.seed is None else int(options.seed)
                tests = permutation_test(table, codes, offsets, supports, options.permutations, seed,
                                         report=stage_reporter(self._shown))
            strengths = relation = None
            if options.strict and (options.rank == "strength" or options.significance is not None):
                patterns = native.CodeSlices(codes, offsets)
                if options.significance is None:
                    strengths = self.relations().strengths(patterns)
                else:
                    measured = self.relations().measure(patterns)
                    strengths = strength_column(measured)
                    alpha = DEFAULT_ALPHA if options.max_p is None else float(options.max_p)
                    self._test_relations(options.significance, patterns, measured, alpha)
                    relation = relation_columns(measured, patterns)
        finally:
            close_progress(self._shown)
        return Mined(found, threshold, shares, tests, strengths, relation, seed)

    def relations(self) -> RelationTests:
        if self._relations is None:
            self._relations = RelationTests(self.table, self.table.num_attributes)
            if self.options.significance is not None:
                # The bar (or the command's line) follows the measuring of the relations
                # too; a caller's function hears from the search only.
                self._relations.report = stage_reporter(self._shown)
        return self._relations

    def _run_at(self, threshold: int) -> native.Found:
        options = self.options
        if options.client is not None:
            from .cluster import mine_table_on_client

            found = mine_table_on_client(options.client, self.table, threshold)
            return native.packed([codes for codes, _ in found], [support for _, support in found], None)
        # The native run counts each pattern's concordant pairs on the index it mined with.
        try:
            return self.table.mine(threshold, progress=self._shown, verbose=options.verbose, concordance=True,
                                   max_patterns=options.max_patterns)
        except native.PatternLimitReached as exc:
            ways = ["top=10 for the strongest patterns", "a higher min_support"] if options.top is None else ["a smaller top"]
            if not options.strict:
                ways.append('ties="strict"')
            raise PatternLimitError(
                "%s (max_patterns=%d); narrow the run: %s" % (exc, options.max_patterns, _either(ways)),  # type: ignore[str-format]
                int(options.max_patterns),  # type: ignore[arg-type]
                str(exc),
            ) from None

    def _strongest(self, k: int, by_support: native.Found) -> Tuple[native.Found, int]:
        """The k strongest closed patterns of two or more items among every two columns and
        the longer patterns of the k highest supports, and the least support among them."""
        relations, table = self.relations(), self.table

        def strength_of(code_lists: Sequence[Sequence[int]]) -> List[float]:
            return [test.strength for test in relations.measure(code_lists)]  # type: ignore[union-attr]

        pair_counts: Dict[Tuple[int, ...], int] = {}

        def pair_count(u: int, v: int) -> int:
            # A pattern and its reversal hold on the same number of ordered pairs.
            key = canonical((u, v))
            if not pair_counts:
                every = canonical_pairs(relations.num_columns)
                pair_counts.update(zip(every, table.concordant_pairs([list(pair) for pair in every])))
            return int(pair_counts[key])

        def closure_of(codes: Sequence[int]) -> Sequence[int]:
            # Another item that holds along every pair of rows the pattern holds on adds
            # nothing to its pairs: the closed pattern has it too. It must then hold along
            # at least as many pairs beside each item alone, which rules out most at once.
            held = pair_count(codes[0], codes[1])
            used = {code >> 1 for code in codes}
            others = [code for code in range(2 * relations.num_columns)
                      if code >> 1 not in used and all(pair_count(c, code) >= held for c in codes)]
            if not others:
                return list(codes)
            counts = table.concordant_pairs([list(codes) + [code] for code in others])
            # In the orientation that is reported: the first column rises.
            return list(canonical(list(codes) + [code for code, count in zip(others, counts) if count == held]))

        # A pair that holds along no pair of rows (a constant column, say) is no pattern.
        pairs = [(strength, codes) for strength, codes in relations.pair_strengths() if pair_count(*codes) > 0]
        chosen = strongest_candidates(k, pairs, by_support, strength_of, closure_of, self.reported)
        supports = table.supports(chosen) if chosen else array("Q")
        counts = table.concordant_pairs(chosen) if chosen else array("Q")
        return native.packed(chosen, supports, counts), min(supports, default=1)

    def _test_relations(self, method: str, patterns: Sequence[Sequence[int]], tests: Sequence[Any],
                        alpha: float) -> None:
        """Adjust the run's patterns for the whole family, checking by shuffles the p-values
        that the normal approximation may misstate; the adjustment is made again after them."""
        relations = self.relations()
        relations.adjust(method, patterns, alpha)
        checked = [codes for codes, test in zip(patterns, tests)
                   if test is not None and needs_confirmation(test, relations.num_rows, alpha)]
        if checked:
            budget = CONFIRM_BUDGET
            for codes in checked:
                cost = len(codes) * CONFIRM_SHUFFLES * relations.num_rows**2
                if cost > budget:
                    break
                budget -= cost
                relations.confirm(codes)
            relations.adjust(method, patterns, alpha)


def _either(ways: List[str]) -> str:
    """"a", "a or b", "a, b or c"."""
    return ways[0] if len(ways) == 1 else "%s or %s" % (", ".join(ways[:-1]), ways[-1])
