"""What the command says about a run on standard error: columns left out, warnings, the
trace's item codes, the run's figures, and why nothing is shown."""

from __future__ import annotations

import argparse
import time
import warnings
from typing import Any, List, Optional, Sequence

from .front_end import GradualWarning, InputError, LostColumnsWarning, MissingValuesWarning, Patterns, TiesWarning
from .front_end import lag_name, numeric_columns, strict_cap, tie_note
from .talk import Talk, count


def note_mined(talk: Talk, args: argparse.Namespace, caught: List[warnings.WarningMessage], patterns: Patterns,
               started: float) -> None:
    """The notes of a mining run, then its figures; `started` is when mining began (time.perf_counter)."""
    _left_out_notes(talk, caught, patterns)
    if args.permutations is not None and args.seed is None:
        talk.note("shuffled with --seed %d (give it to repeat this run's p values)" % patterns.seed)
    if patterns.by:
        talk.note(
            "compared rows only within the %d groups of %s: supports and concordances are those within the groups"
            % (len(patterns.groups), ", ".join(patterns.by))
        )
    talk.progress(
        "mined %s rows on %s columns (%s) with threshold %s in %.2f s: %s patterns"
        % (
            count(patterns.num_rows),
            count(len(patterns.columns)),
            ", ".join(patterns.columns),
            count(patterns.threshold),
            time.perf_counter() - started,
            count(len(patterns)),
        )
    )


def _left_out_notes(talk: Talk, caught: List[warnings.WarningMessage], patterns: Patterns) -> None:
    if patterns.left_out_columns:
        by_kind: dict = {}
        for name, kind in patterns.left_out_columns:
            by_kind.setdefault(kind, []).append(name)
        parts = []
        for kind, names in by_kind.items():
            hint = "; --columns mines them in their order" if kind in ("dates", "ordered categories") else ""
            shown = names if len(names) <= 8 else names[:8] + ["%s more" % count(len(names) - 8)]
            parts.append("%s (%s%s)" % (", ".join(shown), kind, hint))
        talk.note("left out the columns without numbers: %s" % "; ".join(parts))
    warning_notes(talk, caught)


def warning_notes(talk: Talk, caught: List[warnings.WarningMessage]) -> None:
    """The warnings of a run as notes; one that is not the package's is shown as Python shows it."""
    for warning in caught:
        message = warning.message
        if isinstance(message, MissingValuesWarning):
            talk.note(
                "left out %s of %s rows that have an empty cell in a mined column "
                "(--keep-missing mines them as NaN)" % (count(message.dropped), count(message.total))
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


def note_trace_columns(talk: Talk, table: Any, columns: Optional[List[str]], lags: Optional[List[int]] = None,
                       order_by: Optional[str] = None) -> None:
    """Which column the miner's trace means: it names items by code and by number."""
    try:
        names = numeric_columns(table, columns, order_by=order_by if lags else None).names
    except InputError:
        return  # mine() reports it
    # The lagged copies follow the columns, lag by lag, as mine() orders them.
    names = names + [lag_name(name, lag) for lag in sorted(lags or ()) for name in names]
    talk.note(
        "in the trace, the item codes ([...] and + N) are 2 x column when it rises and 2 x column + 1 "
        "when it falls, counting columns from 0 as Item.index does; {...} counts columns from 1, so {1+} "
        "is code 0, the first column rising:"
    )
    for k, name in enumerate(names):
        talk.note("  codes %d/%d, {%d+}/{%d-}: %s" % (2 * k, 2 * k + 1, k + 1, k + 1, name))


def note_nothing_shown(talk: Talk, args: argparse.Namespace, patterns: Patterns, shown: Patterns) -> None:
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
            "strongest patterns" % (count(patterns.threshold), count(cap[0]), cap[1])
        )
        return
    if not patterns:
        if patterns.threshold > patterns.num_rows:
            talk.note(
                "no pattern: the threshold of %s rows is more than the %s rows mined"
                % (count(patterns.threshold), count(patterns.num_rows))
            )
        else:
            talk.note(
                "no pattern reaches the threshold of %s of the %s rows mined"
                % (count(patterns.threshold), count(patterns.num_rows))
            )
        return
    singles = sum(1 for length in patterns._lengths() if length == 1)
    if args.min_length is None and singles == len(patterns):
        talk.note(
            "no pattern of two or more columns reaches the threshold of %s of the %s rows mined; "
            "--min-length 1 shows the %s single-column ones"
            % (count(patterns.threshold), count(patterns.num_rows), count(singles))
        )
    else:
        talk.note("none of the %s patterns found has the length asked for" % count(len(patterns)))
