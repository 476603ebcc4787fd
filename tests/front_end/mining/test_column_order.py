"""Columns of a few thousand rows, where the conversion ranks by radix rather than by
comparison: the supports of two-column patterns equal a longest increasing subsequence
computed here from Python's own sort, in both readings, with every kind of double (signed
zeros, subnormals, infinities, heavy ties, NaN)."""

import bisect
import math
import random

import pytest

import vantor_gradual_native as vgn

SPECIAL = [0.0, -0.0, 1.5, -1.5, 5e-324, -5e-324, 2.2250738585072014e-308, 1e308, -1e308,
           math.inf, -math.inf, 3.0, 3.0000000000000004]


def column(rng, rows, kind, nan_share):
    if kind == "special":
        values = [rng.choice(SPECIAL) for _ in range(rows)]
    elif kind == "ties":
        values = [float(rng.randrange(6)) for _ in range(rows)]
    elif kind == "exponents":
        values = [rng.choice((-1.0, 1.0)) * 2.0 ** rng.randint(-1074, 1023) for _ in range(rows)]
    else:
        values = [rng.uniform(-1e6, 1e6) for _ in range(rows)]
    return [math.nan if rng.random() < nan_share else v for v in values]


def longest_rise(sequence, strictly=True):
    tails = []
    for value in sequence:
        place = bisect.bisect_left(tails, value) if strictly else bisect.bisect_right(tails, value)
        tails[place:place + 1] = [value]
    return len(tails)


def table_order_support(a, b, b_falls):
    """Rows ordered by (value, row) in a; the longest run that also ascends by (value, row)
    in b, or descends for a falling b (ties then fall with the row index)."""
    def rank(values):
        order = sorted(range(len(values)), key=lambda r: (values[r], r))
        place = [0] * len(values)
        for k, r in enumerate(order):
            place[r] = k
        return place
    rank_a, rank_b = rank(a), rank(b)
    by_a = sorted(range(len(a)), key=lambda r: rank_a[r])
    return longest_rise([-rank_b[r] if b_falls else rank_b[r] for r in by_a])


def strict_support(a, b, b_falls):
    """Rows valued in both columns; chains that move strictly in both."""
    rows = [r for r in range(len(a)) if not (math.isnan(a[r]) or math.isnan(b[r]))]
    sign = -1.0 if b_falls else 1.0
    # Within a tie of a, the larger b first, so that no two of them join one rise.
    rows.sort(key=lambda r: (a[r], -sign * b[r]))
    return longest_rise([sign * b[r] for r in rows])


# (rows, kinds of the three columns, NaN share, seed): 2,047 and 2,048 valued rows sit on
# either side of the radix cutoff.
CASES = [
    (2047, ("special", "uniform", "ties"), 0.0, 1),
    (2048, ("special", "uniform", "ties"), 0.0, 2),
    (3000, ("special", "special", "exponents"), 0.0, 3),
    (5000, ("ties", "exponents", "uniform"), 0.0, 4),
    (4000, ("special", "ties", "exponents"), 0.2, 5),
]


@pytest.mark.parametrize("rows, kinds, nan_share, seed", CASES)
def test_two_column_supports_follow_the_value_row_order(rows, kinds, nan_share, seed):
    rng = random.Random(seed)
    columns = [column(rng, rows, kind, nan_share) for kind in kinds]
    table = [list(row) for row in zip(*columns)]
    patterns = [[2 * i, 2 * j + falls] for i in range(3) for j in range(i + 1, 3) for falls in (0, 1)]
    strict = vgn._Table(table, 3, strict=True)
    expected = [strict_support(columns[p[0] // 2], columns[p[1] // 2], p[1] % 2 == 1) for p in patterns]
    assert list(strict.supports(patterns, "orders")) == expected
    if nan_share == 0:
        in_order = vgn._Table(table, 3, strict=False)
        expected = [table_order_support(columns[p[0] // 2], columns[p[1] // 2], p[1] % 2 == 1) for p in patterns]
        assert list(in_order.supports(patterns, "orders")) == expected
