"""The engines' kernels run on their own against brute force: the longest chain, the
closure test and the dominated maxima of k rank orders, at the kernels' own cutoffs and
with the divide and conquer cut down to 1, 2 and 3 rows so that tables of a few dozen rows
reach every level of its recursion; and the AND, the transitive chain and the longest path
of bit relations, with the buffers and the chain scratch reused from relation to relation."""

import random

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from conftest import Boom, Raising
import vantor_gradual_native as vgn

# The kernels' own cutoffs (above 40 rows: no split at all), then splits down to single
# rows, pairs and triples, so that every depth of the recursion and its leaves run.
CUTOFFS = (None, 1, 2, 3)

# ---------------------------------------------------------------- brute force over orders


def dominated(orders, x, y):
    return all(order[x] < order[y] for order in orders)


def brute_chain_ends(orders):
    """For each row, the most rows of a chain ending at it."""
    rows = sorted(range(len(orders[0])), key=lambda row: orders[0][row])
    level = {}
    for i, y in enumerate(rows):
        level[y] = 1 + max((level[x] for x in rows[:i] if dominated(orders, x, y)), default=0)
    return [level[row] for row in range(len(rows))]


def brute_chain_length(orders):
    return max(brute_chain_ends(orders), default=0)


def is_chain(orders, rows):
    return all(dominated(orders, x, y) for x, y in zip(rows, rows[1:]))


def brute_rises(orders, test):
    n = len(test)
    return all(test[x] < test[y] for x in range(n) for y in range(n) if dominated(orders, x, y))


def brute_dominated_maxima(orders, values, sources):
    n = len(values)
    return [
        max((values[x] for x in range(n) if sources[x] and dominated(orders, x, y)), default=None) for y in range(n)
    ]


def ranks_of(keys):
    """The rank of each row when the rows are sorted by `keys` (distinct)."""
    ranks = [0] * len(keys)
    for rank, row in enumerate(sorted(range(len(keys)), key=keys.__getitem__)):
        ranks[row] = rank
    return ranks


@st.composite
def rank_orders(draw, most_rows=40):
    """k = 1..5 permutations of 0..n-1 (n = 0..most_rows): independent ones, whose chains are
    short, or each a jittered copy of one base order, whose chains are long and whose halves
    hold many pairs across them."""
    # Half the draws go where the recursion has room: three orders or more, 16 rows or more.
    n = draw(st.integers(0, most_rows) | st.integers(16, most_rows))
    k = draw(st.integers(1, 5) | st.integers(3, 5))
    if draw(st.booleans()):
        return draw(st.lists(st.permutations(range(n)), min_size=k, max_size=k))
    base = draw(st.permutations(range(n)))
    spread = draw(st.sampled_from([1, 3, 8, 20]))
    seed = draw(st.integers(0, 2**32))
    rng = random.Random(seed)
    return [ranks_of([(base[row] + rng.randrange(spread), rng.random()) for row in range(n)]) for _ in range(k)]


def linear_extension(orders, rng):
    """The rows in an order that every dominated pair rises in: by their sum of ranks,
    which grows along every dominated pair, ties broken at random."""
    n = len(orders[0])
    return sorted(range(n), key=lambda row: (sum(order[row] for order in orders), rng.random()))


EQUAL_ORDERS = [list(range(40))] * 5  # every pair dominated: one chain of all rows
REVERSED = [list(range(40)), list(range(39, -1, -1)), list(range(40))]  # no pair dominated

# ---------------------------------------------------------------- the order engine's kernels


@settings(max_examples=150, deadline=None)
@given(orders=rank_orders(), data=st.data())
@example(orders=EQUAL_ORDERS, data=None)
@example(orders=REVERSED, data=None)
def test_longest_dominance_chain_matches_brute_force(orders, data):
    longest = brute_chain_length(orders)
    drawn = data.draw(st.integers(0, len(orders[0]) + 2)) if data is not None else 1
    for cutoff in CUTOFFS:
        length, rows = vgn._longest_dominance_chain(orders, 0, cutoff)
        assert (length, len(rows)) == (longest, longest), cutoff
        assert is_chain(orders, rows), (cutoff, rows)
        # With a need, a length that reaches it is exact; one below it bounds the chain from
        # above, and a chain given with it is a real one of that length.
        for needed in (drawn, longest, longest + 1):
            length, rows = vgn._longest_dominance_chain(orders, needed, cutoff)
            if length >= needed:
                assert (length, len(rows)) == (longest, longest), (cutoff, needed)
            else:
                assert longest <= length, (cutoff, needed)
            if rows:
                assert len(rows) == length and is_chain(orders, rows), (cutoff, needed, rows)


