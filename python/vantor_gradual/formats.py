"""The output formats of the command: the pattern list, or a gradual matrix, as a table,
Markdown, JSON or CSV text."""

from __future__ import annotations

import csv
import io
import json
from typing import Any, Callable, Dict, List

from .results import Pattern, Patterns, direction_column_names, measure_text

CSV_COLUMNS = ("pattern", "support", "relative_support", "concordance")


def _measure_names(patterns: Patterns) -> List[str]:
    """The significance figures, when the run tested its patterns."""
    return ["p_value", "null_support", "q_value"] if patterns.permutations is not None else []


def _markdown_cell(text: str) -> str:
    return text.replace("\\", "\\\\").replace("|", "\\|")


def format_table(patterns: Patterns, args: Any = None) -> str:
    supports = [str(p.support) for p in patterns]
    width = max([len("support")] + [len(s) for s in supports])
    tested = patterns.permutations is not None
    head = "%s  relative  concordance" % "support".rjust(width)
    if tested:
        head += "  %7s  %7s  %7s" % ("p", "q", "null")
    lines = [head + "  pattern"]
    for p, support in zip(patterns, supports):
        line = "%s  %8.3f  %11.3f" % (support.rjust(width), p.relative_support, p.concordance or 0.0)
        if tested:
            null = "-" if p.null_support is None else "%g" % p.null_support
            line += "  %7s  %7s  %7s" % (measure_text(p.p_value), measure_text(p.q_value), null)
        lines.append(line + "  " + p.text)
    return "\n".join(lines) + "\n"


def format_markdown(patterns: Patterns, args: Any = None) -> str:
    """A Markdown table, with the pattern in words beside its items."""
    tested = patterns.permutations is not None
    head = "| support | relative | concordance |" + (" p | q | null support |" if tested else "")
    rule = "|---:|---:|---:|" + ("---:|---:|---:|" if tested else "")
    lines = [head + " pattern | reading |", rule + ":---|:---|"]
    for p in patterns:
        line = "| %d | %.3f | %.3f |" % (p.support, p.relative_support, p.concordance or 0.0)
        if tested:
            null = "-" if p.null_support is None else "%g" % p.null_support
            line += " %s | %s | %s |" % (measure_text(p.p_value), measure_text(p.q_value), null)
        lines.append(line + " %s | %s |" % (_markdown_cell(p.text), _markdown_cell(p.reading)))
    return "\n".join(lines) + "\n"


def _pattern_document(p: Pattern, measures: List[str]) -> Dict[str, Any]:
    document: Dict[str, Any] = {
        "items": [{"column": i.column, "direction": i.direction} for i in p.items],
        "support": p.support,
        "relative_support": p.relative_support,
        "concordance": p.concordance,
    }
    for name in measures:
        document[name] = getattr(p, name)
    return document


def format_json(patterns: Patterns, args: Any = None) -> str:
    measures = _measure_names(patterns)
    document = {
        "file": getattr(args, "file", None),
        "rows": patterns.num_rows,
        "dropped_rows": patterns.dropped_rows,
        "columns": list(patterns.columns),
        "ties": patterns.ties,
        "min_support": getattr(args, "min_support", None),
        "min_rows": getattr(args, "min_rows", None),
        "top": patterns.top_k,
        "threshold": patterns.threshold,
        "permutations": patterns.permutations,
        "seed": patterns.seed,
        "patterns": [_pattern_document(p, measures) for p in patterns],
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def format_csv(patterns: Patterns, args: Any = None) -> str:
    """One line per pattern; besides the pattern text and its figures, one cell per mined
    column holding its direction in the pattern ("+", "-", or empty when it takes no part)."""
    measures = _measure_names(patterns)
    fixed = [*CSV_COLUMNS, *measures]
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([*fixed, *direction_column_names(fixed, patterns.columns)])
    for p in patterns:
        figures = ["" if getattr(p, name) is None else repr(getattr(p, name)) for name in measures]
        writer.writerow(
            [p.text, p.support, repr(p.relative_support), repr(p.concordance), *figures, *p.directions(len(patterns.columns))]
        )
    return out.getvalue()


FORMATTERS: Dict[str, Callable[[Patterns, Any], str]] = {
    "table": format_table,
    "markdown": format_markdown,
    "json": format_json,
    "csv": format_csv,
}


# ---------------------------------------------------------------- the gradual matrix

Cells = Dict[str, Dict[str, float]]


def matrix_table(cells: Cells, args: Any = None) -> str:
    names = list(cells)
    width = max([len(n) for n in names] + [6])
    lines = [" " * width + "".join("  " + n.rjust(max(6, len(n))) for n in names)]
    for row in names:
        lines.append(row.ljust(width) + "".join("  " + ("%.3f" % cells[row][n]).rjust(max(6, len(n))) for n in names))
    return "\n".join(lines) + "\n"


def matrix_markdown(cells: Cells, args: Any = None) -> str:
    names = list(cells)
    lines = ["| | %s |" % " | ".join(_markdown_cell(n) for n in names), "|:---|%s" % ("---:|" * len(names))]
    for row in names:
        lines.append("| %s | %s |" % (_markdown_cell(row), " | ".join("%.3f" % cells[row][n] for n in names)))
    return "\n".join(lines) + "\n"


def matrix_json(cells: Cells, args: Any = None) -> str:
    document = {"measure": getattr(args, "matrix", None), "ties": getattr(args, "ties", None), "matrix": cells}
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def matrix_csv(cells: Cells, args: Any = None) -> str:
    names = list(cells)
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["", *names])
    for row in names:
        writer.writerow([row, *(repr(cells[row][n]) for n in names)])
    return out.getvalue()


MATRIX_FORMATTERS: Dict[str, Callable[[Cells, Any], str]] = {
    "table": matrix_table,
    "markdown": matrix_markdown,
    "json": matrix_json,
    "csv": matrix_csv,
}
