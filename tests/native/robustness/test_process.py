"""The module inside a real process: fork, the worker pool's size, Python threads, Ctrl-C
and memory limits.

Each scenario that could take the interpreter down runs in a subprocess with a
timeout, so a crash or a hang shows as a failed test rather than a dead run.
"""

import os
import random
import threading
import time

import pytest

import vantor_gradual_native as vgn
from conftest import python_child

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def run_python(source, timeout=60):
    """Runs `source` in a fresh interpreter that can import the tests' helpers; returns
    (exit code, stdout, stderr)."""
    completed = python_child(source, timeout=timeout)
    return completed.returncode, completed.stdout, completed.stderr


def table(seed, rows, attributes):
    rng = random.Random(seed)
    return [[float(rng.randrange(6)) for _ in range(attributes)] for _ in range(rows)]


def result_texts(results):
    return [str(r) for r in results]


def mine_texts(rows, attributes, min_support=0.3):
    miner = vgn.NativeGradualMiner(min_support)
    miner.load_transactions(rows, attributes)
    return result_texts(miner.mine())


def test_fork_child_uses_pool_started_by_parent():
    code, out, err = run_python(
        """
        import os, vantor_gradual_native as vgn

        def chain(n):
            m = vgn.BoolMatrix(n)
            for i in range(n - 1):
                m.set(i, i + 1, True)
            return m

        def work():
            miner = vgn.NativeGradualMiner(0.3)
            miner.load_transactions([[float(i % 5), float(i * 7 % 3)] for i in range(30)], 2)
            return ([str(r) for r in miner.mine()],
                    vgn.compute_path_lengths_parallel(chain(120), 4),
                    vgn.compute_gradual_support_parallel(chain(80)))

        parent = work()  # starts the worker pool in the parent
        for round in range(2):
            pid = os.fork()
            if pid == 0:
                ok = work() == parent
                os._exit(0 if ok else 3)
            _, status = os.waitpid(pid, 0)
            assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
        assert work() == parent  # the parent's pool still works after the forks
        print("ok", len(parent[0]), parent[2])
        """,
        timeout=120,
    )
    assert code == 0, err
    last = out.splitlines()[-1].split()
    assert last[0] == "ok" and int(last[1]) > 0 and last[2] == "80", out


POOL_SIZING = """
    import os
    import vantor_gradual_native as vgn

    def threads():
        return len(os.listdir("/proc/self/task"))

    before = threads()
    try:
        vgn.NativeGradualMiner(0.5, -1)
    except OverflowError:
        pass
    else:
        raise SystemExit("num_threads=-1 accepted")
    vgn.NativeGradualMiner(0.5, 4)
    vgn.NativeGradualMiner(0.5, 8)
    size = 300
    matrix = vgn.BoolMatrix(size)
    for i in range(size):
        for j in range(i + 1, size):
            matrix.set(i, j, True)
    for num_threads in (None, 16, None, 2, None, None):
        assert vgn.compute_path_lengths_parallel(matrix, num_threads) == list(range(size, 0, -1))
    print(threads() - before)
"""


def test_pool_is_sized_by_the_first_miner():
    code, out, err = run_python(POOL_SIZING, timeout=120)
    assert code == 0, err
    assert err == ""
    extra = int(out)  # nothing else was printed
    assert 2 <= extra <= 4


FORK = """
    import os
    import sys
    import time
    import traceback
    import vantor_gradual_native as vgn

    size = 100
    matrix = vgn.BoolMatrix(size)
    for i in range(size - 1):
        matrix.set(i, i + 1, True)
    rows = [[float(i), float(-i)] for i in range(12)]

    def work():
        assert vgn.compute_gradual_support_parallel(matrix, 4) == size
        miner = vgn.NativeGradualMiner(2)
        miner.load_transactions(rows, 2)
        assert [r.item_codes for r in miner.mine()] == [[0, 3], [2]]

    work()
    pid = os.fork()
    if pid == 0:
        try:
            work()
        except BaseException:
            traceback.print_exc()
            os._exit(1)
        os._exit(0)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            sys.exit(os.waitstatus_to_exitcode(status))
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    sys.exit("child hung after fork")
"""


def test_pool_survives_fork():
    code, out, err = run_python(FORK, timeout=120)
    assert code == 0, err


def test_eight_threads_mining_at_once_match_single_runs():
    tables = [table(seed, 14 + seed, 3) for seed in range(8)]
    alone = [mine_texts(rows, 3) for rows in tables]
    assert all(alone)
    together = [None] * 8
    errors = []
    barrier = threading.Barrier(8)

    def worker(k):
        try:
            barrier.wait()
            for _ in range(3):
                together[k] = mine_texts(tables[k], 3)
                assert together[k] == alone[k]
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    assert together == alone


