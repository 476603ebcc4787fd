"""Each call's `threads`: the parallel loops of a _Table call run on at most that many
threads of the process-wide pool, whatever the calls before it asked, also from two
Python threads at once, after a fork and under RLIMIT_NPROC; the results never change.

What a call used is read from _loop_threads(): the most distinct threads that ran the
work of one loop of the calling thread since it was last read. The bound is checked on
every call. Whether a call asking for several threads gets more than one depends on how
busy the machine is (a loaded one may finish a loop on the calling thread before a
worker joins), so that is for the benchmarks, not asserted here."""

import json
import os
import threading

import pytest

from conftest import correlated_table, python_child

import vantor_gradual_native as vgn

NUM_ROWS, NUM_ATTRIBUTES = 400, 12
THRESHOLD = 16
TRIES = 5  # rounds of calls from two threads at once


def rows():
    return correlated_table(3, NUM_ROWS, NUM_ATTRIBUTES, factors=4)


@pytest.fixture(scope="module")
def table():
    return vgn._Table(rows(), NUM_ATTRIBUTES, True)


@pytest.fixture(scope="module")
def expected(table):
    """Every call's answer on the calling thread alone."""
    found = table.mine(THRESHOLD, threads=1)
    patterns = [list(found[0][found[1][i]:found[1][i + 1]]) for i in range(len(found[2]))]
    assert len(patterns) > 100 and max(map(len, patterns)) >= 4
    return {call: run(table, patterns, 1) for call, run in CALLS.items()}


def mined(table, patterns, threads):
    codes, offsets, supports, counts = table.mine(THRESHOLD, "auto", None, False, True, None, threads)
    return list(codes), list(offsets), list(supports), list(counts)


# Each parallel call of a _Table, as the tests compare them: the patterns found, then
# their measures.
CALLS = {
    "mine": mined,
    "concordant_pairs": lambda table, patterns, threads: list(table.concordant_pairs(patterns, threads=threads)),
    "supports": lambda table, patterns, threads: list(table.supports(patterns, "orders", threads)),
    "strengths": lambda table, patterns, threads: repr(list(table.strengths(patterns, threads=threads))),
    "null_supports": lambda table, patterns, threads: list(table.null_supports(patterns[:40], 6, 11, threads=threads)),
    "relation_statistics": lambda table, patterns, threads: table.relation_statistics(
        [p for p in patterns if len(p) >= 2][:60], threads),
}


def patterns_of(expected):
    codes, offsets, _, _ = expected["mine"]
    return [codes[offsets[i]:offsets[i + 1]] for i in range(len(offsets) - 1)]


def pool_threads():
    """The pool's size (started now if it was not), with no call's bound."""
    return vgn._size_pool(0)[0]


def test_the_counter_counts_the_calling_thread_and_resets(table):
    vgn._loop_threads()
    assert vgn._loop_threads() == 0  # nothing ran since the last read
    table.supports([[0, 2]], threads=1)
    assert vgn._loop_threads() == 1
    assert vgn._loop_threads() == 0


@pytest.mark.parametrize("call", list(CALLS))
def test_counts_changing_between_calls_are_each_honoured(table, expected, call):
    patterns = patterns_of(expected)
    vgn._loop_threads()
    for threads in (1, 4, 2, 1, 3):
        assert CALLS[call](table, patterns, threads) == expected[call], threads
        seen = vgn._loop_threads()
        assert 1 <= seen <= threads, (threads, seen)


def test_no_count_and_zero_use_the_pool_and_every_cpu(table, expected):
    patterns = patterns_of(expected)
    for threads, bound in ((None, pool_threads()), (0, min(vgn._cpu_count(), pool_threads()))):
        assert mined(table, patterns, threads) == expected["mine"]
        assert 1 <= vgn._loop_threads() <= bound
    # A count beyond the pool runs on the pool; the pool is not resized.
    before = pool_threads()
    assert mined(table, patterns, before + 5) == expected["mine"]
    assert 1 <= vgn._loop_threads() <= before == pool_threads()


