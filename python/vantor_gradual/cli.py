"""The vantor-gradual command: mine a CSV file and print its gradual patterns."""

from __future__ import annotations

import argparse
import contextlib
import csv
import logging
import os
import sys
import time
import warnings
from typing import IO, Any, Iterator, List, NoReturn, Optional, Sequence

from . import plot
from .csv_file import read_csv
from .errors import ClusterError, InputError, MissingValuesWarning, TiesWarning
from .formats import FORMATTERS
from .mining import mine
from .threshold import absolute_threshold
from .ties import tie_note

PROG = "vantor-gradual"
EXIT_USAGE = 2

DESCRIPTION = """\
Mine the closed frequent gradual patterns of a CSV file: sets of columns that rise or
fall together ("the heavier the car, the lower its mileage"). The first line of the
file names the columns; every column whose cells are all numbers or empty is mined
unless --columns chooses. Rows with an empty cell in a mined column are left out
(with --strict they are kept: an empty cell moves its column neither way).
"""


class UsageError(Exception):
    """A mistake of the user's, reported as one line on standard error with status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError("%s (see %s --help)" % (message, PROG))


def _min_support(text: str) -> float:
    try:
        value = float(text)
        absolute_threshold(value, 1)
    except (ValueError, InputError):
        raise argparse.ArgumentTypeError(
            "must be a fraction between 0 and 1 or a whole number of rows, got %r" % text
        ) from None
    return value


def _threads(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError("must be a whole number of at least 1, got %r" % text)
    return value


def _column_list(text: str) -> List[str]:
    # Read like a CSV line, so a name holding a comma can be quoted.
    names = [name.strip() for name in next(csv.reader([text]), [])]
    if not names or any(not name for name in names):
        raise argparse.ArgumentTypeError("expects comma-separated column names, got %r" % text)
    return names


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", metavar="FILE.csv", help="CSV file with a header line")
    parser.add_argument(
        "-s",
        "--min-support",
        type=_min_support,
        required=True,
        metavar="S",
        help="minimum support: a fraction of the rows (0.1) or a number of rows (25)",
    )
    parser.add_argument(
        "-c",
        "--columns",
        type=_column_list,
        metavar="A,B,...",
        help="mine only these columns (default: every numeric column)",
    )
    parser.add_argument(
        "-f", "--format", choices=("table", "json", "csv"), default="table", help="output format (default: table)"
    )
    parser.add_argument("-o", "--output", metavar="FILE", help="write the patterns to FILE instead of standard output")
    parser.add_argument(
        "--order",
        choices=("support", "mining"),
        default="support",
        help="strongest first (default) or in the miner's depth-first order",
    )
    parser.add_argument(
        "--keep-missing",
        action="store_true",
        help="mine rows with empty cells as NaN, which is neither larger nor smaller than any value",
    )
    parser.add_argument(
        "--strict",
        action="store_true",
        help="count only real changes: equal values and empty cells move a column neither way "
        "(default: equal values count as rising in table order)",
    )
    parser.add_argument("-t", "--threads", type=_threads, metavar="N", help="worker threads for the native miner")
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="mine on the workers of this Dask scheduler, e.g. tcp://10.0.0.5:8786 (needs the dask extra)",
    )
    parser.add_argument(
        "--plot",
        metavar="FILE.png",
        help="draw the strongest pattern of two or more items (needs matplotlib)",
    )
    talk = parser.add_mutually_exclusive_group()
    talk.add_argument(
        "-v", "--verbose", action="store_true", help="progress and the miner's search trace on standard error"
    )
    talk.add_argument("-q", "--quiet", action="store_true", help="nothing on standard error but errors")
    parser.add_argument("--version", action="version", version="%(prog)s " + _version())
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        return _run(argv)
    except UsageError as exc:
        print("%s: error: %s" % (PROG, exc), file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (| head); say nothing more on the dead pipe.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1


def _run(argv: Optional[Sequence[str]]) -> int:
    args = build_parser().parse_args(argv)
    talk = _Talk(verbose=args.verbose, quiet=args.quiet)
    if args.plot is not None:
        try:
            plot.require_matplotlib()
        except ImportError as exc:
            raise UsageError("--plot: %s" % exc) from None
        _check_writable(args.plot, "--plot")
    if args.output is not None:
        _check_writable(args.output, "--output")
    if args.scheduler is not None and (args.verbose or args.threads is not None):
        raise UsageError(
            "--%s applies to mining on this machine, not with --scheduler" % ("verbose" if args.verbose else "threads")
        )

    try:
        table = read_csv(args.file)
    except InputError as exc:
        raise UsageError(str(exc)) from None
    except UnicodeDecodeError:
        raise UsageError("%s: not a UTF-8 text file" % args.file) from None
    except OSError as exc:
        raise UsageError("cannot read %s: %s" % (args.file, exc.strerror or exc)) from None
    if not table:
        raise UsageError("%s: no data rows after the header line" % args.file)
    talk.progress("read %d rows from %s" % (len(table), args.file))

    started = time.perf_counter()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", MissingValuesWarning)
        warnings.simplefilter("always", TiesWarning)
        try:
            with _native_output_to_stderr(args.verbose), _scheduler_client(args.scheduler, talk) as client:
                patterns = mine(
                    table,
                    args.min_support,
                    columns=args.columns,
                    num_threads=args.threads,
                    missing="keep" if args.keep_missing or args.strict else "drop",
                    order=args.order,
                    ties="strict" if args.strict else "order",
                    verbose=args.verbose,
                    client=client,
                )
        except InputError as exc:
            raise UsageError("%s: %s" % (args.file, exc)) from None
        except ClusterError as exc:
            raise UsageError(str(exc)) from None
    for warning in caught:
        message = warning.message
        if isinstance(message, MissingValuesWarning):
            talk.note(
                "left out %d of %d rows that have an empty cell in a mined column "
                "(--keep-missing mines them as NaN)" % (message.dropped, message.total)
            )
        elif isinstance(message, TiesWarning):
            talk.note(tie_note(message.columns, message.rows, message.patterns, "--strict"))
        else:
            warnings.showwarning(message, warning.category, warning.filename, warning.lineno)
    talk.progress(
        "mined %d rows on %d columns (%s) with threshold %d in %.2f s: %d patterns"
        % (
            patterns.num_rows,
            len(patterns.columns),
            ", ".join(patterns.columns),
            patterns.threshold,
            time.perf_counter() - started,
            len(patterns),
        )
    )

    text = FORMATTERS[args.format](patterns, args)
    if args.output is None:
        sys.stdout.write(text)
        sys.stdout.flush()
    else:
        try:
            with open(args.output, "w", encoding="utf-8", newline="") as f:
                f.write(text)
        except OSError as exc:
            raise UsageError("cannot write %s: %s" % (args.output, exc.strerror or exc)) from None
        talk.progress("wrote %d patterns to %s" % (len(patterns), args.output))

    if args.plot is not None:
        try:
            drawn = patterns.plot(args.plot)
        except InputError as exc:
            raise UsageError("--plot: %s" % exc) from None
        except OSError as exc:
            raise UsageError("cannot write %s: %s" % (args.plot, exc.strerror or exc)) from None
        talk.progress("drew {%s} into %s" % (drawn.text, args.plot))
    return 0


class _Talk:
    """Messages on standard error: notes unless --quiet, progress when it is a terminal
    (or with --verbose), so that redirected runs stay terse."""

    def __init__(self, verbose: bool, quiet: bool) -> None:
        self.quiet = quiet
        self.show_progress = verbose or (not quiet and _is_terminal(sys.stderr))

    def note(self, text: str) -> None:
        if not self.quiet:
            print("%s: %s" % (PROG, text), file=sys.stderr, flush=True)

    def progress(self, text: str) -> None:
        if self.show_progress:
            print("%s: %s" % (PROG, text), file=sys.stderr, flush=True)


def _is_terminal(stream: IO[str]) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


@contextlib.contextmanager
def _native_output_to_stderr(active: bool) -> Iterator[None]:
    """Send what the native miner writes to file descriptor 1 to descriptor 2 instead.

    Only the verbose trace needs it. This is sound here, unlike in the library: the
    command owns the process and runs one call on one thread, and nothing of its own is
    written to standard output until the patterns are.
    """
    if not active:
        yield
        return
    sys.stdout.flush()
    try:
        saved = os.dup(1)
    except OSError:  # descriptor 1 is closed: the native writes fail quietly anyway
        yield
        return
    try:
        os.dup2(2, 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


@contextlib.contextmanager
def _scheduler_client(address: Optional[str], talk: "_Talk") -> Iterator[Any]:
    """A client of the Dask scheduler at `address` for one mining call (None without
    one), with the cluster's progress records shown as progress lines."""
    if address is None:
        yield None
        return
    from . import cluster

    client = cluster.connect(address)
    workers = client.nthreads()
    talk.progress(
        "mining on the Dask scheduler at %s: %d workers, %d threads" % (address, len(workers), sum(workers.values()))
    )
    handler = _ProgressLines(talk)
    cluster.log.addHandler(handler)
    cluster.log.setLevel(logging.INFO)
    try:
        yield client
    finally:
        cluster.log.removeHandler(handler)
        client.close()


class _ProgressLines(logging.Handler):
    def __init__(self, talk: "_Talk") -> None:
        super().__init__(logging.INFO)
        self.talk = talk

    def emit(self, record: logging.LogRecord) -> None:
        self.talk.progress(record.getMessage())


def _check_writable(path: str, option: str) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise UsageError("%s: %s is a directory" % (option, path))
    if not os.path.isdir(folder):
        raise UsageError("%s: the folder %s does not exist" % (option, folder))


def _version() -> str:
    from . import __version__

    return __version__
