"""A pandas DataFrame, and the pandas columns of the other kinds (a dict's Series, the
frames that Dask and the interchange protocol hand over)."""

from __future__ import annotations

import math
from typing import Any, List, Optional, Tuple

from .. import cells as kinds
from ..column_set import CELLS, LEFT_OUT, NUMERIC, ORDERED, ORDERED_CATEGORIES, Column, Source, by_row, refuse_duplicates
from ..exact_order import exact_floats, integer_floats
from ... import dependencies


def pandas_frame_columns(data: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    return frame_columns(dependencies.loaded("pandas"), data), len(data), by_row


def frame_columns(pd: Any, frame: Any) -> List[Column]:
    refuse_duplicates(str(label) for label in frame.columns)
    return [series_column(pd, label, frame.iloc[:, k]) for k, label in enumerate(frame.columns)]


def series_column(pd: Any, label: Any, series: Any) -> Column:
    types = pd.api.types
    dtype = series.dtype

    def read() -> Tuple[str, Any]:
        if types.is_bool_dtype(dtype):
            return LEFT_OUT, kinds.BOOLEAN
        if isinstance(dtype, pd.CategoricalDtype):
            if not dtype.ordered:
                return LEFT_OUT, "categories"
            codes = series.cat.codes.to_numpy()
            return ORDERED, (ORDERED_CATEGORIES, _codes_as_floats(codes))
        if types.is_complex_dtype(dtype):
            return LEFT_OUT, "complex numbers"
        if types.is_integer_dtype(dtype):
            np = dependencies.required("numpy")

            missing = series.isna().to_numpy() if series.hasnans else None
            ints = series.to_numpy(dtype=getattr(dtype, "numpy_dtype", dtype), na_value=0)
            return NUMERIC, integer_floats(np, ints, missing)
        if _arrow_decimals(dtype):  # Decimals, whose exact order floats may lose
            return NUMERIC, exact_floats([None if v is pd.NA else v for v in series.tolist()])
        if types.is_numeric_dtype(dtype):
            return NUMERIC, series.to_numpy(dtype="float64", na_value=math.nan)
        if types.is_datetime64_any_dtype(dtype) or types.is_timedelta64_dtype(dtype):
            ranks = series.rank(method="dense") - 1
            return ORDERED, (kinds.DATE, ranks.to_numpy(dtype="float64", na_value=math.nan))
        if types.is_object_dtype(dtype) or types.is_string_dtype(dtype):
            return CELLS, series.tolist()
        return LEFT_OUT, "values of type %s" % dtype

    def times() -> Any:
        if getattr(dtype, "kind", None) in ("M", "m"):  # numpy's own: read as one array
            return series.to_numpy()
        return [None if v is pd.NaT else v for v in series.tolist()]  # with a time zone: Timestamps

    temporal = types.is_datetime64_any_dtype(dtype) or types.is_timedelta64_dtype(dtype)
    return Column(label, read, times if temporal else None)


def _codes_as_floats(codes: Any) -> Any:
    """Category codes as floats in their order, NaN for the missing code -1."""
    np = dependencies.required("numpy")

    return np.where(codes < 0, np.nan, codes.astype(np.float64))


def _arrow_decimals(dtype: Any) -> bool:
    """Whether a pandas column holds pyarrow decimals (``pd.ArrowDtype(pa.decimal128(...))``)."""
    arrow_type = getattr(dtype, "pyarrow_dtype", None)
    return arrow_type is not None and dependencies.required("pyarrow").types.is_decimal(arrow_type)