def test_sigint_interrupts_long_mine_and_the_miner_stays_usable():
    """Ctrl-C during a run of some seconds: KeyboardInterrupt comes well before the run
    could end, and mining the same loaded data again gives what an uninterrupted run gave."""
    code, out, err = run_python(
        """
        import os, subprocess, sys, time
        import vantor_gradual_native as vgn

        from lasting_run import lasting_run

        miner, expected, full = lasting_run(1.5)  # long enough to be interrupted mid-way

        # The interpreter lock is held for the whole call, so the signal must come
        # from outside, as Ctrl-C does.
        killer = subprocess.Popen([sys.executable, "-c",
            "import os, signal, sys, time; time.sleep(0.5); print(time.time(), flush=True);"
            "os.kill(int(sys.argv[1]), signal.SIGINT)", str(os.getpid())], stdout=subprocess.PIPE, text=True)
        try:
            miner.mine()
        except KeyboardInterrupt:
            caught = time.time()
        else:
            raise SystemExit("mine() was not interrupted")
        sent = float(killer.communicate()[0])
        latency = caught - sent
        # Well before the run could have ended: within half of what was left of it (its
        # uninterrupted time, measured on this machine, less the half second before the signal).
        assert latency < (full - 0.5) / 2, (latency, full)
        state = (repr(miner), miner.get_threshold(), miner.get_num_transactions())
        again = [str(r) for r in miner.mine()]
        assert (repr(miner), miner.get_threshold(), miner.get_num_transactions()) == state
        assert again == expected and len(expected) > 10, (len(again), len(expected))
        print("latency %.3f of a %.1f s run" % (latency, full))
        """,
        timeout=240,
    )
    assert code == 0, out + err
    assert out.splitlines()[-1].startswith("latency ")


@pytest.mark.parametrize("size", [2**20, 2**30, 2**31])
def test_matrix_beyond_memory_is_refused_at_once(size):
    """Refused before any of it is touched: the process's peak memory does not move."""
    import resource

    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB
    with pytest.raises(MemoryError):
        vgn.BoolMatrix(size, True)
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak < 64 * 1024


def test_matrix_whose_cell_count_overflows_is_refused():
    with pytest.raises(OverflowError):
        vgn.BoolMatrix(2**32)


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves terabytes of address space at start-up")
@pytest.mark.parametrize("num_threads", [1, None], ids=["one-thread", "default-pool"])
def test_mining_under_address_space_limit_raises_memory_error(num_threads):
    code, out, err = run_python(
        """
        import resource, sys
        import vantor_gradual_native as vgn

        def vm_bytes():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        rows = [[float((i * 37 + k * 11) % 97) for k in range(8)] for i in range(20000)]
        vgn.NativeGradualMiner(0.5, num_threads=NUM_THREADS)
        # 16 item relations of 20000 x 20000 bits need some 800 MB.
        limit = vm_bytes() + 400 * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        table = vgn._Table(rows, 8)
        for attempt in range(2):
            try:
                table.mine(vgn._threshold(0.5, len(rows)), "relations")
            except MemoryError:
                pass
            else:
                sys.exit("mine() did not run out of memory")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print("survived", len(vgn._Table(rows[:10], 8).mine(5, "relations")[2]) >= 0)
        """.replace("NUM_THREADS", repr(num_threads)),
        timeout=120,
    )
    assert code == 0, out + err
    assert out.strip().endswith("survived True")


