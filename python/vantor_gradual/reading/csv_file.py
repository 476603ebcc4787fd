"""Reading a CSV file with a header line into one dict of cells per row.

Two readers give the same table: the standard library's csv module, and pyarrow's CSV
parser where pyarrow (with numpy) is installed and the file is large enough to be worth
its import. The pyarrow path reads a file of numbers and gaps as float64 columns in one
pass; otherwise it reads every column as text, turns a column whose cells are all
numbers or gaps into one float64 array, and hands every other column to the same cell
reading as the standard path. Whatever it cannot reproduce exactly (a quoted cell over
several lines, an unclosed quote, ragged rows, a header it reads otherwise, a NaN that
float() may not read) it leaves to the standard path, which also gives every error."""

from __future__ import annotations

import codecs
import collections
import csv
import decimal
import gzip
import io
import itertools
import math
import os
import resource
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import IO, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

from .cells import is_missing_text, mostly_numbers, number_from_text
from .. import dependencies
from ..errors import InputError
from .lazy_rows import CsvRows
from .exact_order import EXACT_DIGITS, EXACT_INTEGERS, big_integers_in, cell_floats, long_texts_in

Cell = Union[float, str, None]
Source = Union[str, "os.PathLike[str]", IO[Any]]

# The cell separators a file is tried with when none is given, the first one winning ties.
DELIMITERS = (",", ";", "\t", "|")
DEFAULT_ENCODING = "utf-8-sig"  # UTF-8, with or without a byte order mark
_SNIFF_CHARACTERS = 64 * 1024
_SNIFF_RECORDS = 50
READ_REPORT_RECORDS = 65536  # the standard reader's progress comes after this many records

# read_table parses with pyarrow, where it is installed, from inputs of this many bytes
# on; a smaller file reads with the standard library in less time than importing pyarrow
# takes. None: never (the standard path alone).
PYARROW_FROM_BYTES: Optional[int] = 1 << 20

# The pyarrow path reads files of at most this many columns and of about this many lines
# at least (the file's size over its first line's).
_ARROW_MAX_COLUMNS = 2000
_ARROW_MIN_LINES = 1000
# pyarrow ends the process (an abort from its C++ core) when an allocation fails while it
# parses, and each of its threads (and of the column threads below) takes address space
# for a stack and a malloc arena: under an address-space limit it could fail a run that
# the standard path finishes, so there the standard path reads every file.
_MISSING_WORDS = ("", "na", "n/a", "nan", "null", "none")  # each in every mix of cases below
_BOM = codecs.BOM_UTF8


@dataclass
class CsvTable:
    """A CSV file by columns, as the command mines it without building a dict per row:
    the header's names, each column's cells (as in :func:`read_csv`), the line each row
    starts on and the file's name. A column that pyarrow read as numbers is one float64
    numpy array instead of a list, NaN where read_csv has None."""

    names: List[str]
    columns: List[Any]  # List[Cell], or a float64 array
    line_numbers: Sequence[int]
    source: str
    # The texts of the columns whose numbers may not all be floats apart (integers beyond
    # 2**53, long decimals), by column position: mining reads their exact order there.
    texts: Dict[int, List[str]] = field(default_factory=dict)

    @property
    def num_rows(self) -> int:
        return len(self.line_numbers)


