"""The worker pool where the process may not start as many threads as asked: a pids
cgroup, an address-space limit, thread starts that fail inside oneTBB itself.

The process must go on: the results, or MemoryError / RuntimeError with the pool still
usable, never an abort. Each case runs in a subprocess, so an abort fails one test.
"""

import functools
import os
import shutil
import subprocess
import sys
import time
import uuid

import pytest

from conftest import PENGUINS, python_child

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
needs_plain_address_space = pytest.mark.skipif(
    SANITIZED, reason="AddressSanitizer reserves terabytes of address space at start-up"
)

# The work every child does once the limit is in place: the first call starts the pool.
WORK = """
    import os, resource, sys
    import vantor_gradual_native as vgn

    def chain(n):
        matrix = vgn.BoolMatrix(n)
        for i in range(n - 1):
            matrix.set(i, i + 1, True)
        return matrix

    def support():
        return vgn.compute_gradual_support_parallel(chain(300), NUM_THREADS)

    def mine(rows=2000):
        miner = vgn.NativeGradualMiner(0.1, NUM_THREADS)
        miner.load_transactions([[float((i * 37 + k * 11) % 97) for k in range(8)] for i in range(rows)], 8)
        return len(miner.mine())

    def threads():
        return len(os.listdir("/proc/self/task"))
"""


def run_child(*parts, env=None, timeout=120):
    """(exit status, stdout, stderr) of the parts of a script run by python_child."""
    completed = python_child(*parts, env=env, timeout=timeout)
    return completed.returncode, completed.stdout, completed.stderr


@functools.lru_cache(maxsize=None)
def expected_counts():
    """What mine() and the parallel support give without limits (in a child: the pool is process-wide)."""
    code, out, err = run_child(WORK.replace("NUM_THREADS", "None"), "print(mine(), support())")
    assert code == 0, err
    return out.split()[-2:]


# ---------------------------------------------------------------- pids cgroup


def writable_pids_hierarchy():
    """The mount point of a pids cgroup hierarchy (v1, or v2 with pids enabled below its
    root) in which this process may create a group; None if there is none."""
    try:
        with open("/proc/self/mountinfo") as mounts:
            lines = mounts.read().splitlines()
    except OSError:
        return None
    for line in lines:
        fields = line.split()
        dash = fields.index("-")
        kind, options, mount_point = fields[dash + 1], fields[dash + 3].split(","), fields[4]
        if kind == "cgroup" and "pids" in options:
            pass
        elif kind == "cgroup2":
            try:
                with open(os.path.join(mount_point, "cgroup.subtree_control")) as control:
                    if "pids" not in control.read().split():
                        continue
            except OSError:
                continue
        else:
            continue
        if os.access(mount_point, os.W_OK):
            return mount_point
    return None


