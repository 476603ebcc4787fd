"""The vantor-gradual command: mine a CSV file and print its gradual patterns."""

from __future__ import annotations

import argparse
import contextlib
import csv
import logging
import os
import re
import signal
import sys
import time
import warnings
from typing import IO, Any, Iterable, Iterator, List, NoReturn, Optional, Sequence, Union

from .results import plot
from .reading.columns import numeric_columns
from .reading.csv_file import read_table
from .errors import GradualWarning, InputError, LostColumnsWarning, MissingValuesWarning, TiesWarning
from .errors import ClusterError, PatternLimitError
from .results.formats import FORMATTERS, MATRIX_FORMATTERS
from .matrix import gradual_matrix, matrix_cells
from .mining import mine
from .results.output_file import is_descriptor, same_file, write_atomically
from .reading.parquet_file import read_parquet
from .results.patterns import Patterns
from .running.threshold import check_support
from .running.progress import PROGRESS_AFTER, ProgressLine as _ProgressLine  # noqa: F401
from .running.ties import strict_cap, tie_note

PROG = "vantor-gradual"
EXIT_USAGE = 2
DEFAULT_MAX_PATTERNS = 10_000_000  # --max-patterns: a run past it is an error, not hours of memory
LARGE_RUN = 1_000_000  # patterns past which the command says the run is large

DESCRIPTION = """\
Mine the closed frequent gradual patterns of a CSV file: sets of columns that rise or
fall together ("the heavier the car, the lower its mileage"). The first line of the
file names the columns; every column whose cells are mostly numbers is mined unless
--columns chooses (its other cells, such as "?", count as empty).

Give a minimum support (-s or -r), or --top K alone for the K strongest patterns
without a threshold. Pairs of rows are read strictly: a column rises or falls only
where its values differ, and equal values and empty cells move it neither way, so
the result does not depend on the order of the rows. --ties order reads equal values
as rising in table order instead (the native miner's reading); rows with an empty cell
are then left out unless --keep-missing mines them as NaN, which usually breaks a
column's order into cycles (a note names such a column).

Every pattern comes with its concordance, the share of all pairs of rows that move
its columns its way, and its strength (for two columns Kendall's tau-b), by which
patterns rank unless --rank support. --significance fdr (or fwer) tests the relation
of each pattern of two or more columns, every item against the rest, corrected for
every candidate the search could have reported (p and q values); --max-p Q keeps those
with q at most Q. --permutations B tests instead the chain length of each pattern
against B shuffles of its columns, for patterns chosen in advance. --matrix prints the
gradual matrix of every two columns instead (Kendall's tau-b, read strictly).

Single-column patterns are hidden in every format: --min-length 1 shows them. JSON,
JSON Lines (one pattern per line) and CSV hold the columns of Patterns.to_frame().
"""


