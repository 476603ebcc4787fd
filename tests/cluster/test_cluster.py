"""Mining on a Dask cluster: the same Patterns as mining here, also after a worker dies
mid-run, and one clear error for every way the cluster cannot be used."""

import gc
import logging
import math
import os
import signal
import socket
import sys
import threading

import pytest

import vantor_gradual as vg
from vantor_gradual import cli
from vantor_gradual.running import cluster
from conftest import CARS, ROOT

sys.path.insert(0, str(ROOT / "bench"))
import generate  # noqa: E402  (bench/generate.py: seeded correlated tables)

distributed = pytest.importorskip("distributed", reason="the dask extra is not installed")

# distributed's scheduler and workers hook into gc.callbacks when they start.
needs_cluster = pytest.mark.skipif(
    not hasattr(gc, "callbacks"),
    reason="distributed's scheduler and workers need gc.callbacks, which this interpreter lacks",
)

NAN = math.nan


@pytest.fixture(scope="module")
def dask_client():
    """Three single-threaded worker processes, started once for the module."""
    with distributed.LocalCluster(
        n_workers=3, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as local_cluster, distributed.Client(local_cluster, set_as_default=False) as client:
        yield client


def as_lists(patterns):
    return [(tuple((item.column, item.direction) for item in p.items), p.support) for p in patterns]


def mine_both(client, data, min_support, **options):
    # A whole number is a number of rows, a float a fraction of them.
    support = {"min_rows": min_support} if isinstance(min_support, int) else {"min_support": min_support}
    here = vg.mine(data, order="mining", **support, **options)
    there = vg.mine(data, order="mining", client=client, **support, **options)
    return here, there


CASES = [
    # Ties: equal values rise in table order, so both directions meet on them.
    ("ties", [[1, 1, 2], [1, 2, 2], [2, 2, 1], [2, 1, 1], [3, 3, 3], [3, 3, 0]], 2, {}),
    # NaN kept: pairs through it rise in table order; the same pattern comes from
    # several branches, which the merge must drop at the later ones.
    ("nan, repeats from several branches",
     [[1, NAN, 3, 0], [2, 1, NAN, 1], [NAN, 2, 1, 1], [4, 3, 0, NAN], [5, NAN, 2, 3], [3, 0, 4, 2]],
     2, {"missing": "keep"}),
    ("cars", CARS, 2, {}),
    ("strict: ties and NaN move a column neither way",
     [[1, 1, NAN], [1, 2, 2], [2, 2, 1], [NAN, 1, 1], [3, 3, 3], [3, 0, 0], [4, 4, 2]], 2, {"ties": "strict"}),
    ("deep trees", generate.generate(60, 10, 3), 0.1, {}),
    ("nothing frequent", [[1, 2], [2, 1], [3, 3]], 4, {}),
    ("everything frequent", generate.generate(12, 6, 5), 1, {}),
]


@needs_cluster
@pytest.mark.parametrize("name, data, min_support, options", CASES, ids=[case[0] for case in CASES])
def test_cluster_gives_the_local_result_in_order(dask_client, name, data, min_support, options):
    here, there = mine_both(dask_client, data, min_support, **options)
    assert as_lists(there) == as_lists(here)
    assert (there.columns, there.threshold, there.num_rows) == (here.columns, here.threshold, here.num_rows)
    if name == "nothing frequent":
        assert len(there) == 0
    if name == "everything frequent":
        assert len(there) > 50


@needs_cluster
@pytest.mark.parametrize("kill", ["one busy worker", "every worker"])
def test_workers_killed_mid_run_change_nothing(dask_client, monkeypatch, kill):
    """One worker lost: Dask runs its tasks again. Every worker lost at once: the table
    scattered to them is gone too, so the run starts again from a new scatter."""
    table = generate.generate(150, 14, 0)
    here = vg.mine(table, min_rows=8, order="mining")
    pids = dask_client.run(os.getpid)
    killed = []

    class KillAtFirstResult(logging.Handler):
        def emit(self, record):
            if killed:
                return
            busy = [address for address, keys in dask_client.processing().items() if keys and address in pids]
            if kill == "every worker":
                busy = list(pids) if busy else []
            killed.append(busy[0] if busy else None)
            for address in busy:
                os.kill(pids[address], signal.SIGKILL)

    monkeypatch.setattr(cluster, "PROGRESS_INTERVAL", 0.0)
    handler = KillAtFirstResult(logging.INFO)
    level = cluster.log.level
    cluster.log.addHandler(handler)
    cluster.log.setLevel(logging.INFO)
    try:
        there = vg.mine(table, min_rows=8, order="mining", client=dask_client)
    finally:
        cluster.log.removeHandler(handler)
        cluster.log.setLevel(level)
    assert killed and killed[0] is not None, "no worker was busy when the first result came"
    assert as_lists(there) == as_lists(here)
    # The nanny brings the worker back for the next tests.
    dask_client.wait_for_workers(3, timeout=60)
    assert pids[killed[0]] not in dask_client.run(os.getpid).values()


def worker_engines():
    return sorted({table.engine for table in cluster._tables.values()})


@needs_cluster
@pytest.mark.parametrize("engine", ["relations", "orders"])
def test_the_workers_mine_with_the_coordinators_engine(dask_client, engine):
    import vantor_gradual_native as vgn

    # The workers' own choice would be "auto", which takes relations for this table.
    table = generate.generate(60, 8, 1)
    here = vg.mine(table, min_rows=4, order="mining")
    there = cluster.mine_on_client(dask_client, table, 8, 4, engine=engine)
    codes, offsets, supports, _ = vgn._Table(table, 8).mine(4, engine)
    assert there == [(tuple(codes[offsets[i]:offsets[i + 1]]), supports[i]) for i in range(len(supports))]
    assert as_lists(vg.mine(table, min_rows=4, order="mining", client=dask_client)) == as_lists(here)
    assert engine in {name for names in dask_client.run(worker_engines).values() for name in names}


@needs_cluster
def test_progress_counts_the_finished_tasks(dask_client, monkeypatch, caplog):
    monkeypatch.setattr(cluster, "PROGRESS_INTERVAL", 0.0)
    with caplog.at_level(logging.INFO, logger=cluster.log.name):
        vg.mine(generate.generate(60, 10, 3), 0.1, client=dask_client)
    done = [(record.tasks_done, record.tasks) for record in caplog.records if record.name == cluster.log.name]
    # One record per group of tasks that ended together, each counting all those done so far.
    assert done and done[-1][0] == done[-1][1]
    counts = [d for d, _ in done]
    assert counts == sorted(set(counts)) and counts[0] >= 1


@needs_cluster
def test_the_command_line_on_a_scheduler_prints_what_it_prints_locally(dask_client, tmp_path, capsys):
    path = tmp_path / "table.csv"
    rows = generate.generate(60, 10, 3)
    path.write_text("\n".join([",".join("c%d" % j for j in range(10))] + [",".join(map(repr, r)) for r in rows]))
    assert cli.main([str(path), "-s", "0.1", "--format", "csv"]) == 0
    local = capsys.readouterr().out
    assert cli.main([str(path), "-s", "0.1", "--format", "csv", "--scheduler", dask_client.scheduler_info()["address"]]) == 0
    assert capsys.readouterr().out == local


@needs_cluster
def test_a_closed_client_is_one_clear_error(dask_client):
    with distributed.Client(dask_client.scheduler_info()["address"], set_as_default=False) as client:
        pass
    with pytest.raises(vg.ClusterError, match="^the Dask client is closed$"):
        vg.mine(CARS, min_rows=2, client=client)


@needs_cluster
@pytest.mark.parametrize(
    "options, message",
    [
        ({"verbose": True}, "verbose traces the search on this machine"),
        ({"num_threads": 2}, "num_threads bounds this process's threads"),
    ],
)
def test_options_of_local_mining_are_refused_with_a_client(dask_client, options, message):
    with pytest.raises(vg.InputError, match=message):
        vg.mine(CARS, min_rows=2, client=dask_client, **options)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_an_unreachable_scheduler_is_one_clear_error(monkeypatch):
    address = "tcp://127.0.0.1:%d" % free_port()
    with pytest.raises(vg.ClusterError, match="^cannot reach the Dask scheduler at %s: " % address):
        cluster.connect(address, timeout=1)


@pytest.mark.parametrize(
    "extra, message",
    [
        ([], "cannot reach the Dask scheduler at tcp://127.0.0.1:"),
        (["--verbose"], "--verbose applies to mining on this machine, not with --scheduler"),
        (["--threads", "2"], "--threads applies to mining on this machine, not with --scheduler"),
    ],
)
def test_the_command_line_refuses_with_status_2(monkeypatch, capsys, extra, message):
    monkeypatch.setattr(cluster, "CONNECT_TIMEOUT", 1.0)
    address = "tcp://127.0.0.1:%d" % free_port()
    status = cli.main([str(ROOT / "examples" / "data" / "penguins.csv"), "-s", "0.1", "--scheduler", address, *extra])
    err = capsys.readouterr().err.strip().splitlines()
    assert status == 2
    assert len(err) == 1 and err[0].startswith("vantor-gradual: error: " + message)


@pytest.fixture
def listening_service():
    """A local service that is no Dask scheduler: it answers every connection with
    ``reply`` (HTTP's error page, or nothing while it stays open)."""
    held = []

    def start(reply):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen()
        held.append(server)

        def serve():
            while True:
                try:
                    connection, _ = server.accept()
                except OSError:
                    return
                held.append(connection)
                if reply:
                    try:
                        connection.recv(4096)
                        connection.sendall(reply)
                    except OSError:
                        pass

        threading.Thread(target=serve, daemon=True).start()
        return "tcp://127.0.0.1:%d" % server.getsockname()[1]

    yield start
    for s in held:
        s.close()


HTTP_ERROR = b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nBad Request" * 40


@pytest.mark.parametrize(
    "service, message",
    [
        ("http", "the service there does not answer as a Dask scheduler"),
        ("silent", "no answer within 1 s"),
        ("tcp://127.0.0.1:99999x", "invalid literal for int"),
        ("nonsense", "missing port number"),
    ],
)
def test_a_scheduler_that_is_not_one_is_one_line_of_error(monkeypatch, capsys, listening_service, service, message):
    """Another service, a port that accepts and stays silent, and a malformed address end
    within the connect timeout in one line and status 2, not a traceback or a hang."""
    monkeypatch.setattr(cluster, "CONNECT_TIMEOUT", 1.0)
    address = {"http": lambda: listening_service(HTTP_ERROR), "silent": lambda: listening_service(b"")}.get(
        service, lambda: service
    )()
    status = cli.main([str(ROOT / "examples" / "data" / "penguins.csv"), "-s", "0.1", "--scheduler", address])
    err = capsys.readouterr().err.strip().splitlines()
    assert status == 2
    assert len(err) == 1, err
    assert err[0].startswith("vantor-gradual: error: cannot reach the Dask scheduler at %s: " % address)
    assert message in err[0]


def test_without_distributed_the_extra_is_named(monkeypatch):
    monkeypatch.setitem(sys.modules, "distributed", None)
    with pytest.raises(vg.ClusterError, match=r"needs the dask extra: pip install 'vantor_gradual_native\[dask\]'"):
        cluster.connect("tcp://127.0.0.1:1")


def _subtrees_and_threads(rows, num_attributes, threshold, branches):
    """A worker's task as the cluster runs it, with the threads its loops ran on."""
    import vantor_gradual_native as vgn

    vgn._loop_threads()
    packed = cluster._subtrees_task("threads %d" % threshold, rows, num_attributes, threshold, True, "orders",
                                    None, None, cluster._Branches(branches))
    return cluster._worker_threads(), vgn._loop_threads(), packed


@needs_cluster
def test_a_workers_tasks_run_on_its_own_thread_count():
    """Workers in this process share its pool, larger than their two threads: each task's
    native calls run on at most the worker's two."""
    from vantor_gradual.running import native

    rows = generate.generate(800, 10, 4)
    table = native.Table(rows, 10, True)
    threshold = 12
    searcher = table.search(threshold, engine="orders")
    plan = native.SplitPlan(searcher, 2)
    tasks = []
    while (ready := plan.next()) is not None:
        tasks.extend(ready)
    assert plan.shares_nothing and len(tasks) > 1
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=":0") as local, \
            distributed.Client(local, set_as_default=False) as client:
        futures = [client.submit(_subtrees_and_threads, rows, 10, threshold, branches, pure=False)
                   for _, _, branches in tasks]
        done = client.gather(futures)
    assert all(nthreads == 2 and 1 <= seen <= 2 for nthreads, seen, _ in done), [d[:2] for d in done]
    merged = plan.merge([(ids, packed) for (_, ids, _), (_, _, packed) in zip(tasks, done)])
    assert merged == [(tuple(p), s) for p, s in _local(table, threshold)]


def _local(table, threshold):
    codes, offsets, supports, _ = table.mine(threshold, engine="orders")
    return [(codes[offsets[i]:offsets[i + 1]], supports[i]) for i in range(len(supports))]
