"""BoolMatrix: construction, cell access, row tests, AND, short cycles, copies and comparisons."""

import operator

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn
from conftest import AlwaysEqual, cells, matrix_from_edges

# Largest size whose cell count size * size still fits a signed 64-bit count.
LARGEST_COUNTABLE_SIZE = 3037000499


@st.composite
def cell_grids(draw, size=None):
    n = draw(st.integers(0, 6)) if size is None else size
    return [[draw(st.booleans()) for _ in range(n)] for _ in range(n)]


def matrix_from_grid(grid):
    m = vgn.BoolMatrix(len(grid))
    for row, line in enumerate(grid):
        for col, value in enumerate(line):
            if value:
                m.set(row, col, True)
    return m


# --- construction -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((3,), {}, False),
        ((3, None), {}, False),
        ((3, False), {}, False),
        ((3, True), {}, True),
        ((), {"size": 3, "fill": True}, True),
        ((1, True), {}, True),
    ],
)
def test_fill(args, kwargs, expected):
    m = vgn.BoolMatrix(*args, **kwargs)
    n = m.get_size()
    assert type(n) is int
    assert cells(m) == [[expected] * n for _ in range(n)]
    for row in range(n):
        assert m.is_null_row(row) is (not expected)


def test_get_returns_real_bools():
    m = matrix_from_edges(2, [(0, 1)])
    assert m.get(0, 1) is True
    assert m.get(1, 0) is False


def test_empty_matrix():
    m = vgn.BoolMatrix(0)
    assert m.get_size() == 0
    assert repr(m) == "BoolMatrix(size=0)"
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        m.get(0, 0)
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        m.set(0, 0, True)
    with pytest.raises(IndexError, match="^Row index out of bounds$"):
        m.is_null_row(0)
    assert m.detect_short_cycles() is False
    product = m.bitwise_and(vgn.BoolMatrix(0, True))
    assert product.get_size() == 0
    assert product == m
    assert m.bitwise_and_inplace(vgn.BoolMatrix(0)) is None
    assert m.copy() == m


@pytest.mark.parametrize("size", [LARGEST_COUNTABLE_SIZE + 1, 2**32, 2**40, 2**63, 2**64 - 1])
@pytest.mark.parametrize("fill", [False, True])
def test_cell_count_beyond_signed_64_bits_is_overflow(size, fill):
    with pytest.raises(OverflowError):
        vgn.BoolMatrix(size, fill)


@pytest.mark.parametrize("size", [LARGEST_COUNTABLE_SIZE, 2**31 - 1])
@pytest.mark.parametrize("fill", [False, True])
def test_storage_beyond_memory_is_memory_error(size, fill):
    # Exabytes of cells: the count is representable, the storage is not.
    with pytest.raises(MemoryError):
        vgn.BoolMatrix(size, fill)
    m = vgn.BoolMatrix(2, True)
    assert m.get(1, 1) is True


@pytest.mark.parametrize("size", [0, 3, 1000])
def test_repr(size):
    assert repr(vgn.BoolMatrix(size)) == f"BoolMatrix(size={size})"
    assert repr(vgn.BoolMatrix(size, True)) == f"BoolMatrix(size={size})"


# --- cell access ------------------------------------------------------------------------

def test_set_get_and_null_rows():
    m = vgn.BoolMatrix(3)
    assert m.set(1, 2, True) is None
    assert m.get(1, 2) is True
    assert m.get(2, 1) is False
    assert m.is_null_row(1) is False
    assert m.is_null_row(2) is True
    m.set(1, 2, False)
    assert m.get(1, 2) is False
    assert m.is_null_row(1) is True


def test_is_null_row_sees_the_last_cell_of_a_row_only():
    m = matrix_from_edges(4, [(1, 3)])
    assert [m.is_null_row(row) for row in range(4)] == [True, False, True, True]
    m = matrix_from_edges(4, [(2, 0)])
    assert [m.is_null_row(row) for row in range(4)] == [True, True, False, True]


