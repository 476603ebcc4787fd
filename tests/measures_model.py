"""Pure-Python reference of the pattern measures: pairs, chains and tau by brute force."""

import itertools
import math


def holds(rows, s, t, code, strict):
    """Whether the ordered pair of rows (s, t) carries the item `code`."""
    k, falls = code >> 1, code & 1
    a, b = rows[s][k], rows[t][k]
    if a < b:
        rises = True
    elif a > b:
        rises = False
    elif strict:
        return False
    else:
        rises = t > s  # a tie or a NaN follows the table's order
    return rises != bool(falls)


def pattern_pairs(rows, codes, strict, groups=None):
    """The ordered pairs of distinct rows along which every item of the pattern holds;
    with `groups` (one id per row), only pairs of rows of one group."""
    n = len(rows)
    return [
        (s, t)
        for s in range(n)
        for t in range(n)
        if s != t
        and (groups is None or groups[s] == groups[t])
        and all(holds(rows, s, t, c, strict) for c in codes)
    ]


def concordant_pairs(rows, codes, strict, groups=None):
    return len(pattern_pairs(rows, codes, strict, groups))


def support(rows, codes, strict, groups=None):
    """Rows on the longest chain of the pattern's pairs; 0 when they hold a cycle."""
    n = len(rows)
    successors = [[] for _ in range(n)]
    for s, t in pattern_pairs(rows, codes, strict, groups):
        successors[s].append(t)
    longest = [0] * n
    state = [0] * n  # 0 new, 1 on the path, 2 done

    def walk(row):
        # Iterative depth-first search, so that long chains do not hit the recursion limit.
        stack = [(row, iter(successors[row]))]
        state[row] = 1
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                longest[node] = 1 + max((longest[c] for c in successors[node]), default=0)
                state[node] = 2
                stack.pop()
            elif state[child] == 1:
                return False
            elif state[child] == 0:
                state[child] = 1
                stack.append((child, iter(successors[child])))
        return True

    for row in range(n):
        if state[row] == 0 and not walk(row):
            return 0
    return max(longest, default=0)


def kendall_tau_a(xs, ys):
    """(concordant - discordant) unordered pairs over all pairs; ties and NaN count as neither."""
    n = len(xs)
    score = 0
    for s, t in itertools.combinations(range(n), 2):
        product = (xs[s] - xs[t]) * (ys[s] - ys[t])
        if product > 0:
            score += 1
        elif product < 0:
            score -= 1
    return score / (n * (n - 1) / 2)


def is_nan(value):
    return isinstance(value, float) and math.isnan(value)


# ---------------------------------------------------------------- relation statistics (strict)


def move(a, b):
    """+1 when a column rises from value a to value b, -1 when it falls, 0 for a tie or a missing value."""
    if is_nan(a) or is_nan(b) or a == b:
        return 0
    return 1 if b > a else -1


def relation_statistics(rows, pattern):
    """Per item of the pattern, (gamma, a1, a2, b1, b2, a1c, b1c) over all ordered pairs, read strictly."""
    n = len(rows)
    pairs = [(r, s) for r in range(n) for s in range(n) if r != s]

    def holds(codes, r, s):
        return all(move(rows[r][c >> 1], rows[s][c >> 1]) == (-1 if c & 1 else 1) for c in codes)

    def valued(codes, r):
        return all(not is_nan(rows[r][c >> 1]) for c in codes)

    def count(codes):
        return sum(1 for r, s in pairs if holds(codes, r, s))

    found = []
    own = count(pattern)
    for i, code in enumerate(pattern):
        rest = pattern[:i] + pattern[i + 1:]
        turned = pattern[:i] + [code ^ 1] + pattern[i + 1:]
        k = code >> 1
        rest_pairs = [(r, s) for r, s in pairs if holds(rest, r, s)]
        out = [0] * n
        into = [0] * n
        for r, s in rest_pairs:
            out[r] += 1
            into[s] += 1
        differ = [(r, s) for r, s in pairs if move(rows[r][k], rows[s][k]) != 0]
        balance = [
            sum(1 for s in range(n) if move(rows[r][k], rows[s][k]) == 1)
            - sum(1 for s in range(n) if move(rows[r][k], rows[s][k]) == -1)
            for r in range(n)
            if not is_nan(rows[r][k])
        ]
        found.append((
            2 * (own - count(turned)),
            2 * len(rest_pairs),
            float(sum((o - t) ** 2 for o, t in zip(out, into))),
            len(differ),
            float(sum(b * b for b in balance)),
            sum(1 for r, s in pairs if (holds(rest, r, s) or holds(rest, s, r)) and valued([code], r) and valued([code], s)),
            sum(1 for r, s in differ if valued(rest, r) and valued(rest, s)),
        ))
    return found


def gamma(rows, pattern, i):
    """2 * (pairs holding the pattern - pairs holding it with item i turned), read strictly."""
    turned = pattern[:i] + [pattern[i] ^ 1] + pattern[i + 1:]
    return 2 * (concordant_pairs(rows, pattern, True) - concordant_pairs(rows, turned, True))


# ---------------------------------------------------------------- rows against a pattern


def row_discordance(rows, codes, strict):
    """(against, comparable) per row over the other rows: a pair is comparable when every
    item holds one way round or the other (read strictly, no tie or NaN in the pattern's
    columns; in table order, always), and goes against the pattern unless all of them hold
    the same way round."""
    n = len(rows)
    against, comparable = [0] * n, [0] * n
    for r in range(n):
        for s in range(n):
            if s == r or not all(holds(rows, r, s, c, strict) or holds(rows, s, r, c, strict) for c in codes):
                continue
            comparable[r] += 1
            if not (all(holds(rows, r, s, c, strict) for c in codes) or all(holds(rows, s, r, c, strict) for c in codes)):
                against[r] += 1
    return against, comparable
