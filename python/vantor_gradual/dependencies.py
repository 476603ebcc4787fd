"""The optional libraries in one place: whether one is installed, the module when it is,
and questions such as "is this a pandas object?" that never import a library to answer.

The front end runs without any of them. A question about an object asks only the
libraries already loaded: an object of a library that was never imported cannot exist."""

from __future__ import annotations

import importlib
import sys
from typing import Any, Optional

def module(name: str) -> Optional[Any]:
    """The library (or one of its modules, "pyarrow.compute"), imported on first use; None
    where it is not installed."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def numpy() -> Optional[Any]:
    """numpy, or None where it is not installed: the front end works without it."""
    return module("numpy")


def has_numpy() -> bool:
    return numpy() is not None


def pandas() -> Optional[Any]:
    return module("pandas")


def loaded(name: str) -> Optional[Any]:
    """The library if this process has imported it already, else None (never imports)."""
    return sys.modules.get(name)


def is_pandas_frame(data: Any) -> bool:
    pd = loaded("pandas")
    return pd is not None and isinstance(data, pd.DataFrame)


def is_numpy_array(data: Any) -> bool:
    np = loaded("numpy")
    return np is not None and isinstance(data, np.ndarray)


def is_polars_lazy_frame(data: Any) -> bool:
    lazy_frame = getattr(loaded("polars"), "LazyFrame", None)
    return lazy_frame is not None and isinstance(data, lazy_frame)


def is_polars_frame(data: Any) -> bool:
    return _library_of(data) == "polars" and hasattr(data, "get_columns")


def is_arrow_table(data: Any) -> bool:
    """A pyarrow Table or RecordBatch."""
    return _library_of(data) == "pyarrow" and hasattr(data, "column_names")


def is_dask_frame(data: Any) -> bool:
    dask_frame = getattr(loaded("dask.dataframe"), "DataFrame", None)
    return dask_frame is not None and isinstance(data, dask_frame)


def has_arrow_capsule(data: Any) -> bool:
    """A table of any library that offers the Arrow PyCapsule interface."""
    return hasattr(data, "__arrow_c_stream__") or hasattr(data, "__arrow_c_array__")


def offers_interchange(data: Any) -> bool:
    """A frame of any library that offers the data frame interchange protocol."""
    return hasattr(data, "__dataframe__")


def _library_of(data: Any) -> str:
    return type(data).__module__.split(".")[0]


def required(name: str) -> Any:
    """The library (or one of its modules) for code that needs it: ImportError where it is
    not installed, as a plain import would raise."""
    return importlib.import_module(name)