def read_csv(source: Source, *, delimiter: Optional[str] = None, encoding: Optional[str] = None) -> CsvRows:
    """Read a CSV file with a header line into one dict per row (made as each row is
    asked for, from the columns read: see :class:`CsvRows`).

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
    return CsvRows.of_table(read_table(source, delimiter=delimiter, encoding=encoding))


def read_table(source: Source, *, delimiter: Optional[str] = None, encoding: Optional[str] = None,
               report: Optional[Callable[[str, int, int], Any]] = None) -> CsvTable:
    """:func:`read_csv`'s cells by column. The standard reader calls report("reading",
    characters read, characters) every READ_REPORT_RECORDS records."""
    encoding = encoding or DEFAULT_ENCODING
    name, data = _read_data(source, encoding)
    fast = _fast_input(name, data, encoding)
    text: Optional[str] = fast.text if fast is not None else _decode(name, data, encoding)
    if delimiter is None:
        delimiter = sniff_delimiter(text if text is not None else fast.head)  # type: ignore[union-attr]
    elif len(delimiter) != 1 or delimiter in "\r\n\"":
        raise InputError("the delimiter must be one character other than a quote or a line break, got %r" % delimiter)
    if fast is not None:
        table = _arrow_table(name, fast, delimiter)
        if table is not None:
            return table
        if text is None:
            text = _decode(name, data, encoding)
    assert text is not None
    header, records, line_numbers = _records(name, text, delimiter, report)
    return table_of_records(name, _names(name, header), records, line_numbers, delimiter == ";")


def table_of_records(name: str, names: List[str], records: List[List[str]], line_numbers: Sequence[int],
                     decimal_comma: bool = False) -> CsvTable:
    """The table of records of cell texts, one per row, each as long as names: every
    column read as the standard reader reads a CSV file's."""
    columns = [_column_cells(list(texts), decimal_comma) for texts in zip(*records)] if records else [[] for _ in names]
    exact = {k: list(texts) for k, texts in enumerate(zip(*records)) if _beyond_floats(texts, columns[k])}
    return CsvTable(names, columns, line_numbers, name, exact)


def _beyond_floats(texts: Sequence[str], cells: Any) -> bool:
    """Whether a column read as numbers may hold two that one float stands for: an
    integer of 2**53 or more, or a long text (exact_order.long_texts_in). Checked at C speed."""
    if isinstance(cells, list):
        cells = [c for c in cells if type(c) is float]
    if not cells:
        return False
    return big_integers_in(cells) or long_texts_in(texts)


def _names(name: str, header: List[str]) -> List[str]:
    """The column names of a header record; InputError for numbers or a duplicate."""
    if header and all(number_from_text(cell) is not None for cell in header):
        raise InputError("%s: the first line holds numbers, not column names; add a header line" % name)
    names = [cell.strip() or "column %d" % (k + 1) for k, cell in enumerate(header)]
    counts = collections.Counter(names)
    duplicate = next((n for n in names if counts[n] > 1), None)
    if duplicate is not None:
        raise InputError("%s: duplicate column name %r" % (name, duplicate))
    return names


def _cells(column: Any) -> List[Cell]:
    """A column of a CsvTable as read_csv's cells: a float64 array as floats, None for NaN."""
    if isinstance(column, list):
        return column
    values = column.tolist()
    if column.size and _np().isnan(column).any():
        return [None if v != v else v for v in values]
    return values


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


def _read_data(source: Source, encoding: str) -> Tuple[str, Any]:
    """(name, contents) of the source: bytes, uncompressed, or the text a text stream
    holds. A file is read, never mapped: a mapped file that another process truncates
    meanwhile ends this one with SIGBUS at the first page past its new end."""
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
    if not isinstance(data, str) and data[:2] == b"\x1f\x8b":  # gzip's magic number
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError) as exc:
            raise InputError("%s: not a readable gzip file (%s)" % (name, exc)) from None
    return name, data


def _decode(name: str, data: Any, encoding: str) -> str:
    """The text of bytes, as the encoding reads it."""
    if isinstance(data, str):
        return data
    try:
        return str(data, encoding)
    except UnicodeDecodeError as exc:
        line = data[: exc.start].count(b"\n") + 1
        if encoding == DEFAULT_ENCODING:
            what, hint = "UTF-8", "; give its encoding, e.g. latin-1"
        else:
            what, hint = encoding, ""
        raise InputError(
            "%s: not a %s text file (byte 0x%02x on line %d cannot be read)%s"
            % (name, what, data[exc.start], line, hint)
        ) from None


def _records(name: str, text: str, delimiter: str, report: Optional[Callable[[str, int, int], Any]] = None
             ) -> Tuple[List[str], List[List[str]], List[int]]:
    """(header, data records, line each record starts on). Blank lines are skipped."""
    try:
        return _parse(name, text, delimiter, strict=True, report=report)
    except _UnclosedQuote as exc:
        raise InputError("%s:%d: a quoted cell starts on this line and is never closed" % (name, exc.line)) from None
    except csv.Error:
        # Other slips that strict reading refuses (text after a closing quote) read as
        # the lenient reader takes them.
        try:
            return _parse(name, text, delimiter, strict=False, report=report)
        except csv.Error as exc:
            raise InputError("%s: %s" % (name, exc)) from None


