"""The private _Table.mine(threshold, engine, progress): mining with a progress callback that
runs on the calling thread from the interrupt-poll hook; and the front end's
mine(progress=...): a tqdm bar, the plain line without tqdm, or a callable."""

import math
import random
import re
import sys
import time

import pytest

import vantor_gradual as vg
import vantor_gradual_native as vgn
from vantor_gradual.running import progress as progress_module
from conftest import result_objects
from lasting_run import lasting_table

INTERVAL = 0.1  # the least time between two calls, and before the first
SLACK = 0.01  # timer granularity


class Boom(Exception):
    pass


def state(table):
    return (table.num_rows, table.num_attributes, table.strict)


@pytest.fixture(scope="module")
def long_run():
    """A table whose mine() lasts long enough for several progress calls, its threshold and its results."""
    warm_up = vgn.NativeGradualMiner(2.0)
    warm_up.load_transactions([[1.0, 2.0], [2.0, 1.0]], 2)
    warm_up.mine()  # starts the worker pool, so the runs below are timed as they will run
    return lasting_table(0.4, "orders")


def test_results_equal_mine_and_calls_are_spaced(long_run):
    table, threshold, expected = long_run
    calls = []

    def progress(candidates, patterns):
        calls.append((time.monotonic(), candidates, patterns))

    start = time.monotonic()
    assert [str(result) for result in result_objects(table.mine(threshold, "orders", progress))] == expected
    assert calls, "no progress call in a run of more than 0.4 s"
    times = [start] + [when for when, _, _ in calls]
    assert min(b - a for a, b in zip(times, times[1:])) >= INTERVAL - SLACK
    for (_, candidates, patterns), (_, later_candidates, later_patterns) in zip(calls, calls[1:]):
        assert type(candidates) is int and type(patterns) is int
        assert 0 <= candidates <= later_candidates and 0 <= patterns <= later_patterns
    # The search counts as it goes: by the last call some candidates were measured.
    assert calls[-1][1] > 0


def test_a_slow_callback_takes_a_small_share_of_the_run(long_run):
    """The calling thread searches too: a callback that takes 50 ms (a notebook widget's
    redraw) is called the less often, so that it takes about a tenth of the run instead of
    stalling it (the share is of this run's own time, whatever the machine's load)."""
    table, threshold, expected = long_run
    spent = []

    def progress(candidates, patterns):
        started = time.monotonic()
        time.sleep(0.05)
        spent.append(time.monotonic() - started)

    start = time.monotonic()
    assert [str(result) for result in result_objects(table.mine(threshold, "orders", progress))] == expected
    wall = time.monotonic() - start
    assert spent, "no progress call in a run of more than 0.4 s"
    assert sum(spent) / wall < 0.3, (len(spent), sum(spent), wall)


def reenter_mine(table):
    table.mine(1)


def reenter_getter(table):
    table.num_rows


@pytest.mark.parametrize(
    "act, error, message",
    [
        (None, Boom, "stop here"),
        (reenter_mine, RuntimeError, "Already borrowed"),
        (reenter_getter, RuntimeError, "Already mutably borrowed"),
        ("arity", TypeError, None),
    ],
    ids=["raises", "re-enters mine", "re-enters a getter", "wrong arity"],
)
def test_exception_from_the_callback_stops_mining_and_propagates(long_run, act, error, message):
    miner, threshold, expected = long_run
    before = state(miner)
    calls = []

    def progress(candidates, patterns):
        calls.append(candidates)
        if act is None:
            raise Boom("stop here")
        act(miner)

    callback = (lambda: calls.append(0)) if act == "arity" else progress
    with pytest.raises(error) as info:
        miner.mine(threshold, "orders", callback)
    if message is not None:
        assert str(info.value) == message
    assert len(calls) <= 1  # no call after the one that raised
    assert state(miner) == before
    if act is None:
        assert [str(result) for result in result_objects(miner.mine(threshold, "orders"))] == expected


def test_callback_may_mine_another_table(long_run):
    """Mining from inside the hook nests a second search on the worker pool."""
    miner, threshold, expected = long_run
    inner = vgn.NativeGradualMiner(0.3)
    inner.load_transactions([[float(i % 5), float(i * 7 % 3)] for i in range(30)], 2)
    inner_expected = [str(result) for result in inner.mine()]
    inner_runs = []

    def progress(candidates, patterns):
        inner_runs.append([str(result) for result in inner.mine()])

    assert [str(result) for result in result_objects(miner.mine(threshold, "orders", progress))] == expected
    assert inner_runs and all(run == inner_expected for run in inner_runs)