@given(cell_grids())
@settings(max_examples=60, deadline=None)
def test_cells_read_back_as_set(grid):
    m = matrix_from_grid(grid)
    assert cells(m) == grid
    assert [m.is_null_row(row) for row in range(len(grid))] == [not any(line) for line in grid]


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.get(3, 0),
        lambda m: m.get(0, 3),
        lambda m: m.get(3, 3),
        lambda m: m.get(2**64 - 1, 0),
        lambda m: m.get(0, 2**64 - 1),
        lambda m: m.set(3, 0, True),
        lambda m: m.set(0, 3, True),
        lambda m: m.set(2**64 - 1, 2**64 - 1, False),
    ],
    ids=["get-row", "get-col", "get-both", "get-row-max", "get-col-max",
         "set-row", "set-col", "set-both-max"],
)
def test_cell_index_out_of_bounds(call):
    m = matrix_from_edges(3, [(0, 0), (2, 1)])
    before = m.copy()
    with pytest.raises(IndexError) as info:
        call(m)
    assert str(info.value) == "Index out of bounds"
    assert m == before


@pytest.mark.parametrize("row", [3, 4, 2**64 - 1])
def test_row_index_out_of_bounds(row):
    with pytest.raises(IndexError) as info:
        vgn.BoolMatrix(3).is_null_row(row)
    assert str(info.value) == "Row index out of bounds"


@pytest.mark.parametrize(
    "args, exc, argument",
    [
        ((5, 5, "x"), TypeError, "value"),
        ((5, 5, 1), TypeError, "value"),
        ((0, 0, 1), TypeError, "value"),
        (("a", "b", "c"), TypeError, "row"),
        ((0, "b", "c"), TypeError, "col"),
        ((9, "b", True), TypeError, "col"),
        ((-1, 0, "x"), OverflowError, None),
        ((0, 2**64, "x"), OverflowError, None),
    ],
)
def test_set_converts_all_arguments_before_checking_bounds(args, exc, argument):
    m = matrix_from_edges(3, [(1, 1)])
    before = m.copy()
    with pytest.raises(exc) as info:
        m.set(*args)
    if argument is not None:
        assert str(info.value).startswith(f"argument '{argument}': ")
    assert m == before


# --- AND -------------------------------------------------------------------------------

@given(st.integers(0, 5).flatmap(lambda n: st.tuples(cell_grids(n), cell_grids(n))))
@settings(max_examples=60, deadline=None)
def test_bitwise_and_matches_cellwise_and(grids):
    left_grid, right_grid = grids
    left, right = matrix_from_grid(left_grid), matrix_from_grid(right_grid)
    expected = [[a and b for a, b in zip(x, y)] for x, y in zip(left_grid, right_grid)]

    product = left.bitwise_and(right)
    assert type(product) is vgn.BoolMatrix
    assert product is not left and product is not right
    assert cells(product) == expected
    assert cells(left) == left_grid and cells(right) == right_grid

    assert left.bitwise_and_inplace(right) is None
    assert cells(left) == expected
    assert cells(right) == right_grid


@pytest.mark.parametrize("method", ["bitwise_and", "bitwise_and_inplace"])
@pytest.mark.parametrize("sizes", [(3, 4), (4, 3), (0, 1), (1, 0)])
def test_and_of_different_sizes_is_refused(method, sizes):
    a = vgn.BoolMatrix(sizes[0], True)
    b = vgn.BoolMatrix(sizes[1], True)
    a_before, b_before = a.copy(), b.copy()
    with pytest.raises(ValueError) as info:
        getattr(a, method)(b)
    assert str(info.value) == "Matrices must be same size"
    assert a == a_before and a.get_size() == sizes[0]
    assert b == b_before


def test_in_place_and_with_itself_is_refused():
    m = matrix_from_edges(3, [(0, 1), (2, 2)])
    before = m.copy()
    with pytest.raises(RuntimeError):
        m.bitwise_and_inplace(m)
    assert m == before
    # The refusal is about the call, not the object: it still works afterwards.
    m.set(1, 0, True)
    assert m.get(1, 0) is True


