"""NativeGradualMiner construction and loading, and the parallel path functions."""

import array
import collections.abc
import fractions
import io
import math
import random
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import model
import vantor_gradual_native as vgn

U64_MAX = 2**64 - 1


def miner_state(miner):
    return (
        repr(miner),
        miner.get_threshold(),
        miner.get_num_transactions(),
        miner.get_num_attributes(),
    )


def fresh_repr(text):
    return "NativeGradualMiner(min_support=%s, num_transactions=0, num_attributes=0)" % text


# ---------------------------------------------------------------- construction


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


@pytest.mark.parametrize(
    "min_support, text",
    [
        (0.5, "0.5"),
        (3, "3"),
        (3.0, "3"),
        (-1.0, "-1"),
        (-0.0, "-0"),
        (math.nan, "NaN"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
        (1e-7, "0.0000001"),
        (1e20, "100000000000000000000"),
        (0.1 + 0.2, "0.30000000000000004"),
        (fractions.Fraction(1, 4), "0.25"),
        (FloatLike(2.5), "2.5"),
    ],
)
def test_repr_and_getters_of_a_new_miner(min_support, text):
    miner = vgn.NativeGradualMiner(min_support)
    assert miner_state(miner) == (fresh_repr(text), 0, 0, 0)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((0.25,), {"verbose": True}),
        ((), {"min_support": 0.25, "num_threads": None, "verbose": None}),
        ((0.25, None, False), {}),
        ((0.25, 0), {"verbose": True}),
    ],
)
def test_constructor_arguments(capfd, args, kwargs):
    capfd.readouterr()
    miner = vgn.NativeGradualMiner(*args, **kwargs)
    assert repr(miner) == fresh_repr("0.25")
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize(
    "args, kwargs, error, pattern",
    [
        ((), {}, TypeError, None),
        ((0.5, 1, True, 4), {}, TypeError, None),
        ((0.5,), {"min_support": 0.5}, TypeError, None),
        ((0.5,), {"threads": 1}, TypeError, None),
        (("0.5",), {}, TypeError, "min_support"),
        ((None,), {}, TypeError, "min_support"),
        ((0.5, -1), {}, OverflowError, None),
        ((0.5, 2**64), {}, OverflowError, None),
        ((0.5, 1.5), {}, TypeError, "num_threads"),
        ((0.5,), {"verbose": "x"}, TypeError, "verbose"),
        ((0.5,), {"verbose": 1}, TypeError, "verbose"),
    ],
)
def test_constructor_refuses(args, kwargs, error, pattern):
    with pytest.raises(error, match=pattern):
        vgn.NativeGradualMiner(*args, **kwargs)


def test_constructor_passes_float_conversion_error_through():
    class Boom(Exception):
        pass

    class Bad:
        def __float__(self):
            raise Boom("no float")

    with pytest.raises(Boom, match="^no float$"):
        vgn.NativeGradualMiner(Bad())


# ---------------------------------------------------------------- threshold


@pytest.mark.parametrize(
    "min_support, num_rows, text, threshold, relative",
    [
        (0.5, 10, "0.5", 5, True),
        (0.5, 4, "0.5", 2, True),
        (0.55, 10, "0.55", 6, True),
        (0.07, 100, "0.07", 8, True),
        (0.55, 100, "0.55", 56, True),
        (1e-7, 10, "0.0000001", 1, True),
        (0.0, 10, "0", 0, True),
        (-0.0, 10, "-0", 0, True),
        (-2.5, 10, "-2.5", 0, True),
        (-math.inf, 10, "-inf", 0, True),
        (0.5, 0, "0.5", 0, True),
        (1.0, 10, "1", 1, False),
        (2.0, 4, "2", 2, False),
        (2.7, 10, "2.7", 2, False),
        (3, 10, "3", 3, False),
        (1e20, 10, "100000000000000000000", U64_MAX, False),
        (math.nan, 10, "NaN", 0, False),
        (math.inf, 10, "inf", U64_MAX, False),
    ],
)
@pytest.mark.parametrize("verbose", [False, True])
def test_threshold_and_load_lines(capfd, min_support, num_rows, text, threshold, relative, verbose):
    miner = vgn.NativeGradualMiner(min_support, verbose=verbose)
    capfd.readouterr()
    rows = [[float(i), float(-i), 1.0] for i in range(num_rows)]
    assert miner.load_transactions(rows, 3) is None
    expected = []
    if relative:
        expected.append("Relative min_support=%s results in threshold=%d" % (text, threshold))
    if verbose:
        expected.append("Loaded %d transactions with 3 attributes" % num_rows)
        expected.append("Mining with min_support=%s (threshold=%d)" % (text, threshold))
    assert capfd.readouterr() == (model.as_output(expected), "")
    assert model.load_lines(min_support, num_rows, 3, verbose) == (threshold, expected)
    assert miner.get_threshold() == threshold
    assert miner.get_num_transactions() == num_rows
    assert miner.get_num_attributes() == 3
    assert repr(miner) == (
        "NativeGradualMiner(min_support=%s, num_transactions=%d, num_attributes=3)" % (text, num_rows)
    )