def test_none_mines_as_mine_does(capfd):
    """Verbose, it prints what a miner of the absolute threshold prints loading and mining."""
    rows = [[float(r * 7 % 5), float(r % 3), float(r * r % 7)] for r in range(12)]
    threshold = vgn._threshold(0.25, len(rows))
    capfd.readouterr()
    miner = vgn.NativeGradualMiner(float(threshold), verbose=True)
    miner.load_transactions(rows, 3)
    expected = ([str(result) for result in miner.mine()], capfd.readouterr().out)
    assert expected[0] and "Mining complete!" in expected[1] and expected[1].startswith("Loaded 12 transactions")
    table = vgn._Table(rows, 3)
    found = result_objects(table.mine(threshold, progress=None, verbose=True))
    assert ([str(result) for result in found], capfd.readouterr().out) == expected


@pytest.mark.parametrize("value, type_name", [(1, "int"), ("print", "str"), (object(), "object")])
def test_non_callable_is_refused_before_mining(capfd, value, type_name):
    miner = vgn._Table([[1.0, 2.0], [2.0, 1.0], [3.0, 3.0]], 2)
    before = state(miner)
    capfd.readouterr()
    with pytest.raises(TypeError) as info:
        miner.mine(2, "auto", value, True)
    assert str(info.value) == f"argument 'progress': '{type_name}' object cannot be converted to 'Callable'"
    assert capfd.readouterr().out == ""
    assert state(miner) == before


def test_binding_and_errors_of_mine_carry_over():
    table = vgn._Table([[1.0, 2.0], [2.0, 1.0]], 2)
    with pytest.raises(TypeError) as info:
        table.mine()
    assert str(info.value) == "mine() missing 1 required argument: 'threshold'"
    with pytest.raises(ValueError, match="a measure table needs at least 2 rows, got 0"):
        vgn._Table([], 2)
    assert "_Table" not in vgn.__all__ and "mine" in dir(vgn._Table)
    assert "_mine" not in dir(vgn.NativeGradualMiner)


# ---------------------------------------------------------------- mine(progress=...)


def lasting_rows(min_calls, columns=12):
    """Random rows (and a threshold) whose search in mine() calls its progress callback at
    least min_calls times (once per 100 ms): as in lasting_run, every two-column pattern is
    frequent at sqrt(rows) and none of three, so the search grows smoothly with the rows."""
    rng = random.Random(11)
    count = 1000
    while True:
        rows = [[float(rng.randrange(1000)) for _ in range(columns)] for _ in range(count)]
        calls = []
        vg.mine(rows, min_rows=math.isqrt(count), progress=lambda c, p: calls.append(c))
        if len(calls) >= min_calls:
            return rows, math.isqrt(count)
        assert count < 200_000, "%d rows mine too quickly" % count
        count = count * 3 // 2


@pytest.fixture(scope="module")
def long_table():
    rows, threshold = lasting_rows(4)
    return rows, threshold, [p.text for p in vg.mine(rows, min_rows=threshold)]


@pytest.fixture
def bars(monkeypatch):
    """The tqdm bars that mine(progress=True) makes, shown at once; each records its closing."""
    auto = pytest.importorskip("tqdm.auto")

    class Recorded(auto.tqdm):
        made = []
        fail_with = None

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.closings = 0
            self.made.append(self)

        def update(self, n=1):
            if self.fail_with is not None:
                raise self.fail_with
            return super().update(n)

        def close(self):
            self.closings += 1
            super().close()

    monkeypatch.setattr(progress_module, "PROGRESS_AFTER", 0.0)
    monkeypatch.setattr(auto, "tqdm", Recorded)
    return Recorded


def test_progress_true_shows_a_tqdm_bar_closed_at_the_end(long_table, bars, capsys):
    rows, threshold, expected = long_table
    assert [p.text for p in vg.mine(rows, min_rows=threshold, progress=True)] == expected
    err = capsys.readouterr().err
    assert len(bars.made) == 1 and bars.made[0].closings == 1 and bars.made[0].n > 0
    assert re.search(r"mining: [\d.]+[kM]? candidates \[\d\d:\d\d, .*[\d,]+ patterns\]", err), err
    assert err.endswith("\n")  # the bar is left as it ended


@pytest.mark.parametrize("error", [KeyboardInterrupt, Boom])
def test_the_bar_is_closed_when_its_callback_raises(long_table, bars, error):
    rows, threshold, _ = long_table
    bars.fail_with = error("stop")
    with pytest.raises(error):
        vg.mine(rows, min_rows=threshold, progress=True)
    assert len(bars.made) == 1 and bars.made[0].closings == 1


def test_no_bar_for_a_call_refused_before_mining(bars, capsys):
    with pytest.raises(vg.InputError):
        vg.mine([[1.0, 2.0], [2.0, 1.0]], min_rows=2, top=3, progress=True)
    assert not bars.made and capsys.readouterr().err == ""


def test_progress_true_without_tqdm_shows_the_line(long_table, monkeypatch, capsys):
    rows, threshold, expected = long_table
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    monkeypatch.setattr(progress_module, "PROGRESS_AFTER", 0.0)
    assert [p.text for p in vg.mine(rows, min_rows=threshold, progress=True)] == expected
    err = capsys.readouterr().err
    shown = [part for part in err.split("\r") if part.strip()]
    assert shown and all(re.fullmatch(r"vantor-gradual: mining: [\d,]+ candidates tested, [\d,]+ patterns found, \d+ s *", part)
                         for part in shown), err
    assert re.search(r"\r +\r$", err)  # wiped at the end


