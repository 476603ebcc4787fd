"""The output formats of the command: the pattern list, or a gradual matrix, as a table,
Markdown, JSON, JSON Lines or CSV text.

A formatter gives its text whole, or, for JSON Lines, as an iterator of lines made as
they are written. The records of JSON, JSON Lines and CSV are those of
``Patterns.to_dict()``: the columns of ``to_frame()``, with the items of each pattern
besides in the JSON forms."""

from __future__ import annotations

import csv
import io
import json
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, Union

from .pattern import measure_text
from .safe_text import csv_text, json_text, printable

if TYPE_CHECKING:
    from .patterns import Patterns

# What a formatter gives: the whole text, or its pieces in order.
Output = Union[str, Iterable[str]]


def _markdown_cell(text: str) -> str:
    return printable(text).replace("\\", "\\\\").replace("|", "\\|")


def format_table(patterns: Patterns, args: Any = None) -> Iterator[str]:
    width = max(len("support"), len(str(patterns._largest_support())))
    shuffled = patterns.permutations is not None
    related = patterns.significance is not None
    strength = patterns._strength_measured()
    head = "%s  relative  concordance" % "support".rjust(width)
    if strength:
        head += "  strength"
    if shuffled:
        head += "  %7s  %7s  %7s" % ("p", "q", "null")
    elif related:
        head += "  %7s  %7s" % ("p", "q")
    yield head + "  pattern\n"
    for p in patterns:
        line = "%s  %8.3f  %11.3f" % (str(p.support).rjust(width), p.relative_support, p.concordance or 0.0)
        if strength:
            line += "  %8s" % measure_text(p.strength)
        if shuffled:
            null = "-" if p.null_support is None else "%g" % p.null_support
            line += "  %7s  %7s  %7s" % (measure_text(p.p_value), measure_text(p.q_value), null)
        elif related:
            line += "  %7s  %7s" % (measure_text(p.p_value), measure_text(p.q_value))
        yield line + "  " + printable(p.text) + "\n"


def format_markdown(patterns: Patterns, args: Any = None) -> Iterator[str]:
    """A Markdown table, with the pattern in words beside its items."""
    shuffled = patterns.permutations is not None
    related = patterns.significance is not None
    strength = patterns._strength_measured()
    head = "| support | relative | concordance |" + (" strength |" if strength else "")
    rule = "|---:|---:|---:|" + ("---:|" if strength else "")
    if shuffled:
        head += " p | q | null support |"
        rule += "---:|---:|---:|"
    elif related:
        head += " p | q |"
        rule += "---:|---:|"
    yield head + " pattern | reading |\n" + rule + ":---|:---|\n"
    for p in patterns:
        line = "| %d | %.3f | %.3f |" % (p.support, p.relative_support, p.concordance or 0.0)
        if strength:
            line += " %s |" % measure_text(p.strength)
        if shuffled:
            null = "-" if p.null_support is None else "%g" % p.null_support
            line += " %s | %s | %s |" % (measure_text(p.p_value), measure_text(p.q_value), null)
        elif related:
            line += " %s | %s |" % (measure_text(p.p_value), measure_text(p.q_value))
        yield line + " %s | %s |\n" % (_markdown_cell(p.text), _markdown_cell(p.reading))


def format_json(patterns: Patterns, args: Any = None) -> Iterator[str]:
    """The run's facts and its patterns' records, as json.dumps(indent=2) writes them,
    made a record at a time."""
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
        "rank": patterns.rank,
        "significance": patterns.significance,
        "permutations": patterns.permutations,
        "seed": patterns.seed,
        "patterns": [],
    }
    head = json.dumps(document, indent=2, ensure_ascii=False)
    if not patterns:
        yield json_text(head) + "\n"
        return
    # The facts end with the list of patterns: open it, write each record indented two
    # levels, and close it as json.dumps would.
    assert head.endswith('"patterns": []\n}')
    yield json_text(head[: -len("]\n}")]) + "\n"
    for text in _indented_records(patterns._records(items=True), "    ", ",\n"):
        yield json_text(text)
    yield "\n  ]\n}\n"


def _indented_records(records: Iterable[Dict[str, Any]], margin: str, separator: str) -> Iterator[str]:
    """Each record as json.dumps(indent=2) writes it at `margin`, `separator` before all
    but the first. json.dumps with an indent encodes with its slow pure-Python encoder
    throughout; here the values before and after each record's list of items take one
    call of the C encoder each, which separates them by the record's line breaks."""
    encode = json.JSONEncoder(ensure_ascii=False).encode
    inner = margin + "  "
    inside = json.JSONEncoder(ensure_ascii=False, separators=(",\n" + inner, ": ")).encode
    item_texts: Dict[Any, str] = {}  # each column and direction, laid out once
    first = True
    for record in records:
        parts = []
        if "items" in record:
            keys = list(record)
            at = keys.index("items")
            before = {key: record[key] for key in keys[:at]}
            after = {key: record[key] for key in keys[at + 1 :]}
            texts = []
            for item in record["items"]:
                key = tuple(item.items())
                text = item_texts.get(key)
                if text is None:
                    text = item_texts[key] = _indented(item, encode, inner + "  ")
                texts.append(text)
            items = "[\n%s  %s\n%s]" % (inner, (",\n%s  " % inner).join(texts), inner) if texts else "[]"
            if before:
                parts.append(inside(before)[1:-1])
            parts.append('"items": ' + items)
            if after:
                parts.append(inside(after)[1:-1])
        else:
            parts.append(inside(record)[1:-1])
        text = "{\n%s%s\n%s}" % (inner, (",\n" + inner).join(parts), margin)
        yield margin + text if first else separator + margin + text
        first = False