def test_load_lines_bypass_sys_stdout(capfd, monkeypatch):
    monkeypatch.setattr(sys, "stdout", io.StringIO())
    capfd.readouterr()
    vgn.NativeGradualMiner(0.5).load_transactions([[1.0]] * 4, 1)
    assert sys.stdout.getvalue() == ""
    assert capfd.readouterr().out == "Relative min_support=0.5 results in threshold=2\n"


# ---------------------------------------------------------------- table conversion


class RowSequence(collections.abc.Sequence):
    """A sequence type that is neither a list nor a tuple."""

    def __init__(self, items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, index):
        return self._items[index]


class LyingLength(RowSequence):
    def __len__(self):
        raise RuntimeError("length unknown")


class Boom(Exception):
    pass


class RaisingFloat:
    def __float__(self):
        raise Boom("float refused")


class BreaksMidway(RowSequence):
    """Iteration raises after the first two items."""

    def __getitem__(self, index):
        if index >= 2:
            raise Boom("iteration broke")
        return self._items[index]


GOOD_FLOATS = [[1.0, 5.0, 2.0], [2.0, 4.0, 2.0], [1.0, 2.0, 3.0], [0.0, 4.0, 3.0]]


@pytest.mark.parametrize(
    "table",
    [
        [[1, 5, 2], [2, 4, 2], [1, 2, 3], [0, 4, 3]],
        ((1.0, 5.0, 2.0), (2.0, 4.0, 2.0), (1.0, 2.0, 3.0), (0.0, 4.0, 3.0)),
        [[1, 5, 2], (2.0, 4.0, 2.0), array.array("d", [1, 2, 3]), RowSequence([0, 4, 3])],
        RowSequence([[1, 5, 2], [2, 4, 2], range(1, 4), [False, 4, 3]]),
        LyingLength([LyingLength([1, 5, 2]), [2, 4, 2], [1, 2, 3], [0, 4, 3]]),
        [
            [fractions.Fraction(1), FloatLike(5.0), True + 1],
            [2, 4, 2],
            [1, 2, 3],
            [0, 4, 3],
        ],
    ],
    ids=["ints", "tuples", "mixed_rows", "custom_sequence", "length_raises", "float_like"],
)
def test_table_kinds_load_as_floats(capfd, table):
    miner = vgn.NativeGradualMiner(2, verbose=True)
    miner.load_transactions(table, 3)
    assert miner_state(miner)[1:] == (2, 4, 3)
    capfd.readouterr()
    results = miner.mine()
    expected, lines = model.mine_lines(GOOD_FLOATS, 3, 2, True)
    assert [(r.item_codes, r.support) for r in results] == expected
    assert capfd.readouterr().out == model.as_output(lines)


def generator_table():
    return (row for row in GOOD_FLOATS)


@pytest.mark.parametrize(
    "table, error, pattern",
    [
        ("abc", TypeError, "transactions"),
        (["ab", "cd"], TypeError, "transactions"),
        ([[1.0], "1"], TypeError, "transactions"),
        (5, TypeError, "transactions"),
        (None, TypeError, "transactions"),
        ({(1.0,), (2.0,)}, TypeError, "transactions"),
        ({0: [1.0], 1: [2.0]}, TypeError, "transactions"),
        ([1.0, 2.0], TypeError, "transactions"),
        ([[1.0], 2.0], TypeError, "transactions"),
        (generator_table(), TypeError, "transactions"),
        ([[1.0, 2.0], [1.0, "x"]], TypeError, "transactions"),
        ([[1.0, None]], TypeError, "transactions"),
        ([[1.0, 2.0], [3.0, RaisingFloat()]], Boom, "^float refused$"),
        (BreaksMidway([[1.0], [2.0], [3.0]]), Boom, "^iteration broke$"),
        ([[1.0], BreaksMidway([1.0, 2.0, 3.0])], Boom, "^iteration broke$"),
    ],
    ids=[
        "str", "str_rows", "one_str_row", "int", "none", "set", "dict", "flat_floats",
        "float_row", "generator", "str_value", "none_value", "float_raises",
        "table_breaks", "row_breaks",
    ],
)
def test_refused_table_leaves_miner_unchanged(capfd, table, error, pattern):
    miner = vgn.NativeGradualMiner(0.5, verbose=True)
    miner.load_transactions(GOOD_FLOATS, 3)
    before = miner_state(miner)
    capfd.readouterr()
    with pytest.raises(error, match=pattern):
        miner.load_transactions(table, 2)
    assert miner_state(miner) == before
    assert capfd.readouterr().out == ""
    # The stored rows are still the good ones.
    results = miner.mine()
    expected, _ = model.mine_lines(GOOD_FLOATS, 3, 2, True)
    assert [(r.item_codes, r.support) for r in results] == expected