def test_a_callable_is_called_and_false_shows_nothing(long_table, capsys):
    rows, threshold, expected = long_table
    calls = []
    assert [p.text for p in vg.mine(rows, min_rows=threshold, progress=lambda c, p: calls.append((c, p)))] == expected
    assert calls and all(type(c) is int and type(p) is int for c, p in calls)
    assert [p.text for p in vg.mine(rows, min_rows=threshold, progress=False)] == expected
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("value", [1, "print", object(), 0.5])
def test_mine_refuses_a_progress_that_is_neither_a_bool_nor_callable(value):
    with pytest.raises(vg.InputError, match="progress must be True, False or a function"):
        vg.mine([[1.0, 2.0], [2.0, 1.0]], min_rows=1, progress=value)


# ---------------------------------------------------------------- the stages after the search


class Stages:
    """A progress object that hears of the later stages too, and may raise at one."""

    def __init__(self, raise_at=None):
        self.calls, self.stages, self.raise_at = 0, [], raise_at

    def __call__(self, candidates, patterns):
        self.calls += 1

    def stage(self, name, done, total):
        self.stages.append((name, done, total))
        if name == self.raise_at:
            raise Boom(name)


def stage_table(seed=4, rows=300, columns=6):
    rng = random.Random(seed)
    return [[rng.random() + (k % 2) * r / rows for k in range(columns)] for r in range(rows)]


def assert_stage_steps(stages, name):
    steps = [(done, total) for stage, done, total in stages if stage == name]
    assert steps, stages
    total = steps[0][1]
    assert [step_total for _, step_total in steps] == [total] * len(steps)
    done = [step_done for step_done, _ in steps]
    assert done == sorted(set(done)) and done[-1] == total, steps
    return total


def test_the_permutation_test_reports_its_steps_and_they_change_nothing(monkeypatch):
    from vantor_gradual.running import measures

    table = stage_table()
    heard = Stages()
    stepped = vg.mine(table, 0.05, permutations=99, seed=5, progress=heard)
    total = assert_stage_steps(heard.stages, "shuffling")
    assert total == sum(1 for p in stepped if len(p.items) >= 2) and total > measures.SHUFFLE_CALLS
    # In one native call: the same figures to the last bit.
    monkeypatch.setattr(measures, "SHUFFLE_CALLS", 1)
    whole = vg.mine(table, 0.05, permutations=99, seed=5)
    figures = [(p.text, p.p_value, p.null_support, p.q_value) for p in stepped]
    assert figures == [(p.text, p.p_value, p.null_support, p.q_value) for p in whole]


@pytest.mark.parametrize("measure", ["tau_a", "support", "tau_b"])
def test_the_matrix_reports_its_steps_and_they_change_nothing(measure):
    table = stage_table(columns=12)
    ties = "order" if measure == "tau_a" else "strict"
    heard = Stages()
    stepped = vg.gradual_matrix(table, ties=ties, measure=measure, progress=heard)
    name = "testing" if measure == "tau_b" else "matrix"
    assert assert_stage_steps(heard.stages, name) == 66  # the pairs of 12 columns
    plain = vg.gradual_matrix(table, ties=ties, measure=measure)
    as_cells = (lambda m: m) if isinstance(plain, dict) else (lambda m: m.values.tolist())
    assert as_cells(stepped) == as_cells(plain)
    with pytest.raises(vg.InputError, match="progress must be True, False or a function"):
        vg.gradual_matrix(table, ties=ties, measure=measure, progress="yes")


@pytest.mark.parametrize("arguments, stage", [
    (dict(permutations=99, seed=1), "shuffling"),
    (dict(ties="strict", significance="fdr"), "testing"),
])
def test_an_exception_from_a_stage_stops_mining(arguments, stage):
    heard = Stages(raise_at=stage)
    with pytest.raises(Boom, match=stage):
        vg.mine(stage_table(), 0.05, progress=heard, **arguments)
    assert heard.stages[-1][0] == stage


def test_a_slow_stage_report_is_called_less_often(monkeypatch):
    # A clock that each report moves on by a second, and each step by 10 ms: the report
    # then waits nine seconds, 900 steps, before it is called again.
    now = [0.0]
    monkeypatch.setattr(progress_module.time, "perf_counter", lambda: now[0])
    reported = []

    def slow(name, done, total):
        reported.append(done)
        now[0] += 1.0

    paced = progress_module.Paced(slow)
    for done in range(1, 2001):
        paced("shuffling", done, 2000)
        now[0] += 0.01
    assert reported[0] == 1 and reported[-1] == 2000
    assert all(900 <= later - earlier <= 901 for earlier, later in zip(reported, reported[1:-1])), reported
    assert len(reported) == 4
