"""Reading a CSV file with a header line into one dict of cells per row."""

from __future__ import annotations

import codecs
import collections
import csv
import gzip
import io
import itertools
import os
from dataclasses import dataclass
from typing import IO, Any, Dict, List, Optional, Sequence, Tuple, Union

from .cells import is_missing_text, mostly_numbers, number_from_text
from .errors import InputError

Cell = Union[float, str, None]
Source = Union[str, "os.PathLike[str]", IO[Any]]

# The cell separators a file is tried with when none is given, the first one winning ties.
DELIMITERS = (",", ";", "\t", "|")
DEFAULT_ENCODING = "utf-8-sig"  # UTF-8, with or without a byte order mark
_SNIFF_CHARACTERS = 64 * 1024
_SNIFF_RECORDS = 50


class CsvRows(List[Dict[str, Cell]]):
    """What :func:`read_csv` returns: a list with one dict per data row, plus ``names``
    (the header's column names, in order), ``line_numbers`` (the line of the file each
    row starts on, from 1) and ``source`` (the file's name), so that messages about a
    cell can name its line."""

    def __init__(self, rows: Sequence[Dict[str, Cell]], names: Sequence[str], line_numbers: Sequence[int], source: str):
        super().__init__(rows)
        self.names: Tuple[str, ...] = tuple(names)
        self.line_numbers: Tuple[int, ...] = tuple(line_numbers)
        self.source = source


@dataclass
class CsvTable:
    """A CSV file by columns, as the command mines it without building a dict per row:
    the header's names, each column's cells (as in :func:`read_csv`), the line each row
    starts on and the file's name."""

    names: List[str]
    columns: List[List[Cell]]
    line_numbers: List[int]
    source: str

    @property
    def num_rows(self) -> int:
        return len(self.line_numbers)


def read_csv(source: Source, *, delimiter: Optional[str] = None, encoding: Optional[str] = None) -> CsvRows:
    """Read a CSV file with a header line into one dict per row.

    ``source`` is a path or an open file (binary or text); gzip-compressed data (a
    ``.csv.gz`` file) is uncompressed.
    Without ``delimiter`` the first lines decide between ",", ";", tab and "|".
    ``encoding`` defaults to UTF-8 (with or without a byte order mark).

    A column whose cells are mostly numbers holds floats, None for an empty cell (also
    "NA", "NaN", "null", "None") and the text of a cell that holds no number (which
    :func:`mine` then takes as missing, with a warning naming it); any other column
    keeps its text. Numbers are what ``float()`` reads; with ";" between the cells a
    decimal comma ("2,5") reads too.
    """
    table = read_table(source, delimiter=delimiter, encoding=encoding)
    rows = [dict(zip(table.names, cells)) for cells in zip(*table.columns)] if table.columns else []
    return CsvRows(rows, table.names, table.line_numbers, table.source)


def read_table(source: Source, *, delimiter: Optional[str] = None, encoding: Optional[str] = None) -> CsvTable:
    """:func:`read_csv`'s cells by column."""
    name, text = _read_text(source, encoding or DEFAULT_ENCODING)
    if delimiter is None:
        delimiter = sniff_delimiter(text)
    elif len(delimiter) != 1 or delimiter in "\r\n\"":
        raise InputError("the delimiter must be one character other than a quote or a line break, got %r" % delimiter)
    header, records, line_numbers = _records(name, text, delimiter)
    if header and all(number_from_text(cell) is not None for cell in header):
        raise InputError("%s: the first line holds numbers, not column names; add a header line" % name)
    names = [cell.strip() or "column %d" % (k + 1) for k, cell in enumerate(header)]
    counts = collections.Counter(names)
    duplicate = next((n for n in names if counts[n] > 1), None)
    if duplicate is not None:
        raise InputError("%s: duplicate column name %r" % (name, duplicate))
    decimal_comma = delimiter == ";"
    columns = [_column_cells(list(texts), decimal_comma) for texts in zip(*records)] if records else [[] for _ in names]
    return CsvTable(names, columns, line_numbers, name)


