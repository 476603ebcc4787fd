"""Mining on a Dask cluster: the search split into subtrees that the workers mine, merged
here in the order of the search on one machine.

The search below a closed pattern depends on that pattern alone. The native planner
(``_SplitPlan``, the one the in-process pool uses too) lists the top of the search tree in
this process, a small share of the work, and hands out the subtrees below its lowest nodes
as tasks, heaviest first, round by round: where subtrees share nothing the first tasks
run on the workers while the rest of the top is still being listed. Each task sends back
its subtrees' patterns packed into bytes; the native merge puts them in the order of the
search on one machine. This module only schedules: scatter, submit, gather, retry.

What crosses the network: the table, once per worker (scattered with ``broadcast``), then
nodes as tuples of item codes (those a task starts from) and the packed patterns it found.
Tasks are pure functions of their arguments, so Dask may run one again (after a worker was
lost) and the result stays the same. The coordinator's engine (the automatic choice here
unless the caller names one) is the one every worker uses.

Progress goes to the ``vantor_gradual.cluster`` logger (INFO) as subtrees complete.
Needs the ``dask`` extra (``pip install 'vantor_gradual_native[dask]'``).
"""

from __future__ import annotations

import asyncio
import logging
import threading
import time
from collections import OrderedDict
from typing import Any, Callable, List, Optional, Tuple

from .. import dependencies
from ..errors import ClusterError
from . import native

# Named as it was before the module moved: callers configure this logger by name.
log = logging.getLogger("vantor_gradual.cluster")

Codes = Tuple[int, ...]

# One pattern of a cluster run: its item codes and its support, as the native merge gives it.
Found = Tuple[Codes, int]

PROGRESS_INTERVAL = 0.5  # seconds between two progress records
CONNECT_TIMEOUT = 10.0  # seconds to reach a scheduler
WORKER_TIMEOUT = 30.0  # seconds to wait for a first worker
RERUNS = 3  # runs started again after every worker holding the table was lost


def connect(address: str, timeout: Optional[float] = None) -> Any:
    """A ``distributed.Client`` of the scheduler at ``address`` (such as
    ``tcp://10.0.0.5:8786``); ClusterError when it cannot be reached within ``timeout``
    seconds (default CONNECT_TIMEOUT)."""
    distributed = _distributed()
    timeout = timeout or CONNECT_TIMEOUT
    problem = _scheduler_problem(distributed, address, timeout)
    if problem is None:
        try:
            return distributed.Client(address, timeout=timeout, set_as_default=False)
        except Exception as exc:  # it answered a moment ago; whatever went wrong since
            problem = _one_line(exc)
    raise ClusterError("cannot reach the Dask scheduler at %s: %s" % (address, problem))


def _scheduler_problem(distributed: Any, address: str, timeout: float) -> Optional[str]:
    """Why ``address`` is not a Dask scheduler to use, found within ``timeout`` seconds,
    or None. A Client's own start fails late there: it waits past its timeout on a port
    that accepts and stays silent, reads garbage from another service as frame lengths
    (a MemoryError), and a malformed address still costs its closing timeout. One
    identity request on a connection of our own, bounded as a whole, tells first."""

    async def identity() -> Any:
        comm = await distributed.comm.connect(address, timeout=timeout)
        try:
            await comm.write({"op": "identity", "reply": True})
            return await comm.read()
        finally:
            comm.abort()

    async def bounded() -> Any:
        return await asyncio.wait_for(identity(), timeout)

    answer: List[Any] = []

    def ask() -> None:
        # A loop of its own in a thread of its own: the caller may run an event loop
        # already (a notebook), and a hung asking thread must not keep the process alive.
        try:
            answer.append(("reply", asyncio.run(bounded())))
        except (asyncio.TimeoutError, TimeoutError):
            answer.append(("problem", "no answer within %g s" % timeout))
        except MemoryError:
            answer.append(("problem", "the service there does not answer as a Dask scheduler"))
        except Exception as exc:
            answer.append(("problem", _one_line(exc)))

    asking = threading.Thread(target=ask, name="vantor-gradual scheduler probe", daemon=True)
    asking.start()
    asking.join(timeout + 1.0)
    if not answer:
        return "no answer within %g s" % timeout
    kind, value = answer[0]
    if kind == "problem":
        return value
    if not isinstance(value, dict) or value.get("type") != "Scheduler":
        return "the service there does not answer as a Dask scheduler"
    return None