class UsageError(Exception):
    """A mistake of the user's, reported as one line on standard error with status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError("%s (see %s --help)" % (message, PROG))


def _min_support(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if re.fullmatch(r"\s*\+?\d+\s*", text) and value >= 1:
        if value == 1:
            raise argparse.ArgumentTypeError(
                "1 could mean one row or every row: give 1.0 for every row or --min-rows 1 for one row"
            )
        raise argparse.ArgumentTypeError(
            "must be a fraction of the rows above 0 and at most 1, got %r; for %d rows give --min-rows %d"
            % (text, value, value)
        )
    try:
        check_support(value, None)
    except InputError:
        raise argparse.ArgumentTypeError("must be a fraction of the rows above 0 and at most 1, got %r" % text) from None
    return value


def _whole(least: int, what: str, most: Optional[int] = None) -> Any:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            value = least - 1
        if value < least:
            raise argparse.ArgumentTypeError("must be a whole number of at least %d%s, got %r" % (least, what, text))
        if most is not None and value > most:
            raise argparse.ArgumentTypeError("must be a whole number of at most %d, got %r" % (most, text))
        return value

    return parse


def _delimiter(text: str) -> str:
    # A tab is hard to type on a command line; "\t" and "tab" name it.
    return "\t" if text in ("\\t", "tab") else text


def _column_list(text: str) -> List[str]:
    # Read like a CSV line, so a name holding a comma can be quoted.
    names = [name.strip() for name in next(csv.reader([text]), [])]
    if not names or any(not name for name in names):
        raise argparse.ArgumentTypeError("expects comma-separated column names, got %r" % text)
    return names


def _q_value(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not 0 < value <= 1:
        raise argparse.ArgumentTypeError("must be a q value above 0 and at most 1, got %r" % text)
    return value


MATRIX_MEASURES = ("tau_b", "tau_a", "concordance", "support")


def _matrix_measure(text: str) -> str:
    # Checked here rather than by argparse's choices: --matrix alone takes None (not
    # given at all: False), so that the reading chooses (tau-b read strictly).
    if text not in MATRIX_MEASURES:
        raise argparse.ArgumentTypeError(
            "invalid choice: %r (choose from %s)" % (text, ", ".join(repr(m) for m in MATRIX_MEASURES))
        )
    return text


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "file",
        metavar="FILE",
        help="CSV file with a header line (also .csv.gz), a Parquet file (.parquet, needs pyarrow), "
        "or - for standard input",
    )
    support = parser.add_mutually_exclusive_group()
    support.add_argument(
        "-s",
        "--min-support",
        type=_min_support,
        metavar="S",
        help="minimum support as a fraction of the rows, above 0 and at most 1 (0.1; 1.0 is every row)",
    )
    support.add_argument(
        "-r", "--min-rows", type=_whole(1, ""), metavar="N", help="minimum support as a number of rows (25)"
    )
    parser.add_argument(
        "-c",
        "--columns",
        type=_column_list,
        metavar="A,B,...",
        help="mine only these columns (default: every numeric column); a column of dates is mined in time order",
    )
    parser.add_argument(
        "-d",
        "--delimiter",
        type=_delimiter,
        metavar="C",
        help="the cell separator, \\t or tab for a tab (default: found from the first lines among , ; tab |)",
    )
    parser.add_argument("-e", "--encoding", metavar="NAME", help="the file's text encoding (default: UTF-8)")
    parser.add_argument(
        "-f",
        "--format",
        choices=tuple(FORMATTERS),
        default="table",
        help="output format (default: table)",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="FILE",
        help="write the patterns to FILE instead of standard output (- is standard output; ./- names a file)",
    )
    parser.add_argument(
        "--order",
        choices=("support", "mining"),
        default="support",
        help="strongest first (default) or in the miner's depth-first order",
    )
    parser.add_argument(
        "--min-length",
        type=_whole(1, ""),
        metavar="N",
        help="only patterns of at least N columns (default: 2; 1 shows the single columns too)",
    )
    parser.add_argument("--max-length", type=_whole(1, ""), metavar="N", help="only patterns of at most N columns")
    parser.add_argument(
        "--max-patterns",
        type=_whole(1, "", most=2**64 - 1),
        default=DEFAULT_MAX_PATTERNS,
        metavar="N",
        help="stop with an error when the search finds more than N patterns (default %s)"
        % format(DEFAULT_MAX_PATTERNS, ","),
    )
    parser.add_argument(
        "--top",
        type=_whole(1, ""),
        metavar="K",
        help="without -s/-r: the K strongest patterns of two or more columns (and those tied with the K-th), "
        "mined without a threshold; with one: only the K strongest patterns",
    )
    parser.add_argument(
        "--rank",
        choices=("strength", "support"),
        help="what strongest means: strength (the default read strictly; for two columns Kendall's tau-b) "
        "or support (the longest chain; the default with --ties order)",
    )
    parser.add_argument(
        "--significance",
        choices=("fdr", "fwer"),
        help="test the relation of each pattern of two or more columns, corrected for every candidate of "
        "the search: fdr (false discovery rate) or fwer (family-wise error)",
    )
    parser.add_argument(
        "--permutations",
        type=_whole(1, ""),
        metavar="B",
        help="test the chain length of each pattern of two or more columns against B shuffles of its "
        "columns (for patterns chosen in advance): p and q values",
    )
    parser.add_argument("--seed", type=_whole(0, ""), metavar="N", help="the seed of the shuffles (default: drawn, and noted)")
    parser.add_argument(
        "--max-p", type=_q_value, metavar="Q",
        help="with --significance or --permutations: only the patterns whose q value is at most Q"
    )
    parser.add_argument(
        "--matrix",
        nargs="?",
        const=None,
        default=False,
        type=_matrix_measure,
        metavar="{tau_b,tau_a,concordance,support}",
        help="print the gradual matrix of the mined columns instead of patterns: Kendall's tau-b over the "
        "rows with both values (tau_b, the default), tau-a over all pairs (tau_a; concordance is the same), "
        "or the signed relative support of the stronger orientation",
    )
    parser.add_argument(
        "--keep-missing",
        action="store_true",
        help="mine rows with empty cells as NaN, which is neither larger nor smaller than any value; "
        "a column with empty cells then often loses every pattern (see above)",
    )
    parser.add_argument(
        "-t",
        "--threads",
        type=_whole(0, " (0: every CPU)"),
        metavar="N",
        help="worker threads of the native miner (default and 0: every CPU; more are allowed)",
    )
    parser.add_argument(
        "--ties",
        choices=("strict", "order"),
        help="strict (the default): equal values and empty cells move a column neither way; "
        "order: equal values count as rising in table order",
    )
    parser.add_argument("--strict", action="store_true", help="the same as --ties strict")
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="mine on the workers of this Dask scheduler, e.g. tcp://10.0.0.5:8786 (needs the dask extra)",
    )
    parser.add_argument(
        "--plot",
        metavar="FILE.png",
        help="draw the strongest pattern of two or more items (needs matplotlib; .png is added without an extension)",
    )
    talk = parser.add_mutually_exclusive_group()
    talk.add_argument(
        "-v", "--verbose", action="store_true", help="progress and the miner's search trace on standard error"
    )
    talk.add_argument("-q", "--quiet", action="store_true", help="nothing on standard error but errors")
    parser.add_argument("--version", action="version", version="%(prog)s " + _version())
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    if "numpy" not in sys.modules:
        # No linear algebra here: left alone, numpy's OpenBLAS maps buffers for every
        # core at import, and under a tight address-space limit it ends the process
        # from inside the import, with no line of ours.
        os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    stdout_closed = _guard_closed_stdout()
    try:
        with _ending_signals_raised():
            return _run(argv, stdout_closed)
    except UsageError as exc:
        print("%s: error: %s" % (PROG, exc), file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        return 130
    except _Ended as exc:
        print("%s: stopped by %s" % (PROG, signal.Signals(exc.signum).name), file=sys.stderr)
        return 128 + exc.signum
    except MemoryError:
        # Past the reading and the mining, which name what they could not do: the output's
        # making or anything else that ran out.
        print("%s: error: not enough memory" % PROG, file=sys.stderr)
        return EXIT_USAGE
    except BrokenPipeError:
        # The reader went away (| head); say nothing more on the dead pipe.
        _silence_stdout()
        return 1


# Signals that end a process at once by default. While the command runs they raise _Ended
# instead, so that the way out is the one Ctrl-C takes: a half-written output file is
# removed and the old one stays.
ENDING_SIGNALS = ("SIGTERM", "SIGHUP")


class _Ended(BaseException):
    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _raise_ended(signum: int, frame: Any) -> None:
    raise _Ended(signum)


@contextlib.contextmanager
def _ending_signals_raised() -> Iterator[None]:
    """Within: the ending signals left at their default raise _Ended (an ignored one stays
    ignored); on the way out, their handlers are as they were."""
    previous = {}
    try:
        for name in ENDING_SIGNALS:
            number = getattr(signal, name, None)
            if number is not None and signal.getsignal(number) is signal.SIG_DFL:
                previous[number] = signal.signal(number, _raise_ended)
    except ValueError:
        pass  # main() called on another thread than the main one: handlers can't be set there
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def _run(argv: Optional[Sequence[str]], stdout_closed: bool) -> int:
    args = build_parser().parse_args(argv)
    if args.strict and args.ties == "order":
        raise UsageError("--strict and --ties order ask for two readings; give one")
    args.ties = args.ties or "strict"
    if args.output == "-":
        args.output = None  # standard output, as without --output
    threshold_given = args.min_support is not None or args.min_rows is not None
    if args.matrix is not False:
        for option, given in (("--min-support/--min-rows", threshold_given), ("--top", args.top is not None),
                              ("--permutations", args.permutations is not None), ("--plot", args.plot is not None),
                              ("--significance", args.significance is not None)):
            if given:
                raise UsageError("--matrix prints the columns' matrix, not patterns: leave out %s" % option)
    elif not threshold_given and args.top is None:
        raise UsageError(
            "give a minimum support (--min-support 0.1 or --min-rows 25), or --top K for the K strongest "
            "patterns (see %s --help)" % PROG
        )
    if args.seed is not None and args.permutations is None:
        raise UsageError("--seed repeats the shuffles of --permutations; give --permutations too")
    if args.max_p is not None and args.permutations is None and args.significance is None:
        raise UsageError("--max-p keeps the patterns whose q value is at most it; give --significance or --permutations")
    if args.min_length is not None and args.max_length is not None and args.min_length > args.max_length:
        raise UsageError("--min-length %d is more than --max-length %d" % (args.min_length, args.max_length))
    talk = _Talk(verbose=args.verbose, quiet=args.quiet)
    if args.output is None and (stdout_closed or sys.stdout is None):
        raise UsageError("standard output is closed; name a file with --output")
    plot_path = _plot_path(args) if args.plot is not None else None
    if args.output is not None:
        _check_writable(args.output, "--output", args.file)
        if plot_path is not None and same_file(plot_path, args.output):
            raise UsageError("--plot: %s is the --output file; name another" % plot_path)
    if args.scheduler is not None and (args.verbose or args.threads is not None):
        raise UsageError(
            "--%s applies to mining on this machine, not with --scheduler" % ("verbose" if args.verbose else "threads")
        )

    table = _read(args)
    talk.progress("read %d rows from %s" % (_row_count(table), args.file))
    if args.matrix is not False:
        return _print_matrix(args, table, talk)

    if args.verbose:
        _note_trace_columns(talk, table, args.columns)
    started = time.perf_counter()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", GradualWarning)
        with _native_output_to_stderr(args.verbose), _cluster_errors(), _scheduler_client(args.scheduler, talk) as client, \
                _ProgressLine(talk.live_progress) as progress:
            try:
                patterns = mine(
                    table,
                    args.min_support,
                    columns=args.columns,
                    num_threads=args.threads,
                    min_rows=args.min_rows,
                    top=None if threshold_given else args.top,
                    missing=_missing(args),
                    order=args.order,
                    ties=args.ties,
                    permutations=args.permutations,
                    seed=args.seed,
                    max_p=args.max_p,
                    significance=args.significance,
                    rank=args.rank,
                    verbose=args.verbose,
                    progress=_LargeRunNote(talk, progress, args.max_patterns),
                    client=client,
                    max_patterns=None if client is not None else args.max_patterns,
                )
            except PatternLimitError as exc:
                raise UsageError(_limit_message(exc, args)) from None
            except InputError as exc:
                raise UsageError("%s: %s" % (args.file, exc)) from None
            except MemoryError as exc:
                raise UsageError(_memory_message(exc, table)) from None
    _notes(talk, caught, patterns)
    if args.permutations is not None and args.seed is None:
        talk.note("shuffled with --seed %d (give it to repeat this run's p values)" % patterns.seed)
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

    shown = _narrowed(args, patterns)
    _note_nothing_shown(talk, args, patterns, shown)
    _write_output(args, FORMATTERS[args.format](shown, args))
    if args.output is not None:
        talk.progress("wrote %d patterns to %s" % (len(shown), args.output))

    if plot_path is not None:
        try:
            drawn = plot.strongest_pattern(patterns)
            patterns.plot(drawn, plot_path)
        except InputError as exc:
            raise UsageError("--plot: %s" % exc) from None
        except OSError as exc:
            raise UsageError("cannot write %s: %s" % (plot_path, exc.strerror or exc)) from None
        talk.progress("drew {%s} into %s" % (drawn.text, plot_path))
    return 0


def _print_matrix(args: argparse.Namespace, table: Any, talk: "_Talk") -> int:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", GradualWarning)
        try:
            matrix = gradual_matrix(
                table,
                args.columns,
                ties=args.ties,
                missing=_missing(args),
                measure=args.matrix,  # None alone: tau-b read strictly, tau-a in table order
            )
        except InputError as exc:
            raise UsageError("%s: %s" % (args.file, exc)) from None
        except MemoryError as exc:
            raise UsageError(_memory_message(exc, table)) from None
    _warning_notes(talk, caught)
    _write_output(args, MATRIX_FORMATTERS[args.format](matrix_cells(matrix), args))
    return 0


# ---------------------------------------------------------------- input


def _read(args: argparse.Namespace) -> Any:
    """The table of the file: read_csv's rows, or a pyarrow Table for Parquet."""
    name = args.file
    try:
        if name == "-":
            if sys.stdin is None:
                raise UsageError("standard input is closed")
            table = read_table(sys.stdin.buffer, delimiter=args.delimiter, encoding=args.encoding)
        elif name.lower().endswith(".parquet"):
            table = read_parquet(name)
        else:
            table = read_table(name, delimiter=args.delimiter, encoding=args.encoding)
    except InputError as exc:
        raise UsageError(str(exc)) from None
    except ImportError as exc:
        raise UsageError(str(exc)) from None
    except OSError as exc:
        raise UsageError("cannot read %s: %s" % (name, exc.strerror or exc)) from None
    except MemoryError:
        raise UsageError("%s: not enough memory to read it" % name) from None
    if _row_count(table) == 0:
        raise UsageError("%s: no data rows after the header line" % name)
    return table


