"""Running: the search for patterns, or the gradual matrix, with what goes wrong told as usage errors."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
import time
import warnings
from typing import Any, Iterator

from .arguments import missing, threshold_given
from .command import UsageError
from .front_end import GradualWarning, InputError, PatternLimitError, Patterns, gradual_matrix, mine
from .notes import note_mined, note_trace_columns, warning_notes
from .front_end import ProgressLine
from .reading import row_count
from .scheduler import cluster_errors, scheduler_client
from .talk import LargeRunNote, Talk


def mined_patterns(args: argparse.Namespace, table: Any, talk: Talk) -> Patterns:
    """The patterns of the table, with the run's notes and figures on standard error."""
    if args.verbose:
        note_trace_columns(talk, table, args.columns, args.lags, args.order_by)
    started = time.perf_counter()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", GradualWarning)
        with _native_output_to_stderr(args.verbose), cluster_errors(), scheduler_client(args.scheduler, talk) as client, \
                ProgressLine(talk.live_progress) as progress:
            try:
                patterns = mine(
                    table,
                    args.min_support,
                    columns=args.columns,
                    num_threads=args.threads,
                    min_rows=args.min_rows,
                    top=None if threshold_given(args) else args.top,
                    missing=missing(args),
                    order=args.order,
                    ties=args.ties,
                    permutations=args.permutations,
                    seed=args.seed,
                    max_p=args.max_p,
                    significance=args.significance,
                    rank=args.rank,
                    verbose=args.verbose,
                    progress=LargeRunNote(talk, progress, args.max_patterns),
                    client=client,
                    max_patterns=None if client is not None else args.max_patterns,
                    by=args.by,
                    lags=args.lags,
                    order_by=args.order_by,
                )
            except PatternLimitError as exc:
                raise UsageError(_limit_message(exc, args)) from None
            except InputError as exc:
                raise UsageError("%s: %s" % (args.file, exc)) from None
            except MemoryError as exc:
                raise UsageError(_memory_message(exc, table)) from None
    note_mined(talk, args, caught, patterns, started)
    return patterns


def measured_matrix(args: argparse.Namespace, table: Any, talk: Talk) -> Any:
    """The gradual matrix of the table's mined columns, with the warnings of its making as notes."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", GradualWarning)
        try:
            with ProgressLine(talk.live_progress) as line:
                matrix = gradual_matrix(
                    table,
                    args.columns,
                    ties=args.ties,
                    missing=missing(args),
                    measure=args.matrix,  # None alone: tau-b read strictly, tau-a in table order
                    by=args.by,
                    progress=LargeRunNote(talk, line, args.max_patterns),  # its stage() line alone
                    lags=args.lags,
                    order_by=args.order_by,
                    num_threads=args.threads,
                )
        except InputError as exc:
            raise UsageError("%s: %s" % (args.file, exc)) from None
        except MemoryError as exc:
            raise UsageError(_memory_message(exc, table)) from None
    warning_notes(talk, caught)
    return matrix


def _limit_message(exc: PatternLimitError, args: argparse.Namespace) -> str:
    without_threshold = args.top is not None and not threshold_given(args)
    ways = "a smaller --top" if without_threshold else "--top 10, a higher --min-support"
    return "%s (--max-patterns %d); narrow the run with %s%s, or raise --max-patterns" % (
        exc.found, exc.limit, ways, "" if args.ties == "strict" else ", --strict")


def _memory_message(exc: MemoryError, table: Any) -> str:
    detail = str(exc)
    if detail:
        return "not enough memory: %s" % detail
    return "not enough memory to mine %d rows" % row_count(table)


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
