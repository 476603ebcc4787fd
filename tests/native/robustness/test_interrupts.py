"""Ctrl-C (SIGINT) during calls into the module, on both interpreters: a signal is never
lost, it reaches the main thread, and every long call answers it as mine() does.

The calls hold the interpreter lock, so the signal comes from another process, as Ctrl-C
does; each scenario runs in a subprocess of its own.
"""

import json

import pytest

from conftest import last_line_of_child, python_child

# killer: sends SIGINT to this process after DELAY seconds, COUNT times, printing the wall time of each.
# acked_killer: sends SIGINT COUNT times, each DELAY seconds after the previous one was acknowledged
# by a line on its standard input, so that no two signals can merge into one pending signal while
# the process waits for a CPU; it gives up (exit status 1) when an acknowledgement takes 30 s.
KILLER = """
    def killer(delay, count=1):
        script = "for i in $(seq %d); do sleep %s; date +%%s.%%N; kill -INT %d; done" % (count, delay, os.getpid())
        return subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE, text=True)

    def acked_killer(delay, count):
        script = (
            "import os, select, sys, time\\n"
            "for _ in range(%d):\\n"
            "    time.sleep(%s)\\n"
            "    os.kill(%d, 2)\\n"
            "    if not select.select([sys.stdin], [], [], 30)[0] or not sys.stdin.readline():\\n"
            "        sys.exit(1)\\n"
        ) % (count, delay, os.getpid())
        return subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, text=True)
"""


def run_child(source, timeout=120):
    return last_line_of_child(KILLER, source, timeout=timeout)


def test_sigint_during_short_mine_calls_is_never_lost():
    """Twenty signals into a loop of mine() calls of some 30 ms: each gives one KeyboardInterrupt,
    also when the call ends before its first look for signals, and when the signal is still
    pending as the call starts (PyPy then runs its handler inside the call's own Python calls)."""
    last = run_child(
        """
        import os, random, subprocess, sys, time
        import vantor_gradual_native as vgn

        rng = random.Random(3)
        miner = vgn.NativeGradualMiner(0.05)
        miner.load_transactions([[float(rng.randrange(50)) for _ in range(6)] for _ in range(800)], 6)
        signals = 20
        sender = acked_killer(0.1, signals)
        caught = acknowledged = calls = whole_since_caught = 0
        gave_up = None  # the sender's exit status, should it end before the last signal
        while acknowledged < signals and gave_up is None:
            # The next signal comes only after the acknowledgement, and the loop of calls
            # runs inside the try: a signal that comes as a call ends is raised at the
            # loop's jump back, which must be inside it too. A signal is acknowledged once a
            # whole call has run after it, so that the next one lands amid calls however
            # long a call takes here. The sender is watched with a bare waitpid:
            # Popen.poll() holds a lock that a KeyboardInterrupt raised just after taking it
            # never releases, and every later poll() then says "running".
            try:
                while acknowledged < signals:
                    if acknowledged < caught and whole_since_caught > 0:
                        acknowledged += 1
                        sender.stdin.write("\\n")
                        sender.stdin.flush()
                        continue
                    pid, status = os.waitpid(sender.pid, os.WNOHANG)
                    if pid:
                        gave_up = os.waitstatus_to_exitcode(status)
                        break
                    miner.mine()
                    calls += 1
                    whole_since_caught += 1
            except KeyboardInterrupt:
                caught += 1
                whole_since_caught = 0
        # No signal comes after the last acknowledgement.
        print(caught, calls, sender.wait() if gave_up is None else gave_up)
        """
    )
    caught, calls, sender_status = map(int, last.split())
    assert (caught, sender_status) == (20, 0), last


def test_sigint_while_a_thread_mines_reaches_the_main_thread():
    """As Python's rule is: the main thread raises KeyboardInterrupt (once the mining thread
    lets it run), and the thread's mine() gives its whole result."""
    last = run_child(
        """
        import os, subprocess, threading, time
        import vantor_gradual_native as vgn

        from lasting_run import lasting_run

        miner, expected, _ = lasting_run(1.0, seed=5)  # so that the signal comes in the middle of it
        expected = len(expected)
        outcome = []

        def work():
            try:
                outcome.append(len(miner.mine()))
            except BaseException as error:  # reported below
                outcome.append(type(error).__name__)

        thread = threading.Thread(target=work)
        killer(0.3)
        try:
            thread.start()  # which waits for the thread, and so for its mine(), to begin
            while thread.is_alive():
                thread.join(0.05)
            main = "nothing"
        except KeyboardInterrupt:
            main = "KeyboardInterrupt"
            thread.join()
        print(main, outcome == [expected], outcome)
        """
    )
    assert last.split()[:2] == ["KeyboardInterrupt", "True"], last


