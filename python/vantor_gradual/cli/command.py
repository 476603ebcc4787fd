"""What every stage of the command shares: its name, and the error for a user's mistake."""

PROG = "vantor-gradual"
EXIT_USAGE = 2


class UsageError(Exception):
    """A mistake of the user's, reported as one line on standard error with status 2."""