@settings(max_examples=100, deadline=None)
@given(orders=rank_orders() | rank_orders(most_rows=150))
@example(orders=EQUAL_ORDERS)
@example(orders=REVERSED)
def test_chain_ends_match_brute_force(orders):
    # Past 64 rows the bit sets take several words; with a cutoff the divide and conquer runs.
    ends = brute_chain_ends(orders)
    for cutoff in CUTOFFS:
        length, rows, found = vgn._dominance_chain_ends(orders, cutoff)
        assert found == ends, cutoff
        # The same chain as the chain kernel's, whichever way the ends were found.
        assert (length, rows) == vgn._longest_dominance_chain(orders, 0, cutoff), cutoff


@settings(max_examples=150, deadline=None)
@given(orders=rank_orders(), seed=st.integers(0, 2**32), data=st.data())
@example(orders=EQUAL_ORDERS, seed=0, data=None)
@example(orders=REVERSED, seed=1, data=None)
def test_closure_test_matches_brute_force(orders, seed, data):
    # A linear extension rises along every dominated pair. Swapping two rows next to each
    # other in it makes exactly their pair fall when one dominates the other, so the test
    # must find that single pair wherever the recursion put it; a random permutation
    # mostly falls somewhere.
    rng = random.Random(seed)
    n = len(orders[0])
    extension = linear_extension(orders, rng)
    rising = [0] * n
    for place, row in enumerate(extension):
        rising[row] = place
    assert brute_rises(orders, rising)
    tests = [rising]
    places = [i for i in range(n - 1) if dominated(orders, extension[i], extension[i + 1])][:2]
    places += [rng.randrange(n - 1)] if n >= 2 else []
    for i in places:
        swapped = list(rising)
        a, b = extension[i], extension[i + 1]
        swapped[a], swapped[b] = swapped[b], swapped[a]
        tests.append(swapped)
    if data is not None:
        tests.append(data.draw(st.permutations(range(n))))
    for ranks in tests:
        expected = brute_rises(orders, ranks)
        for cutoff in CUTOFFS:
            assert vgn._dominated_pairs_rise(orders, ranks, cutoff) == expected, (cutoff, ranks)


@st.composite
def orders_with_values(draw):
    orders = draw(rank_orders())
    n = len(orders[0])
    # Values up to the largest the kernel takes, so that a value + 1 that overflows shows.
    values = draw(st.lists(st.integers(0, 2**32 - 2), min_size=n, max_size=n))
    sources = draw(st.lists(st.booleans(), min_size=n, max_size=n))
    return orders, values, sources


@settings(max_examples=150, deadline=None)
@given(case=orders_with_values())
@example(case=(EQUAL_ORDERS, [2**32 - 2 - row for row in range(40)], [row % 3 == 0 for row in range(40)]))
def test_dominated_maxima_match_brute_force(case):
    orders, values, sources = case
    expected = brute_dominated_maxima(orders, values, sources)
    for cutoff in CUTOFFS:
        assert vgn._max_over_dominated(orders, values, sources, cutoff) == expected, cutoff


# ---------------------------------------------------------------- brute force over relations


def random_relation(rng, n, density):
    return [[rng.random() < density for _ in range(n)] for _ in range(n)]


def as_masks(relation):
    return [sum(1 << t for t, bit in enumerate(row) if bit) for row in relation]


def as_rows(masks, n):
    return [[(mask >> t) & 1 == 1 for t in range(n)] for mask in masks]


def random_poset(rng, n, density):
    """A transitive relation without cycles, and a topological order of its rows: the
    closure of random pairs that go forward in a random order of the rows."""
    forward = list(range(n))
    rng.shuffle(forward)
    reach = [0] * n
    for i in range(n - 1, -1, -1):
        s = forward[i]
        for t in forward[i + 1 :]:
            if rng.random() < density:
                reach[s] |= (1 << t) | reach[t]
    return as_rows(reach, n), forward