class _UnclosedQuote(Exception):
    def __init__(self, line: int) -> None:
        super().__init__(line)
        self.line = line


def _parse(name: str, text: str, delimiter: str, strict: bool,
           report: Optional[Callable[[str, int, int], Any]] = None) -> Tuple[List[str], List[List[str]], List[int]]:
    stream = io.StringIO(text, newline="")
    reader = csv.reader(stream, delimiter=delimiter, strict=strict)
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
                if report is not None and len(records) % READ_REPORT_RECORDS == 0:
                    report("reading", stream.tell(), len(text))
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


# ---------------------------------------------------------------- the pyarrow path


@dataclass
class _FastInput:
    raw: Any  # the file as UTF-8 bytes, without a byte order mark the encoding takes off
    head: str  # the text's start: its first line and _SNIFF_CHARACTERS + 1 characters, or all of it
    text: Optional[str]  # all of it, where it was decoded anyway


def _arrow() -> Any:
    """(numpy, pyarrow, pyarrow.compute, pyarrow.csv), or None where one is missing."""
    try:
        numpy = dependencies.required("numpy")
        pyarrow = dependencies.required("pyarrow")
        dependencies.required("pyarrow.compute")
        dependencies.required("pyarrow.csv")
    except ImportError:
        return None
    return numpy, pyarrow, pyarrow.compute, pyarrow.csv


def _np() -> Any:
    return sys.modules["numpy"]  # imported by _arrow() for the table that holds an array


def _fast_input(name: str, data: Any, encoding: str) -> Optional[_FastInput]:
    """The input as pyarrow reads it, or None for the standard path. Raises the standard
    path's error for bytes that the encoding cannot read."""
    if PYARROW_FROM_BYTES is None or not data or len(data) < PYARROW_FROM_BYTES:
        return None
    if _address_space_limited() or _arrow() is None:
        return None
    np = _np()
    if isinstance(data, str):
        try:
            return _FastInput(data.encode("utf-8"), data, data)
        except UnicodeEncodeError:  # a lone surrogate
            return None
    codec = codecs.lookup(encoding).name
    if codec in ("utf-8", "utf-8-sig") and np.frombuffer(data, dtype=np.uint8).max() < 0x80:
        # ASCII reads the same in UTF-8 and needs no decoding: only the start, for sniffing.
        end = _line_end(data, b"\n", b"\r")
        return _FastInput(data, data[: max(_SNIFF_CHARACTERS + 1, end)].decode("ascii"), None)
    text = _decode(name, data, encoding)
    if codec == "utf-8":
        return _FastInput(data, text, text)
    if codec == "utf-8-sig":
        return _FastInput(data[len(_BOM) :] if data[: len(_BOM)] == _BOM else data, text, text)
    try:
        return _FastInput(text.encode("utf-8"), text, text)
    except UnicodeEncodeError:
        return None


def _address_space_limited() -> bool:
    """Whether this process runs under an address-space limit (ulimit -v)."""
    return resource.getrlimit(resource.RLIMIT_AS)[0] != resource.RLIM_INFINITY


def _line_end(text: Any, newline: Any, carriage_return: Any) -> int:
    """Where the first line of text (str or bytes) ends: its first line break, or its length."""
    end = text.find(newline)
    end = len(text) if end < 0 else end
    cr = text.find(carriage_return, 0, end)
    return end if cr < 0 else cr


