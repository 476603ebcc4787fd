"""Mining on a Dask scheduler's workers: the client for one run, its progress records, its errors."""

from __future__ import annotations

import contextlib
import logging
from typing import Any, Iterator, Optional

from .command import UsageError
from .front_end import ClusterError, cluster_module
from .talk import Talk, count


@contextlib.contextmanager
def cluster_errors() -> Iterator[None]:
    """A cluster that cannot be used (reached, kept) is one line of error."""
    try:
        yield
    except ClusterError as exc:
        raise UsageError(str(exc)) from None


@contextlib.contextmanager
def scheduler_client(address: Optional[str], talk: Talk) -> Iterator[Any]:
    """A client of the Dask scheduler at `address` for one mining call (None without
    one), with the cluster's progress records shown as progress lines."""
    if address is None:
        yield None
        return
    module = cluster_module()
    client = module.connect(address)
    workers = client.nthreads()
    talk.progress(
        "mining on the Dask scheduler at %s: %s workers, %s threads"
            % (address, count(len(workers)), count(sum(workers.values())))
    )
    handler = _ProgressLines(talk)
    module.log.addHandler(handler)
    module.log.setLevel(logging.INFO)
    try:
        yield client
    finally:
        module.log.removeHandler(handler)
        client.close()


class _ProgressLines(logging.Handler):
    def __init__(self, talk: Talk) -> None:
        super().__init__(logging.INFO)
        self.talk = talk

    def emit(self, record: logging.LogRecord) -> None:
        self.talk.progress(record.getMessage())
