"""The command's arguments: the parser, its help, and the usage errors of the arguments alone."""

from __future__ import annotations

import argparse
import csv
import re
from typing import Any, List, NoReturn, Optional, Sequence

from .command import PROG, UsageError
from .front_end import FORMATTERS, PERMUTATION_LIMIT, InputError, check_support, version
from .output_format import chosen_format

DEFAULT_MAX_PATTERNS = 10_000_000  # --max-patterns: a run past it is an error, not hours of memory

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

EPILOG = """\
examples:
  %(prog)s cars.csv -s 0.1
      every closed pattern whose support reaches 10 %% of the rows
  %(prog)s cars.csv --top 10
      the 10 strongest patterns, mined without a threshold
  %(prog)s cars.csv --top 10 --significance fdr --max-p 0.05
      of those, the ones whose relation holds at a false discovery rate of 5 %%
  %(prog)s cars.csv --matrix
      Kendall's tau-b of every two numeric columns
  %(prog)s cars.csv -s 0.1 -o found.json
      the patterns as JSON into found.json: without -f the format follows the extension
      (.csv, .json, .jsonl or .ndjson, .md; any other is the table, as -f table is)

exit status:
  0    success
  1    an internal error (with Python's traceback), or the reader of standard output went away
  2    a usage error: a bad option or input, a file that cannot be read or written, no memory
  130  interrupted (Ctrl-C); 143 stopped by SIGTERM and 129 by SIGHUP (128 + the signal's number)
"""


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