def mine_on_client(client: Any, table: Any, num_attributes: int, threshold: int, strict: bool = False,
                   engine: Optional[str] = None) -> List[Found]:
    """The closed patterns of ``table`` (rows of ``num_attributes`` floats: a C-contiguous
    float64 array or a sequence of rows) at the absolute ``threshold``, read strictly or
    not, mined by the client's workers, in the order of the search on one machine; every
    worker mines with ``engine`` (None: the coordinator's automatic choice)."""
    return mine_table_on_client(client, native.Table(table, num_attributes, strict), threshold, engine)


def mine_table_on_client(client: Any, table: native.Table, threshold: int, engine: Optional[str] = None) -> List[Found]:
    """:func:`mine_on_client` for the rows of a call's native table."""
    num_attributes, strict = table.num_attributes, table.strict
    distributed = _distributed()
    if getattr(client, "status", None) != "running":
        raise ClusterError("the Dask client is %s" % (getattr(client, "status", None) or "not a distributed.Client"))
    try:
        client.wait_for_workers(1, timeout=WORKER_TIMEOUT)
    except (OSError, TimeoutError, asyncio.TimeoutError) as exc:
        raise ClusterError("no Dask worker joined the scheduler within %g s: %s" % (WORKER_TIMEOUT, _one_line(exc))) from None
    searcher = table.search(threshold, engine=engine)
    for rerun in range(RERUNS + 1):
        run = _ClusterRun(client, distributed, num_attributes, threshold, strict, searcher.engine)
        try:
            run.scatter(table.transactions)
            plan = native.SplitPlan(searcher, run.threads)
            return plan.merge(run.mine(plan))
        except distributed.scheduler.KilledWorker as exc:
            raise ClusterError("Dask workers kept dying while they mined: %s" % _one_line(exc)) from None
        except (distributed.CancelledError, distributed.comm.CommClosedError, OSError) as exc:
            lost = _one_line(exc)
        finally:
            run.release()
        # Tasks are cancelled when the scheduler goes, and also when every worker holding
        # the scattered table is lost at once (nannies restart them empty). With the
        # scheduler up, the run starts again from a fresh scatter: tasks are pure, so the
        # result is the same.
        if not _scheduler_answers(client):
            raise ClusterError("lost the Dask scheduler while mining: %s" % lost)
        log.info("lost the Dask workers that held the table (%s); mining again", lost)
        try:
            client.wait_for_workers(1, timeout=WORKER_TIMEOUT)
        except (OSError, TimeoutError, asyncio.TimeoutError):
            raise ClusterError(
                "lost every Dask worker while mining, and none joined again within %g s" % WORKER_TIMEOUT
            ) from None
    raise ClusterError(
        "lost every Dask worker that held the table %d times while mining (the scheduler is up): %s"
        % (RERUNS + 1, lost)
    )


def _scheduler_answers(client: Any) -> bool:
    if getattr(client, "status", None) != "running":
        return False
    try:
        client.scheduler_info()  # a round trip to the scheduler
    except Exception:
        return False
    return True


# ---------------------------------------------------------------- the coordinator


class _ClusterRun:
    """The futures of one run: the scattered table, the places' roots and the tasks."""

    def __init__(self, client: Any, distributed: Any, num_attributes: int, threshold: int, strict: bool,
                 engine: str) -> None:
        self.client = client
        self.distributed = distributed
        self.num_attributes = num_attributes
        self.threshold = threshold
        self.strict = strict
        self.engine = engine
        self.futures: List[Any] = []
        self.table_arguments: tuple = ()
        self.threads = 1
        self.roots_key: Optional[str] = None

    def scatter(self, table: Any) -> None:
        # A key of its own for every run (a key released by a run before is still being
        # forgotten by the workers); the workers keep their conversions by the contents.
        tokenize = dependencies.required("dask.base").tokenize

        [future] = self.client.scatter([table], broadcast=True, hash=False)
        self.futures.append(future)
        self.table_arguments = (tokenize(table), future, self.num_attributes, self.threshold, self.strict,
                                self.engine)
        self.threads = max(1, sum(self.client.nthreads().values()))

    def mine(self, plan: Any) -> List[Tuple[List[int], bytes]]:
        """Submits the plan's tasks as it hands them out, then gathers what they found as
        (place ids, packed patterns) pairs for its merge."""
        futures = {}
        roots = None
        tasks = plan.next()
        while tasks is not None:
            if tasks and roots is None and not plan.shares_nothing:
                # Where subtrees may share patterns, a task skips what an earlier place
                # records, and so needs every place's root: the plan then hands out all
                # its tasks at once, at the end.
                [roots] = self.client.scatter([plan.roots()], broadcast=True, hash=False)
                self.futures.append(roots)
                self.roots_key = roots.key
            for estimate, ids, branches in tasks:
                future = self.client.submit(
                    _subtrees_task, *self.table_arguments, self.roots_key, roots, _Branches(branches),
                    pure=False, priority=estimate,
                )
                futures[future] = ids
            tasks = plan.next()
        self.futures.extend(futures)
        found: List[Tuple[List[int], bytes]] = []
        done = patterns = 0
        reported = time.monotonic()
        # The tasks that ended together are fetched together: one round trip to the workers
        # each took about as long as a light task at the end of a run.
        for batch in self.distributed.as_completed(list(futures), loop=self.client.loop).batches():
            for future, packed in zip(batch, self.client.gather(batch)):
                found.append((futures[future], packed))
                patterns += len(packed)
                future.release()
            done += len(batch)
            now = time.monotonic()
            if done == len(futures) or now - reported >= PROGRESS_INTERVAL:
                reported = now
                log.info("mined %d of %d subtree tasks (%d bytes of patterns)", done, len(futures), patterns,
                         extra={"tasks_done": done, "tasks": len(futures)})
        return found

    def release(self) -> None:
        for future in self.futures:
            future.release()
        self.futures = []
        if self.roots_key is not None:
            try:
                self.client.run(_forget_roots, self.roots_key)
            except Exception:  # the cluster is gone, and what it held with it
                pass


