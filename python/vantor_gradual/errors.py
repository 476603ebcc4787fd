"""The exceptions and the warning of the front end: refused input, an unusable cluster
and dropped rows."""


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