def test_and_with_itself_returns_a_copy():
    m = matrix_from_edges(3, [(0, 1), (2, 2)])
    product = m.bitwise_and(m)
    assert product == m
    assert product is not m
    product.set(1, 1, True)
    assert m.get(1, 1) is False


# --- short cycles ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "size, edges, fill, expected",
    [
        (0, [], False, False),
        (1, [], True, False),
        (2, [], True, True),
        (3, [(0, 0), (1, 1), (2, 2)], False, False),
        (3, [(0, 0), (1, 1), (2, 2), (0, 1), (1, 0)], False, True),
        (3, [(0, 1)], False, False),
        (3, [(0, 2), (2, 0)], False, True),
        (4, [(3, 2), (2, 3)], False, True),
        (3, [(0, 1), (1, 2), (2, 0)], False, False),  # a longer cycle is not short
        (4, [(0, 1), (1, 2), (2, 3), (0, 3)], False, False),
    ],
)
def test_detect_short_cycles(size, edges, fill, expected):
    m = vgn.BoolMatrix(size, fill)
    for row, col in edges:
        m.set(row, col, True)
    assert m.detect_short_cycles() is expected


@given(cell_grids())
@settings(max_examples=60, deadline=None)
def test_detect_short_cycles_matches_pairs(grid):
    n = len(grid)
    expected = any(grid[i][j] and grid[j][i] for i in range(n) for j in range(i + 1, n))
    assert matrix_from_grid(grid).detect_short_cycles() is expected


# --- copies and comparisons ------------------------------------------------------------

def test_copy_is_independent():
    a = matrix_from_edges(3, [(0, 2), (1, 1)])
    b = a.copy()
    assert type(b) is vgn.BoolMatrix
    assert b == a
    assert b is not a
    b.set(0, 2, False)
    b.set(2, 0, True)
    assert cells(a) == [[False, False, True], [False, True, False], [False, False, False]]
    a.set(1, 1, False)
    assert b.get(1, 1) is True


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (lambda: vgn.BoolMatrix(2), lambda: vgn.BoolMatrix(2), True),
        (lambda: vgn.BoolMatrix(2), lambda: vgn.BoolMatrix(2, None), True),
        (lambda: vgn.BoolMatrix(2, True), lambda: vgn.BoolMatrix(2, True), True),
        (lambda: vgn.BoolMatrix(0), lambda: vgn.BoolMatrix(0, True), True),
        (lambda: vgn.BoolMatrix(2), lambda: vgn.BoolMatrix(3), False),
        (lambda: vgn.BoolMatrix(2), lambda: vgn.BoolMatrix(2, True), False),
        (lambda: vgn.BoolMatrix(0), lambda: vgn.BoolMatrix(1), False),
        (lambda: matrix_from_edges(3, [(2, 1)]), lambda: matrix_from_edges(3, [(2, 1)]), True),
        (lambda: matrix_from_edges(3, [(2, 1)]), lambda: matrix_from_edges(3, [(1, 2)]), False),
    ],
)
def test_equality(left, right, equal):
    a, b = left(), right()
    assert (a == b) is equal
    assert (b == a) is equal
    assert (a != b) is (not equal)


def test_equality_with_foreign_operands():
    m = vgn.BoolMatrix(2)
    assert (m == 5) is False
    assert (m != 5) is True
    assert (m == None) is False  # noqa: E711
    assert (m == [[False, False], [False, False]]) is False
    assert m.__eq__(5) is NotImplemented
    assert (m == m) is True
    # != negates the host's full equality, so the other operand's __eq__ takes part.
    assert (m != AlwaysEqual()) is False


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("other", [lambda: vgn.BoolMatrix(2), lambda: 5])
def test_ordering_is_refused(op, other):
    with pytest.raises(TypeError):
        op(vgn.BoolMatrix(2), other())


def test_unhashable():
    m = vgn.BoolMatrix(2)
    with pytest.raises(TypeError):
        hash(m)
    with pytest.raises(TypeError):
        {m}
