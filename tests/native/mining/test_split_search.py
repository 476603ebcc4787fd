"""The split search that a cluster runs, here in one process: any split of the search,
mined in any grouping and merged in order, is the sequential result; and the private
entry points the workers call refuse what they cannot search."""

import math
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn
from vantor_gradual.running import cluster
from conftest import CARS, mine_table, result_objects, tables

NAN = math.nan


def sequential(rows, num_attributes, threshold, strict=False):
    return [(tuple(result.item_codes), result.support) for result in mine_table(rows, num_attributes, threshold, strict)]


def planned(table, workers, split=None):
    """Every (place id, branch) the plan hands out, in the order it hands them out."""
    plan = vgn._SplitPlan(table, workers, split)
    handed = []
    tasks = plan.next()
    while tasks is not None:
        for estimate, ids, branches in tasks:
            assert estimate > 0 and len(ids) == len(branches) and ids == sorted(ids)
            handed.extend(zip(ids, branches))
        tasks = plan.next()
    assert plan.next() is None
    return plan, handed


def split_and_merge(rows, num_attributes, threshold, strict, data, engine="auto"):
    """The whole split run with every choice drawn: which nodes are split further, how
    many workers the plan is for, how the branches are grouped into tasks, how many
    workers' claim stores there are, and which tasks run twice."""
    table = vgn._Table(rows, num_attributes, strict).search(threshold, engine)
    plan, handed = planned(
        table,
        data.draw(st.integers(1, 8), label="workers"),
        lambda estimate, total: data.draw(st.booleans(), label="split"),
    )
    ids = [place for place, _ in handed]
    assert len(ids) == len(set(ids)) and 0 not in ids
    order = data.draw(st.permutations(handed), label="task order")
    cuts = sorted(data.draw(st.sets(st.integers(1, max(1, len(order) - 1)), max_size=6), label="cuts"))
    tasks = [order[a:b] for a, b in zip([0, *cuts], [*cuts, len(order)]) if order[a:b]]
    workers = [vgn._FirstPlaces(plan.roots()) for _ in range(data.draw(st.integers(1, 3), label="workers"))]
    found = []
    for task in tasks:
        store = data.draw(st.sampled_from(workers), label="worker")
        runs = data.draw(st.integers(1, 2), label="runs")  # a task rerun after a worker was lost
        for _ in range(runs):
            packed = table.found_below(store, [branch for _, branch in task])
        found.append(([place for place, _ in task], packed))
    return plan.merge(found)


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
    assert split_and_merge(rows, num_attributes, threshold, strict, data, engine) == sequential(
        rows, num_attributes, threshold, strict
    )


def test_threads_share_a_table_and_its_claims():
    # NaN makes the branches claim patterns from one another as they run.
    rows = [[r % 3, (r * 7) % 5, NAN if r % 4 == 0 else r, (r * r) % 7] for r in range(14)]
    table = vgn._Table(rows, 4).search(2)
    plan, handed = planned(table, 4, lambda e, t: True)
    assert not table.shares_nothing and not plan.shares_nothing
    branches = [branch for _, branch in handed]
    alone = table.subtrees(vgn._FirstPlaces(plan.roots()), branches)
    shared = vgn._FirstPlaces(plan.roots())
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
    packed = table.found_below(vgn._FirstPlaces(plan.roots()), branches)
    assert plan.merge([([place for place, _ in handed], packed)]) == sequential(rows, 4, 2)


def test_children_by_item_ranges_add_up_to_all_children():
    table = vgn._Table(CARS, 3).search(2)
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
    table = vgn._Table(CARS, 3).search(2)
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
    table = vgn._Table(CARS, 3).search(2)
    with pytest.raises(error, match=message):
        table.subtrees(vgn._FirstPlaces([]), branches)


def test_a_table_without_rows_is_refused():
    with pytest.raises(ValueError, match="at least 2 rows, got 0"):
        vgn._Table([], 3)
    # A search comes from a table only.
    with pytest.raises(TypeError, match=r"a _Search is made by _Table.search\(threshold, engine, num_threads\)"):
        vgn._Search()