def _row_count(table: Any) -> int:
    return int(table.num_rows)  # read_table's CsvTable or a pyarrow Table


def _memory_message(exc: MemoryError, table: Any) -> str:
    detail = str(exc)
    if detail:
        return "not enough memory: %s" % detail
    return "not enough memory to mine %d rows" % _row_count(table)


# ---------------------------------------------------------------- output


def _narrowed(args: argparse.Namespace, patterns: Patterns) -> Patterns:
    # Single-column patterns are hidden in every format unless --min-length 1.
    min_length = 2 if args.min_length is None else args.min_length
    if args.max_length is not None:
        min_length = min(min_length, args.max_length)
    shown = patterns.filter(min_length=min_length, max_length=args.max_length)
    return shown.top(args.top) if args.top is not None and patterns.top_k is None else shown


def _note_nothing_shown(talk: "_Talk", args: argparse.Namespace, patterns: Patterns, shown: Patterns) -> None:
    if shown:
        return
    if args.max_p is not None and not patterns:
        talk.note("no pattern has a q value of at most %g" % args.max_p)
        return
    # The values as mined (numpy columns, when numpy was there), without the tuples of `values`.
    cap = strict_cap(patterns.columns, patterns._given_values) if patterns.ties == "strict" else None
    longer = any(length >= 2 for length in patterns._lengths())
    if cap is not None and cap[0] < patterns.threshold <= patterns.num_rows and not longer:
        talk.note(
            "no pattern reaches %s rows; the longest possible here is %s, the distinct values of %s "
            "(read strictly, each step of a chain moves every column to a new value); --top K finds the "
            "strongest patterns" % (format(patterns.threshold, ","), format(cap[0], ","), cap[1])
        )
        return
    if not patterns:
        if patterns.threshold > patterns.num_rows:
            talk.note(
                "no pattern: the threshold of %d rows is more than the %d rows mined"
                % (patterns.threshold, patterns.num_rows)
            )
        else:
            talk.note(
                "no pattern reaches the threshold of %d of the %d rows mined" % (patterns.threshold, patterns.num_rows)
            )
        return
    singles = sum(1 for length in patterns._lengths() if length == 1)
    if args.min_length is None and singles == len(patterns):
        talk.note(
            "no pattern of two or more columns reaches the threshold of %d of the %d rows mined; "
            "--min-length 1 shows the %d single-column ones" % (patterns.threshold, patterns.num_rows, singles)
        )
    else:
        talk.note("none of the %d patterns found has the length asked for" % len(patterns))