def _lag_list(text: str) -> List[int]:
    """Lags as "1,7", "1-7" or both ("1-3,7"): whole numbers of time steps from 1 on."""
    lags: List[int] = []
    for part in text.split(","):
        bounds = re.fullmatch(r"\s*(\d+)\s*(?:-\s*(\d+)\s*)?", part)
        low = int(bounds.group(1)) if bounds else 0
        high = int(bounds.group(2) or low) if bounds else 0
        if low < 1 or high < low:
            raise argparse.ArgumentTypeError(
                "expects lags of 1 or more time steps such as 1,7 or 1-7 (low-high, low first), got %r" % text
            )
        for lag in range(low, high + 1):
            if lag in lags:
                raise argparse.ArgumentTypeError("lag %d is given twice in %r" % (lag, text))
            lags.append(lag)
    return lags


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
    parser = _Parser(prog=PROG, description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "file",
        metavar="FILE",
        help="CSV file with a header line (also .csv.gz), a Parquet file (.parquet, needs pyarrow), "
        "a JSON array of records (.json) or one record per line (.jsonl, .ndjson), or - for standard input (CSV)",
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
        "--by",
        type=_column_list,
        metavar="A,B,...",
        help="compare rows only within the groups of these columns (text, categories or numbers; not mined): "
        "supports and concordances are then those within the groups",
    )
    parser.add_argument(
        "--lags",
        type=_lag_list,
        metavar="LAGS",
        help="also mine each column k time steps earlier, as the column \"A (t-k)\", for LAGS "
        "(1,7 or 1-7); needs --order-by",
    )
    parser.add_argument(
        "--order-by",
        metavar="COLUMN",
        help="with --lags: the column of dates or numbers that gives the time order (not mined; the time step "
        "is the most common step between its sorted values, a missing step leaves lagged cells empty), "
        "or rows: the file lists one row per time step, in time order",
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
        help="output format (default: from the --output file's extension: .csv, .json, .jsonl or .ndjson, .md; "
        "else table)",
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
        type=_whole(1, "", PERMUTATION_LIMIT - 1),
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
        help="the most threads this run computes on (default and 0: every CPU; more are allowed "
        "when the worker pool can start them)",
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
    parser.add_argument(
        "--explain",
        type=_whole(1, ""),
        metavar="N",
        help="after the patterns, print on standard error (also with -q, so that standard output or the "
        "--output file holds the patterns alone) the N rows that break the first pattern of the output "
        "most: each row's position (counted from 0 after the header), the share of its comparable pairs "
        "with the other rows that go against the pattern, those counts, and its values in the pattern's "
        "columns",
    )
    talk = parser.add_mutually_exclusive_group()
    talk.add_argument(
        "-v", "--verbose", action="store_true", help="progress and the miner's search trace on standard error"
    )
    talk.add_argument("-q", "--quiet", action="store_true", help="nothing on standard error but errors")
    parser.add_argument("--version", action="version", version="%(prog)s " + version())
    return parser


def parsed_arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    """The arguments read and checked together, as the later stages use them: the reading
    of ties chosen, and None for standard output."""
    args = build_parser().parse_args(argv)
    if args.strict and args.ties == "order":
        raise UsageError("--strict and --ties order ask for two readings; give one")
    args.ties = args.ties or "strict"
    if args.output == "-":
        args.output = None  # standard output, as without --output
    if args.by is not None:
        for option, given in (("--lags", args.lags is not None), ("--permutations", args.permutations is not None),
                              ("--significance", args.significance is not None), ("--scheduler", args.scheduler is not None),
                              ("--top ranked by strength (--rank support ranks by support)", _top_by_strength(args))):
            if given:
                raise UsageError("--by does not combine with %s yet" % option)
    args.format = chosen_format(args)
    if args.matrix is not False:
        for option, given in (("--min-support/--min-rows", threshold_given(args)), ("--top", args.top is not None),
                              ("--permutations", args.permutations is not None), ("--plot", args.plot is not None),
                              ("--significance", args.significance is not None),
                              ("--explain", args.explain is not None)):
            if given:
                raise UsageError("--matrix prints the columns' matrix, not patterns: leave out %s" % option)
    elif not threshold_given(args) and args.top is None:
        raise UsageError(
            "give a minimum support (--min-support 0.1 or --min-rows 25), or --top K for the K strongest "
            "patterns (see %s --help)" % PROG
        )
    if args.lags is not None and args.order_by is None:
        raise UsageError(
            "--lags needs the time order of the rows: --order-by COLUMN names the column of dates or numbers "
            "that gives it, or --order-by rows says the file lists one row per time step, in time order"
        )
    if args.order_by is not None and args.lags is None:
        raise UsageError("--order-by gives the time order of --lags; give --lags too (--lags 1, or --lags 1,7)")
    if args.seed is not None and args.permutations is None:
        raise UsageError("--seed repeats the shuffles of --permutations; give --permutations too")
    if args.max_p is not None and args.permutations is None and args.significance is None:
        raise UsageError("--max-p keeps the patterns whose q value is at most it; give --significance or --permutations")
    if args.min_length is not None and args.max_length is not None and args.min_length > args.max_length:
        raise UsageError("--min-length %d is more than --max-length %d" % (args.min_length, args.max_length))
    return args


def check_scheduler_options(args: argparse.Namespace) -> None:
    """Options that only mining on this machine takes. Checked after the output's targets,
    so that a run with mistakes of both kinds is told of the target first."""
    if args.scheduler is not None and (args.verbose or args.threads is not None):
        raise UsageError(
            "--%s applies to mining on this machine, not with --scheduler" % ("verbose" if args.verbose else "threads")
        )


def _top_by_strength(args: argparse.Namespace) -> bool:
    """Whether the run keeps the --top strongest by strength (the default read strictly)."""
    rank = args.rank or ("strength" if args.ties == "strict" else "support")
    return args.top is not None and not threshold_given(args) and rank == "strength"


def threshold_given(args: argparse.Namespace) -> bool:
    return args.min_support is not None or args.min_rows is not None


def missing(args: argparse.Namespace) -> str:
    """Rows with an empty cell are kept when read strictly or asked for, else left out."""
    return "keep" if args.keep_missing or args.ties == "strict" else "drop"
