"""The private module functions of the front end: _threshold (the miner's own threshold
computation) and _size_pool (sizing the worker pool once per process)."""


import shutil
import subprocess
import sys
import textwrap

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn
from conftest import CHILD_PREAMBLE, python_child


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


@pytest.mark.parametrize("cpus", [None, "0", "0,1"], ids=["all", "one", "two"])
def test_size_pool_zero_is_every_cpu(cpus):
    """0 threads is every CPU the process may run on (its affinity mask, on PyPy too, which
    has no os.sched_getaffinity), and the front end counts the same."""
    code = textwrap.dedent(
        """
        import os, vantor_gradual_native as vgn
        from vantor_gradual.running.threads import cpu_count
        allowed = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
        print(vgn._size_pool(0)[0], cpu_count(), allowed)
        """
    )
    command = [sys.executable, "-c", CHILD_PREAMBLE + code]
    if cpus is not None:
        if shutil.which("taskset") is None:
            pytest.skip("taskset (util-linux) is not installed")
        command = ["taskset", "-c", cpus] + command
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if cpus is not None and done.returncode != 0 and "taskset" in done.stderr:
        pytest.skip("this host cannot run a child on CPUs %s: %s" % (cpus, done.stderr.strip()))
    assert done.returncode == 0, done.stderr
    pool, counted, allowed = done.stdout.split()
    assert pool == counted
    if cpus is not None:
        assert int(pool) == len(cpus.split(","))
    if allowed != "None":
        assert pool == allowed
