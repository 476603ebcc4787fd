"""Longest-path lengths and gradual support of a BoolMatrix."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn


def matrix_from_edges(size, edges):
    m = vgn.BoolMatrix(size)
    for row, col in edges:
        m.set(row, col, True)
    return m


def reference_lengths(size, edges):
    """Number of nodes on the longest path starting at each node of an acyclic graph."""
    successors = {v: [] for v in range(size)}
    for row, col in edges:
        successors[row].append(col)
    lengths = {}

    def length(v):
        if v not in lengths:
            lengths[v] = 1 + max((length(w) for w in successors[v]), default=0)
        return lengths[v]

    return [length(v) for v in range(size)]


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
    assert lengths == reference_lengths(size, edges)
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
