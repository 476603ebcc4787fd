"""Pattern explosions under address-space limits: a table whose closed patterns run into
the millions ends with its result or a MemoryError, never an abort, on every thread.

Each run is a child process. To reach the limit after a few seconds rather than after
gigabytes of patterns, the child maps an untouched block (it counts against the address
space, not against memory) that leaves a few hundred megabytes to the run.
"""

import os
import random

import pytest

from conftest import python_child

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def exploding_table(rows=200, width=97, levels=2, noise=0.2):
    """Columns of a few levels that follow one hidden order with noise: at a threshold of
    half the rows their closed patterns run into the millions."""
    rng = random.Random(1)
    hidden = [rng.random() for _ in range(rows)]
    return [[float(int(levels * min(0.999, max(0.0, h + rng.uniform(-noise, noise))))) for _ in range(width)]
            for h in hidden]

CHILD = """
import mmap, resource, signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
import vantor_gradual as vg

limit, ties, headroom = int(sys.argv[1]) << 30, sys.argv[2], int(sys.argv[3]) << 20
sys.path.insert(0, sys.argv[4])
from test_explosions import exploding_table

# In table order ties rise with the rows; strictly, more levels still chain.
levels, width, minimum = (2, 97, 100) if ties == "order" else (8, 60, 6)
table = exploding_table(width=width, levels=levels)

def address_space():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * mmap.PAGESIZE

try:
    import numpy  # noqa: F401  (imported by the front end; OpenBLAS sizes buffers per core at import)
except ImportError:
    pass
resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
ballast = mmap.mmap(-1, max(mmap.PAGESIZE, limit - address_space() - headroom))
try:
    found = vg.mine(table, min_rows=minimum, ties=ties, missing="keep")
    print("result", len(found))
except MemoryError:
    print("MemoryError")
ballast.close()
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print("afterwards", len(vg.mine([[1, 2], [2, 3], [3, 1]], min_rows=2, ties=ties)))
"""


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves terabytes of address space at start-up")
@pytest.mark.parametrize("ties", ["order", "strict"])
@pytest.mark.parametrize("limit_gb", [1, 2, 4])
def test_an_explosion_ends_in_its_result_or_memory_error(limit_gb, ties):
    completed = python_child(
        # Megabytes left to the run: a few seconds of patterns in either reading.
        CHILD, args=[limit_gb, ties, "600" if ties == "order" else "60", os.path.dirname(os.path.abspath(__file__))],
        timeout=600,
    )
    assert completed.returncode == 0, (completed.returncode, completed.stdout, completed.stderr[-2000:])
    first, *_, last = completed.stdout.splitlines()
    assert first == "MemoryError" or first.startswith("result "), completed.stdout
    assert last == "afterwards 4", completed.stdout


# ---------------------------------------------------------------- the pattern limit


@pytest.mark.parametrize("engine", ["relations", "orders"])
def test_the_limit_stops_the_search_at_its_next_pattern(engine):
    import vantor_gradual_native as native

    from conftest import result_objects

    miner = native._Table(exploding_table(), 97)
    with pytest.raises(native._PatternLimitReached, match=r"^the search found more than 1000 patterns, after testing \d+ candidates$"):
        miner.mine(100, engine, max_patterns=1000)
    # Below the limit, or at it, the same patterns as without one; the table is as it was.
    small = native._Table([[1, 2, 3], [2, 1, 3], [3, 3, 1], [4, 5, 0], [5, 4, 2]], 3)
    unlimited = [str(r) for r in result_objects(small.mine(2, engine))]
    assert [str(r) for r in result_objects(small.mine(2, engine, max_patterns=len(unlimited)))] == unlimited
    with pytest.raises(native._PatternLimitReached):
        small.mine(2, engine, max_patterns=len(unlimited) - 1)
    assert [str(r) for r in result_objects(small.mine(2, engine))] == unlimited


def test_the_front_end_and_the_command_name_the_limit_and_the_ways_out(tmp_path, capsys):
    import csv

    import vantor_gradual as vg
    from vantor_gradual import cli

    table = exploding_table()
    with pytest.raises(vg.PatternLimitError, match=r"more than 500 patterns.*\(max_patterns=500\); narrow the run: "
                       r"top=10 .*, a higher min_support or ties=\"strict\"$") as caught:
        vg.mine(table, min_rows=100, ties="order", max_patterns=500)
    assert caught.value.limit == 500
    assert caught.value.found.startswith("the search found more than 500 patterns, after testing ")
    assert str(caught.value).startswith(caught.value.found + " (max_patterns=500)")
    # Without a threshold, the way out is a smaller top, not a threshold.
    with pytest.raises(vg.PatternLimitError, match=r"narrow the run: a smaller top$"):
        vg.mine(table, top=10**6, max_patterns=20)
    assert len(vg.mine(table[:20], min_rows=15, max_patterns=10**6)) == len(vg.mine(table[:20], min_rows=15))
    for wrong in (0, -1, 2.5, True, 2**64):
        with pytest.raises(vg.InputError, match="max_patterns must be a whole number"):
            vg.mine(table, min_rows=100, max_patterns=wrong)
    numpy = _numpy_or_none()
    if numpy is not None:  # a numpy whole number is a whole number, as for top and permutations
        with pytest.raises(vg.PatternLimitError, match=r"\(max_patterns=20\)"):
            vg.mine(table, top=10**6, max_patterns=numpy.int64(20))
    path = tmp_path / "explodes.csv"
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows([["c%d" % k for k in range(97)], *table])
    assert cli.main([str(path), "-r", "100", "--ties", "order", "--max-patterns", "500", "-q"]) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and "more than 500 patterns" in err[0] and "(--max-patterns 500)" in err[0], err
    assert "--top 10" in err[0] and "--strict" in err[0]
    assert cli.main([str(path), "--top", "1000000", "--max-patterns", "20", "-q"]) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].endswith("(--max-patterns 20); narrow the run with a smaller --top, or raise "
                                             "--max-patterns"), err
    # A limit past what the count holds is a usage error, not a traceback.
    assert cli.main([str(path), "--top", "10", "--max-patterns", str(2**64), "-q"]) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and "--max-patterns: must be a whole number of at most %d" % (2**64 - 1) in err[0], err


def _numpy_or_none():
    try:
        import numpy
    except ImportError:
        return None
    return numpy
