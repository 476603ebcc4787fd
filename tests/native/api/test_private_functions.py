"""The private module functions of the front end: _threshold (the miner's own threshold
computation) and _size_pool (sizing the worker pool once per process)."""


import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn
from conftest import python_child


@pytest.mark.parametrize(
    "name, signature, words",
    [("_threshold", "(min_support, num_rows)", "threshold"), ("_size_pool", "(num_threads)", "(threads, sized)")],
)
def test_private_and_documented(name, signature, words):
    function = getattr(vgn, name)
    assert name not in vgn.__all__
    assert function.__name__ == name
    assert function.__text_signature__ == signature
    assert words in function.__doc__


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    min_support=st.one_of(
        st.floats(min_value=0.0, max_value=1.0, exclude_min=True),
        st.floats(min_value=1.0, max_value=1e6),
        st.sampled_from([0.07, 0.55, 0.1, 1 / 3, 0.999999, 1.0, 2.0, 2.5]),
    ),
    num_rows=st.integers(min_value=0, max_value=400),
)
def test_threshold_is_the_one_the_miner_computes(capfd, min_support, num_rows):
    miner = vgn.NativeGradualMiner(min_support)
    miner.load_transactions([[]] * num_rows, 0)
    capfd.readouterr()  # the miner's relative-threshold line
    assert vgn._threshold(min_support, num_rows) == miner.get_threshold()
    assert capfd.readouterr() == ("", "")  # the function itself prints nothing


@pytest.mark.parametrize(
    "args, error",
    [
        ((0.5,), TypeError),
        ((0.5, -1), OverflowError),
        (("0.5", 10), TypeError),
        ((0.5, 2.0), TypeError),
    ],
)
def test_threshold_argument_errors(args, error):
    with pytest.raises(error):
        vgn._threshold(*args)


def run_fresh(code):
    """The standard output of `code` run in a new interpreter, whose pool is not sized yet."""
    done = python_child(code, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_size_pool_once_per_process():
    out = run_fresh(
        """
        import vantor_gradual_native as vgn
        print(vgn._size_pool(3))
        print(vgn._size_pool(5))
        try:
            vgn._size_pool(40000)
        except ValueError as exc:
            print(exc)
        miner = vgn.NativeGradualMiner(1.0, 7)
        miner.load_transactions([[1.0], [2.0]], 1)
        miner.mine()
        print(vgn._size_pool(3))
        """
    )
    assert out.splitlines() == ["(3, True)", "(3, False)", "num_threads must be at most 4096", "(3, False)"]


def test_size_pool_zero_is_every_cpu():
    out = run_fresh(
        """
        import os, vantor_gradual_native as vgn
        cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
        print(vgn._size_pool(0) == (cpus, True))
        """
    )
    assert out == "True\n"