# ---------------------------------------------------------------- on the workers

# A worker keeps the tables it converted, keyed by the scattered table, and the first
# places of the runs it takes part in; the oldest go when more come.
_KEEP_TABLES = 2
_KEEP_ROOTS = 4
_cache_lock = threading.Lock()
_tables: "OrderedDict[tuple, Any]" = OrderedDict()
_first_places: "OrderedDict[str, Any]" = OrderedDict()


def _cached(cache: OrderedDict, key: Any, make: Callable[[], Any], keep: int) -> Any:
    # Made under the lock: another thread of the worker waits instead of converting the
    # same table a second time.
    with _cache_lock:
        if key in cache:
            cache.move_to_end(key)
            return cache[key]
        value = make()
        cache[key] = value
        while len(cache) > keep:
            cache.popitem(last=False)
        return value


def _worker_table(key: str, table: Any, num_attributes: int, threshold: int, strict: bool, engine: str) -> Any:
    def convert() -> Any:
        return native.Table(table, num_attributes, strict).search(threshold, num_threads=_worker_threads(), engine=engine)

    return _cached(_tables, (key, num_attributes, threshold, strict, engine), convert, _KEEP_TABLES)


def _worker_threads() -> Optional[int]:
    """The thread count of the Dask worker running this: every native call of its tasks
    runs on at most that many threads (Dask runs up to that many tasks at once, which share
    the worker's pool), and it sizes the native pool of a worker process that has not
    started one yet (a worker in this very process shares the pool the caller started)."""
    try:
        from distributed import get_worker

        return get_worker().state.nthreads
    except Exception:  # not on a worker, or an older worker without .state
        return None


class _Branches:
    """The start nodes of one task, one argument that Dask passes on as it is: it looks for
    keys of other tasks inside every tuple and list of a task's arguments, one call per
    tuple, which for thousands of nodes of item codes cost more than sending them."""

    __slots__ = ("nodes",)

    def __init__(self, nodes: List[Tuple[int, Codes, Codes]]) -> None:
        self.nodes = nodes

    def __reduce__(self) -> Tuple[type, tuple]:
        return (_Branches, (self.nodes,))


def _subtrees_task(key, table, num_attributes, threshold, strict, engine, roots_key, roots, branches):
    searcher = _worker_table(key, table, num_attributes, threshold, strict, engine)
    if roots is None:
        first_places = native.FirstPlaces([])
    else:
        first_places = _cached(_first_places, roots_key, lambda: native.FirstPlaces(roots), _KEEP_ROOTS)
    return searcher.found_below(first_places, branches.nodes)


def _forget_roots(roots_key: str) -> None:
    with _cache_lock:
        _first_places.pop(roots_key, None)


# ---------------------------------------------------------------- helpers


def _distributed() -> Any:
    try:
        distributed = dependencies.required("distributed")
        dependencies.required("distributed.comm")
        dependencies.required("distributed.scheduler")
    except ImportError:
        raise ClusterError(
            "mining on a Dask cluster needs the dask extra: pip install 'vantor_gradual_native[dask]'"
        ) from None
    return distributed


def _one_line(exc: BaseException) -> str:
    text = " ".join(str(exc).split())
    return text or type(exc).__name__
