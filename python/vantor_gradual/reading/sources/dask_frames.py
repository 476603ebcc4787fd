"""A Dask DataFrame, computed into a pandas one in this process (on the client's cluster
when one is given), with a LocalCopyWarning that says so."""

from __future__ import annotations

import warnings
from typing import Any, List, Optional

from ..column_set import Source, by_row, projection
from ...errors import ClusterError, LocalCopyWarning
from ... import dependencies
from .pandas_frames import frame_columns


def dask_frame_columns(frame: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    taken = projection(chosen, frame.columns)
    if taken is not None:
        frame = frame[taken]
    if client is None:
        computed = frame.compute()
        where = "with Dask's default scheduler"
    else:
        if getattr(client, "status", None) != "running":
            raise ClusterError("the Dask client is %s" % (getattr(client, "status", None) or "not a distributed.Client"))
        computed = client.compute(frame).result()
        where = "on the client's cluster"
    rows, width = computed.shape
    warnings.warn(
        LocalCopyWarning(
            "the Dask DataFrame was computed %s and brought into this process's memory to be mined "
            "(%s rows, %s columns)" % (where, format(rows, ","), format(width, ",")),
            rows, width,
        ),
        # Shown at the caller of mine() and gradual_matrix(): this function, source_columns,
        # numeric_columns, mine() or gradual_matrix(), its caller.
        stacklevel=5,
    )
    return frame_columns(dependencies.required("pandas"), computed), len(computed), by_row
