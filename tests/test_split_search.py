"""The split search that a cluster runs, here in one process: any split of the search,
mined in any grouping and merged in order, is the sequential result; and the private
entry points the workers call refuse what they cannot search."""

import math
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn
from vantor_gradual import cluster
from conftest import CARS, tables

NAN = math.nan


def sequential(rows, num_attributes, threshold, strict=False):
    miner = vgn.NativeGradualMiner(float(threshold))
    miner.load_transactions(rows, num_attributes)
    return [(tuple(result.item_codes), result.support) for result in miner._mine(None, strict=strict)]


def split_and_merge(rows, num_attributes, threshold, strict, data):
    """The whole split run with every choice drawn: which nodes are split further, how
    many threads the plan is for, how the branches are grouped into tasks, how many
    workers' claim stores there are, and which tasks run twice."""
    table = vgn._SearchTable(rows, num_attributes, threshold, None, strict)
    places, groups = cluster.plan(
        cluster._local_probe(table),
        num_attributes,
        data.draw(st.integers(1, 8), label="threads"),
        split=lambda estimate, total: data.draw(st.booleans(), label="split"),
    )
    branches = [index for _, members in groups for index in members]
    assert sorted(branches) == sorted(set(branches)) and 0 not in branches
    order = data.draw(st.permutations(branches), label="task order")
    cuts = sorted(data.draw(st.sets(st.integers(1, max(1, len(order) - 1)), max_size=6), label="cuts"))
    tasks = [order[a:b] for a, b in zip([0, *cuts], [*cuts, len(order)]) if order[a:b]]
    roots = [pattern for pattern, _, _ in places]
    workers = [vgn._FirstPlaces(roots) for _ in range(data.draw(st.integers(1, 3), label="workers"))]
    below = [[] for _ in places]
    for task in tasks:
        store = data.draw(st.sampled_from(workers), label="worker")
        runs = data.draw(st.integers(1, 2), label="runs")  # a task rerun after a worker was lost
        for _ in range(runs):
            found = cluster.found_below(table.subtrees(store, [(index, places[index][0], places[index][1]) for index in task]))
        for index, nodes in zip(task, found):
            below[index] = nodes
    return [(tuple(codes), support) for codes, support in cluster.merge_places(places, below)]


values = st.sampled_from([0.0, 1.0, 2.0, 3.0, -1.5])
values_with_nan = st.sampled_from([0.0, 1.0, 2.0, 3.0, NAN])


@pytest.mark.parametrize("engine", ["relations", "orders"])
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    table=st.one_of(tables(values, st.integers(1, 5), st.integers(2, 9)),
                    tables(values_with_nan, st.integers(1, 4), st.integers(2, 8))),
    threshold=st.integers(1, 4),
    strict=st.booleans(),
    data=st.data(),
)
def test_any_split_merged_in_order_is_the_sequential_result(engine, table, threshold, strict, data):
    rows, num_attributes = table
    previous = vgn._set_engine(engine)
    try:
        assert split_and_merge(rows, num_attributes, threshold, strict, data) == sequential(
            rows, num_attributes, threshold, strict
        )
    finally:
        vgn._set_engine(previous)


def test_threads_share_a_table_and_its_claims():
    # NaN makes the branches claim patterns from one another as they run.
    rows = [[r % 3, (r * 7) % 5, NAN if r % 4 == 0 else r, (r * r) % 7] for r in range(14)]
    table = vgn._SearchTable(rows, 4, 2, None)
    places, groups = cluster.plan(cluster._local_probe(table), 4, 4, split=lambda e, t: True)
    branches = [(i, places[i][0], places[i][1]) for _, members in groups for i in members]
    alone = table.subtrees(vgn._FirstPlaces([p for p, _, _ in places]), branches)
    shared = vgn._FirstPlaces([p for p, _, _ in places])
    results = [None] * 8

    def mine(slot):
        results[slot] = table.subtrees(shared, branches)

    threads = [threading.Thread(target=mine, args=(slot,)) for slot in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # A place may claim again what it claimed: every run of the same branches finds the same.
    assert results == [alone] * 8
    below = [[] for _ in places]
    for (index, _, _), nodes in zip(branches, cluster.found_below(alone)):
        below[index] = nodes
    assert [(tuple(c), s) for c, s in cluster.merge_places(places, below)] == sequential(rows, 4, 2)


def test_children_by_item_ranges_add_up_to_all_children():
    table = vgn._SearchTable(CARS, 3, 2)
    everything = table.children((), ())
    assert [c for first in range(0, 6, 2) for c in table.children((), (), first, first + 2)] == everything
    assert table.children((), (), 3, 3) == []
    results = dict(sequential(CARS, 3, 2))
    for pattern, generators, support in everything:
        assert results[pattern] == support and len(generators) == 1
    below = table.children(*everything[0][:2])
    assert below and all(set(everything[0][0]) < set(p) and results[p] == s for p, _, s in below)
    assert table.candidates > 0


@pytest.mark.parametrize(
    "pattern, generators, message",
    [
        ((0, 7), (0,), "below 6"),
        ((2, 0), (2,), "ascending distinct"),
        ((0, 0), (0,), "ascending distinct"),
        ((0, 2), (4,), "non-empty part of its pattern"),
        ((0, 2), (), "non-empty part of its pattern"),
        ((), (0,), "non-empty part of its pattern"),
    ],
)
def test_nodes_outside_the_table_are_refused(pattern, generators, message):
    table = vgn._SearchTable(CARS, 3, 2)
    with pytest.raises(ValueError, match=message):
        table.children(pattern, generators)
    with pytest.raises(ValueError, match=message):
        table.subtrees(vgn._FirstPlaces([]), [(1, pattern, generators)])


@pytest.mark.parametrize(
    "branches, error, message",
    [
        ([[1, (0,), (0,)]], TypeError, r"\(place, pattern, generators\) tuple"),
        ([(1, (0,))], TypeError, r"\(place, pattern, generators\) tuple"),
        ([(-1, (0,), (0,))], OverflowError, "negative"),
        ([(1, "a", (0,))], TypeError, "sequence of item codes"),
        ("ab", TypeError, "sequence of branches"),
    ],
)
def test_branches_that_are_not_branch_tuples_are_refused(branches, error, message):
    table = vgn._SearchTable(CARS, 3, 2)
    with pytest.raises(error, match=message):
        table.subtrees(vgn._FirstPlaces([]), branches)


def test_a_table_without_rows_is_refused():
    with pytest.raises(ValueError, match="No data loaded"):
        vgn._SearchTable([], 3, 2)


def test_the_split_search_is_private():
    for name in ("_SearchTable", "_FirstPlaces"):
        assert name not in vgn.__all__
        assert getattr(vgn, name).__name__ == name