@pytest.mark.parametrize(
    "table, num_attributes, error, pattern",
    [
        ("abc", -1, TypeError, "transactions"),
        ([[1.0], "x"], "3", TypeError, "transactions"),
        ([[1.0], [2.0]], -1, OverflowError, None),
        ([[1.0], [2.0]], 2**64, OverflowError, None),
        ([[1.0], [2.0]], "3", TypeError, "num_attributes"),
        ([[1.0], [2.0]], 1.0, TypeError, "num_attributes"),
        ([[1.0], [2.0]], None, TypeError, "num_attributes"),
    ],
)
def test_bad_num_attributes_is_reported_after_a_bad_table(table, num_attributes, error, pattern):
    miner = vgn.NativeGradualMiner(3)
    miner.load_transactions(GOOD_FLOATS, 3)
    before = miner_state(miner)
    with pytest.raises(error, match=pattern):
        miner.load_transactions(table, num_attributes)
    assert miner_state(miner) == before


def test_load_transactions_arguments():
    miner = vgn.NativeGradualMiner(3)
    miner.load_transactions(num_attributes=1, transactions=[[1.0], [2.0]])
    assert miner_state(miner)[1:] == (3, 2, 1)
    for args in [(), ([[1.0]],), ([[1.0]], 1, 2)]:
        with pytest.raises(TypeError):
            miner.load_transactions(*args)
    assert miner_state(miner)[1:] == (3, 2, 1)


# ---------------------------------------------------------------- path functions


def bool_matrix(size, edges):
    matrix = vgn.BoolMatrix(size)
    for a, b in edges:
        matrix.set(a, b, True)
    return matrix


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
    matrix = bool_matrix(size, edges)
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
    matrix = bool_matrix(200, [(i, j) for i in range(200) for j in range(i + 1, 200)])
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
    matrix = bool_matrix(size, [(i, (i + 1) % size) for i in range(size)])
    with pytest.raises(Exception):
        function(matrix)
    with pytest.raises(Exception):
        function(bool_matrix(size, [(size - 1, size - 1)]))


# ---------------------------------------------------------------- worker pool, in fresh processes


def run_script(source, timeout=120):
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    assert completed.returncode == 0, completed.stderr
    return completed


POOL_SIZING = """
    import os
    import vantor_gradual_native as vgn

    def threads():
        return len(os.listdir("/proc/self/task"))

    before = threads()
    try:
        vgn.NativeGradualMiner(0.5, -1)
    except OverflowError:
        pass
    else:
        raise SystemExit("num_threads=-1 accepted")
    vgn.NativeGradualMiner(0.5, 4)
    vgn.NativeGradualMiner(0.5, 8)
    size = 300
    matrix = vgn.BoolMatrix(size)
    for i in range(size):
        for j in range(i + 1, size):
            matrix.set(i, j, True)
    for num_threads in (None, 16, None, 2, None, None):
        assert vgn.compute_path_lengths_parallel(matrix, num_threads) == list(range(size, 0, -1))
    print(threads() - before)
"""


def test_pool_is_sized_by_the_first_miner():
    completed = run_script(POOL_SIZING)
    assert completed.stderr == ""
    extra = int(completed.stdout)  # nothing else was printed
    assert 2 <= extra <= 4


FORK = """
    import os
    import sys
    import time
    import traceback
    import vantor_gradual_native as vgn

    size = 100
    matrix = vgn.BoolMatrix(size)
    for i in range(size - 1):
        matrix.set(i, i + 1, True)
    rows = [[float(i), float(-i)] for i in range(12)]

    def work():
        assert vgn.compute_gradual_support_parallel(matrix, 4) == size
        miner = vgn.NativeGradualMiner(2)
        miner.load_transactions(rows, 2)
        assert [r.item_codes for r in miner.mine()] == [[0, 3], [2]]

    work()
    pid = os.fork()
    if pid == 0:
        try:
            work()
        except BaseException:
            traceback.print_exc()
            os._exit(1)
        os._exit(0)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            sys.exit(os.waitstatus_to_exitcode(status))
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    sys.exit("child hung after fork")
"""


def test_pool_survives_fork():
    run_script(FORK)
