"""The gradual matrix: how strongly every two mined columns move together."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Dict, List, Optional

from .columns import numeric_columns
from .errors import InputError
from .measures import measure_table
from .top import canonical_pairs

MEASURES = ("concordance", "support")


def gradual_matrix(
    data: Any,
    columns: Optional[Sequence[Any]] = None,
    *,
    ties: str = "strict",
    missing: Optional[str] = None,
    measure: str = "concordance",
) -> Any:
    """A square table over the mined columns of ``data`` (read as :func:`mine` reads it):
    how each two columns move together, 1.0 on the diagonal.

    With ``measure="concordance"`` cell (A, B) is the concordance of {A+, B+} minus that
    of {A+, B-}: the pairs of rows that move both columns the same way, less those that
    move them opposite ways, over all pairs. Read strictly that is Kendall's tau-a (with
    no ties, the tau of ``scipy.stats.kendalltau`` and of ``DataFrame.corr("kendall")``).
    With ``measure="support"`` it is the relative support of the stronger orientation,
    negative when {A+, B-} is the stronger (the longest chain along which one column
    rises as the other falls).

    A pandas DataFrame when pandas is installed, else a dict from column name to a dict
    from column name to the cell.
    """
    from .mining import _rows_to_mine, _warn_strays, checked_missing

    missing = checked_missing(ties, missing)
    if measure not in MEASURES:
        raise InputError("measure must be one of %s, got %r" % (", ".join(MEASURES), measure))
    found = numeric_columns(data, columns)
    _warn_strays(found)
    table = _rows_to_mine(found, missing)
    num_columns = len(table.values)
    measures = measure_table(table.native, num_columns, ties == "strict")
    pairs = canonical_pairs(num_columns)  # {A+, B+} then {A+, B-} for each two columns
    cells: List[List[float]] = [[1.0] * num_columns for _ in range(num_columns)]
    if pairs:
        if measure == "concordance":
            counts = measures.concordant_pairs(pairs)
            scale = table.num_rows * (table.num_rows - 1) / 2
            values = [(counts[k] - counts[k + 1]) / scale for k in range(0, len(counts), 2)]
        else:
            supports = measures.supports(pairs)
            values = [
                (supports[k] if supports[k] >= supports[k + 1] else -supports[k + 1]) / table.num_rows
                for k in range(0, len(supports), 2)
            ]
        cell = iter(values)
        for a in range(num_columns):
            for b in range(a + 1, num_columns):
                cells[a][b] = cells[b][a] = next(cell)
    names = list(found.names)
    try:
        import pandas
    except ImportError:
        return {name: dict(zip(names, row)) for name, row in zip(names, cells)}
    return pandas.DataFrame(cells, index=pandas.Index(names), columns=pandas.Index(names))


def matrix_cells(matrix: Any) -> Dict[str, Dict[str, float]]:
    """The cells of a gradual matrix, as a DataFrame or as the dict of dicts."""
    if hasattr(matrix, "to_dict") and hasattr(matrix, "index"):
        return {str(row): {str(k): float(v) for k, v in matrix.loc[row].items()} for row in matrix.index}
    if isinstance(matrix, dict):
        return {str(row): {str(k): float(v) for k, v in cells.items()} for row, cells in matrix.items()}
    raise InputError("a gradual matrix is a DataFrame or a dict of dicts, got %s" % type(matrix).__name__)
