"""The output formats of the command: the pattern list as a table, Markdown, JSON or CSV text."""

from __future__ import annotations

import csv
import io
import json
from typing import Any, Callable, Dict

from .results import Patterns, direction_column_names

CSV_COLUMNS = ("pattern", "support", "relative_support")


def format_table(patterns: Patterns, args: Any = None) -> str:
    supports = [str(p.support) for p in patterns]
    width = max([len("support")] + [len(s) for s in supports])
    lines = ["%s  relative  pattern" % "support".rjust(width)]
    for p, support in zip(patterns, supports):
        lines.append("%s  %8.3f  %s" % (support.rjust(width), p.relative_support, p.text))
    return "\n".join(lines) + "\n"


def format_markdown(patterns: Patterns, args: Any = None) -> str:
    """A Markdown table, with the pattern in words beside its items."""

    def cell(text: str) -> str:
        return text.replace("\\", "\\\\").replace("|", "\\|")

    lines = ["| support | relative | pattern | reading |", "|---:|---:|:---|:---|"]
    for p in patterns:
        lines.append("| %d | %.3f | %s | %s |" % (p.support, p.relative_support, cell(p.text), cell(p.reading)))
    return "\n".join(lines) + "\n"


def format_json(patterns: Patterns, args: Any = None) -> str:
    document = {
        "file": getattr(args, "file", None),
        "rows": patterns.num_rows,
        "dropped_rows": patterns.dropped_rows,
        "columns": list(patterns.columns),
        "min_support": getattr(args, "min_support", None),
        "min_rows": getattr(args, "min_rows", None),
        "threshold": patterns.threshold,
        "patterns": [
            {
                "items": [{"column": i.column, "direction": i.direction} for i in p.items],
                "support": p.support,
                "relative_support": p.relative_support,
            }
            for p in patterns
        ],
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def format_csv(patterns: Patterns, args: Any = None) -> str:
    """One line per pattern; besides the pattern text, one cell per mined column
    holding its direction in the pattern ("+", "-", or empty when it takes no part)."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([*CSV_COLUMNS, *direction_column_names(CSV_COLUMNS, patterns.columns)])
    for p in patterns:
        writer.writerow([p.text, p.support, repr(p.relative_support), *p.directions(len(patterns.columns))])
    return out.getvalue()


FORMATTERS: Dict[str, Callable[[Patterns, Any], str]] = {
    "table": format_table,
    "markdown": format_markdown,
    "json": format_json,
    "csv": format_csv,
}