def _missing(args: argparse.Namespace) -> str:
    """Rows with an empty cell are kept when read strictly or asked for, else left out."""
    return "keep" if args.keep_missing or args.ties == "strict" else "drop"


def _write_output(args: argparse.Namespace, text: Union[str, Iterable[str]]) -> None:
    """The text, or its pieces as they are made, on standard output, or into --output,
    replaced whole or not at all."""
    if args.output is None:
        _write_stdout(text)
        return
    try:
        write_atomically(args.output, text)
    except OSError as exc:
        raise UsageError("cannot write %s: %s" % (args.output, exc.strerror or exc)) from None


def _write_stdout(text: Union[str, Iterable[str]]) -> None:
    try:
        if isinstance(text, str):
            sys.stdout.write(text)
        else:
            for piece in text:
                sys.stdout.write(piece)
        sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as exc:
        # The interpreter flushes standard output once more at exit; let that succeed.
        _silence_stdout()
        raise UsageError("cannot write to standard output: %s" % (exc.strerror or exc)) from None


def _guard_closed_stdout() -> bool:
    """Whether descriptor 1 is closed. Then the next file opened would get it, and the
    miner's trace or a stray print would go into that file: it goes to /dev/null."""
    try:
        os.fstat(1)
    except OSError:
        _silence_stdout()
        return True
    return False


