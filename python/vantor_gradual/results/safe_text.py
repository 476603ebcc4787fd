"""Column names as the command shows them: a name comes from the input file and may hold
anything. In text meant for a terminal or a document (the table, Markdown, CSV), a
character that is not printable (a newline, an escape sequence that retitles the window
or clears the screen) is written as its Python escape, as the notes on standard error
show names; JSON escapes such characters itself. In CSV, a cell that would open with
a formula character is opened with an apostrophe, so that a spreadsheet shows it as
text instead of evaluating it."""

from __future__ import annotations

import re

# What spreadsheets read as the start of a formula (tab and carriage return included).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def printable(text: str) -> str:
    """``text`` with every character that is not printable (other than the space) as its
    escape: "\\n", "\\x1b", "\\u2028", and a backslash as two, so that a name with a
    newline and one with a backslash and an "n" never read alike."""
    if text.isprintable() and "\\" not in text:
        return text
    return "".join(ch if ch.isprintable() and ch != "\\" else repr(ch)[1:-1] for ch in text)


def csv_text(text: str) -> str:
    """A CSV cell of text from the input: printable, and never read as a formula."""
    shown = printable(text)
    return "'" + shown if shown.startswith(FORMULA_STARTS) else shown


# JSON with its non-ASCII characters kept leaves raw what a terminal may obey or draw
# misleadingly: DEL, the C1 controls (U+009B starts a control sequence, as ESC [ does),
# the line and paragraph separators, and the format characters (U+202E turns the rest
# of a line right to left). JSON lets any character be written as its escape, so every
# character that is not printable is, as the other formats write theirs (the layout's
# own line breaks aside).
_MAYBE_UNSAFE = re.compile(r"[^\x20-\x7e\n]")


def _json_escape(match: "re.Match[str]") -> str:
    ch = match.group()
    if ch.isprintable():
        return ch
    code = ord(ch)
    if code <= 0xFFFF:
        return "\\u%04x" % code
    code -= 0x10000  # beyond the basic plane, JSON writes the UTF-16 surrogate pair
    return "\\u%04x\\u%04x" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF))


def json_text(document: str) -> str:
    """JSON text with every character that is not printable written as its escape."""
    if document.isascii() and "\x7f" not in document:
        return document
    return _MAYBE_UNSAFE.sub(_json_escape, document)