def _arrow_table(name: str, fast: _FastInput, delimiter: str) -> Optional[CsvTable]:
    """The table as the standard path reads it, parsed by pyarrow; None where this path
    cannot tell that it reads the same (the standard path then reads the file)."""
    np, pa, pc, pcsv = _arrow()
    raw = fast.raw
    if not raw or raw[:1] in (b"\r", b"\n") or raw.find(b"\x00") >= 0:
        return None  # an empty first line, or NUL, which the standard path may refuse
    first = fast.head[: _line_end(fast.head, "\n", "\r")]
    try:
        header = next(csv.reader([first], delimiter=delimiter, strict=True), [])
    except csv.Error:
        return None  # a quoted line break in the header, or a cell beyond the field limit
    if not header or len(header) > _ARROW_MAX_COLUMNS or len(raw) < _ARROW_MIN_LINES * (len(first) + 1):
        return None  # wide and short: pyarrow's cost by column outweighs its speed by cell
    try:
        names = _names(name, header)
    except InputError:
        return None  # the standard path says so, after what it finds in the rows
    quoted = raw.find(b'"') >= 0
    short = _short_lines(raw, csv.field_size_limit())
    # A file of numbers reads in one pass as floats. Without quotes each record is one
    # line, and with empty lines kept (each a row of gaps only) the rows are the lines.
    keep_empty = not quoted and len(header) > 1
    # With numbers longer than a float keeps, their texts are needed anyway: one parse of
    # the texts gives both them and the numbers.
    long_numbers = _long_number_in(raw)
    floats_first = short and not long_numbers
    table: Any = _arrow_parse(pa, pcsv, raw, delimiter, header, pa.float64(), quoted, keep_empty) if floats_first else None
    columns = _float_columns(np, pa, table) if table is not None and table.column_names == header else None
    texts = None  # the table of strings, when one is parsed
    if columns is not None and keep_empty and _gap_row(np, columns):
        columns = None  # maybe an empty line: read again without them, and count the lines
    if columns is not None and keep_empty:
        line_numbers: Optional[Sequence[int]] = range(2, table.num_rows + 2)
    else:
        # Texts parsed first, from a file without an empty line, keep every line as a row
        # (a line of separators alone, a row of empty cells, too): the rows are the lines.
        # Otherwise the lines are counted.
        kept_empty = keep_empty and not floats_first and columns is None and not _empty_line_in(raw)
        if columns is None:
            table = texts = _arrow_parse(pa, pcsv, raw, delimiter, header, pa.string(), quoted, kept_empty)
            if table is None or table.column_names != header:
                return None  # a byte order mark that pyarrow takes off, a header it splits otherwise
            if not short and any((pc.max(pc.binary_length(c)).as_py() or 0) > csv.field_size_limit() for c in table.columns):
                return None  # the standard reader refuses a cell beyond its limit (in characters; these are bytes)
        line_numbers = range(2, table.num_rows + 2) if kept_empty else _line_numbers(np, raw, table.num_rows)
    if line_numbers is None or (quoted and not _closed_at_end(raw, delimiter)):
        return None  # a record over several lines, or a quote never closed
    if not table.num_rows:
        return CsvTable(names, [[] for _ in names], [], name)
    if columns is None:
        columns = _text_columns(np, pa, pc, table, delimiter == ";")
    if any(not isinstance(c, list) and np.any(np.isfinite(c) & (np.abs(c) >= EXACT_INTEGERS)) for c in columns):
        # Maybe integers that one float stands for (2**53 and 2**53 + 1): the standard
        # path keeps their texts, for their exact order.
        return None
    if long_numbers:
        if texts is None:
            texts = _arrow_parse(pa, pcsv, raw, delimiter, header, pa.string(), quoted, keep_empty)
        if texts is None or texts.num_rows != table.num_rows or _exact_order_lost(np, pa, pc, texts, columns):
            return None  # the standard path keeps the texts, for the columns' exact order
    return CsvTable(names, columns, line_numbers, name)  # type: ignore[arg-type]


# Bytes with every digit and point made "d" (and "d" itself something else), so that a
# run of digits and points that may hold more significant digits than a float keeps is
# a run of "d"s, which a substring search finds at C speed (a regular expression tries
# every position, most of a second on 35 MB).
_DIGITS_AS_D = bytes(ord("d") if chr(b) in "0123456789." else (ord("x") if chr(b) == "d" else b) for b in range(256))
_LONG_RUN = b"d" * (EXACT_DIGITS + 1)
_SEARCHED_AT_ONCE = 1 << 24


def _long_number_in(raw: bytes) -> bool:
    """Whether raw holds a run of digits and points longer than EXACT_DIGITS, searched a
    slice at a time (slices overlap by a run's length) so that no copy of the whole is made."""
    return any(
        _LONG_RUN in raw[start : start + _SEARCHED_AT_ONCE + len(_LONG_RUN)].translate(_DIGITS_AS_D)
        for start in range(0, len(raw), _SEARCHED_AT_ONCE)
    )