def sniff_delimiter(text: str) -> str:
    """The separator that splits the first lines into the same number of cells, two or
    more; the most cells wins, then the order of DELIMITERS; "," when none does."""
    sample = text[:_SNIFF_CHARACTERS]
    if len(text) > len(sample) and "\n" in sample:
        sample = sample[: sample.rindex("\n") + 1]  # whole lines only
    best, best_width = ",", 1
    for candidate in DELIMITERS:
        reader = csv.reader(io.StringIO(sample, newline=""), delimiter=candidate)
        try:
            widths = {len(record) for record in itertools.islice(reader, _SNIFF_RECORDS) if record}
        except csv.Error:
            continue
        if len(widths) == 1:
            (width,) = widths
            if width > best_width:
                best, best_width = candidate, width
    return best


def _read_text(source: Source, encoding: str) -> Tuple[str, str]:
    """(name, text) of the source."""
    try:
        codecs.lookup(encoding)
    except LookupError:
        raise InputError("unknown encoding %r" % encoding) from None
    if hasattr(source, "read"):
        name = str(getattr(source, "name", "<stream>"))
        data = source.read()  # type: ignore[union-attr]
    else:
        name = os.fspath(source)
        with open(name, "rb") as f:
            data = f.read()
    if isinstance(data, bytes) and data[:2] == b"\x1f\x8b":  # gzip's magic number
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError) as exc:
            raise InputError("%s: not a readable gzip file (%s)" % (name, exc)) from None
    if isinstance(data, str):
        return name, data
    try:
        return name, data.decode(encoding)
    except UnicodeDecodeError as exc:
        line = data.count(b"\n", 0, exc.start) + 1
        if encoding == DEFAULT_ENCODING:
            what, hint = "UTF-8", "; give its encoding, e.g. latin-1"
        else:
            what, hint = encoding, ""
        raise InputError(
            "%s: not a %s text file (byte 0x%02x on line %d cannot be read)%s"
            % (name, what, data[exc.start], line, hint)
        ) from None


def _records(name: str, text: str, delimiter: str) -> Tuple[List[str], List[List[str]], List[int]]:
    """(header, data records, line each record starts on). Blank lines are skipped."""
    try:
        return _parse(name, text, delimiter, strict=True)
    except _UnclosedQuote as exc:
        raise InputError("%s:%d: a quoted cell starts on this line and is never closed" % (name, exc.line)) from None
    except csv.Error:
        # Other slips that strict reading refuses (text after a closing quote) read as
        # the lenient reader takes them.
        try:
            return _parse(name, text, delimiter, strict=False)
        except csv.Error as exc:
            raise InputError("%s: %s" % (name, exc)) from None


class _UnclosedQuote(Exception):
    def __init__(self, line: int) -> None:
        super().__init__(line)
        self.line = line


def _parse(name: str, text: str, delimiter: str, strict: bool) -> Tuple[List[str], List[List[str]], List[int]]:
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, strict=strict)
    header: Optional[List[str]] = None
    records: List[List[str]] = []
    lines: List[int] = []
    end = 0  # the last line of the record read last
    try:
        for record in reader:
            start, end = end + 1, reader.line_num
            if header is None:
                if not record:
                    raise InputError("%s: the first line is empty; expected a header line" % name)
                header = record
            elif record:
                if len(record) != len(header):
                    raise InputError("%s:%d: %d fields where the header has %d" % (name, start, len(record), len(header)))
                records.append(record)
                lines.append(start)
    except csv.Error as exc:
        if strict and "unexpected end of data" in str(exc):
            raise _UnclosedQuote(end + 1) from None
        raise
    if header is None:
        raise InputError("%s: the first line is empty; expected a header line" % name)
    return header, records, lines


def _column_cells(texts: List[str], decimal_comma: bool) -> List[Cell]:
    """Floats (None for a gap, the text for a stray) when most cells are numbers or all
    are gaps, else the texts."""
    parsed = _numbers(texts, decimal_comma)
    numbers = len(parsed) - parsed.count(None)
    missing = sum(1 for n, t in zip(parsed, texts) if n is None and is_missing_text(t)) if numbers < len(texts) else 0
    others = len(texts) - numbers - missing
    if others and not mostly_numbers(numbers, others):
        return list(texts)
    if not others and not missing:
        return parsed
    return [n if n is not None else (None if is_missing_text(t) else t) for n, t in zip(parsed, texts)]


def _numbers(texts: List[str], decimal_comma: bool) -> List[Optional[float]]:
    """number_from_text of each cell; a column of plain numbers in one pass at C speed."""
    if "_" not in "".join(texts):
        try:
            values = list(map(float, texts))
        except ValueError:
            pass
        else:
            return [v if v == v else None for v in values]
    return [number_from_text(t, decimal_comma) for t in texts]
