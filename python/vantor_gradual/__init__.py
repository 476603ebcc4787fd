"""Friendly front end over the native gradual pattern miner.

``mine()`` takes a data frame (pandas, polars, pyarrow, Dask, any with the Arrow
PyCapsule interface), a 2-D numpy array, a dict of columns or a list of rows and returns the closed frequent gradual patterns with the
column names, their concordance and, on request, a permutation test of each;
``gradual_matrix()`` tells how every two columns move together; ``read_csv()`` reads a
CSV file without pandas; ``plot_pattern()`` and ``plot_matrix()`` draw a pattern's trend
and a matrix (need matplotlib).
"""

from ._version import __version__ as __version__  # written by the build; not in __all__
from .reading.csv_file import CsvRows, read_csv
from .errors import (
    ClusterError,
    GradualWarning,
    InputError,
    LagsWarning,
    LocalCopyWarning,
    LostColumnsWarning,
    MissingValuesWarning,
    PatternLimitError,
    SmallGroupsWarning,
    StrayCellsWarning,
    ThreadsWarning,
    TiesWarning,
)
from .matrix import MatrixTest, gradual_matrix
from .mining import mine
from .results import plot  # noqa: F401  (vantor_gradual.plot, the module, as before)
from .results.plot import plot_matrix, plot_pattern
from .results import Item, Pattern, Patterns, RowDiscordance
from .running.threshold import absolute_threshold

__all__ = [
    "ClusterError",
    "CsvRows",
    "GradualWarning",
    "InputError",
    "Item",
    "LagsWarning",
    "LocalCopyWarning",
    "LostColumnsWarning",
    "MatrixTest",
    "MissingValuesWarning",
    "Pattern",
    "PatternLimitError",
    "Patterns",
    "RowDiscordance",
    "SmallGroupsWarning",
    "StrayCellsWarning",
    "ThreadsWarning",
    "TiesWarning",
    "absolute_threshold",
    "gradual_matrix",
    "mine",
    "plot_matrix",
    "plot_pattern",
    "read_csv",
]