def _silence_stdout() -> None:
    with contextlib.suppress(OSError):
        fd = os.open(os.devnull, os.O_WRONLY)
        if fd != 1:
            os.dup2(fd, 1)
            os.close(fd)


def _plot_path(args: argparse.Namespace) -> str:
    try:
        plot.require_matplotlib()
    except ImportError as exc:
        raise UsageError("--plot: %s" % exc) from None
    try:
        path = plot.image_path(args.plot)
    except InputError as exc:
        raise UsageError("--plot: %s" % exc) from None
    _check_writable(path, "--plot", args.file)
    return path


def _check_writable(path: str, option: str, input_file: str) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise UsageError("%s: %s is a directory" % (option, path))
    if not os.path.isdir(folder):
        raise UsageError("%s: the folder %s does not exist" % (option, folder))
    if input_file != "-" and same_file(path, input_file):
        raise UsageError("%s: %s is the input file" % (option, path))
    if input_file == "-" and is_descriptor(path, 0):
        raise UsageError("%s: %s is the input file (on standard input)" % (option, path))


# ---------------------------------------------------------------- messages


class _Talk:
    """Messages on standard error: notes unless --quiet, progress when it is a terminal
    (or with --verbose), so that redirected runs stay terse."""

    def __init__(self, verbose: bool, quiet: bool) -> None:
        self.quiet = quiet
        terminal = not quiet and _is_terminal(sys.stderr)
        self.show_progress = verbose or terminal
        # The live line of counters; the verbose trace is progress enough.
        self.live_progress = terminal and not verbose

    def note(self, text: str) -> None:
        if not self.quiet:
            print("%s: %s" % (PROG, text), file=sys.stderr, flush=True)

    def progress(self, text: str) -> None:
        if self.show_progress:
            print("%s: %s" % (PROG, text), file=sys.stderr, flush=True)