@pytest.fixture
def pids_cgroup():
    hierarchy = writable_pids_hierarchy()
    if hierarchy is None:
        pytest.skip("no writable pids cgroup on this machine")
    path = os.path.join(hierarchy, "vgn-test-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8]))
    os.mkdir(path)
    try:
        yield path
    finally:
        # The child has exited; the kernel may take a moment to empty the group.
        for _ in range(50):
            try:
                os.rmdir(path)
                break
            except OSError:
                time.sleep(0.1)


@pytest.mark.parametrize("first", ["mine", "support"])
@pytest.mark.parametrize("limit", [4, 8, 12])
def test_default_pool_in_a_pids_cgroup(pids_cgroup, limit, first):
    """A container's pids limit below the CPU count: the default pool fits in it, gives
    the results of an unlimited run, and leaves the process room for threads of its own."""
    expected = expected_counts()
    with open(os.path.join(pids_cgroup, "pids.max"), "w") as maximum:
        maximum.write(str(limit))
    code, out, err = run_child(
        """
        import os
        with open("CGROUP/cgroup.procs", "w") as procs:  # before the module starts any thread
            procs.write(str(os.getpid()))
        """.replace("CGROUP", pids_cgroup),
        WORK.replace("NUM_THREADS", "None"),
        """
    calls = {"mine": mine, "support": support}
    counts = {name: calls[name]() for name in sorted(calls, key=lambda name: name != "FIRST")}
    print(threads(), counts["mine"], counts["support"])
    """.replace("FIRST", first)
    )
    assert code == 0, err
    threads, *counts = out.split()[-3:]
    assert counts == expected
    assert int(threads) < limit


# ---------------------------------------------------------------- address-space limit


@needs_plain_address_space
@pytest.mark.parametrize("num_threads, room_mb", [(64, 800), (512, 800), (512, 1600), (64, 300)])
def test_large_pool_under_an_address_space_limit(num_threads, room_mb):
    """Many threads asked for under RLIMIT_AS: mine() on 10,000 rows and the parallel
    support give their results or MemoryError, and the process goes on."""
    expected = expected_counts()
    code, out, err = run_child(
        WORK.replace("NUM_THREADS", str(num_threads)),
        """
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (mapped + ROOM * 2**20, resource.RLIM_INFINITY))
    outcomes = []
    for call in (lambda: mine(10000), support):
        try:
            outcomes.append(str(call()))
        except MemoryError:
            outcomes.append("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(*outcomes, mine(), support())
    """.replace("ROOM", str(room_mb))
    )
    assert code == 0, err
    mined, supported, *after = out.split()[-4:]
    assert mined.isdigit() or (mined == "MemoryError" and room_mb < 800), out
    assert supported in ("300", "MemoryError")
    assert after == expected


@needs_plain_address_space
# Below about 800 MB numpy's import, which the front end makes when numpy is there, fails
# on its own (OpenBLAS cannot start its threads).
@pytest.mark.parametrize("limit_mb", [800, 1600])
def test_command_line_with_many_threads_under_ulimit(limit_mb):
    """`--threads 64` under `ulimit -v`: the patterns, or one line of error; never a crash."""
    command = "ulimit -v %d && exec %s -m vantor_gradual %s --min-support 0.1 --threads 64 --quiet" % (
        limit_mb * 1024, sys.executable, PENGUINS)
    # OpenBLAS, loaded with numpy, starts a thread per CPU on its own and complains on
    # standard error when the limit stops it; that is numpy's business, not this test's.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    completed = subprocess.run(["sh", "-c", command], capture_output=True, text=True, timeout=120, env=env)
    assert completed.returncode >= 0, completed.stderr  # not killed by a signal
    if completed.returncode == 0:
        assert "Flipper Length (mm)+, Body Mass (g)+" in completed.stdout
    else:
        assert len(completed.stderr.strip().splitlines()) == 1, completed.stderr


@needs_plain_address_space
def test_command_line_on_a_small_file_under_a_tight_ulimit():
    """`ulimit -v 400M` and a 14 KB file: the patterns, on any number of cores. numpy's
    OpenBLAS, if left to size itself by the cores at import, cannot map its buffers there
    and ends the process with no line of ours; the command line uses no BLAS."""
    command = "ulimit -v %d && exec %s -m vantor_gradual %s --min-support 0.1" % (400 * 1024, sys.executable, PENGUINS)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OPENBLAS_", "OMP_"))}
    completed = subprocess.run(["sh", "-c", command], capture_output=True, text=True, timeout=120, env=env)
    assert completed.returncode == 0, completed.stderr
    assert "Flipper Length (mm)+, Body Mass (g)+" in completed.stdout


# ---------------------------------------------------------------- failures inside oneTBB

# Makes every pthread_create called from libtbb fail as under a limit, while the
# interpreter and the module's own probe start their threads as usual.
FAILING_TBB_THREADS = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    static create_fn real;
    Dl_info caller;
    if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname && strstr(caller.dli_fname, "libtbb")) {
        return EAGAIN;
    }
    if (!real) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    return real(thread, attributes, start, argument);
}
"""


@pytest.mark.skipif(SANITIZED, reason="the AddressSanitizer runtime must come first in LD_PRELOAD")
@pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler")
def test_thread_start_failing_inside_onetbb_raises_and_the_pool_goes_on(tmp_path):
    """The call that meets the failure raises RuntimeError naming it; later calls, mine()
    and a forked child work on the calling thread alone."""
    source = tmp_path / "failing_tbb_threads.c"
    source.write_text(FAILING_TBB_THREADS)
    library = tmp_path / "failing_tbb_threads.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(source), "-ldl"], check=True)
    code, out, err = run_child(
        WORK.replace("NUM_THREADS", "4"),
        """
    try:
        support()
    except RuntimeError as error:
        print("raised:", error)
    else:
        sys.exit("no error")
    pid = os.fork()
    if pid == 0:
        os._exit(0 if support() == 300 else 3)
    _, status = os.waitpid(pid, 0)
    print("after:", support(), mine(), os.waitstatus_to_exitcode(status), threads())
    """,
        env=dict(os.environ, LD_PRELOAD=str(library)),
        timeout=60,
    )
    assert code == 0, out + err
    raised = next(line for line in out.splitlines() if line.startswith("raised: "))
    after = next(line for line in out.splitlines() if line.startswith("after: "))
    assert raised.startswith("raised: The worker pool could not start its threads (pthread_create has failed"), raised
    assert after.split()[1:] == ["300", expected_counts()[0], "0", "1"], after
