"""A gradual matrix as the caller gets it (a pandas DataFrame, or a dict of dicts without
pandas) and its cells read back from either."""

from __future__ import annotations

from typing import Any, Dict, List

from .. import dependencies
from ..errors import InputError


def as_matrix(names: List[str], cells: List[List[float]]) -> Any:
    pandas = dependencies.pandas()
    if pandas is None:
        return {name: dict(zip(names, row)) for name, row in zip(names, cells)}
    return pandas.DataFrame(cells, index=pandas.Index(names), columns=pandas.Index(names))


def matrix_cells(matrix: Any) -> Dict[str, Dict[str, float]]:
    """The cells of a gradual matrix, as a DataFrame or as the dict of dicts."""
    if hasattr(matrix, "to_dict") and hasattr(matrix, "index"):
        return {str(row): {str(k): float(v) for k, v in matrix.loc[row].items()} for row in matrix.index}
    if isinstance(matrix, dict):
        return {str(row): {str(k): float(v) for k, v in cells.items()} for row, cells in matrix.items()}
    raise InputError("a gradual matrix is a DataFrame or a dict of dicts, got %s" % type(matrix).__name__)