class _LargeRunNote:
    """The progress callback of the command: the progress line on a terminal, and once
    past LARGE_RUN patterns a note that the run is large and how to narrow it."""

    def __init__(self, talk: "_Talk", line: "_ProgressLine", limit: int) -> None:
        self.talk, self.line, self.limit, self.said = talk, line, limit, False

    def __call__(self, candidates: int, patterns: int) -> None:
        if patterns > LARGE_RUN and not self.said:
            self.said = True
            if self.line.width:
                sys.stderr.write("\r" + " " * self.line.width + "\r")
                self.line.width = 0
            self.talk.note(
                "over %s patterns so far: a large run (it stops past --max-patterns %s); --top K, a higher "
                "--min-support or --strict narrows it" % (format(LARGE_RUN, ","), format(self.limit, ","))
            )
        if self.line.active:
            self.line.show(candidates, patterns)

    def tested(self, measured: int, total: int) -> None:
        if self.line.active:
            self.line.show_testing(measured, total)


def _limit_message(exc: PatternLimitError, args: argparse.Namespace) -> str:
    without_threshold = args.top is not None and args.min_support is None and args.min_rows is None
    ways = "a smaller --top" if without_threshold else "--top 10, a higher --min-support"
    return "%s (--max-patterns %d); narrow the run with %s%s, or raise --max-patterns" % (
        exc.found, exc.limit, ways, "" if args.ties == "strict" else ", --strict")


