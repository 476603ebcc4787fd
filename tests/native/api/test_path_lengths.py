"""Longest-path lengths and gradual support of a BoolMatrix, sequential and parallel."""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import model
import vantor_gradual_native as vgn
from conftest import matrix_from_edges


@st.composite
def dags(draw):
    # Edges follow a random topological order, so any node may point to any other.
    size = draw(st.integers(0, 12))
    order = draw(st.permutations(range(size)))
    pairs = [(order[i], order[j]) for i in range(size) for j in range(i + 1, size)]
    edges = draw(st.lists(st.sampled_from(pairs), unique=True)) if pairs else []
    return size, edges


CASES = [
    (0, [], []),
    (1, [], [1]),
    (4, [], [1, 1, 1, 1]),
    (3, [(0, 1), (1, 2)], [3, 2, 1]),
    (3, [(0, 1), (1, 2), (0, 2)], [3, 2, 1]),
    (4, [(0, 1), (0, 2), (2, 3)], [3, 1, 2, 1]),
    (3, [(2, 1), (1, 0)], [1, 2, 3]),
    (5, [(4, 0), (0, 3), (3, 1)], [3, 1, 1, 2, 4]),
    (6, [(0, 1), (2, 3), (3, 4), (4, 5), (1, 5)], [3, 2, 4, 3, 2, 1]),
]


@pytest.mark.parametrize("size, edges, expected", CASES)
def test_small_cases(size, edges, expected):
    m = matrix_from_edges(size, edges)
    lengths = vgn.compute_path_lengths(m)
    assert type(lengths) is list
    assert all(type(value) is int for value in lengths)
    assert lengths == expected
    support = vgn.compute_gradual_support(m)
    assert type(support) is int
    assert support == max(expected, default=0)


@pytest.mark.parametrize("size", [1, 2, 5, 60])
def test_strict_total_order(size):
    edges = [(i, j) for i in range(size) for j in range(i + 1, size)]
    m = matrix_from_edges(size, edges)
    assert vgn.compute_path_lengths(m) == list(range(size, 0, -1))
    assert vgn.compute_gradual_support(m) == size


@given(dags())
@settings(max_examples=150, deadline=None)
def test_random_dags_match_the_reference(dag):
    size, edges = dag
    m = matrix_from_edges(size, edges)
    before = m.copy()
    lengths = vgn.compute_path_lengths(m)
    assert lengths == model.path_lengths(size, edges)
    assert vgn.compute_gradual_support(m) == (max(lengths) if lengths else 0)
    assert m == before


CYCLES = [
    (1, [(0, 0)]),
    (3, [(1, 1)]),
    (2, [(0, 1), (1, 0)]),
    (3, [(0, 1), (1, 2), (2, 0)]),
    (4, [(0, 1), (1, 2), (2, 1)]),  # reached from an acyclic start
    (5, [(0, 1), (3, 4), (4, 3)]),  # only among the last nodes
    (4, [(3, 2), (2, 1), (1, 3)]),
]


@pytest.mark.parametrize("function", [vgn.compute_path_lengths, vgn.compute_gradual_support])
@pytest.mark.parametrize("size, edges", CYCLES)
def test_cycles_are_refused(function, size, edges):
    m = matrix_from_edges(size, edges)
    before = m.copy()
    with pytest.raises(ValueError):
        function(m)
    assert m == before
    # A refused call leaves nothing behind: the next call starts afresh.
    with pytest.raises(ValueError):
        function(m)
    assert vgn.compute_path_lengths(vgn.BoolMatrix(2)) == [1, 1]


def test_full_matrix_is_cyclic():
    with pytest.raises(ValueError):
        vgn.compute_path_lengths(vgn.BoolMatrix(3, True))


def test_deep_chain():
    # Longer than a call stack would hold if each node took a native frame.
    size = 20000
    m = vgn.BoolMatrix(size)
    for v in range(size - 1):
        m.set(v, v + 1, True)
    lengths = vgn.compute_path_lengths(m)
    assert len(lengths) == size
    assert lengths[0] == size
    assert lengths == list(range(size, 0, -1))
    assert vgn.compute_gradual_support(m) == size