def _exact_order_lost(np: Any, pa: Any, pc: Any, texts: Any, columns: List[Any]) -> bool:
    """Whether a column with long number texts (exact_order.long_texts_in: the standard
    path keeps such a column's texts) holds two numbers that one float stands for, or
    cannot be told apart here (a column of cells of several kinds). Long texts that are
    each the shortest spelling of their float settle it (the usual case: numbers that
    repr() wrote); then distinct texts as many as distinct floats, at C speed; otherwise
    (the same number spelled twice, "5" and "+5.0") the distinct texts' exact values are
    compared."""
    candidates = []
    for text, column in zip(texts.columns, columns):
        lengths = pc.utf8_length(text)
        if (pc.max(lengths).as_py() or 0) <= EXACT_DIGITS:
            continue
        if isinstance(column, list):
            return True
        candidates.append((text, lengths, column))
    shortest = _shortest_texts(np, pa, pc, candidates)
    for (text, _, column), settled in zip(candidates, shortest):
        if settled:
            continue
        valued = pc.filter(text, pa.array(~np.isnan(column)))
        if pc.count_distinct(valued).as_py() == np.unique(column[~np.isnan(column)]).size:
            continue
        distinct = pc.unique(valued)
        numbers = pc.cast(distinct, pa.float64()).to_pylist()
        # The rule the standard reader applies: ranks in place of the floats where rounding
        # made distinct numbers equal.
        if cell_floats(distinct.to_pylist(), numbers) is not numbers:
            return True
    return False


_CHECKED_ONE_BY_ONE = 100_000  # long texts past which _shortest_texts leaves a column to the count
_SLICE = 1 << 18  # the numbers of one task of _shortest_texts


def _shortest_texts(np: Any, pa: Any, pc: Any, candidates: List[Tuple[Any, Any, Any]]) -> List[bool]:
    """For each (texts, their lengths, float64 column): whether every long number text
    (over EXACT_DIGITS characters) is the shortest decimal of its float, such as repr()
    writes. Then no two distinct numbers of the column share a float, since a decimal of
    at most EXACT_DIGITS digits never shares one with another such, and of two distinct
    decimals that share a float at most one is its shortest. False where it cannot tell
    (the exact count decides then). The texts are compared with pyarrow's shortest
    spelling at C speed, slices of every column on the threads at once, and those it
    spells otherwise ("1e-05", " 0.5", "5.0") by their exact values."""

    def others(task: Tuple[int, int]) -> Any:
        """The rows of one slice of a column whose long text pyarrow spells otherwise."""
        k, start = task
        text, lengths, column = candidates[k]
        size = min(_SLICE, len(column) - start)
        piece = column[start : start + size]
        long = pc.and_(pc.greater(lengths.slice(start, size), EXACT_DIGITS), pc.invert(pc.is_nan(pa.array(piece))))
        kept = np.flatnonzero(np.asarray(long.to_numpy(zero_copy_only=False), dtype=bool))
        if not len(kept):
            return kept
        written = pc.filter(text.slice(start, size), long)
        same = pc.equal(written, pc.cast(pa.array(piece[kept]), pa.string()))
        return kept[~np.asarray(same.to_numpy(zero_copy_only=False), dtype=bool)] + start

    tasks = [(k, start) for k, (_, _, column) in enumerate(candidates) for start in range(0, len(column), _SLICE)]
    if not tasks:
        return [True] * len(candidates)
    with ThreadPoolExecutor(max_workers=max(1, min(len(tasks), pa.cpu_count()))) as pool:
        found = list(pool.map(others, tasks))
    settled = []
    for k, (text, _, column) in enumerate(candidates):
        parts = [part for (j, _), part in zip(tasks, found) if j == k]
        rows = np.concatenate(parts) if parts else np.empty(0, dtype=np.int64)
        settled.append(len(rows) <= _CHECKED_ONE_BY_ONE and _same_values(
            pc.take(text, pa.array(rows)).to_pylist() if len(rows) else [], column[rows].tolist()))
    return settled


def _same_values(cells: List[str], numbers: List[float]) -> bool:
    """Whether each cell's exact value is that of repr() of its number, the shortest."""
    for cell, number in zip(cells, numbers):
        try:
            if decimal.Decimal(cell.strip()) != decimal.Decimal(repr(number)):
                return False
        except decimal.InvalidOperation:
            return False
    return True


