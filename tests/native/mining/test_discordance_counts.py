"""_Table.discordance: per row, its comparable pairs with the other rows and those that go
against a pattern, against the brute force of measures_model, in both readings, for the
two-column sweeps and the pairwise pass of three or more; its scale and its errors."""

import math
import os
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import measures_model
import vantor_gradual_native as vgn
from conftest import correlated_table, last_line_of_child, tables

NAN = math.nan
READINGS = (False, True)  # table order, strict
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def counted(rows, width, codes, strict):
    against, comparable = vgn._Table(rows, width, strict).discordance(codes)
    assert against.typecode == comparable.typecode == "Q"
    return list(against), list(comparable)


# Ties, NaN in one column or both, the same values listed in another order, a column
# against itself: where the readings and the sweeps' cases part.
SMALL = [
    [[1, 5], [1, 3], [2, 4], [3, 3], [NAN, 1], [2, NAN], [NAN, NAN], [0, 7]],
    [[0, 0], [0, 0], [1, 1], [1, 0], [0, 1]],
    [[3, NAN], [NAN, 2], [1, NAN], [NAN, 0], [2, 1]],
    [[5, 1], [4, 2], [3, 3], [2, 4], [1, 5], [3, 3]],
]


@pytest.mark.parametrize("rows", SMALL)
@pytest.mark.parametrize("codes", [[0, 2], [0, 3], [1, 2], [3, 0], [0], [3], [0, 1]])
@pytest.mark.parametrize("strict", READINGS)
def test_two_columns_count_as_the_pairs_do(rows, codes, strict):
    assert counted(rows, 2, codes, strict) == measures_model.row_discordance(rows, codes, strict)


@settings(max_examples=150, deadline=None)
@given(
    table=tables(st.sampled_from([0.0, 1.0, 2.0, 3.0, NAN]), st.integers(1, 4), st.integers(2, 9), variations=True),
    data=st.data(),
    strict=st.booleans(),
)
def test_any_pattern_counts_as_the_pairs_do(table, data, strict):
    rows, width = table
    columns = data.draw(st.lists(st.integers(0, width - 1), min_size=1, max_size=width, unique=True))
    codes = [2 * c + data.draw(st.integers(0, 1)) for c in columns]
    assert counted(rows, width, codes, strict) == measures_model.row_discordance(rows, codes, strict)


@pytest.mark.parametrize("strict", READINGS)
@pytest.mark.parametrize("codes", [[0, 3], [2, 4], [0, 3, 4], [5, 1, 2]])
def test_correlated_rows_with_ties_and_gaps(codes, strict):
    # Enough rows that the sweeps' groups hold many rows and the pairwise pass several tasks.
    rows = correlated_table(7, 150, 3, nan_rate=(0.05, 0.0, 0.1), levels=(2, 3, None))
    assert counted(rows, 3, codes, strict) == measures_model.row_discordance(rows, codes, strict)


@pytest.mark.parametrize("strict", READINGS)
def test_a_row_against_the_trend_is_against_every_other_row(strict):
    # {0+, 1+} holds on every pair but those of the one row that breaks it.
    rows = [[float(r), float(r)] for r in range(400)]
    rows[123][1] = 1000.0
    rows[300][0] = -1.0
    against, comparable = counted(rows, 2, [0, 2], strict)
    assert comparable == [399] * 400
    # Row 123 against the later rows but row 300, row 300 against the earlier ones but 123.
    assert against[123] == 275 and against[300] == 299
    assert sum(against) == 2 * (275 + 299)


def test_three_columns_read_a_tie_only_in_table_order():
    rows = [[1, 1, 1], [1, 2, 0], [2, 3, 2]]
    assert counted(rows, 3, [0, 2, 4], True) == ([0, 0, 0], [1, 1, 2])
    # In table order the tie rises from row 0 to row 1, which the falling third column breaks.
    assert counted(rows, 3, [0, 2, 4], False) == ([1, 1, 0], [2, 2, 2])


@pytest.mark.parametrize(
    "codes, error, message",
    [
        ([], ValueError, "is empty"),
        ([0, 4], ValueError, re.escape("not below 2 * num_attributes = 4")),
        ([2, 2], ValueError, "repeats item code 2"),
        ([-1], ValueError, None),
        (5, TypeError, None),
        (["0"], TypeError, None),
    ],
)
def test_bad_patterns_are_refused_and_leave_the_table_usable(codes, error, message):
    table = vgn._Table([[1, 2], [2, 1], [3, 3]], 2, True)
    with pytest.raises(error, match=message):
        table.discordance(codes)
    assert [list(a) for a in table.discordance([0, 2])] == [[1, 1, 0], [2, 2, 2]]


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves terabytes of address space at start-up")
@pytest.mark.parametrize("strict", ["True", "False"])
def test_a_million_rows_take_memory_linear_in_the_rows(strict):
    """Two columns of 10**6 rows within 600 MB more than the interpreter holds (their
    10**12 pairs as bits would need 125 GB): row 0 breaks {0+, 1+} with every other row.
    With too little room left, a MemoryError."""
    last = last_line_of_child(
        """
        import resource, sys
        import vantor_gradual_native as vgn

        def vm_bytes():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        n = 10**6
        rows = [[float(r), float(r)] for r in range(n)]
        rows[0][1] = float(n)
        table = vgn._Table(rows, 2, sys.argv[1] == "True")
        del rows
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + 600 * 2**20, resource.RLIM_INFINITY))
        against, comparable = table.discordance([0, 2])
        counts = "%d %s %s" % (against[0], set(against[1:]), set(comparable))
        del against, comparable
        # Without room for the counts: MemoryError, and the table is still there.
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + 260 * 2**20, resource.RLIM_INFINITY))
        try:
            table.discordance([0, 2])
        except MemoryError:
            counts += " refused"
        print(counts, table.num_rows)
        """,
        args=[strict],
        timeout=240,
    )
    assert last == "999999 {1} {999999} refused 1000000"