def test_long_matrix_calls_answer_sigint_at_once():
    """On a 24,000-node total order each of these calls lasts a second or more; SIGINT a
    tenth of the way into one raises KeyboardInterrupt well before the call could end (in
    under 0.4 of the time it takes uninterrupted; running to its end would take 0.9), as
    during mine(). Both times are this machine's, taken in turn, so a loaded machine slows
    them alike."""
    last = run_child(
        """
        import json, os, subprocess, time
        import vantor_gradual_native as vgn

        n = 24000
        matrix = vgn.BoolMatrix(n)
        matrix.__setstate__(b"".join(b"\\0" * (i + 1) + b"\\1" * (n - i - 1) for i in range(n)))
        calls = {
            "detect_short_cycles": matrix.detect_short_cycles,
            "compute_path_lengths": lambda: vgn.compute_path_lengths(matrix),
            "compute_gradual_support": lambda: vgn.compute_gradual_support(matrix),
            "compute_path_lengths_parallel": lambda: vgn.compute_path_lengths_parallel(matrix),
            "compute_gradual_support_parallel": lambda: vgn.compute_gradual_support_parallel(matrix),
        }
        shares = {}
        for name, call in calls.items():
            started = time.perf_counter()
            call()
            whole = time.perf_counter() - started
            sender = killer(round(whole / 10, 3))
            try:
                call()
                shares[name] = "not interrupted"
                sender.wait()
                time.sleep(1)  # its signal, on its way, lands here rather than in the next call
            except KeyboardInterrupt:
                caught = time.time()
                shares[name] = round((caught - float(sender.communicate()[0])) / whole, 3)
        assert vgn.compute_gradual_support(matrix) == n  # the matrix is unchanged and usable
        print(json.dumps(shares))
        """,
        timeout=300,
    )
    shares = json.loads(last)
    slow = {name: share for name, share in shares.items() if not isinstance(share, float) or share > 0.4}
    assert len(shares) == 5 and not slow, shares


# SIGINT from another process while a table's call works far longer than the signal takes
# to come (millions of shuffles of 2,000 rows, thousands of five-order chains or of
# relation statistics on them): KeyboardInterrupt, and the table still answers after it.
INTERRUPTED_TABLE_CALL = """
import os, random, subprocess, sys
import vantor_gradual_native as vgn
rng = random.Random(1)
rows = [[float(rng.randrange(1000)) for _ in range(5)] for _ in range(2000)]
table = vgn._Table(rows, 5, strict=sys.argv[2] == "strict")
calls = {
    "null_supports": lambda: table.null_supports([[0, 2, 4]], 10**7, 5, "orders"),
    "supports": lambda: table.supports([[0, 2, 4, 6, 8]] * 2000, "orders"),
    "shuffled_gammas": lambda: table.shuffled_gammas([0, 2, 4], 1, 10**7, 5),
    "relation_statistics": lambda: table.relation_statistics([[0, 2, 4, 6, 8]] * 20000),
}
call = calls[sys.argv[1]]
killer = subprocess.Popen(["sh", "-c", "sleep 0.3; kill -INT %d" % os.getpid()])
try:
    call()
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
killer.wait()
print(outcome, table.supports([[0, 2]])[0] >= 1)
"""


@pytest.mark.parametrize("method, reading", [("null_supports", "order"), ("supports", "order"),
                                             ("shuffled_gammas", "strict"), ("relation_statistics", "strict")])
def test_ctrl_c_stops_a_long_table_call(method, reading):
    child = python_child(INTERRUPTED_TABLE_CALL, args=[method, reading], timeout=300)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["interrupted", "True"]


# Ctrl-C while every pair of 200,000 rows is compared on three columns (some 4 * 10**10
# comparisons): KeyboardInterrupt, and the table counts a two-column pattern after it.
INTERRUPTED_DISCORDANCE = """
import os, random, subprocess, sys
import vantor_gradual_native as vgn
rng = random.Random(2)
table = vgn._Table([[float(rng.randrange(100)) for _ in range(3)] for _ in range(200000)], 3,
                   strict=sys.argv[1] == "strict")
killer = subprocess.Popen(["sh", "-c", "sleep 0.3; kill -INT %d" % os.getpid()])
try:
    table.discordance([0, 2, 5])
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
killer.wait()
print(outcome, len(table.discordance([0, 3])[1]))
"""


@pytest.mark.parametrize("reading", ["order", "strict"])
def test_ctrl_c_stops_the_discordance_of_every_pair(reading):
    child = python_child(INTERRUPTED_DISCORDANCE, args=[reading], timeout=300)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["interrupted", "200000"]


# A Python handler of the program's own (the command's SIGTERM and SIGHUP, a SIGINT
# handler) runs at a poll of a long table call, as on CPython: PyPy runs such handlers only
# between bytecodes. The call is timed against the same call a hundredth of its size,
# made first, so that the bound follows this machine's speed under its load.
HANDLED_SIGNAL_CHILD = """
import os, random, signal, subprocess, sys, time
import vantor_gradual_native as vgn

class Stopped(Exception):
    pass

def stop(signum, frame):
    raise Stopped(signum)

name, method = sys.argv[1], sys.argv[2]
signal.signal(getattr(signal, name), stop)
rng = random.Random(1)
rows = [[float(rng.randrange(1000)) for _ in range(5)] for _ in range(2000)]
table = vgn._Table(rows, 5, strict=True)
calls = {
    "null_supports": lambda size: table.null_supports([[0, 2, 4]], 10**4 * size, 5, "orders"),
    "relation_statistics": lambda size: table.relation_statistics([[0, 2, 4, 6, 8]] * (20 * size)),
}
started = time.perf_counter()
calls[method](1)
unit = time.perf_counter() - started
killer = subprocess.Popen(["sh", "-c", "sleep %.3f; kill -%s %d" % (max(0.05, 3 * unit), name[3:], os.getpid())])
started = time.perf_counter()
try:
    calls[method](100)
    outcome = "finished"
except Stopped:
    outcome = "stopped"
units = (time.perf_counter() - started) / unit
killer.wait()
print(outcome, units < 30, table.supports([[0, 2]])[0] >= 1)
"""


@pytest.mark.parametrize("name", ["SIGTERM", "SIGHUP", "SIGINT"])
@pytest.mark.parametrize("method", ["null_supports", "relation_statistics"])
def test_a_python_signal_handler_runs_during_a_long_table_call(name, method):
    child = python_child(HANDLED_SIGNAL_CHILD, args=[name, method], timeout=300)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["stopped", "True", "True"]