def brute_longest_path(relation):
    """Rows on the longest path, or 0 when the relation has a cycle (a loop included)."""
    n = len(relation)
    successors = [[t for t in range(n) if relation[s][t]] for s in range(n)]
    length = [0] * n  # 0: not reached, -1: on the current path
    for start in range(n):
        if length[start] != 0:
            continue
        length[start] = -1
        stack = [(start, iter(successors[start]))]
        while stack:
            node, pending = stack[-1]
            for t in pending:
                if length[t] == -1:
                    return 0
                if length[t] == 0:
                    length[t] = -1
                    stack.append((t, iter(successors[t])))
                    break
            else:
                stack.pop()
                length[node] = 1 + max((length[t] for t in successors[node]), default=0)
    return max(length, default=0)


DENSITIES = st.sampled_from([0.02, 0.1, 0.3, 0.7, 0.95])
# Up to 70 rows: rows of one and of two 64-bit words.
RELATION_ROWS = st.integers(0, 70)

# ---------------------------------------------------------------- the relation engine's kernels


@settings(max_examples=100, deadline=None)
@given(n=RELATION_ROWS, densities=st.lists(DENSITIES, min_size=1, max_size=5), seed=st.integers(0, 2**32))
def test_intersections_match_brute_force(n, densities, seed):
    # Sparse relations leave rows empty; a later step writes over the buffer of the step
    # before the last, so a row its parent has not marked must read as empty whatever the
    # buffer still holds there.
    rng = random.Random(seed)
    relations = [random_relation(rng, n, density) for density in densities]
    steps = vgn._intersect_relations(relations)
    assert len(steps) == len(relations)
    masks = [(1 << n) - 1] * n
    for relation, (pairs, rows_with_bits, holds) in zip(relations, steps):
        masks = [a & b for a, b in zip(masks, as_masks(relation))]
        expected_rows = sum(1 for mask in masks if mask)
        assert (pairs, rows_with_bits, holds) == (as_rows(masks, n), expected_rows, expected_rows > 0)


@settings(max_examples=100, deadline=None)
@given(
    n=RELATION_ROWS,
    densities=st.lists(DENSITIES, min_size=1, max_size=4),
    backwards=st.booleans(),
    seed=st.integers(0, 2**32),
    needed=st.integers(0, 72),
)
def test_transitive_chains_match_brute_force(n, densities, backwards, seed, needed):
    # One chain scratch serves every relation in turn: a level left filled by a long chain
    # would lengthen the chains of the relations after it.
    rng = random.Random(seed)
    posets = [random_poset(rng, n, density) for density in densities]
    relations = [relation for relation, _ in posets]
    # Read from the front, the order must take successors first; from the back, forward.
    orders = [forward if backwards else forward[::-1] for _, forward in posets]
    longest = [brute_longest_path(relation) for relation in relations]
    assert vgn._longest_chain_transitive(relations, orders, backwards) == longest
    # A length that reaches the need is exact; one below it is some chain's, and then the
    # longest is below the need too. Needs at and just past each length are the edges.
    for need in {needed, *longest, *(length + 1 for length in longest)}:
        found = vgn._longest_chain_transitive(relations, orders, backwards, need)
        for length, true in zip(found, longest):
            if length >= need:
                assert length == true, need
            else:
                assert length <= true < need, need


KINDS = st.tuples(st.sampled_from(["any", "acyclic", "one back pair"]), DENSITIES)


@settings(max_examples=100, deadline=None)
@given(n=RELATION_ROWS, kinds=st.lists(KINDS, min_size=1, max_size=4), seed=st.integers(0, 2**32))
def test_longest_paths_match_brute_force(n, kinds, seed):
    rng = random.Random(seed)
    relations = []
    for kind, density in kinds:
        if kind == "any":
            relations.append(random_relation(rng, n, density))
            continue
        forward = list(range(n))
        rng.shuffle(forward)
        place = {row: i for i, row in enumerate(forward)}
        relation = [[place[s] < place[t] and rng.random() < density for t in range(n)] for s in range(n)]
        if kind == "one back pair" and n >= 1:
            s, t = rng.randrange(n), rng.randrange(n)  # s == t: a loop
            relation[max(s, t, key=place.get)][min(s, t, key=place.get)] = True
        relations.append(relation)
    assert vgn._longest_path_or_zero(relations) == [brute_longest_path(relation) for relation in relations]


# ---------------------------------------------------------------- refused input

