"""num_threads of mine() and gradual_matrix(): each call computes on at most its own count
of threads, whatever the calls before it asked, and finds the same result on every count;
only a count beyond the worker pool is warned about, once.

What a call used is read from the native count of the most threads one parallel loop of
the calling thread ran on (vantor_gradual_native._loop_threads), by counts, never by time."""

import pytest

import vantor_gradual as vg
import vantor_gradual_native as vgn
from conftest import correlated_table, python_child

NUM_ROWS, NUM_COLUMNS = 300, 8


@pytest.fixture(scope="module")
def data():
    rows = correlated_table(5, NUM_ROWS, NUM_COLUMNS, factors=3)
    return {"c%d" % k: [row[k] for row in rows] for k in range(NUM_COLUMNS)}


def pattern_figures(patterns):
    return [(p.text, p.support, p.concordance, repr(p.strength)) for p in patterns]


def matrix_cells(matrix):
    return repr(matrix if isinstance(matrix, dict) else matrix.values.tolist())  # a DataFrame where pandas is


# Each front-end call with a thread count, as the tests compare their results.
CALLS = {
    "mine": lambda data, threads: pattern_figures(vg.mine(data, min_rows=12, num_threads=threads)),
    "mine top": lambda data, threads: pattern_figures(vg.mine(data, top=15, num_threads=threads)),
    "mine significance": lambda data, threads: [
        (p.text, p.p_value, p.q_value) for p in vg.mine(data, min_rows=40, significance="fdr", num_threads=threads)],
    "gradual_matrix": lambda data, threads: matrix_cells(vg.gradual_matrix(data, num_threads=threads)),
}


@pytest.mark.filterwarnings("error::vantor_gradual.ThreadsWarning")
@pytest.mark.parametrize("call", list(CALLS))
def test_each_call_holds_to_its_count(data, call):
    pool = vgn._size_pool(0)[0]
    vgn._loop_threads()  # what the calls before this test ran on
    expected = CALLS[call](data, 1)
    assert vgn._loop_threads() == 1
    for threads in [n for n in (4, 2, 1, 3) if n <= pool]:  # within the pool: no warning
        assert CALLS[call](data, threads) == expected, threads
        assert 1 <= vgn._loop_threads() <= threads
    assert CALLS[call](data, None) == expected
    assert 1 <= vgn._loop_threads() <= pool


def test_a_count_beyond_the_pool_runs_on_the_pool_with_one_warning():
    """In a child whose pool the first call sizes beyond the CPUs; later calls within it say
    nothing, and one asking for more is told once what it runs on."""
    completed = python_child("""
        import warnings
        import vantor_gradual as vg
        import vantor_gradual_native as vgn
        rows = [[1.0, 2.0], [2.0, 1.0], [3.0, 3.0], [4.0, 5.0]]
        first = vgn._cpu_count() + 1
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            vg.mine(rows, min_rows=2, num_threads=first)
            pool = vgn._size_pool(0)[0]
            for threads in (1, first, 0, None, pool + 2, pool + 2, 2):
                vg.mine(rows, min_rows=2, num_threads=threads)
        print(first, pool)
        for w in caught:
            print(type(w.message).__name__, w.message.requested, w.message.threads)
            print(w.message)
    """)
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    first, pool = map(int, lines[0].split())
    warned = {int(kind.split()[1]): (int(kind.split()[2]), text) for kind, text in zip(lines[1::2], lines[2::2])}
    assert len(warned) == len(lines[1:]) // 2  # once per count asked
    assert warned.pop(pool + 2) == (pool, (
        "num_threads=%d runs on %d threads: the worker pool has %d (its size is set once per process, when it "
        "starts; a call runs on at most that many)" % (pool + 2, pool, pool)))
    # The process's thread limits may hold the pool back below the first count: that call said so.
    if pool < first:
        assert warned.pop(first) == (pool, "num_threads=%d runs on %d threads: the worker pool could start no "
                                           "more within this process's thread limits" % (first, pool))
    if pool < first - 1:  # below the CPUs, too: 0 asks for every CPU
        assert warned.pop(0)[0] == pool
    assert warned == {}
