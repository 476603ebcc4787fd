"""Column names as the command shows them: a name comes from the input file and may hold
anything. In text meant for a terminal or a document (the table, Markdown, CSV), a
character that is not printable (a newline, an escape sequence that retitles the window
or clears the screen) is written as its Python escape, as the notes on standard error
show names; JSON escapes such characters itself. In CSV, a cell that would open with
a formula character is opened with an apostrophe, so that a spreadsheet shows it as
text instead of evaluating it."""

from __future__ import annotations

# What spreadsheets read as the start of a formula (tab and carriage return included).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def printable(text: str) -> str:
    """``text`` with every character that is not printable (other than the space) as its
    escape: "\\n", "\\x1b", "\\u2028"."""
    if text.isprintable():
        return text
    return "".join(ch if ch.isprintable() else repr(ch)[1:-1] for ch in text)


def csv_text(text: str) -> str:
    """A CSV cell of text from the input: printable, and never read as a formula."""
    shown = printable(text)
    return "'" + shown if shown.startswith(FORMULA_STARTS) else shown


# What JSON with its non-ASCII characters kept leaves raw but a terminal may obey: DEL,
# the C1 controls (U+009B starts a control sequence, as ESC [ does) and the line and
# paragraph separators. JSON lets any character be written as its escape.
_JSON_RAW = {c: "\\u%04x" % c for c in [0x7F, *range(0x80, 0xA0), 0x2028, 0x2029]}


def json_text(document: str) -> str:
    """JSON text with the characters a terminal would obey written as escapes."""
    return document.translate(_JSON_RAW)
