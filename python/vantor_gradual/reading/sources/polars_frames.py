"""A polars DataFrame, and a LazyFrame collected with only the chosen columns."""

from __future__ import annotations

import math
from typing import Any, List, Optional, Tuple

from .. import cells as kinds
from ..column_set import CELLS, LEFT_OUT, NUMERIC, ORDERED, ORDERED_CATEGORIES, Column, Source, by_row, projection
from ..exact_order import exact_floats, integer_floats
from ... import dependencies


def lazy_frame_columns(data: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    # Collected here, with only the chosen columns when they are all there.
    taken = projection(chosen, data.collect_schema().names())
    return polars_frame_columns((data if taken is None else data.select(taken)).collect(), chosen, client)


def polars_frame_columns(data: Any, chosen: Optional[List[Any]], client: Any) -> Source:
    return [_polars_column(s) for s in data.get_columns()], data.height, by_row


def _polars_column(series: Any) -> Column:
    pl = dependencies.required("polars")

    dtype = series.dtype

    def read() -> Tuple[str, Any]:
        if dtype == pl.Boolean:
            return LEFT_OUT, kinds.BOOLEAN
        if isinstance(dtype, pl.Enum):
            codes = series.to_physical().to_list()
            return ORDERED, (ORDERED_CATEGORIES, [math.nan if c is None else float(c) for c in codes])
        if isinstance(dtype, pl.Categorical):
            return LEFT_OUT, "categories"
        if dtype.is_integer() and dependencies.has_numpy():
            np = dependencies.required("numpy")

            missing = series.is_null().to_numpy() if series.null_count() else None
            return NUMERIC, integer_floats(np, series.fill_null(0).to_numpy(), missing)
        if isinstance(dtype, pl.Decimal):  # Decimals, whose exact order floats may lose
            return NUMERIC, exact_floats(series.to_list())
        if dtype.is_numeric():
            floats = series.cast(pl.Float64)
            if dependencies.has_numpy():
                # Nulls become NaN.
                return NUMERIC, floats.to_numpy()
            return NUMERIC, [math.nan if v is None else v for v in floats.to_list()]
        if dtype.is_temporal():
            ranks = (series.rank("dense") - 1).cast(pl.Float64).to_list()
            return ORDERED, (kinds.DATE, [math.nan if v is None else v for v in ranks])
        if dtype in (pl.String, pl.Object):
            return CELLS, series.to_list()
        return LEFT_OUT, "values of type %s" % dtype

    return Column(series.name, read, series.to_list if series.dtype.is_temporal() else None)
