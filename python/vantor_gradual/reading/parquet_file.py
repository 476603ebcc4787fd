"""Reading a Parquet file into a pyarrow Table, when pyarrow is installed."""

from __future__ import annotations

import os
from typing import Any, Union

from .. import dependencies
from ..errors import InputError

PYARROW_MISSING = "reading Parquet needs pyarrow, which is not installed; install it with: pip install pyarrow"


def read_parquet(path: Union[str, os.PathLike]) -> Any:
    """The file's table (``mine()`` takes it as it is); ImportError without pyarrow."""
    try:
        pq = dependencies.required("pyarrow.parquet")
    except ImportError as exc:
        raise ImportError(PYARROW_MISSING) from exc
    name = os.fspath(path)
    try:
        return pq.read_table(name)
    except OSError:
        raise
    except Exception as exc:  # pyarrow's ArrowInvalid and kin: not a Parquet file
        raise InputError("%s: not a readable Parquet file (%s)" % (name, str(exc).splitlines()[0] if str(exc) else type(exc).__name__)) from None
