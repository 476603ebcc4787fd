"""The front end's mining lets other Python threads run: the private entry points
(_Table.mine, which vantor_gradual.mine() calls, and the split search's
_Search.found_below/subtrees) release the interpreter lock while the native search
runs, taking it back only to poll for signals and to call the progress callback. The
public mine() keeps the lock throughout, as its contract says.

Runs are made long by their size (the table grows until one public mine() lasts long
enough, as lasting_run does), and every assertion is on counts: ticks of another thread,
progress calls, candidates tested; never on durations.
"""

import textwrap
import threading
import time

import pytest

import vantor_gradual as vg
import vantor_gradual_native as vgn
from conftest import last_line_of_child, mine_table, result_objects

COLUMNS = 20
TICKS = 50  # far above what a held lock lets through (a handful), far below what a free one does (thousands)

# Shared with the child processes: a table (row-major, distinct values: no ties) whose
# mine under the order engine lasts more than min_seconds, grown by size.
LASTING_ROWS = """
    import math, random, time
    import vantor_gradual_native as vgn

    def lasting_rows(min_seconds, seed=7, columns=%d, max_rows=200_000):
        rows_count = 1000
        while True:
            rng = random.Random(seed)
            rows = [[rng.random() for _ in range(columns)] for _ in range(rows_count)]
            table = vgn._Table(rows, columns)
            start = time.monotonic()
            table.mine(math.isqrt(rows_count), engine="orders")
            if time.monotonic() - start > min_seconds:
                return rows, math.isqrt(rows_count)
            assert rows_count < max_rows, rows_count
            rows_count = rows_count * 3 // 2
""" % COLUMNS

exec(textwrap.dedent(LASTING_ROWS))  # defines lasting_rows here too


@pytest.fixture(scope="module")
def lasting():
    """(rows, threshold, native results as texts) of a table whose mine lasts about a second."""
    rows, threshold = lasting_rows(0.8)  # noqa: F821 (defined by the exec above)
    return rows, threshold, [str(result) for result in mine_table(rows, COLUMNS, threshold, engine="orders")]


def as_columns(rows):
    return {"c%d" % k: [row[k] for row in rows] for k in range(COLUMNS)}


class Ticker:
    """A thread doing a little Python work in a loop, counting its rounds."""

    def __init__(self):
        self.count = 0
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop:
            self.count += 1
            time.sleep(0)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop = True
        self._thread.join()


def ticks_during(call):
    """The ticker's rounds between the first and the last progress call of call(progress)
    (both inside the native search, so neither the ticker's start nor the front end's
    Python work around the search is counted), the progress calls, and what call returned."""
    marks = []
    with Ticker() as ticker:
        result = call(lambda candidates, patterns: marks.append(ticker.count))
    assert len(marks) >= 3, "the run was too short for three progress calls"
    return marks[-1] - marks[0], len(marks), result


# A held lock lets the ticker through only while a progress call runs Python code: a round
# or two per call. A free one lets it run all along: thousands of rounds between two calls.
def test_another_thread_runs_during_a_front_end_mine(lasting):
    rows, threshold, expected = lasting
    columns = as_columns(rows)
    ticks, calls, found = ticks_during(lambda progress: vg.mine(columns, min_rows=threshold, progress=progress))
    assert ticks >= TICKS * (calls - 1), (ticks, calls)
    assert len(found) == len(expected)


def test_another_thread_runs_during_the_private_mine(lasting):
    rows, threshold, expected = lasting
    table = vgn._Table(rows, COLUMNS)
    ticks, calls, found = ticks_during(lambda progress: result_objects(table.mine(threshold, "orders", progress)))
    assert ticks >= TICKS * (calls - 1), (ticks, calls)
    assert [str(result) for result in found] == expected
    # Without a callback too: a held lock would let the ticker through only around the call.
    with Ticker() as ticker:
        start = ticker.count
        found = result_objects(table.mine(threshold, engine="orders"))
        ticks = ticker.count - start
    assert ticks >= TICKS
    assert [str(result) for result in found] == expected


def test_the_public_mine_keeps_the_lock(lasting):
    """The contract of mine(): it never releases the interpreter lock while it searches, so
    a ticker moves only around the search (PyPy may switch threads in the Python calls a
    call makes on its way in), a small share of what it does during _Table.mine() of the table."""
    rows, threshold, expected = lasting
    miner = vgn.NativeGradualMiner(float(threshold))
    miner.load_transactions(rows, COLUMNS)
    table = vgn._Table(rows, COLUMNS)
    with Ticker() as ticker:
        time.sleep(0.05)  # the ticker is running
        start = ticker.count
        found = miner.mine()
        held = ticker.count - start
        start = ticker.count
        table.mine(threshold)
        free = ticker.count - start
    assert [str(result) for result in found] == expected
    assert held * 20 < free, (held, free)