def test_two_threads_at_once_each_hold_to_their_count(expected):
    """Each thread's calls overlap the other's; the counter is each calling thread's own.
    _Table.mine holds its table for itself: each thread mines a table of its own."""
    patterns = patterns_of(expected)
    tables = {n: vgn._Table(rows(), NUM_ATTRIBUTES, True) for n in (1, 3)}
    start = threading.Barrier(2)
    seen = {}
    failures = []

    def calls(threads):
        table = tables[threads]
        try:
            vgn._loop_threads()
            start.wait(60)
            most = 0
            for round in range(2 * TRIES):
                for call in ("mine", "concordant_pairs", "null_supports"):
                    assert CALLS[call](table, patterns, threads) == expected[call]
                    most = max(most, vgn._loop_threads())
            seen[threads] = most
        except BaseException as exc:  # reported by the test thread
            failures.append(exc)

    workers = [threading.Thread(target=calls, args=(n,)) for n in (1, 3)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(300)
    assert not failures, failures
    assert seen[1] == 1
    assert 1 <= seen[3] <= 3


@pytest.fixture(scope="module")
def expected_text(expected):
    return json.dumps([expected["mine"], expected["concordant_pairs"]])


# What a child prints for each count: the patterns and pairs found, and the most threads
# one loop ran on.
CHILD = """
    import json, os, sys
    import vantor_gradual_native as vgn
    from conftest import correlated_table

    rows = correlated_table(3, NUM_ROWS, NUM_ATTRIBUTES, factors=4)

    def run(threads):
        table = vgn._Table(rows, NUM_ATTRIBUTES, True)
        codes, offsets, supports, counts = table.mine(THRESHOLD, "auto", None, False, True, None, threads)
        patterns = [codes[offsets[i]:offsets[i + 1]] for i in range(len(supports))]
        found = [[list(codes), list(offsets), list(supports), list(counts)],
                 list(table.concordant_pairs(patterns, threads=threads))]
        return json.dumps(found), vgn._loop_threads()
""".replace("NUM_ROWS", str(NUM_ROWS)).replace("NUM_ATTRIBUTES", str(NUM_ATTRIBUTES)).replace(
    "THRESHOLD", str(THRESHOLD))


def test_a_forked_child_holds_to_its_counts(expected_text):
    completed = python_child(CHILD, """
        for threads in (4, 1):
            found, seen = run(threads)
            assert found == sys.argv[1] and 1 <= seen <= threads, (threads, seen)
        pid = os.fork()
        if pid == 0:
            ok = True
            for threads in (2, None, 1):
                found, seen = run(threads)
                ok = ok and found == sys.argv[1] and seen <= (threads or vgn._size_pool(0)[0])
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
        found, seen = run(3)  # the parent's pool after the fork
        assert found == sys.argv[1] and 1 <= seen <= 3, seen
        print("ok")
    """, args=[expected_text], timeout=300)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.split() == ["ok"]


def test_counts_under_rlimit_nproc(expected_text):
    """The pool starts within what RLIMIT_NPROC leaves (root is not held to it, so a root
    child becomes nobody first); every count then runs within the smaller pool."""
    completed = python_child(CHILD, """
        import resource
        if os.getuid() == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
            except OSError as exc:
                print("skip", exc)
                sys.exit(0)

        def threads_of_user():
            total = 0
            for entry in os.listdir("/proc"):
                try:
                    with open("/proc/%s/status" % entry) as status:
                        fields = dict(line.split(":", 1) for line in status if ":" in line)
                except OSError:
                    continue
                if int(fields["Uid"].split()[0]) == os.getuid():
                    total += int(fields["Threads"])
            return total

        resource.setrlimit(resource.RLIMIT_NPROC, (threads_of_user() + 8, resource.getrlimit(resource.RLIMIT_NPROC)[1]))
        pool = vgn._size_pool(0)[0]  # starts the pool under the limit
        # About half of the 8 threads left, and the calling thread (other processes of the
        # user may start or end threads meanwhile: not checked).
        assert pool >= 1
        for threads in (1, 3, 64, None, 2):
            found, seen = run(threads)
            assert found == sys.argv[1] and 1 <= seen <= min(threads or pool, pool), (threads, seen)
        print("ok", pool)
    """, args=[expected_text], timeout=300)
    assert completed.returncode == 0, completed.stderr
    if completed.stdout.startswith("skip"):
        pytest.skip("this root cannot become nobody to be held to RLIMIT_NPROC: " + completed.stdout)
    assert completed.stdout.split()[0] == "ok"


def test_a_split_search_holds_to_its_count(table):
    """The cluster's workers: num_threads of _Table.search bounds every call on the search."""
    search = table.search(THRESHOLD, "orders", 2)
    vgn._loop_threads()
    plan = vgn._SplitPlan(search, 8)
    tasks = []
    while True:
        ready = plan.next()
        if ready is None:
            break
        tasks.extend(ready)
    assert 1 <= vgn._loop_threads() <= 2
    assert tasks
    places = vgn._FirstPlaces(plan.roots()) if not plan.shares_nothing else vgn._FirstPlaces([])
    found = [(ids, search.found_below(places, branches)) for _, ids, branches in tasks]
    assert 1 <= vgn._loop_threads() <= 2
    merged = plan.merge(found)
    codes, offsets, supports, _ = table.mine(THRESHOLD, "orders", threads=1)
    assert merged == [(tuple(codes[offsets[i]:offsets[i + 1]]), supports[i]) for i in range(len(supports))]