def _arrow_parse(pa: Any, pcsv: Any, raw: bytes, delimiter: str, header: List[str], kind: Any, quoted: bool, keep_empty: bool) -> Any:
    """pyarrow's table of the file, every column of one type; None where it refuses it
    (ragged rows, a number it cannot read as one, ...)."""
    floats = kind == pa.float64()
    try:
        return pcsv.read_csv(
            pa.py_buffer(raw),
            read_options=pcsv.ReadOptions(use_threads=True),
            parse_options=pcsv.ParseOptions(
                delimiter=delimiter, quote_char='"', double_quote=True, escape_char=False,
                newlines_in_values=quoted, ignore_empty_lines=not keep_empty,
            ),
            convert_options=pcsv.ConvertOptions(
                column_types={h: kind for h in header}, check_utf8=True, auto_dict_encode=False,
                # Floats: gaps are the missing texts. Text: every cell as it is.
                null_values=_missing_texts() if floats else [], strings_can_be_null=False,
                quoted_strings_can_be_null=floats,
            ),
        )
    except MemoryError:
        raise
    except Exception:  # pyarrow's ArrowInvalid, which the standard path words or reads otherwise
        return None


def _short_lines(raw: bytes, limit: int) -> bool:
    """Whether no line is longer than limit bytes, so that no cell can be: every stretch
    of limit // 2 bytes from a multiple of it holds a line break."""
    step = max(1, limit // 2)
    if len(raw) <= limit:
        return True
    return all(raw.find(b"\n", p, p + step) >= 0 or raw.find(b"\r", p, p + step) >= 0 for p in range(0, len(raw) - step + 1, step))


def _float_columns(np: Any, pa: Any, table: Any) -> Optional[List[Any]]:
    """The columns of a float table as float64 arrays (NaN for a gap), or a list of None
    for a column of gaps only; None where a cell read as NaN, which float() may not read."""

    def floats(column: Any) -> Any:
        values = _array(np, column)
        if np.count_nonzero(np.isnan(values)) != column.null_count:
            return None
        return values if column.null_count < len(values) else [None] * len(values)

    columns = _each_column(pa, floats, table.columns)
    return None if any(c is None for c in columns) else columns


def _array(np: Any, column: Any) -> Any:
    """A float64 column of pyarrow's as one numpy array, NaN for null, read from its
    buffers: to_numpy() of a chunk with nulls imports pandas, most of a second."""
    pc = dependencies.required("pyarrow.compute")

    filled = pc.fill_null(column, math.nan) if column.null_count else column
    chunks = [
        np.frombuffer(chunk.buffers()[1], dtype=np.float64, count=len(chunk), offset=chunk.offset * 8)
        for chunk in filled.chunks
        if len(chunk)
    ]
    return np.concatenate(chunks) if chunks else np.empty(0)


def _each_column(pa: Any, function: Any, columns: List[Any]) -> List[Any]:
    """function of each column, on threads (a share of the columns each): pyarrow and
    numpy let go of the interpreter lock."""
    workers = max(1, min(len(columns), pa.cpu_count()))
    if workers == 1:
        return [function(column) for column in columns]
    shares = [columns[k::workers] for k in range(workers)]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        done = list(pool.map(lambda share: [function(column) for column in share], shares))
    found: List[Any] = [None] * len(columns)
    for k, share in enumerate(done):
        found[k::workers] = share
    return found


def _empty_line_in(raw: bytes) -> bool:
    """Whether the file holds an empty line after its first (whose emptiness is refused
    before): two line breaks in a row, whichever their kinds."""
    return b"\n\n" in raw or b"\r\r" in raw or b"\n\r" in raw


def _gap_row(np: Any, columns: List[Any]) -> bool:
    """Whether some row holds only gaps."""
    if any(isinstance(c, np.ndarray) and not np.isnan(c).any() for c in columns):
        return False
    gaps = None
    for c in columns:
        if isinstance(c, np.ndarray):
            gaps = np.isnan(c) if gaps is None else gaps & np.isnan(c)
    return gaps is None or bool(gaps.any())


def _line_numbers(np: Any, raw: bytes, num_rows: int) -> Optional[Sequence[int]]:
    """The line each of the num_rows records after the header starts on, when each is one
    line of the file (the lines that are not empty); None when some record is not."""
    # As many lines as records and the header: none is empty, none holds a line break.
    # Counted at C speed first, for the usual "\n" or "\r\n" files.
    breaks, returns_count = raw.count(b"\n"), raw.count(b"\r")
    if returns_count in (0, breaks) and (not returns_count or raw.count(b"\r\n") == breaks):
        if breaks + (raw[-1:] != b"\n") == num_rows + 1:
            return range(2, num_rows + 2)
    data = np.frombuffer(raw, dtype=np.uint8)
    newlines = np.flatnonzero(data == 10)
    returns = np.flatnonzero(data == 13)
    if not len(returns) or (len(returns) == len(newlines) and bool((data[np.minimum(returns + 1, len(data) - 1)] == 10).all())):
        # Every break is "\n", or every one is "\r\n".
        if len(newlines) + (raw[-1:] != b"\n") == num_rows + 1:
            return range(2, num_rows + 2)
    # Every line break, "\r\n", "\n" or "\r", as the standard reader splits lines.
    paired = returns[(returns + 1 < len(data)) & (data[np.minimum(returns + 1, len(data) - 1)] == 10)]
    ends = np.union1d(newlines, np.setdiff1d(returns, paired, assume_unique=True))  # a break's last byte
    break_starts = ends - np.isin(ends - 1, paired)  # "\r\n" starts a byte before its "\n"
    starts = np.concatenate(([0], ends + 1))
    nonempty = np.flatnonzero(break_starts != starts[:-1]) + 1  # 1-based numbers of lines with text
    if starts[-1] < len(data):
        nonempty = np.append(nonempty, len(starts))  # the last line, without a break
    if len(nonempty) != num_rows + 1 or nonempty[0] != 1:
        return None
    return nonempty[1:].tolist()


def _closed_at_end(raw: bytes, delimiter: str) -> bool:
    """Whether the last line, as a record of its own, closes its quotes: pyarrow ends a
    quoted cell at the end of the file where the standard reader says it is never closed."""
    end = len(raw)
    while end and raw[end - 1 : end] in (b"\r", b"\n"):
        end -= 1
    last = raw[max(raw.rfind(b"\n", 0, end), raw.rfind(b"\r", 0, end)) + 1 : end]
    if b'"' not in last:
        return True
    try:
        list(csv.reader([last.decode("utf-8")], delimiter=delimiter, strict=True))
    except csv.Error as exc:
        return "unexpected end of data" not in str(exc)  # as _parse tells an unclosed quote
    return True


def _missing_texts() -> List[str]:
    """The cell texts that is_missing_text takes as missing, in every mix of cases (those
    with spaces around read through the standard cell reading)."""
    variants: set = set()
    for word in _MISSING_WORDS:
        variants.update("".join(p) for p in itertools.product(*[sorted({c.lower(), c.upper()}) for c in word]))
    return sorted(variants)


def _text_columns(np: Any, pa: Any, pc: Any, table: Any, decimal_comma: bool) -> List[Any]:
    """Each column of a table of strings: a float64 array (NaN for a gap) when every cell
    is a number that pyarrow reads as float() does, or a gap, and one at least is a
    number; else the standard path's cells."""
    missing = pa.array(_missing_texts(), pa.string())
    no_text = pa.scalar(None, pa.string())

    def floats(column: Any) -> Any:
        """The column as floats, NaN for a gap; None where a cell is something else."""
        try:
            try:
                numbers = pc.cast(column, pa.float64())
            except pa.ArrowInvalid:
                if decimal_comma:  # "2,5" is 2.5 beside ";"
                    column = pc.replace_substring_regex(column, pattern=r"^([+-]?[0-9]+),([0-9]+)$", replacement=r"\1.\2")
                gaps = pc.is_in(column, value_set=missing)
                if pc.any(gaps).as_py():
                    column = pc.if_else(gaps, no_text, column)
                numbers = pc.cast(column, pa.float64())
        except pa.ArrowInvalid:
            return None
        values = _array(np, numbers)
        if np.count_nonzero(np.isnan(values)) != numbers.null_count or numbers.null_count == len(values):
            return None  # a NaN that float() may not read ("nan(1)"), or gaps only: cell by cell
        return values

    read = _each_column(pa, floats, table.columns)
    return [
        values if values is not None else _column_cells(column.to_pylist(), decimal_comma)
        for column, values in zip(table.columns, read)
    ]