def _notes(talk: _Talk, caught: List[warnings.WarningMessage], patterns: Patterns) -> None:
    if patterns.left_out_columns:
        by_kind: dict = {}
        for name, kind in patterns.left_out_columns:
            by_kind.setdefault(kind, []).append(name)
        parts = []
        for kind, names in by_kind.items():
            hint = "; --columns mines them in their order" if kind in ("dates", "ordered categories") else ""
            shown = names if len(names) <= 8 else names[:8] + ["%d more" % (len(names) - 8)]
            parts.append("%s (%s%s)" % (", ".join(shown), kind, hint))
        talk.note("left out the columns without numbers: %s" % "; ".join(parts))
    _warning_notes(talk, caught)


def _warning_notes(talk: _Talk, caught: List[warnings.WarningMessage]) -> None:
    """The warnings of a run as notes; one that is not the package's is shown as Python shows it."""
    for warning in caught:
        message = warning.message
        if isinstance(message, MissingValuesWarning):
            talk.note(
                "left out %d of %d rows that have an empty cell in a mined column "
                "(--keep-missing mines them as NaN)" % (message.dropped, message.total)
            )
        elif isinstance(message, LostColumnsWarning):
            talk.note(
                "%s in no pattern: with --keep-missing, pairs of rows count as rising in table order "
                "where a cell is empty, which breaks the column's order into cycles; mine without "
                "--keep-missing to mine %s" % (_listed(message.columns), "it" if len(message.columns) == 1 else "them")
            )
        elif isinstance(message, TiesWarning):
            talk.note(tie_note(message.columns, message.rows, message.patterns, "--ties strict"))
        elif isinstance(message, GradualWarning):
            talk.note(str(message))
        else:
            warnings.showwarning(message, warning.category, warning.filename, warning.lineno)


def _listed(columns: Sequence[str]) -> str:
    return ("column %s is" if len(columns) == 1 else "columns %s are") % ", ".join(repr(c) for c in columns)


def _note_trace_columns(talk: _Talk, table: Any, columns: Optional[List[str]]) -> None:
    """Which column the miner's trace means: it names items by code and by number."""
    try:
        names = numeric_columns(table, columns).names
    except InputError:
        return  # mine() reports it
    talk.note(
        "in the trace, the item codes [...] are 2 x column + 1 when it falls, counting columns "
        "from 0 as the Python API does; {...} counts them from 1:"
    )
    for k, name in enumerate(names):
        talk.note("  codes %d/%d, {%d+}/{%d-}: %s" % (2 * k, 2 * k + 1, k + 1, k + 1, name))


def _is_terminal(stream: Optional[IO[str]]) -> bool:
    try:
        return stream is not None and stream.isatty()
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
    if sys.stdout is not None:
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
def _cluster_errors() -> Iterator[None]:
    """A cluster that cannot be used (reached, kept) is one line of error."""
    try:
        yield
    except ClusterError as exc:
        raise UsageError(str(exc)) from None


@contextlib.contextmanager
def _scheduler_client(address: Optional[str], talk: "_Talk") -> Iterator[Any]:
    """A client of the Dask scheduler at `address` for one mining call (None without
    one), with the cluster's progress records shown as progress lines."""
    if address is None:
        yield None
        return
    from .running import cluster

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


def _version() -> str:
    from . import __version__

    return __version__
