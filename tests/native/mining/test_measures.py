"""_Table's measures (concordant pairs, supports and shuffled supports of given patterns) and
the dominated-pair kernel behind it, against brute force over the pairs of rows, the
miner's own supports, and a Python rendering of the documented shuffle."""

import json
import math
import random

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import measures_model
import model
import vantor_gradual_native as vgn
from conftest import mine_table, python_child

ENGINES = ("relations", "orders")
READINGS = (False, True)  # table order, strict


class Measured:
    """A _Table measured by one engine (checked at once), its answers read as lists: the
    null supports one list per pattern."""

    def __init__(self, rows, width, strict=False, engine="auto"):
        self.table = vgn._Table(rows, width, strict)
        self.given = engine
        self.engine = self.table.engine_for(None, engine)
        self.num_rows, self.num_attributes = self.table.num_rows, self.table.num_attributes

    def concordant_pairs(self, patterns):
        return list(self.table.concordant_pairs(patterns, self.given))

    def supports(self, patterns):
        return list(self.table.supports(patterns, self.given))

    def null_supports(self, patterns, shuffles, seed):
        flat = self.table.null_supports(patterns, shuffles, seed, self.given)
        return [list(flat[i * shuffles:(i + 1) * shuffles]) for i in range(len(flat) // shuffles if shuffles else 0)]

    def chain(self, pattern):
        return self.table.chain(pattern, self.given)

# ---------------------------------------------------------------- brute force


def item_holds(rows, code, s, t, strict):
    a, b = rows[s][code // 2], rows[t][code // 2]
    if a < b:
        rises = True
    elif a > b:
        rises = False
    elif strict:
        return False  # a tie or a NaN moves neither way
    else:
        rises = s < t
    return rises == (code % 2 == 0)


def pairs_holding(rows, pattern, strict):
    n = len(rows)
    return [
        (s, t)
        for s in range(n)
        for t in range(n)
        if s != t and all(item_holds(rows, code, s, t, strict) for code in pattern)
    ]


def brute_support(rows, pattern, strict):
    lengths = model.path_lengths(len(rows), pairs_holding(rows, pattern, strict))
    return 0 if lengths is None else max(lengths)


def brute_dominated_pairs(orders):
    n = len(orders[0])
    return sum(
        1 for x in range(n) for y in range(n) if x != y and all(order[x] < order[y] for order in orders)
    )


# The shuffle the module documents: splitmix64 states from (seed, b, column), Lemire's
# bounded draws, Fisher-Yates from the last row down.
MASK = 2**64 - 1
GAMMA = 0x9E3779B97F4A7C15


def splitmix64(x):
    z = (x + GAMMA) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def shuffle_permutation(seed, b, column, n):
    state = splitmix64(splitmix64(splitmix64(seed) ^ b) ^ column)

    def draw():
        nonlocal state
        value = splitmix64(state)
        state = (state + GAMMA) & MASK
        return value

    def below(bound):
        product = draw() * bound
        if product & MASK < bound:
            rejected = (2**64 - bound) % bound
            while product & MASK < rejected:
                product = draw() * bound
        return product >> 64

    perm = list(range(n))
    for i in range(n - 1, 0, -1):
        j = below(i + 1)
        perm[i], perm[j] = perm[j], perm[i]
    return perm


def shuffled_rows(rows, pattern, seed, b):
    """The table that null support b of the pattern is measured on."""
    moved = {code // 2 for code in pattern} - {pattern[0] // 2}
    out = [list(row) for row in rows]
    for column in moved:
        perm = shuffle_permutation(seed, b, column, len(rows))
        for r in range(len(rows)):
            out[r][column] = rows[perm[r]][column]
    return out


# ---------------------------------------------------------------- strategies

VALUES = st.sampled_from([0.0, 1.0, 2.0, 3.0])
WITH_NAN = st.one_of(VALUES, VALUES, VALUES, st.just(math.nan))


@st.composite
def tables_and_patterns(draw, values=WITH_NAN, min_rows=2, max_rows=12):
    width = draw(st.integers(1, 5))
    height = draw(st.integers(min_rows, max_rows))
    rows = draw(st.lists(st.lists(values, min_size=width, max_size=width), min_size=height, max_size=height))
    pattern = st.lists(st.integers(0, 2 * width - 1), min_size=1, max_size=min(4, 2 * width), unique=True)
    return rows, width, draw(st.lists(pattern, min_size=1, max_size=5))


SETTINGS = settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])


# ---------------------------------------------------------------- concordant pairs and supports


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("strict", READINGS)
@SETTINGS
@given(case=tables_and_patterns())
@example(case=([[1.0, 0.0], [math.nan, 1.0], [0.0, 2.0]], 2, [[0], [2, 0], [0, 1], [3, 1, 0]]))
def test_pairs_and_supports_match_brute_force(engine, strict, case):
    rows, width, patterns = case
    table = Measured(rows, width, strict=strict, engine=engine)
    assert table.engine == engine
    assert table.concordant_pairs(patterns) == [len(pairs_holding(rows, p, strict)) for p in patterns]
    assert table.supports(patterns) == [brute_support(rows, p, strict) for p in patterns]


@pytest.mark.parametrize("strict", READINGS)
@SETTINGS
@given(case=tables_and_patterns())
def test_supports_of_closed_patterns_are_the_miners(strict, case):
    rows, width, _ = case
    if strict:
        found = mine_table(rows, width, 2, True)
    else:
        miner = vgn.NativeGradualMiner(2)
        miner.load_transactions(rows, width)
        found = miner.mine()
    patterns = [list(result.item_codes) for result in found]
    for engine in ENGINES:
        table = Measured(rows, width, strict=strict, engine=engine)
        assert table.supports(patterns) == [result.support for result in found], engine


@pytest.mark.parametrize("strict", READINGS)
@pytest.mark.parametrize("engine", ENGINES)
@SETTINGS
@given(case=tables_and_patterns())
def test_the_miner_counts_the_pairs_of_what_it_found(strict, engine, case):
    """mine(..., concordance=True) counts on the index it mined with, whichever engine mined."""
    rows, width, _ = case
    found, counts = mine_table(rows, width, 1, strict, concordance=True, engine=engine)
    assert [len(pairs_holding(rows, r.item_codes, strict)) for r in found] == list(counts)


@pytest.mark.parametrize("strict", READINGS)
def test_engines_agree_past_the_pairwise_cutoff(strict):
    # Hundreds of rows take the dominance counts through their splits; the relation engine
    # counts the same pairs bit by bit.
    rng = random.Random(7)
    rows = [
        [math.nan if strict and rng.random() < 0.05 else float(rng.randrange(levels)) for levels in (4, 9, 30, 300, 2)]
        for _ in range(300)
    ]
    patterns = [rng.sample(range(10), rng.randint(1, 5)) for _ in range(60)]
    first, second = (Measured(rows, 5, strict=strict, engine=engine) for engine in ENGINES)
    pairs = first.concordant_pairs(patterns)
    assert pairs == second.concordant_pairs(patterns)
    assert first.supports(patterns) == second.supports(patterns)
    assert max(pairs) > 0


# ---------------------------------------------------------------- the dominated-pair kernel


@st.composite
def orders(draw):
    n = draw(st.integers(0, 60))
    k = draw(st.integers(1, 5))
    return draw(st.lists(st.permutations(range(n)), min_size=k, max_size=k))


@settings(max_examples=150, deadline=None)
@given(ranks=orders())
@example(ranks=[list(range(40))] * 4)  # equal orders: every pair
@example(ranks=[list(range(40)), list(range(39, -1, -1)), list(range(40))])  # a reversed one: none
def test_dominated_pairs_match_brute_force(ranks):
    expected = brute_dominated_pairs(ranks) if ranks[0] else 0
    for cutoff in (1, 2, None):
        assert vgn._count_dominated_pairs(ranks, cutoff) == expected, cutoff


@pytest.mark.parametrize(
    "ranks",
    [[], [[0, 0, 1]], [[0, 1, 2], [0, 1]], [[1, 2, 3]], [[0, 1], [-1, 0]]],
    ids=["no order", "repeated rank", "lengths differ", "rank out of range", "negative rank"],
)
def test_dominated_pairs_refuse_what_is_not_permutations(ranks):
    with pytest.raises(ValueError):
        vgn._count_dominated_pairs(ranks)


# ---------------------------------------------------------------- null supports


@pytest.mark.parametrize("strict", READINGS)
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=tables_and_patterns(), seed=st.integers(0, MASK))
def test_null_supports_are_supports_of_the_documented_shuffles(strict, case, seed):
    rows, width, patterns = case
    if not strict:  # table order takes no NaN in a pattern's columns
        rows = [[0.5 if math.isnan(value) else value for value in row] for row in rows]
    shuffles = 3
    found = Measured(rows, width, strict=strict).null_supports(patterns, shuffles, seed)
    expected = [[brute_support(shuffled_rows(rows, p, seed, b), p, strict) for b in range(shuffles)] for p in patterns]
    assert found == expected


@pytest.fixture(scope="module")
def mixed_table():
    rng = random.Random(5)
    return [[float(rng.randrange(levels)) for levels in (3, 40, 40, 5)] for _ in range(60)]


@pytest.mark.parametrize("strict", READINGS)
def test_null_supports_depend_on_the_seed_alone(mixed_table, strict):
    patterns = [[0, 2], [3, 1, 4], [5, 7, 2]]
    measured = [Measured(mixed_table, 4, strict=strict, engine=e) for e in ("relations", "orders", "auto")]
    first = measured[0].null_supports(patterns, 20, 99)
    assert all(table.null_supports(patterns, 20, 99) == first for table in measured)
    assert measured[1].null_supports(patterns, 20, 99) == first  # again, on the same table
    assert measured[0].null_supports(patterns, 20, 100) != first
    # Shuffle b of a column is the same whatever else is asked for.
    assert measured[1].null_supports(patterns[1:2], 20, 99) == first[1:2]
    assert measured[1].null_supports(patterns, 7, 99) == [supports[:7] for supports in first]


@pytest.mark.parametrize("strict", READINGS)
@pytest.mark.parametrize("pattern", [[0], [3], [0, 1], [0, 6], [2, 7]], ids=str)
def test_null_supports_without_a_moved_order_are_the_observed(mixed_table, strict, pattern):
    # One column alone is never moved; column 3 made constant orders the rows by index in
    # table order and holds no pair read strictly, wherever its values go.
    rows = [row[:3] + [1.0] for row in mixed_table]
    table = Measured(rows, 4, strict=strict)
    observed = table.supports([pattern])[0]
    assert table.null_supports([pattern], 12, 3) == [[observed] * 12]


@pytest.mark.parametrize("strict", READINGS)
def test_null_supports_of_a_near_deterministic_relation_fall_far_below(strict):
    rows = [[float(x), float(x)] for x in range(50)]
    table = Measured(rows, 2, strict=strict)
    observed = table.supports([[0, 2]])[0]
    null = table.null_supports([[0, 2]], 200, 1)[0]
    assert observed == 50
    assert max(null) < observed // 2


def test_null_supports_in_table_order_refuse_nan_in_a_patterns_columns():
    rows = [[0.0, 1.0, math.nan], [1.0, 0.0, 2.0], [2.0, 2.0, 1.0]]
    table = Measured(rows, 3)
    assert len(table.null_supports([[0, 2]], 4, 0)[0]) == 4  # column 2 is not read
    with pytest.raises(ValueError, match="strict reading"):
        table.null_supports([[0, 2], [4, 0]], 4, 0)
    assert len(Measured(rows, 3, strict=True).null_supports([[4, 0]], 4, 0)[0]) == 4


@pytest.mark.parametrize("engine", ["orders", "relations"])
@pytest.mark.parametrize("strict", [False, True])
def test_a_chain_is_a_longest_one(strict, engine):
    rows = [[0.0, 3.0], [1.0, 1.0], [1.0, 2.0], [2.0, 0.0], [math.nan, 5.0]]
    table = Measured(rows, 2, strict=strict, engine=engine)
    for codes in ([0, 3], [0, 2], [1, 3], [2]):
        chain = table.chain(codes)
        # Read in table order, NaN rises from the earlier row to the later one, so row 4
        # follows the others; read strictly, it pairs with none in column 0.
        assert len(chain) == measures_model.support(rows, codes, strict) == table.supports([codes])[0], codes
        assert all(measures_model.holds(rows, s, t, code, strict) for s, t in zip(chain, chain[1:]) for code in codes)
    if strict:
        # Rows 1 and 2 tie in the first column, so a strict chain takes one of them.
        chain = table.chain([0, 3])
        assert len(chain) == 3 and chain[0] == 0 and chain[-1] == 3 and 4 not in chain
    assert table.chain([2]) == [3, 1, 2, 0, 4]


# ---------------------------------------------------------------- construction and errors


@pytest.mark.parametrize(
    "rows, strict, engine",
    [
        ([[float(i)] for i in range(1000)], False, "relations"),
        ([[float(i)] for i in range(1001)], False, "orders"),
        ([[float(i)] for i in range(1000)] + [[math.nan]], False, "orders"),
        ([[float(i)] for i in range(1000)] + [[math.nan]], True, "orders"),
    ],
    ids=["1000 rows", "1001 rows", "1001 rows with NaN", "1001 rows with NaN, strict"],
)
def test_auto_engine(rows, strict, engine):
    table = Measured(rows, 1, strict=strict)
    assert (table.engine, table.num_rows, table.num_attributes) == (engine, len(rows), 1)
    assert table.engine == Measured(rows, 1, strict, "auto").engine


def test_a_buffer_reads_as_its_rows(mixed_table):
    try:
        import numpy
    except ImportError:
        pytest.skip("numpy is not installed for this interpreter (no PyPy wheel)")
    patterns = [[0, 3], [1, 5, 6]]
    from_list = Measured(mixed_table, 4, engine="orders")
    from_array = Measured(numpy.array(mixed_table), 4, engine="orders")
    assert from_array.supports(patterns) == from_list.supports(patterns)
    assert from_array.concordant_pairs(patterns) == from_list.concordant_pairs(patterns)


ROWS = [[0.0, 1.0, 2.0], [1.0, 0.0, 2.0], [2.0, 2.0, 1.0]]


@pytest.mark.parametrize(
    "make, error, words",
    [
        (lambda: Measured([[1.0]], 1), ValueError, "at least 2 rows"),
        (lambda: Measured([], 1), ValueError, "at least 2 rows"),
        (lambda: Measured(ROWS, 4), IndexError, "fewer than num_attributes"),
        (lambda: Measured(ROWS, 3, engine="fastest"), ValueError, "engine"),
        (lambda: Measured(ROWS, 3, engine=1), TypeError, "engine"),
        (lambda: Measured(ROWS, 3, strict=1), TypeError, "strict"),
    ],
    ids=["one row", "no rows", "short rows", "unknown engine", "engine not a str", "strict not a bool"],
)
def test_construction_errors(make, error, words):
    with pytest.raises(error, match=words):
        make()


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda t: t.supports([[]]), ValueError, "pattern 0 is empty"),
        (lambda t: t.supports([[0], [6]]), ValueError, "pattern 1 holds item code 6"),
        (lambda t: t.concordant_pairs([[2, 3, 2]]), ValueError, "repeats item code 2"),
        (lambda t: t.concordant_pairs([[-1]]), ValueError, "item code"),
        (lambda t: t.concordant_pairs([[2**64]]), ValueError, "item code"),
        (lambda t: t.supports([[1.0]]), TypeError, "float"),
        (lambda t: t.supports(["01"]), TypeError, "str"),
        (lambda t: t.null_supports([[0, 2]], 0, 1), ValueError, "shuffles"),
        (lambda t: t.null_supports([[0, 2]], -1, 1), ValueError, "shuffles"),
        (lambda t: t.null_supports([[0, 2]], 2, -1), ValueError, "seed"),
        (lambda t: t.null_supports([[0, 2]], 2, 2**64), ValueError, "seed"),
        (lambda t: t.null_supports([[0, 2], [9]], 2, 1), ValueError, "pattern 1"),
        (lambda t: t.chain([6]), ValueError, "pattern 0 holds item code 6"),
        (lambda t: t.chain([[0]]), TypeError, "list"),
    ],
    ids=[
        "empty pattern", "code too large", "repeated code", "negative code", "huge code", "float code",
        "str pattern", "no shuffle", "negative shuffles", "negative seed", "seed too large", "bad second pattern",
        "chain code too large", "chain of patterns",
    ],
)
def test_call_errors_change_nothing(call, error, words):
    table = Measured(ROWS, 3)
    before = (table.supports([[0, 2]]), table.null_supports([[0, 2]], 3, 2**64 - 1))
    with pytest.raises(error, match=words):
        call(table)
    assert (table.supports([[0, 2]]), table.null_supports([[0, 2]], 3, 2**64 - 1)) == before


