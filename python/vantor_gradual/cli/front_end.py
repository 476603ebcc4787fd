"""The parts of the front end that the command uses: its one door into the rest of the package."""

from __future__ import annotations

from types import ModuleType

from .. import plot
from ..columns import numeric_columns
from ..csv_file import read_table
from ..errors import ClusterError, GradualWarning, InputError, LostColumnsWarning, MissingValuesWarning
from ..errors import PatternLimitError, TiesWarning
from ..formats import FORMATTERS, MATRIX_FORMATTERS
from ..matrix import gradual_matrix, matrix_cells
from ..mining import mine
from ..output_file import is_descriptor, same_file, write_atomically
from ..parquet_file import read_parquet
from ..results import Patterns
from ..threshold import check_support
from ..ties import strict_cap, tie_note

__all__ = [
    "ClusterError", "FORMATTERS", "GradualWarning", "InputError", "LostColumnsWarning", "MATRIX_FORMATTERS",
    "MissingValuesWarning", "PatternLimitError", "Patterns", "TiesWarning", "check_support", "cluster_module",
    "gradual_matrix", "is_descriptor", "matrix_cells", "mine", "numeric_columns", "plot", "read_parquet",
    "read_table", "same_file", "strict_cap", "tie_note", "version", "write_atomically",
]


def cluster_module() -> ModuleType:
    """The cluster module, imported only for --scheduler: it brings asyncio, which other
    runs do without."""
    from .. import cluster as module

    return module


def version() -> str:
    from .. import __version__

    return __version__
