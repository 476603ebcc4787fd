"""Pure-Python reference model of the miner, used to check the native module.

Written for clarity, not speed: it is meant for tables of a few rows.
`mine_with_output` is what the tests compare the native miner with: the
results and every line the miner writes to standard output.
"""

import decimal
import math

U64_MAX = 2**64 - 1

NO_DATA_MESSAGE = "No data loaded. Call load_transactions() first."


# ---------------------------------------------------------------- texts


def float_text(value):
    """The fewest significant digits that read back exactly, never an exponent, no point
    when whole (2.0**63 is 9223372036854776000, not its exact 9223372036854775808)."""
    value = float(value)
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    # repr() gives the shortest digits that read back to the same double; Decimal only
    # rewrites them positionally (1e-07 -> 0.0000001, 1e+23 -> 1 and 23 zeros).
    return format(decimal.Decimal(repr(value)).normalize(), "f")


def item_text(code):
    return "%d%s" % (code // 2 + 1, "+" if code % 2 == 0 else "-")


def result_text(codes, support):
    return "{%s}, sup=%d" % (", ".join(item_text(c) for c in codes), support)


def codes_text(codes):
    return "[" + ", ".join(str(c) for c in codes) + "]"


# ---------------------------------------------------------------- threshold


def saturating_u64(value):
    """Float to unsigned 64-bit: NaN and negatives give 0, too large the max."""
    if math.isnan(value) or value <= 0:
        return 0
    if value >= 2.0**64:
        return U64_MAX
    return int(value)  # truncates toward zero


def threshold(min_support, num_transactions):
    """(threshold, relative?) for a min_support and a row count."""
    s = float(min_support)
    if s < 1.0:
        product = s * float(num_transactions)  # -inf * 0 is NaN, saturates to 0
        if math.isfinite(product):
            product = float(math.ceil(product))
        return saturating_u64(product), True
    # NaN lands here too: every comparison with it is false.
    return saturating_u64(s), False


def load_lines(min_support, num_transactions, num_attributes, verbose):
    """(threshold, lines printed by load_transactions)."""
    thr, relative = threshold(min_support, num_transactions)
    s = float_text(min_support)
    lines = []
    if relative:
        lines.append("Relative min_support=%s results in threshold=%d" % (s, thr))
    if verbose:
        lines.append("Loaded %d transactions with %d attributes" % (num_transactions, num_attributes))
        lines.append("Mining with min_support=%s (threshold=%d)" % (s, thr))
    return thr, lines


# ---------------------------------------------------------------- conversion


def convert(rows, num_attributes, strict=False, groups=None):
    """(pairs, code lists) of the virtual transactions, in single-thread order.

    Raises IndexError when a row read by the conversion is too short. With `strict`, a
    tie or a NaN gives the pair no item of that column. With `groups` (one id per row),
    a pair of rows in two groups carries no item.
    """
    pairs, code_lists = [], []
    d = len(rows)
    for i in range(d):
        for j in range(d):
            if i == j:
                continue
            codes = []
            if groups is not None and groups[i] != groups[j]:
                pairs.append((i, j))
                code_lists.append(codes)
                continue
            for k in range(num_attributes):
                a, b = rows[i][k], rows[j][k]
                if a < b:
                    codes.append(2 * k)
                elif a > b:
                    codes.append(2 * k + 1)
                elif not strict:
                    # Ties and NaN: the pair going up in index order increases.
                    codes.append(2 * k if j > i else 2 * k + 1)
            pairs.append((i, j))
            code_lists.append(codes)
    return pairs, code_lists


def item_tids(code_lists, num_attributes):
    tids = [[] for _ in range(2 * num_attributes)]
    for position, codes in enumerate(code_lists):
        for code in codes:
            tids[code].append(position)
    return tids


# ---------------------------------------------------------------- path lengths


def path_lengths(size, edges):
    """Longest-path node counts from each node of a graph, or None on a cycle.

    `edges` is an iterable of (from, to) node pairs; the value of a node is the
    number of nodes on the longest path starting there.
    """
    successors = [set() for _ in range(size)]
    for a, b in edges:
        successors[a].add(b)
    lengths = [0] * size
    state = [0] * size  # 0 new, 1 on the current path, 2 done
    for start in range(size):
        if state[start]:
            continue
        # Iterative depth-first search so long chains do not hit the recursion limit.
        stack = [(start, iter(sorted(successors[start])))]
        state[start] = 1
        while stack:
            node, pending = stack[-1]
            for nxt in pending:
                if state[nxt] == 1:
                    return None
                if state[nxt] == 0:
                    state[nxt] = 1
                    stack.append((nxt, iter(sorted(successors[nxt]))))
                    break
            else:
                stack.pop()
                lengths[node] = 1 + max((lengths[s] for s in successors[node]), default=0)
                state[node] = 2
    return lengths


def matrix_edges(matrix_rows):
    """Edges of a square boolean matrix given as a list of rows of bools."""
    return [(i, j) for i, row in enumerate(matrix_rows) for j, cell in enumerate(row) if cell]


# ---------------------------------------------------------------- mining


class Context:
    def __init__(self, pairs, tids, num_attributes, thr, verbose):
        self.pairs = pairs
        self.tids = tids
        self.num_attributes = num_attributes
        self.threshold = thr
        self.verbose = verbose


def support_matrix_cells(positions, pairs):
    """Cells (row, col) = (node of target, node of source) of a support set.

    Nodes are numbered at first sight, source before target.  Walking the
    positions in ascending order fixes one numbering; any order gives an
    isomorphic matrix and so the same answers.
    """
    node = {}
    cells = set()
    for p in sorted(positions):
        source, target = pairs[p]
        for t in (source, target):
            node.setdefault(t, len(node))
        cells.add((node[target], node[source]))
    return len(node), cells


def support_oracle(pattern, item, support_set, ctx):
    """(support, candidate support set) or None when the candidate is dropped."""
    candidate = sorted(pattern + [item])
    if candidate[0] % 2 == 1:
        return None
    new_set = support_set & set(ctx.tids[item])
    if not new_set:
        return None
    n, cells = support_matrix_cells(new_set, ctx.pairs)
    lengths = path_lengths(n, cells)
    support = max(lengths) if lengths else 0  # a cycle counts as support 0
    if support >= ctx.threshold:
        return support, new_set
    return None


def close_pattern(candidate, support_set, ctx):
    def cells_of(positions):
        # One numbering for the whole call: compare the underlying pairs.
        return {ctx.pairs[p] for p in positions}

    reference = cells_of(support_set)
    closed = list(candidate)
    has_increase = False
    for j in range(2 * ctx.num_attributes):
        if j in candidate:
            if j % 2 == 0:
                has_increase = True
            continue
        if j % 2 == 1 and not has_increase:
            continue
        if cells_of(support_set & set(ctx.tids[j])) == reference:
            closed.append(j)
            has_increase = True
    return sorted(closed)


def mine_recursive(pattern, support_set, ctx, seen, results, lines, depth):
    indent = "  " * depth
    for item in range(2 * ctx.num_attributes):
        if item in pattern:
            continue
        answer = support_oracle(pattern, item, support_set, ctx)
        if answer is None:
            continue
        support, new_set = answer
        candidate = sorted(pattern + [item])
        if ctx.verbose:
            lines.append(
                "%sTesting %s + %d: support=%d (threshold=%d)"
                % (indent, codes_text(pattern), item, support, ctx.threshold)
            )
        closed = close_pattern(candidate, new_set, ctx)
        added = [c for c in closed if c not in candidate]
        if any(c < item for c in added):
            if ctx.verbose:
                lines.append("%sSkipping %s (should be found from smaller item)" % (indent, codes_text(closed)))
            continue
        if tuple(closed) in seen:
            if ctx.verbose:
                lines.append("%sSkipping %s (duplicate)" % (indent, codes_text(closed)))
            continue
        seen.add(tuple(closed))
        if ctx.verbose:
            lines.append("%sFound: %s" % (indent, result_text(closed, support)))
        results.append((closed, support))
        mine_recursive(closed, new_set, ctx, seen, results, lines, depth + 1)


def mine_lines(rows, num_attributes, thr, verbose, strict=False, groups=None):
    """(results, lines) of mine() on loaded rows; raises like mine() does."""
    if not rows:
        raise ValueError(NO_DATA_MESSAGE)
    lines = []
    if verbose:
        lines.append("Converting to gradual items...")
    pairs, code_lists = convert(rows, num_attributes, strict, groups)
    if verbose:
        lines.append("Created %d virtual transactions" % len(pairs))
        lines.append("Building boolean matrices...")
        lines.append("Mining patterns...")
    ctx = Context(pairs, item_tids(code_lists, num_attributes), num_attributes, thr, verbose)
    results = []
    mine_recursive([], set(range(len(pairs))), ctx, set(), results, lines, 0)
    if verbose:
        lines.append("")
        lines.append("Mining complete! Found %d patterns" % len(results))
    return results, lines


def mine_with_output(rows, num_attributes, min_support, verbose, strict=False):
    """(list of (codes, support), lines) of load_transactions then mine(), or
    of _mine(None, strict=True) with `strict`.

    `rows` must already hold floats.  Raises ValueError for an empty table
    and IndexError for a short row, like the native miner.
    """
    thr, lines = load_lines(min_support, len(rows), num_attributes, verbose)
    results, more = mine_lines(rows, num_attributes, thr, verbose, strict)
    return results, lines + more


def as_output(lines):
    """The text that the lines make on standard output."""
    return "".join(line + "\n" for line in lines)