@pytest.mark.parametrize("function", [vgn.compute_path_lengths, vgn.compute_gradual_support])
@pytest.mark.parametrize(
    "value, type_name",
    [(None, "NoneType"), ([[True]], "list"), (3, "int"), ("m", "str")],
)
def test_non_matrix_is_refused(function, value, type_name):
    with pytest.raises(TypeError) as info:
        function(value)
    assert str(info.value) == (
        f"argument 'matrix': '{type_name}' object cannot be converted to 'BoolMatrix'"
    )


# ---------------------------------------------------------------- parallel functions


def random_dag(rng, size, density):
    """Edges of a random acyclic graph: forward edges of a shuffled order."""
    order = list(range(size))
    rng.shuffle(order)
    return [
        (order[i], order[j])
        for i in range(size)
        for j in range(i + 1, size)
        if rng.random() < density
    ]


def check_path_functions(size, edges, num_threads=None):
    matrix = matrix_from_edges(size, edges)
    expected = model.path_lengths(size, edges)
    support = max(expected, default=0)
    assert vgn.compute_path_lengths(matrix) == expected
    assert vgn.compute_gradual_support(matrix) == support
    assert vgn.compute_path_lengths_parallel(matrix, num_threads) == expected
    assert vgn.compute_gradual_support_parallel(matrix, num_threads=num_threads) == support


@pytest.mark.parametrize("size", [49, 50, 120])
@pytest.mark.parametrize("density", [0.02, 0.3])
def test_parallel_equals_sequential_around_the_threshold(size, density):
    check_path_functions(size, random_dag(random.Random(size * 7 + int(density * 100)), size, density))


@settings(max_examples=150, deadline=None)
@given(size=st.integers(0, 90), density=st.floats(0.0, 0.5), seed=st.integers(0, 2**32 - 1))
def test_parallel_equals_sequential_on_random_dags(size, density, seed):
    check_path_functions(size, random_dag(random.Random(seed), size, density))


@pytest.mark.parametrize("num_threads", [None, 0, 1, 2, 3, 8, 64])
def test_total_order_of_200(num_threads):
    matrix = matrix_from_edges(200, [(i, j) for i in range(200) for j in range(i + 1, 200)])
    assert vgn.compute_path_lengths_parallel(matrix, num_threads) == list(range(200, 0, -1))
    assert vgn.compute_gradual_support_parallel(matrix, num_threads) == 200


@pytest.mark.parametrize("num_threads", [None, 0, 4])
def test_empty_matrix(num_threads):
    empty = vgn.BoolMatrix(0)
    assert vgn.compute_path_lengths_parallel(empty, num_threads) == []
    assert vgn.compute_gradual_support_parallel(empty, num_threads) == 0


@pytest.mark.parametrize("function", [vgn.compute_path_lengths_parallel, vgn.compute_gradual_support_parallel])
def test_parallel_argument_errors(function):
    with pytest.raises(OverflowError):
        function(vgn.BoolMatrix(3), -1)
    with pytest.raises(OverflowError):
        function(matrix=vgn.BoolMatrix(60), num_threads=-1)
    with pytest.raises(TypeError, match="num_threads"):
        function(vgn.BoolMatrix(3), "2")
    # The matrix is converted first.
    with pytest.raises(TypeError, match="matrix"):
        function([[True]], -1)


@pytest.mark.parametrize("size", [3, 60])
@pytest.mark.parametrize(
    "function",
    [
        vgn.compute_path_lengths,
        vgn.compute_gradual_support,
        vgn.compute_path_lengths_parallel,
        vgn.compute_gradual_support_parallel,
    ],
)
def test_cycle_raises_instead_of_hanging(function, size):
    matrix = matrix_from_edges(size, [(i, (i + 1) % size) for i in range(size)])
    with pytest.raises(Exception):
        function(matrix)
    with pytest.raises(Exception):
        function(matrix_from_edges(size, [(size - 1, size - 1)]))