def _indented(value: Any, encode: Callable[[Any], str], margin: str) -> str:
    """`value` as json.dumps(indent=2) writes it at `margin`, with the scalars encoded by
    the C encoder (json.dumps with an indent uses the slow pure-Python one throughout)."""
    if isinstance(value, dict):
        if not value:
            return "{}"
        inner = margin + "  "
        return "{\n%s\n%s}" % (
            ",\n".join("%s%s: %s" % (inner, encode(key), _indented(item, encode, inner)) for key, item in value.items()),
            margin,
        )
    if isinstance(value, list):
        if not value:
            return "[]"
        inner = margin + "  "
        return "[\n%s\n%s]" % (",\n".join(inner + _indented(item, encode, inner) for item in value), margin)
    return encode(value)


def format_jsonl(patterns: Patterns, args: Any = None) -> Iterator[str]:
    """One line per pattern: its JSON record (as in format_json's list), made as it is written."""
    encode = json.JSONEncoder(ensure_ascii=False).encode
    for record in patterns._records(items=True):
        yield json_text(encode(record)) + "\n"


def format_csv(patterns: Patterns, args: Any = None) -> Iterator[str]:
    """One line per pattern, with the columns of to_frame(): besides the pattern's text,
    reading, length and figures (empty where a measure was not computed), one cell per
    mined column holding its direction in the pattern ("+", "-", or empty when it takes
    no part)."""
    names = patterns._record_columns()
    count = len(patterns.columns)
    measures = names[4 : len(names) - count]  # relative_support on: floats, or None
    out = _Lines()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([csv_text(name) for name in names])
    yield out.take()
    for p in patterns:
        figures = ["" if value is None else repr(value) for value in (getattr(p, name) for name in measures)]
        writer.writerow([csv_text(p.text), csv_text(p.reading), len(p.items), p.support, *figures, *p.directions(count)])
        yield out.take()


class _Lines:
    """What a csv.writer writes, taken line by line."""

    def __init__(self) -> None:
        self.text = ""

    def write(self, text: str) -> None:
        self.text += text

    def take(self) -> str:
        text, self.text = self.text, ""
        return text


FORMATTERS: Dict[str, Callable[[Patterns, Any], Output]] = {
    "table": format_table,
    "markdown": format_markdown,
    "json": format_json,
    "jsonl": format_jsonl,
    "csv": format_csv,
}


# ---------------------------------------------------------------- the gradual matrix

Cells = Dict[str, Dict[str, float]]


def matrix_table(cells: Cells, args: Any = None) -> str:
    # The cells are read by the names as they are; only their text on the page is escaped
    # (two names may escape to the same text, a newline and a backslash followed by n).
    names = list(cells)
    shown = [printable(n) for n in names]
    width = max([len(n) for n in shown] + [6])
    lines = [" " * width + "".join("  " + n.rjust(max(6, len(n))) for n in shown)]
    for row, row_text in zip(names, shown):
        lines.append(row_text.ljust(width) + "".join(
            "  " + ("%.3f" % cells[row][n]).rjust(max(6, len(text))) for n, text in zip(names, shown)))
    return "\n".join(lines) + "\n"


def matrix_markdown(cells: Cells, args: Any = None) -> str:
    names = list(cells)
    lines = ["| | %s |" % " | ".join(_markdown_cell(n) for n in names), "|:---|%s" % ("---:|" * len(names))]
    for row in names:
        lines.append("| %s | %s |" % (_markdown_cell(row), " | ".join("%.3f" % cells[row][n] for n in names)))
    return "\n".join(lines) + "\n"


def matrix_json(cells: Cells, args: Any = None) -> str:
    document = {"measure": getattr(args, "matrix", None), "ties": getattr(args, "ties", None), "matrix": cells}
    return json_text(json.dumps(document, indent=2, ensure_ascii=False)) + "\n"


def matrix_jsonl(cells: Cells, args: Any = None) -> Iterator[str]:
    """One line per column: its name and its row of the matrix."""
    for row in cells:
        yield json_text(json.dumps({"column": row, "cells": cells[row]}, ensure_ascii=False)) + "\n"


def matrix_csv(cells: Cells, args: Any = None) -> str:
    names = list(cells)
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["", *(csv_text(n) for n in names)])
    for row in names:
        writer.writerow([csv_text(row), *(repr(cells[row][n]) for n in names)])
    return out.getvalue()


MATRIX_FORMATTERS: Dict[str, Callable[[Cells, Any], Output]] = {
    "table": matrix_table,
    "markdown": matrix_markdown,
    "json": matrix_json,
    "jsonl": matrix_jsonl,
    "csv": matrix_csv,
}