# ---------------------------------------------------------------- threads and interrupts

# The pool is sized once per process, so the one-thread measures are a child's.
ONE_THREAD_CHILD = """
import json, sys
import vantor_gradual_native as vgn
assert vgn._size_pool(1) == (1, True)
with open(sys.argv[1]) as handle:
    rows, patterns = json.load(handle)
found = []
for strict in (False, True):
    for engine in ("relations", "orders"):
        table = vgn._Table(rows, 5, strict)
        nulls = table.null_supports(patterns, 24, 8, engine)
        found.append([list(table.concordant_pairs(patterns, engine)), list(table.supports(patterns, engine)),
                      [list(nulls[i * 24:(i + 1) * 24]) for i in range(len(patterns))]])
print(json.dumps(found))
"""


def test_measures_do_not_depend_on_the_thread_count(tmp_path):
    rng = random.Random(2)
    rows = [[float(rng.randrange(levels)) for levels in (3, 20, 200, 200, 6)] for _ in range(400)]
    patterns = [rng.sample(range(10), rng.randint(1, 4)) for _ in range(40)]
    (tmp_path / "case.json").write_text(json.dumps([rows, patterns]))
    child = python_child(ONE_THREAD_CHILD, args=[tmp_path / "case.json"], timeout=300)
    assert child.returncode == 0, child.stderr
    found = []
    for strict in READINGS:
        for engine in ENGINES:
            table = Measured(rows, 5, strict=strict, engine=engine)
            found.append([table.concordant_pairs(patterns), table.supports(patterns),
                          table.null_supports(patterns, 24, 8)])
    assert json.loads(child.stdout) == found
