"""The private NativeGradualMiner._mine(progress): mine() with a progress callback that
runs on the calling thread from the interrupt-poll hook."""

import time

import pytest

import vantor_gradual_native as vgn
from lasting_run import lasting_run

INTERVAL = 0.1  # the least time between two calls, and before the first
SLACK = 0.01  # timer granularity


class Boom(Exception):
    pass


def state(miner):
    return (repr(miner), miner.get_threshold(), miner.get_num_transactions(), miner.get_num_attributes())


@pytest.fixture(scope="module")
def long_run():
    """A loaded miner whose mine() lasts long enough for several progress calls, and its results."""
    warm_up = vgn.NativeGradualMiner(2.0)
    warm_up.load_transactions([[1.0, 2.0], [2.0, 1.0]], 2)
    warm_up.mine()  # starts the worker pool, so the runs below are timed as they will run
    previous_engine = vgn._set_engine("orders")
    try:
        miner, expected, _ = lasting_run(0.4)
        yield miner, expected
    finally:
        vgn._set_engine(previous_engine)


def test_results_equal_mine_and_calls_are_spaced(long_run):
    miner, expected = long_run
    calls = []

    def progress(candidates, patterns):
        calls.append((time.monotonic(), candidates, patterns))

    start = time.monotonic()
    assert [str(result) for result in miner._mine(progress)] == expected
    assert calls, "no progress call in a run of more than 0.4 s"
    times = [start] + [when for when, _, _ in calls]
    assert min(b - a for a, b in zip(times, times[1:])) >= INTERVAL - SLACK
    for (_, candidates, patterns), (_, later_candidates, later_patterns) in zip(calls, calls[1:]):
        assert type(candidates) is int and type(patterns) is int
        assert 0 <= candidates <= later_candidates and 0 <= patterns <= later_patterns
    # The search counts as it goes: by the last call some candidates were measured.
    assert calls[-1][1] > 0


def reenter_mine(miner):
    miner.mine()


def reenter_getter(miner):
    miner.get_threshold()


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
    miner, expected = long_run
    before = state(miner)
    calls = []

    def progress(candidates, patterns):
        calls.append(candidates)
        if act is None:
            raise Boom("stop here")
        act(miner)

    callback = (lambda: calls.append(0)) if act == "arity" else progress
    with pytest.raises(error) as info:
        miner._mine(callback)
    if message is not None:
        assert str(info.value) == message
    assert len(calls) <= 1  # no call after the one that raised
    assert state(miner) == before
    if act is None:
        assert [str(result) for result in miner.mine()] == expected


def test_callback_may_mine_another_table(long_run):
    """Mining from inside the hook nests a second search on the worker pool."""
    miner, expected = long_run
    inner = vgn.NativeGradualMiner(0.3)
    inner.load_transactions([[float(i % 5), float(i * 7 % 3)] for i in range(30)], 2)
    inner_expected = [str(result) for result in inner.mine()]
    inner_runs = []

    def progress(candidates, patterns):
        inner_runs.append([str(result) for result in inner.mine()])

    assert [str(result) for result in miner._mine(progress)] == expected
    assert inner_runs and all(run == inner_expected for run in inner_runs)


def test_none_mines_as_mine_does(capfd):
    rows = [[float(r * 7 % 5), float(r % 3), float(r * r % 7)] for r in range(12)]
    miner = vgn.NativeGradualMiner(0.25, verbose=True)
    miner.load_transactions(rows, 3)
    capfd.readouterr()
    expected = ([str(result) for result in miner.mine()], capfd.readouterr().out)
    assert expected[0] and "Mining complete!" in expected[1]
    assert ([str(result) for result in miner._mine(None)], capfd.readouterr().out) == expected


@pytest.mark.parametrize("value, type_name", [(1, "int"), ("print", "str"), (object(), "object")])
def test_non_callable_is_refused_before_mining(capfd, value, type_name):
    miner = vgn.NativeGradualMiner(2.0)
    miner.load_transactions([[1.0, 2.0], [2.0, 1.0], [3.0, 3.0]], 2)
    before = state(miner)
    capfd.readouterr()
    with pytest.raises(TypeError) as info:
        miner._mine(value)
    assert str(info.value) == f"argument 'progress': '{type_name}' object cannot be converted to 'Callable'"
    assert capfd.readouterr().out == ""
    assert state(miner) == before


def test_binding_and_errors_of_mine_carry_over():
    miner = vgn.NativeGradualMiner(2.0)
    with pytest.raises(TypeError) as info:
        miner._mine()
    assert str(info.value) == "_mine() missing 1 required argument: 'progress'"
    with pytest.raises(ValueError, match="No data loaded"):
        miner._mine(progress=None)
    assert "_mine" not in vgn.__all__ and "_mine" in dir(vgn.NativeGradualMiner)
