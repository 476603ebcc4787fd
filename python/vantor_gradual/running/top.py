"""Mining without a threshold: the k strongest closed patterns of two or more items."""

from __future__ import annotations

from typing import Callable, List, Optional, Sequence, Tuple

from .native import Found, selected


def _lengths(found: Found) -> List[int]:
    offsets = found[1]
    return [offsets[i + 1] - offsets[i] for i in range(len(offsets) - 1)]


# Whether a pattern, given by its item codes, is one to report (lags leave out those that
# repeat another pattern of the run a few steps back); None reports every pattern.
Reported = Optional[Callable[[Sequence[int]], bool]]


def _reported_positions(found: Found, reported: Reported) -> List[int]:
    """The positions of the patterns of two or more items to report."""
    codes, offsets = found[0], found[1]
    return [i for i, length in enumerate(_lengths(found))
            if length >= 2 and (reported is None or reported(codes[offsets[i]:offsets[i + 1]]))]


def mine_top(k: int, run_at: Callable[[int], Found], pair_supports: Sequence[int],
             reported: Reported = None) -> Tuple[Found, int]:
    """The closed patterns of two or more items whose support is at least the k-th highest
    among them (all of those tied with it kept), and that support; only those `reported`
    says to report count and are kept.

    Mining at a threshold t gives every closed pattern whose support reaches t, so once a
    run at t holds k patterns of two or more items, the k-th highest support s among them
    is the k-th highest of all, and keeping the patterns from s up is exactly mining at s.
    The thresholds tried come from the supports of the two-item patterns (the closure of
    each is a closed pattern of that support): first the k-th highest, where at most
    those k pairs and the longer patterns above them are found, then further down the
    list as closures merge pairs, and last halving towards one row, where every closed
    pattern is found. Each run but the last is cheaper than the last.
    """
    # A pair whose pairs of rows make a cycle (NaN in table order) has support 0: no threshold.
    counted = sorted((support for support in pair_supports if support > 0), reverse=True)
    position = k - 1
    threshold = max(1, counted[min(position, len(counted) - 1)]) if counted else 1
    while True:
        found = run_at(threshold)
        supports = found[2]
        positions = _reported_positions(found, reported)
        longer = sorted((supports[i] for i in positions), reverse=True)
        if len(longer) >= k or threshold <= 1:
            break
        position = 2 * position + 1
        lower = next((support for support in counted[position:] if support < threshold), None)
        threshold = lower if lower is not None else threshold // 2
    kth = longer[k - 1] if len(longer) >= k else (longer[-1] if longer else threshold)
    kept = [i for i in positions if supports[i] >= kth]
    return selected(found, kept), kth


def canonical_pairs(num_columns: int) -> List[Tuple[int, int]]:
    """Every two-item pattern in its reported orientation: the first column rises."""
    return [(2 * a, 2 * b + direction) for a in range(num_columns) for b in range(a + 1, num_columns) for direction in (0, 1)]


def strongest_candidates(
    k: int,
    pair_strengths: Sequence[Tuple[float, Tuple[int, ...]]],
    longer: Found,
    strength_of: Callable[[Sequence[Sequence[int]]], List[float]],
    closure_of: Callable[[Sequence[int]], Sequence[int]],
    reported: Reported = None,
) -> List[Sequence[int]]:
    """The codes of the k strongest candidates (and those tied with the k-th): every two
    columns in both orientations, and the longer patterns of `longer`, those that
    `reported` says to report. A pair that is not closed (another column moves along
    every pair of rows it holds on) stands for its closure, which is then measured in
    its place."""
    candidates = [(strength, tuple(codes)) for strength, codes in pair_strengths]
    flat_codes, offsets = longer[0], longer[1]
    long_codes = [tuple(flat_codes[offsets[i] : offsets[i + 1]])
                  for i, length in enumerate(_lengths(longer)) if length >= 3]
    candidates += zip(strength_of(long_codes), long_codes)
    candidates.sort(key=lambda candidate: -candidate[0])
    chosen: List[Tuple[float, Tuple[int, ...]]] = []
    seen = set()
    for strength, codes in candidates:
        if len(chosen) >= k and strength < chosen[k - 1][0]:
            break
        if len(codes) == 2:
            closed = tuple(closure_of(codes))
            if closed != codes:
                codes = closed
                strength = strength_of([closed])[0]
        key = frozenset(codes)
        if key in seen or (reported is not None and not reported(codes)):
            continue
        seen.add(key)
        chosen.append((strength, codes))
        chosen.sort(key=lambda entry: -entry[0])
    if len(chosen) > k:
        kth = chosen[k - 1][0]
        chosen = [entry for entry in chosen if entry[0] >= kth]
    return [list(codes) for _, codes in chosen]
