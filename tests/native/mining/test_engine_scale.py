"""mine() on tables with more rows: against the reference model, and the same list
whatever the size of the worker pool."""

import json
import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import model
from conftest import correlated_table, mine_native, python_child, tables


def check_against_model(capfd, rows, num_attributes, min_support, verbose):
    expected, lines = model.mine_with_output(rows, num_attributes, min_support, verbose)
    results, out = mine_native(capfd, rows, num_attributes, min_support, verbose)
    assert [(r.item_codes, r.support) for r in results] == expected
    assert out == model.as_output(lines)
    return expected


# ---------------------------------------------------------------- random tables

# Few distinct values, so ties are common; NaN now and then (a NaN attribute can make
# the support relation cyclic, which counts as support 0).
PLAIN = st.sampled_from([0.0, 1.0, 2.0, 3.0, -1.5, 2.5, math.inf, -math.inf])
VALUES = st.one_of(PLAIN, PLAIN, PLAIN, PLAIN, PLAIN, PLAIN, PLAIN, st.just(math.nan))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    table=tables(VALUES, st.integers(1, 3), st.integers(10, 40)),
    min_support=st.sampled_from([0.0, 0.1, 0.2, 0.35, 0.5, 2, 6]),
    verbose=st.booleans(),
)
def test_taller_tables_equal_model(capfd, table, min_support, verbose):
    rows, num_attributes = table
    check_against_model(capfd, rows, num_attributes, min_support, verbose)


@pytest.mark.parametrize(
    "seed, num_rows, num_attributes, nan_every, min_support",
    [
        (1, 24, 4, 0, 0.2),
        (2, 32, 4, 0, 0.3),
        (3, 28, 3, 9, 0.2),   # NaN in every attribute: the general longest path
        (4, 20, 5, 0, 0.25),
        (5, 36, 3, 0, 3),
    ],
)
def test_correlated_tables_equal_model(capfd, seed, num_rows, num_attributes, nan_every, min_support):
    rows = correlated_table(seed, num_rows, num_attributes, 1 / nan_every if nan_every else 0.0, 1)
    expected = check_against_model(capfd, rows, num_attributes, min_support, True)
    assert len(expected) >= 3  # the case exercises deeper levels of the search
    assert check_against_model(capfd, rows, num_attributes, min_support, False) == expected


# ---------------------------------------------------------------- worker pool sizes

# Mines a fixed set of tables in a fresh process (the pool is sized once per process)
# and prints every result list, quiet and verbose, as JSON.
POOL_RUN = """
    import json, math, random, sys
    import vantor_gradual_native as vgn

    threads = int(sys.argv[1])
    vgn.NativeGradualMiner(0.5, num_threads=threads)

    def table(seed, num_rows, num_attributes, nan=False):
        rng = random.Random(seed)
        rows = []
        for i in range(num_rows):
            rank = rng.random()
            rows.append([float(round(6 * ((-1) ** k * rank + 0.5 * rng.random())))
                         for k in range(num_attributes)])
        if nan:
            for i in range(0, num_rows, 7):
                rows[i][0] = math.nan
        return rows

    cases = [
        (table(11, 90, 7), 7, 0.1),
        (table(12, 150, 9), 9, 0.15),
        (table(13, 70, 6, nan=True), 6, 0.1),
        (table(14, 40, 10), 10, 4),
    ]
    out = []
    for rows, num_attributes, min_support in cases:
        runs = []
        for verbose in (False, True, False):
            miner = vgn.NativeGradualMiner(min_support, verbose=verbose)
            miner.load_transactions(rows, num_attributes)
            runs.append([[r.item_codes, r.support] for r in miner.mine()])
        out.append(runs)
    print("RESULT " + json.dumps(out))
"""


def pool_run(threads):
    completed = python_child(POOL_RUN, args=[threads], timeout=300)
    assert completed.returncode == 0, completed.stderr
    lines = [line for line in completed.stdout.splitlines() if line.startswith("RESULT ")]
    return json.loads(lines[-1][len("RESULT "):])


def test_results_do_not_depend_on_the_pool_size():
    by_threads = {threads: pool_run(threads) for threads in (1, 2, 3, 8)}
    reference = by_threads[1]
    for runs in reference:
        quiet, verbose, again = runs
        # A verbose run is always sequential; a quiet one uses the pool.
        assert quiet == verbose == again
        assert len(quiet) >= 5
    for threads, cases in by_threads.items():
        assert cases == reference, threads