def test_another_thread_runs_during_a_split_search(lasting):
    rows, threshold, expected = lasting
    table = vgn._Table(rows, COLUMNS).search(threshold, "orders")
    plan = vgn._SplitPlan(table, 2)
    tasks = []
    while (ready := plan.next()) is not None:
        tasks.extend(ready)
    first_places = vgn._FirstPlaces(plan.roots())
    with Ticker() as ticker:
        found = []
        rounds = []
        for _, ids, branches in tasks:
            start = ticker.count
            found.append((ids, table.found_below(first_places, branches)))
            rounds.append(ticker.count - start)
    assert sum(rounds) >= TICKS, rounds
    merged = plan.merge(found)
    assert len(merged) == len(expected)


def test_two_threads_mine_two_miners_at_once(lasting):
    """Both finish with the results of one run after the other, and the runs overlap: each
    thread's progress callback is called while the other thread mines."""
    rows, threshold, expected = lasting
    other_rows = [row[::-1] for row in rows]
    other_expected = mine_table(other_rows, COLUMNS, threshold, engine="orders", concordance=True)
    other_expected = ([str(result) for result in other_expected[0]], other_expected[1])

    running = {}
    overlaps = {}
    outcome = {}

    def work(name, table):
        miner = vgn._Table(table, COLUMNS)

        def progress(candidates, patterns):
            overlaps[name] = overlaps.get(name, 0) + (len(running) == 2)

        running[name] = True
        try:
            found = miner.mine(threshold, "orders", progress, concordance=True)
            outcome[name] = ([str(result) for result in result_objects(found)], found[3])
        except BaseException as error:  # reported below
            outcome[name] = error
        finally:
            running.pop(name)

    threads = [threading.Thread(target=work, args=("a", rows)), threading.Thread(target=work, args=("b", other_rows))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert outcome["a"][0] == expected
    assert outcome["b"] == other_expected
    assert overlaps.get("a", 0) + overlaps.get("b", 0) > 0, overlaps


def test_a_second_call_on_a_mining_table_is_refused(lasting):
    """While one thread mines, another thread's call on the same table is refused as it is
    from a progress callback, both while the callback runs and while the search runs without
    the lock; the table mines as before afterwards."""
    rows, threshold, expected = lasting
    miner = vgn._Table(rows, COLUMNS)
    started = threading.Event()
    go_on = threading.Event()
    calls = []

    def progress(candidates, patterns):
        calls.append(candidates)
        if not started.is_set():
            started.set()
            go_on.wait()

    outcome = []

    def work():
        outcome.append([str(result) for result in result_objects(miner.mine(threshold, "orders", progress))])

    thread = threading.Thread(target=work)
    thread.start()
    started.wait()
    refusals = []
    for call in (lambda: miner.mine(threshold), lambda: miner.mine(threshold, "relations")):
        with pytest.raises(RuntimeError, match="Already borrowed"):
            call()
    for call in (lambda: miner.num_rows, lambda: miner.supports([[0]]), lambda: miner.search(threshold)):
        with pytest.raises(RuntimeError, match="Already mutably borrowed"):
            call()
    go_on.set()
    # The search runs on without the lock now: calls made before its next progress call
    # were made while it mined.
    seen = len(calls)
    while len(calls) == seen and thread.is_alive():
        try:
            miner.mine(threshold)
            refusals.append("mined")
        except RuntimeError as error:
            refusals.append(str(error))
        time.sleep(0.001)
    thread.join()
    assert outcome == [expected]
    assert refusals and set(refusals) == {"Already borrowed"}, refusals[:3]
    assert [str(result) for result in result_objects(miner.mine(threshold, engine="orders"))] == expected


def test_an_error_from_the_callback_still_stops_the_mine(lasting):
    rows, threshold, _ = lasting
    miner = vgn._Table(rows, COLUMNS)

    class Stop(Exception):
        pass

    def progress(candidates, patterns):
        raise Stop(candidates)

    with pytest.raises(Stop):
        miner.mine(threshold, "orders", progress)
    assert miner.num_rows == len(rows)


def run_child(source, timeout=240):
    return last_line_of_child(LASTING_ROWS, source, timeout=timeout)


INTERRUPTED = """
    import _thread, json, os, signal, threading
    import vantor_gradual as vg

    # The uninterrupted run: how many candidates it tests, as far as its progress calls say.
    # The table grows until that run reports a dozen times, whatever this machine's speed.
    seconds = 1.0
    while True:
        rows, threshold = lasting_rows(seconds)
        columns = {"c%d" % k: [row[k] for row in rows] for k in range(len(rows[0]))}
        full = []
        vg.mine(columns, min_rows=threshold, progress=lambda candidates, patterns: full.append(candidates))
        if len(full) >= 12:
            break
        seconds *= 1.5
    solo = vgn._Table(rows, len(rows[0]), True)
    report = {"full": [len(full), full[-1]], "patterns": len(solo.mine(threshold, "orders")[2])}

    def interrupter(how, seen):
        # Once the search has demonstrably started (its first progress call), this thread
        # ticks 200 times and interrupts the main thread. A held lock would let it tick only
        # during progress calls, a round or two each: it would interrupt after the run.
        while not seen:
            time.sleep(0.001)
        for _ in range(200):
            time.sleep(0)
        if how == "interrupt_main":
            _thread.interrupt_main()
        else:
            os.kill(os.getpid(), signal.SIGINT)

    for how in ("interrupt_main", "kill"):
        for entry in ("front end", "private"):
            seen = []
            miner = vgn._Table(rows, len(rows[0]), True)
            thread = threading.Thread(target=interrupter, args=(how, seen))
            thread.start()
            progress = lambda candidates, patterns: seen.append(candidates)
            try:
                if entry == "front end":
                    vg.mine(columns, min_rows=threshold, progress=progress)
                else:
                    miner.mine(threshold, "orders", progress, concordance=True)
                outcome = "finished"
            except KeyboardInterrupt:
                outcome = "KeyboardInterrupt"
            try:
                thread.join()
                time.sleep(0.01)
            except KeyboardInterrupt:  # a signal sent after the run is raised here
                pass
            # The miner is usable afterwards and mines what an uninterrupted one does.
            again = len(miner.mine(threshold, "orders")[2])
            report[how + " " + entry] = [outcome, len(seen), seen[-1], again]
    print(json.dumps(report))
"""


def check_interrupted(report):
    calls, candidates = report.pop("full")
    patterns = report.pop("patterns")
    assert calls >= 6, (calls, candidates)  # long enough that a prompt stop is far from its end
    for name, (outcome, interrupted_calls, interrupted_candidates, again) in report.items():
        assert outcome == "KeyboardInterrupt", (name, report)
        assert interrupted_candidates * 2 < candidates, (name, report, candidates)
        assert interrupted_calls * 2 < calls, (name, report, calls)
        assert again == patterns, (name, report)
    assert len(report) == 4


def test_an_interrupt_from_a_thread_stops_a_mine_promptly():
    """_thread.interrupt_main() and os.kill(getpid(), SIGINT) from another thread, sent once
    the mine has called its progress callback: KeyboardInterrupt long before the run would
    have ended (by the candidates tested), and the miner mines again afterwards."""
    import json

    check_interrupted(json.loads(run_child(INTERRUPTED)))


def test_an_interrupt_stops_a_split_search_piece():
    """found_below() polls for Ctrl-C as _Table.mine() does."""
    last = run_child(
        """
        import json, os, signal, threading

        rows, threshold = lasting_rows(1.0)
        table = vgn._Table(rows, len(rows[0])).search(threshold, "orders")
        plan = vgn._SplitPlan(table, 1)
        tasks = []
        while (ready := plan.next()) is not None:
            tasks.extend(ready)
        branches = [branch for _, _, task in tasks for branch in task]
        before = table.candidates
        table.found_below(vgn._FirstPlaces(plan.roots()), branches)
        start = table.candidates
        full = start - before  # what the whole piece tests
        first_places = vgn._FirstPlaces(plan.roots())  # the same run again, from the same start
        def interrupt():
            while table.candidates < start + full // 20:  # a twentieth of the way in
                time.sleep(0.001)
            os.kill(os.getpid(), signal.SIGINT)
        thread = threading.Thread(target=interrupt)
        thread.start()
        try:
            table.found_below(first_places, branches)
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        tested = table.candidates - start
        try:
            thread.join()
            time.sleep(0.01)
        except KeyboardInterrupt:  # a signal sent after the run is raised here
            pass
        print(json.dumps([outcome, full, tested]))
        """
    )
    import json

    outcome, full, tested = json.loads(last)
    assert outcome == "KeyboardInterrupt", last
    assert tested * 2 < full, last
