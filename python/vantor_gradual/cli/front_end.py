"""The parts of the front end that the command uses: its one door into the rest of the package."""

from __future__ import annotations

from types import ModuleType

from ..results import plot
from ..reading.columns import numeric_columns
from ..reading.lags import lag_name
from ..reading.csv_file import read_table
from ..errors import ClusterError, GradualWarning, InputError, LostColumnsWarning, MissingValuesWarning
from ..errors import PatternLimitError, TiesWarning
from ..results.formats import FORMATTERS, MATRIX_FORMATTERS
from ..matrix import gradual_matrix, matrix_cells
from ..mining import mine
from ..parameters import PERMUTATION_LIMIT
from ..results.output_file import descriptor_named, is_descriptor, same_file, write_atomically
from ..reading.parquet_file import read_parquet
from ..reading.json_file import json_kind, read_json_table
from ..results.patterns import Patterns
from ..results.safe_text import printable
from ..running.progress import Paced, ProgressLine
from ..running.threshold import check_support
from ..running.ties import strict_cap, tie_note

__all__ = [
    "ClusterError", "FORMATTERS", "descriptor_named", "GradualWarning", "InputError", "LostColumnsWarning", "MATRIX_FORMATTERS",
    "MissingValuesWarning", "PERMUTATION_LIMIT", "Paced", "PatternLimitError", "Patterns", "ProgressLine", "TiesWarning", "check_support", "cluster_module",
    "gradual_matrix", "is_descriptor", "json_kind", "lag_name", "matrix_cells", "mine", "numeric_columns", "plot",
    "printable", "read_json_table", "read_parquet", "read_table", "same_file", "strict_cap", "tie_note", "version",
    "write_atomically",
]


def cluster_module() -> ModuleType:
    """The cluster module, imported only for --scheduler: it brings asyncio, which other
    runs do without."""
    from ..running import cluster as module

    return module


def version() -> str:
    from .. import __version__

    return __version__
