"""--explain N: after the patterns, the N rows that break the first pattern of the output
most, on standard error, so that standard output (or the --output file) holds the patterns
alone in their format."""

from __future__ import annotations

import argparse
import math
import sys
from typing import List

from .front_end import Patterns, printable
from .talk import Talk


def explain_top(args: argparse.Namespace, shown: Patterns, talk: Talk) -> None:
    """The table of the rows that break the first pattern shown most, or a note that there
    is none. Printed whatever --quiet says: it is output asked for, not a note."""
    if not shown:
        talk.note("--explain: no pattern to explain")
        return
    pattern = shown[0]
    worst = shown.discordance(pattern, args.explain)
    lines = [
        "the rows that break {%s} most (share: of a row's comparable pairs with the others, those against it):"
        % printable(pattern.text)
    ]
    # Names from the input file, which may hold anything, shown as the table shows them.
    heads = ["row", "share", "against/comparable"] + [printable(item.column) for item in pattern.items]
    cells = [
        [str(row.row), "-" if math.isnan(row.share) else "%.3f" % row.share, "%d/%d" % (row.against, row.comparable)]
        for row in worst
    ]
    # The values of the pattern's columns in each listed row, as mined.
    positions = _mined_positions(shown, [row.row for row in worst])
    for line, r in zip(cells, positions):
        line.extend(_value_text(shown._given_values[item.index][r]) for item in pattern.items)
    widths = [max(len(text) for text in column) for column in zip(heads, *cells)]
    for line in [heads] + cells:
        lines.append("  " + "  ".join(text.rjust(width) for text, width in zip(line, widths)).rstrip())
    sys.stderr.write("\n".join(lines) + "\n")
    sys.stderr.flush()


def _mined_positions(patterns: Patterns, input_rows: List[int]) -> List[int]:
    """The positions among the mined rows of rows given by their input positions."""
    wanted = set(input_rows)
    where = {row: r for r, row in enumerate(patterns.rows) if row in wanted}
    return [where[row] for row in input_rows]


def _value_text(value: float) -> str:
    value = float(value)
    return "" if math.isnan(value) else "%.6g" % value