F, T = False, True
CHAIN_3 = [[F, T, T], [F, F, T], [F, F, F]]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: vgn._longest_dominance_chain([]), ValueError),
        (lambda: vgn._longest_dominance_chain([[0, 0, 1]]), ValueError),
        (lambda: vgn._longest_dominance_chain([[0, 1, 2], [0, 1]]), ValueError),
        (lambda: vgn._longest_dominance_chain([[1, 2, 3]]), ValueError),
        (lambda: vgn._longest_dominance_chain([[0, -1]]), ValueError),
        (lambda: vgn._longest_dominance_chain([[0, 1]], -1), ValueError),
        (lambda: vgn._longest_dominance_chain([[0, 1]], 0, 0), ValueError),
        (lambda: vgn._longest_dominance_chain("01"), TypeError),
        (lambda: vgn._longest_dominance_chain([[0, Raising()]]), Boom),
        (lambda: vgn._dominated_pairs_rise([[0, 1, 2]], [0, 1]), ValueError),
        (lambda: vgn._dominated_pairs_rise([[0, 1, 2]], [0, 2, 2]), ValueError),
        (lambda: vgn._dominated_pairs_rise([[0, 1, 2]], [0, 1, 2], 0), ValueError),
        (lambda: vgn._max_over_dominated([[0, 1]], [5], [T, T]), ValueError),
        (lambda: vgn._max_over_dominated([[0, 1]], [5, 6], [T]), ValueError),
        (lambda: vgn._max_over_dominated([[0, 1]], [2**32 - 1, 0], [T, T]), ValueError),
        (lambda: vgn._max_over_dominated([[0, 1]], [5, 6], [1, 0]), TypeError),
        (lambda: vgn._intersect_relations([]), ValueError),
        (lambda: vgn._intersect_relations([[[F, T], [F]]]), ValueError),
        (lambda: vgn._intersect_relations([[[F, T], [F, F]], CHAIN_3]), ValueError),
        (lambda: vgn._intersect_relations([[[0, 1], [0, 0]]]), TypeError),
        (lambda: vgn._longest_chain_transitive([CHAIN_3], []), ValueError),
        (lambda: vgn._longest_chain_transitive([CHAIN_3], [[2, 1, 1]]), ValueError),
        (lambda: vgn._longest_chain_transitive([[[F, T, F], [F, F, T], [F, F, F]]], [[2, 1, 0]]), ValueError),
        (lambda: vgn._longest_chain_transitive([CHAIN_3], [[0, 1, 2]]), ValueError),
        (lambda: vgn._longest_chain_transitive([CHAIN_3], [[2, 1, 0]], True), ValueError),
        (lambda: vgn._longest_chain_transitive([[[T, F], [F, F]]], [[0, 1]]), ValueError),
        (lambda: vgn._longest_path_or_zero([[[F, T], [F, F]], CHAIN_3]), ValueError),
    ],
    ids=[
        "no order",
        "repeated rank",
        "lengths differ",
        "rank out of range",
        "negative rank",
        "negative need",
        "cutoff 0",
        "orders as str",
        "rank raises",
        "test too short",
        "test not a permutation",
        "closure cutoff 0",
        "values too short",
        "sources too short",
        "value of none",
        "sources as ints",
        "no relation",
        "ragged relation",
        "relations of two sizes",
        "pairs as ints",
        "no order per relation",
        "order not a permutation",
        "not transitive",
        "order takes a row before its successor",
        "backwards order takes a row before its successor",
        "loop",
        "paths over two sizes",
    ],
)
def test_bad_input_is_refused(call, error):
    with pytest.raises(error):
        call()


def test_the_checks_accept_what_they_guard():
    # The fixtures the table above breaks, as given: the refusals come from the breaks.
    assert vgn._longest_dominance_chain([[0, 1, 2], [0, 1, 2]], 0, 1) == (3, [0, 1, 2])
    assert vgn._dominated_pairs_rise([[0, 1, 2]], [0, 1, 2], 1) is True
    assert vgn._max_over_dominated([[0, 1]], [2**32 - 2, 0], [T, T]) == [None, 2**32 - 2]
    assert vgn._longest_chain_transitive([CHAIN_3], [[2, 1, 0]]) == [3]
    assert vgn._longest_chain_transitive([CHAIN_3], [[0, 1, 2]], True) == [3]
    assert vgn._longest_path_or_zero([CHAIN_3, [[F, T, F], [F, F, T], [T, F, F]]]) == [3, 0]
