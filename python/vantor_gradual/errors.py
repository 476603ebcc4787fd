"""The exceptions and the warnings of the front end: refused input, an unusable cluster,
dropped rows, and columns whose ties decide their patterns."""

from typing import Dict, Tuple


class InputError(ValueError):
    """The data or an argument cannot be mined; the message says why, in one line."""


class ClusterError(RuntimeError):
    """The Dask cluster cannot be used: a closed client, an unreachable scheduler, no
    worker, or workers lost for good. The message says which, in one line."""


class MissingValuesWarning(UserWarning):
    """Rows were left out because a mined column has no value in them."""

    def __init__(self, message: str, dropped: int, total: int) -> None:
        super().__init__(message)
        self.dropped = dropped
        self.total = total


class TiesWarning(UserWarning):
    """In the default reading, some mined columns hold so few distinct values that ties,
    which count as rising in table order, decide their patterns.

    ``columns`` maps each such column to its number of distinct values (0 or 1: the
    column is constant); ``patterns`` holds the text of every pattern made only of
    constant columns, whose support is the order of the rows and nothing else.
    """

    def __init__(self, message: str, columns: Dict[str, int], rows: int, patterns: Tuple[str, ...]) -> None:
        super().__init__(message)
        self.columns = columns
        self.rows = rows
        self.patterns = patterns