def test_table_beyond_memory_is_refused_promptly():
    """300 000 rows of 4 values need 8 relations of 300 000 x 300 000 bits (90 GB):
    far beyond this machine."""
    code, out, err = run_python(
        """
        import time
        import vantor_gradual_native as vgn
        rows = [[float(i), 1.0, float(-i), 2.0] for i in range(300000)]
        start = time.monotonic()
        miner = vgn._Table(rows, 4)
        converted = time.monotonic() - start
        start = time.monotonic()
        try:
            miner.mine(2, "relations")
        except MemoryError:
            print("refused", time.monotonic() - start < converted)
        """,
        timeout=120,
    )
    assert code == 0, out + err
    # Refused in less time than converting the rows took, on this machine under its load.
    assert out.split() == ["refused", "True"], out


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves terabytes of address space at start-up")
def test_order_engine_mines_in_memory_linear_in_the_rows():
    """The table whose relations would need 90 GB mines on ranks within 400 MB more than
    the interpreter holds; with a NaN column forced onto ranks, its relations are refused
    at once with a MemoryError that says why."""
    code, out, err = run_python(
        """
        import resource
        import vantor_gradual_native as vgn

        def vm_bytes():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        rows = [[float(i), float(i % 7), float(-i), float((i * 7919) % 300007)] for i in range(300000)]
        miner = vgn.NativeGradualMiner(2.0, num_threads=1)
        miner.load_transactions(rows, 4)
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + 400 * 2**20, resource.RLIM_INFINITY))
        patterns = miner.mine()
        print("mined", sorted((tuple(p.item_codes), p.support) for p in patterns if len(p.item_codes) == 2)[:1])
        rows[5][1] = float("nan")
        gapped = vgn._Table(rows, 4)
        try:
            gapped.mine(2, "orders")
        except MemoryError as error:
            print("refused:", error)
        """,
        timeout=240,
    )
    assert code == 0, out + err
    lines = out.strip().splitlines()
    assert lines[-2] == "mined [((0, 5), 300000)]", out
    assert lines[-1].startswith("refused: mining 300000 rows with missing values in 1 column needs about "), out
    assert "drop the rows with missing values" in lines[-1], out


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves terabytes of address space at start-up")
def test_strict_reading_mines_missing_values_in_memory_linear_in_the_rows():
    """Read strictly, a row without a value only drops out of its column's pairs: the
    table with NaN whose relations the default reading needs (tens of GB) mines on ranks
    within 400 MB more than the interpreter holds."""
    code, out, err = run_python(
        """
        import resource
        import vantor_gradual_native as vgn

        def vm_bytes():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        rows = [[float(i), float(i % 7), float(-i), float((i * 7919) % 300007)] for i in range(300000)]
        for i in range(0, 300000, 300):
            rows[i][1] = float("nan")
        rows[5][0] = float("nan")
        vgn._size_pool(1)
        miner = vgn._Table(rows, 4, True)
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + 400 * 2**20, resource.RLIM_INFINITY))
        codes, offsets, supports, _ = miner.mine(2, "orders")
        found = {tuple(codes[offsets[i]:offsets[i + 1]]): supports[i] for i in range(len(supports))}
        print("mined", found[(0, 5)], found[(2,)], max(s for c, s in found.items() if 2 in c or 3 in c))
        """,
        timeout=240,
    )
    assert code == 0, out + err
    # {0+, 2-}: every row but the one without column 0. Column 1 holds seven values, so
    # no chain through it has more than seven rows.
    assert out.strip().splitlines()[-1] == "mined 299999 7 7", out


FORK_DURING_MINE = """
    import os, random, threading, time, traceback
    import vantor_gradual_native as vgn

    rng = random.Random(5)
    small = [[float(rng.randrange(5)) for _ in range(4)] for _ in range(30)]

    def mine(rows, threshold, progress=None):
        codes, offsets, supports, _ = vgn._Table(rows, len(rows[0])).mine(threshold, progress=progress)
        return [(list(codes[offsets[i]:offsets[i + 1]]), supports[i]) for i in range(len(supports))]

    expected_small = mine(small, 3)
    forked = threading.Event()
    calls = []
    found = []

    def progress(candidates, patterns):
        # The first report of the run waits here, on the mining thread, until the main thread has
        # forked: the fork happens while the run's parallel loop is under way.
        calls.append(candidates)
        forked.wait(60)

    # The search reports about every 100 ms: a machine fast enough to finish a table before
    # its first report gets a table four times as large, until one run reports.
    for rows in (3000, 12000, 48000, 192000):
        # Some 400 patterns of two columns per 3,000 rows, among thousands of costly candidates.
        big = [[float(rng.randrange(1000)) for _ in range(20)] for _ in range(rows)]
        threshold = 54 * rows // 3000
        runner = threading.Thread(target=lambda: found.append(mine(big, threshold, progress)))
        runner.start()
        deadline = time.monotonic() + 60
        while not calls and runner.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        if calls:
            break
        runner.join()
        found.clear()
    assert calls, "no run reported its progress"
    pid = os.fork()
    if pid == 0:
        try:
            ok = mine(small, 3) == expected_small
        except BaseException:
            traceback.print_exc()
            os._exit(1)
        os._exit(0 if ok else 2)
    forked.set()
    deadline = time.monotonic() + 60  # the child's own minute, whatever the runs above took
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.05)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        sys.exit("child hung after fork")
    runner.join(120)
    assert os.waitstatus_to_exitcode(status) == 0, status
    assert found and found[0] == mine(big, threshold), "the run the fork interrupted changed its result"
    print("ok", len(found[0]))
"""


def test_fork_while_another_thread_mines():
    """fork() from one thread while another mines on the pool: the child mines on a pool of its
    own, and the run in the parent ends with the result it would have had."""
    code, out, err = run_python(FORK_DURING_MINE, timeout=180)
    assert code == 0, err
    assert out.startswith("ok ") and int(out.split()[1]) > 0, out
