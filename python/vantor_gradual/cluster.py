"""Mining on a Dask cluster: the search split into subtrees that the workers mine, merged
here in the order of the search on one machine.

The search below a closed pattern depends on that pattern alone. The coordinator (this
process) lists the top of the search tree itself, a small share of the work, and hands
the subtrees below its lowest nodes to the workers as tasks. Each task returns its
subtrees' patterns in depth-first pre-order; the places taken in order, each pattern
kept where it first comes, give the list that mining on one machine returns.

What crosses the network: the table, once per worker (scattered with ``broadcast``), then
nodes as tuples of item codes: those a task starts from, and the patterns it found. Tasks
are pure functions of their arguments, so Dask may run one again (after a worker was
lost) and the result stays the same.

Progress goes to the ``vantor_gradual.cluster`` logger (INFO) as subtrees complete.
Needs the ``dask`` extra (``pip install 'vantor_gradual_native[dask]'``).
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import logging
import math
import os
import threading
import time
from collections import OrderedDict
from typing import Any, Callable, List, Optional, Sequence, Tuple

import vantor_gradual_native as _native

from .errors import ClusterError

log = logging.getLogger(__name__)

Codes = Tuple[int, ...]
Node = Tuple[Codes, Codes, int]  # pattern, generators, support
# Probe requests: (pattern, generators, first_item, end_item or None).
Probe = Callable[[List[Tuple[Codes, Codes, int, Optional[int]]]], List[List[Node]]]

# One pattern of a cluster run: its item codes and its support. Plain tuples, since a run
# may give hundreds of thousands and the coordinator builds and merges them alone.
Found = Tuple[Codes, int]

# A subtree grows about this much with every child of its root (fitted on generated
# tables). The estimates are rough (off by 30 times for some nodes), so the tree is split
# far enough that even a badly estimated subtree stays a small share; they never change
# a result.
GROWTH_PER_CHILD = 1.43
# A node whose estimate exceeds 1 / (SPLIT_SHARE * threads) of the total has its children
# probed in turn, down to MAX_SPLIT_ROUNDS levels below the root's children.
SPLIT_SHARE = 64
MAX_SPLIT_ROUNDS = 6
# Light subtrees are batched into tasks of at least 1 / (TASKS_PER_THREAD * threads) of
# the total, so that the scheduler's cost per task stays small beside the work.
TASKS_PER_THREAD = 16
PROGRESS_INTERVAL = 0.5  # seconds between two progress records
PROBE_THREADS: Optional[int] = None  # threads listing the top of the tree here; None: every CPU
CONNECT_TIMEOUT = 10.0  # seconds to reach a scheduler
WORKER_TIMEOUT = 30.0  # seconds to wait for a first worker


def connect(address: str, timeout: Optional[float] = None) -> Any:
    """A ``distributed.Client`` of the scheduler at ``address`` (such as
    ``tcp://10.0.0.5:8786``); ClusterError when it cannot be reached within ``timeout``
    seconds (default CONNECT_TIMEOUT)."""
    distributed = _distributed()
    try:
        return distributed.Client(address, timeout=timeout or CONNECT_TIMEOUT, set_as_default=False)
    except (OSError, TimeoutError, ValueError) as exc:
        raise ClusterError("cannot reach the Dask scheduler at %s: %s" % (address, _one_line(exc))) from None


def mine_on_client(client: Any, table: Any, num_attributes: int, threshold: int, strict: bool = False) -> List[Found]:
    """The closed patterns of ``table`` (rows of ``num_attributes`` floats: a C-contiguous
    float64 array or a sequence of rows) at the absolute ``threshold``, read strictly or
    not, mined by the client's workers, in the order of the search on one machine."""
    distributed = _distributed()
    if getattr(client, "status", None) != "running":
        raise ClusterError("the Dask client is %s" % (getattr(client, "status", None) or "not a distributed.Client"))
    try:
        client.wait_for_workers(1, timeout=WORKER_TIMEOUT)
    except (OSError, TimeoutError, asyncio.TimeoutError) as exc:
        raise ClusterError("no Dask worker joined the scheduler within %g s: %s" % (WORKER_TIMEOUT, _one_line(exc))) from None
    run = _ClusterRun(client, distributed, num_attributes, threshold, strict, _holds_nan(table))
    try:
        run.scatter(table)
        searcher = _native._SearchTable(table, num_attributes, threshold, None, strict)
        places, groups = plan(_local_probe(searcher), num_attributes, run.threads)
        del searcher
        below = run.mine(places, batch_groups(groups, run.threads))
        return merge_places(places, below)
    except distributed.scheduler.KilledWorker as exc:
        raise ClusterError("Dask workers kept dying while they mined: %s" % _one_line(exc)) from None
    except (distributed.CancelledError, distributed.comm.CommClosedError, OSError) as exc:
        raise ClusterError("lost the Dask scheduler while mining: %s" % _one_line(exc)) from None
    finally:
        run.release()


# ---------------------------------------------------------------- the split


class _Place:
    """A node of the top of the search tree. A probed place's children are places of
    their own; a branch's subtree is mined by a task."""

    __slots__ = ("node", "children", "branch")

    def __init__(self, node: Node) -> None:
        self.node = node
        self.children: List[_Place] = []
        self.branch = False


def plan(
    probe: Probe,
    num_attributes: int,
    threads: int,
    split: Optional[Callable[[float, float], bool]] = None,
) -> Tuple[List[Node], List[Tuple[float, List[int]]]]:
    """The top of the search tree as places in the merge order (the empty pattern first),
    and the branches to mine below it: groups of place indices, each with its estimate.

    ``probe`` lists the children of nodes; ``split(estimate, total)`` says whether a
    probed node's children are probed in turn (by default: when its estimate is a large
    share of the total for this many threads).
    """
    threads = max(1, threads)
    if split is None:
        def split(estimate: float, total: float) -> bool:
            return estimate > total / (SPLIT_SHARE * threads)

    root = _Place(((), (), 0))
    num_codes = 2 * num_attributes
    # The root's candidates cost the most of all (every pair of rows): several probes share them.
    per_probe = 2 * max(1, math.ceil(num_attributes / threads))
    requests = [((), (), first, min(first + per_probe, num_codes)) for first in range(0, num_codes, per_probe)]
    root.children = [_Place(child) for found in probe(requests) for child in found]

    groups: List[Tuple[float, List[_Place]]] = []
    frontier = list(root.children)
    for round_ in range(MAX_SPLIT_ROUNDS):
        if not frontier:
            break
        last_round = round_ == MAX_SPLIT_ROUNDS - 1
        found = probe([(place.node[0], place.node[1], 0, None) for place in frontier])
        estimates = [GROWTH_PER_CHILD ** len(children) for children in found]
        total = sum(estimate for estimate, _ in groups) + sum(estimates)
        deeper: List[_Place] = []
        for place, children, estimate in zip(frontier, found, estimates):
            place.children = [_Place(child) for child in children]
            if not children:
                continue
            if not last_round and split(estimate, total):
                deeper.extend(place.children)
            else:
                groups.append((estimate, place.children))
        frontier = deeper
    for _, members in groups:
        for place in members:
            place.branch = True

    # The merge order is the pre-order of this tree. A place whose pattern came before is
    # left out, and so is its subtree, as a branch: everything below it came before too.
    order: List[_Place] = []
    index_of = {}
    met = set()
    stack = [root]
    while stack:
        place = stack.pop()
        if place.node[0] in met:
            continue
        met.add(place.node[0])
        index_of[id(place)] = len(order)
        order.append(place)
        stack.extend(reversed(place.children))
    indexed = []
    for estimate, members in groups:
        kept = [index_of[id(place)] for place in members if id(place) in index_of]
        if kept:
            indexed.append((estimate, kept))
    return [place.node for place in order], indexed


def batch_groups(groups: Sequence[Tuple[float, List[int]]], threads: int) -> List[Tuple[float, List[int]]]:
    """The groups as tasks in the merge order of their first places, small ones batched
    together so that no task weighs less than 1 / (TASKS_PER_THREAD * threads) of the
    total (the last one aside). Earlier places start first: the subtrees of the smaller
    items reach further, so they tend to be the heavy ones, more reliably than the
    estimates say."""
    total = sum(estimate for estimate, _ in groups)
    floor = total / (TASKS_PER_THREAD * max(1, threads))
    tasks: List[Tuple[float, List[int]]] = []
    batch: List[int] = []
    weight = 0.0
    for estimate, members in sorted(groups, key=lambda group: -group[0]):
        if estimate >= floor:
            tasks.append((estimate, list(members)))
            continue
        batch.extend(members)
        weight += estimate
        if weight >= floor:
            tasks.append((weight, batch))
            batch, weight = [], 0.0
    if batch:
        tasks.append((weight, batch))
    for _, members in tasks:
        members.sort()
    tasks.sort(key=lambda task: task[1][0])
    return tasks


def merge_places(places: Sequence[Node], below: Sequence[Sequence[Found]]) -> List[Found]:
    """Every place's root followed by what was found below it (as ``found_below`` gives
    it), in order, each pattern where it first comes; the empty pattern at the root is
    left out."""
    recorded = {()}
    record = recorded.add
    merged: List[Found] = []
    keep = merged.append
    for (root, _, root_support), found in zip(places, below):
        if root not in recorded:
            record(root)
            keep((root, root_support))
        for pair in found:
            if pair[0] not in recorded:
                record(pair[0])
                keep(pair)
    return merged


def found_below(subtrees: Sequence[Sequence[Node]]) -> List[List[Found]]:
    """What ``_SearchTable.subtrees`` gives, as the merge reads it: the nodes' generators
    only served the search below them, and leaving them out halves what a task sends back."""
    return [[(pattern, support) for pattern, _, support in nodes] for nodes in subtrees]


# ---------------------------------------------------------------- the coordinator


def _local_probe(searcher: Any) -> Probe:
    """Children listed in this process, on PROBE_THREADS threads (the native calls run
    without the interpreter lock): a round trip to the workers per level would cost more."""

    def probe(requests: List[Tuple[Codes, Codes, int, Optional[int]]]) -> List[List[Node]]:
        def children(request: Tuple[Codes, Codes, int, Optional[int]]) -> List[Node]:
            return searcher.children(*request)

        if len(requests) < 2:
            return [children(request) for request in requests]
        with concurrent.futures.ThreadPoolExecutor(min(len(requests), PROBE_THREADS or os.cpu_count() or 1)) as threads:
            return list(threads.map(children, requests))

    return probe


class _ClusterRun:
    """The futures of one run: the scattered table, the places' roots and the tasks."""

    def __init__(self, client: Any, distributed: Any, num_attributes: int, threshold: int, strict: bool,
                 holds_nan: bool) -> None:
        self.client = client
        self.distributed = distributed
        self.num_attributes = num_attributes
        self.threshold = threshold
        self.strict = strict
        # Read strictly, the subtrees share nothing even with NaN (see _SearchTable).
        self.holds_nan = holds_nan and not strict
        self.futures: List[Any] = []
        self.table_arguments: tuple = ()
        self.threads = 1
        self.roots_key: Optional[str] = None

    def scatter(self, table: Any) -> None:
        # A key of its own for every run (a key released by a run before is still being
        # forgotten by the workers); the workers keep their conversions by the contents.
        from dask.base import tokenize

        [future] = self.client.scatter([table], broadcast=True, hash=False)
        self.futures.append(future)
        self.table_arguments = (tokenize(table), future, self.num_attributes, self.threshold, self.strict)
        self.threads = max(1, sum(self.client.nthreads().values()))

    def mine(self, places: List[Node], tasks: List[Tuple[float, List[int]]]) -> List[List[Found]]:
        roots = None
        if self.holds_nan:
            # Without NaN the subtrees share nothing; with NaN a task skips what an earlier
            # place records, and so needs every place's root.
            [roots] = self.client.scatter([[pattern for pattern, _, _ in places]], broadcast=True, hash=False)
            self.futures.append(roots)
            self.roots_key = roots.key
        futures = {}
        for rank, (_, members) in enumerate(tasks):
            branches = _Branches([(index, places[index][0], places[index][1]) for index in members])
            future = self.client.submit(
                _subtrees_task, *self.table_arguments, self.roots_key, roots, branches,
                pure=False, priority=len(tasks) - rank,
            )
            futures[future] = members
        self.futures.extend(futures)
        below: List[List[Found]] = [[] for _ in places]
        done = patterns = 0
        reported = time.monotonic()
        # The tasks that ended together are fetched together: one round trip to the workers
        # each took about as long as a light task at the end of a run.
        for batch in self.distributed.as_completed(list(futures), loop=self.client.loop).batches():
            for future, result in zip(batch, self.client.gather(batch)):
                for index, found in zip(futures[future], result):
                    below[index] = found
                    patterns += len(found)
                future.release()
            done += len(batch)
            now = time.monotonic()
            if done == len(futures) or now - reported >= PROGRESS_INTERVAL:
                reported = now
                log.info("mined %d of %d subtree tasks: %d patterns below %d places", done, len(futures),
                         patterns, len(places), extra={"tasks_done": done, "tasks": len(futures)})
        return below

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


def _worker_table(key: str, table: Any, num_attributes: int, threshold: int, strict: bool) -> Any:
    def convert() -> Any:
        return _native._SearchTable(table, num_attributes, threshold, _worker_threads(), strict)

    return _cached(_tables, (key, num_attributes, threshold, strict), convert, _KEEP_TABLES)


def _worker_threads() -> Optional[int]:
    """The thread count of the Dask worker running this, which sizes the native pool."""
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


def _subtrees_task(key, table, num_attributes, threshold, strict, roots_key, roots, branches):
    searcher = _worker_table(key, table, num_attributes, threshold, strict)
    if roots is None:
        first_places = _native._FirstPlaces([])
    else:
        first_places = _cached(_first_places, roots_key, lambda: _native._FirstPlaces(roots), _KEEP_ROOTS)
    return found_below(searcher.subtrees(first_places, branches.nodes))


def _forget_roots(roots_key: str) -> None:
    with _cache_lock:
        _first_places.pop(roots_key, None)


# ---------------------------------------------------------------- helpers


def _distributed() -> Any:
    try:
        import distributed
        import distributed.comm
        import distributed.scheduler
    except ImportError:
        raise ClusterError(
            "mining on a Dask cluster needs the dask extra: pip install 'vantor_gradual_native[dask]'"
        ) from None
    return distributed


def _holds_nan(table: Any) -> bool:
    try:
        import numpy
    except ImportError:
        numpy = None
    if numpy is not None and isinstance(table, numpy.ndarray):
        return bool(numpy.isnan(table).any())
    return any(value != value for row in table for value in row)


def _one_line(exc: BaseException) -> str:
    text = " ".join(str(exc).split())
    return text or type(exc).__name__
