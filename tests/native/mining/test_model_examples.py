"""The reference model against hand-worked examples, so that it can be trusted."""

import math

import pytest

import model
from conftest import FLOAT_TEXTS

# The worked examples of whole runs (results and trace) are checked against the model
# and the extension together, in test_mining.py.


def test_conversion_order_and_tie_rule():
    pairs, codes = model.convert([[1.0, 9.0], [2.0, 3.0], [2.0, 3.0]], 2)
    assert pairs == [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]
    # Rows 1 and 2 are equal: the pair going up in index order increases.
    assert codes == [[0, 3], [0, 3], [1, 2], [0, 2], [1, 2], [1, 3]]
    assert model.item_tids(codes, 2) == [[0, 1, 3], [2, 4, 5], [2, 3, 4], [0, 1, 5]]


def test_nan_makes_a_circle_of_support_zero():
    rows = [[1.0], [math.nan], [0.0]]
    pairs, codes = model.convert(rows, 1)
    increasing = {pairs[p] for p in model.item_tids(codes, 1)[0]}
    assert increasing == {(2, 0), (0, 1), (1, 2)}
    n, cells = model.support_matrix_cells(set(model.item_tids(codes, 1)[0]), pairs)
    assert model.path_lengths(n, cells) is None
    # Support 0 passes a threshold of 0 and nothing else.
    assert model.mine_with_output(rows, 1, 0.0, False) == (
        [([0], 0)],
        ["Relative min_support=0 results in threshold=0"],
    )
    assert model.mine_with_output(rows, 1, 1, False) == ([], [])


@pytest.mark.parametrize(
    "edges, size, expected",
    [
        ([], 0, []),
        ([], 4, [1, 1, 1, 1]),
        ([(0, 1), (1, 2), (0, 2)], 3, [3, 2, 1]),
        ([(0, 1), (0, 2), (2, 3)], 4, [3, 1, 2, 1]),
        ([(1, 0)], 2, [1, 2]),
    ],
)
def test_path_lengths(edges, size, expected):
    assert model.path_lengths(size, edges) == expected


@pytest.mark.parametrize(
    "min_support, rows, expected",
    [
        (0.07, 100, (8, True)),
        (0.55, 100, (56, True)),
        (0.55, 10, (6, True)),
        (0.0, 10, (0, True)),
        (-2.5, 10, (0, True)),
        (-math.inf, 0, (0, True)),
        (math.nan, 10, (0, False)),
        (math.inf, 10, (model.U64_MAX, False)),
        (2.7, 10, (2, False)),
        (3, 10, (3, False)),
    ],
)
def test_threshold(min_support, rows, expected):
    assert model.threshold(min_support, rows) == expected


@pytest.mark.parametrize("value, text", FLOAT_TEXTS)
def test_float_text(value, text):
    assert model.float_text(value) == text