def word(*values):
    return b"".join(value.to_bytes(8, "little") for value in values)


@pytest.mark.parametrize(
    "found, error, message",
    [
        ([((1,), word(1, 1, 4, 1))], ValueError, "not what a subtree search packs"),  # cut short
        ([((1,), word(2, 0, 0))], ValueError, "not what a subtree search packs"),  # two branches for one id
        ([((1,), word(1, 1, 4, 1, 6))], ValueError, "not what a subtree search packs"),  # code 6 of 3 columns
        ([((1,), word(1, 1, 4, 2, 2, 0))], ValueError, "not what a subtree search packs"),  # descending codes
        ([((1,), word(1, 1, 4, 0))], ValueError, "not what a subtree search packs"),  # an empty pattern
        ([((1,), word(1, 0) + b"x")], ValueError, "not what a subtree search packs"),  # trailing bytes
        ([((1,), word(1, 2 ** 62))], ValueError, "not what a subtree search packs"),  # a count past the end
        ([((10 ** 6,), word(1, 0))], ValueError, "beyond the plan's places"),
        ([((1,), "bytes")], TypeError, r"\(place ids, bytes\) tuple"),
        ([[(1,), word(1, 0)]], TypeError, r"\(place ids, bytes\) tuple"),
    ],
)
def test_merge_refuses_what_no_task_packed(found, error, message):
    table = vgn._Table(CARS, 3).search(2)
    plan, handed = planned(table, 2)
    whole = [([place for place, _ in handed], table.found_below(vgn._FirstPlaces([]), [b for _, b in handed]))]
    with pytest.raises(error, match=message):
        plan.merge(found)
    # A refused merge changes nothing.
    assert plan.merge(whole) == sequential(CARS, 3, 2)


def test_the_plan_asks_its_split_rule_again_after_it_failed():
    table = vgn._Table(CARS, 3).search(1)
    calls = []

    def split(estimate, total):
        calls.append((estimate, total))
        if len(calls) == 1:
            raise ZeroDivisionError("no")
        return False

    plan = vgn._SplitPlan(table, 2, split)
    with pytest.raises(ValueError, match="not finished"):
        plan.roots()
    with pytest.raises(ZeroDivisionError):
        plan.next()
    tasks = plan.next()
    assert calls[0] == calls[1] and 0 < calls[1][0] <= calls[1][1]
    ids = [i for _, task_ids, _ in tasks for i in task_ids]
    branches = [b for _, _, task_branches in tasks for b in task_branches]
    assert plan.next() is None
    assert plan.merge([(ids, table.found_below(vgn._FirstPlaces([]), branches))]) == sequential(CARS, 3, 1)


@pytest.mark.parametrize("setting", ["relations", "orders"])
def test_a_table_takes_its_engine_per_call(setting):
    other = "orders" if setting == "relations" else "relations"
    table = vgn._Table(CARS, 3)
    assert table.search(2, setting).engine == setting
    assert table.search(2, other).engine == other
    assert table.search(2, engine="auto").engine == table.search(2).engine == "relations"  # a small table
    miner = vgn.NativeGradualMiner(2.0)
    miner.load_transactions(CARS, 3)
    runs = [result_objects(table.mine(2, other)), result_objects(table.mine(2, setting)), miner.mine()]
    codes = [[(tuple(r.item_codes), r.support) for r in found] for found in runs]
    assert codes == [sequential(CARS, 3, 2)] * 3
    with pytest.raises(ValueError, match="engine must be one of"):
        table.mine(2, engine="fast")
    with pytest.raises(ValueError, match="engine must be one of"):
        table.search(2, engine="fast")


def test_the_split_search_is_private():
    for name in ("_Table", "_Search", "_FirstPlaces", "_SplitPlan"):
        assert name not in vgn.__all__
        assert getattr(vgn, name).__name__ == name
