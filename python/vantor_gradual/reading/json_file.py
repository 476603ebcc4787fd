"""Reading a JSON file of records: an array of objects (.json) or one object per line
(.jsonl, .ndjson), each from column name to value, into the table a CSV file gives.

Every value becomes the text a CSV cell would hold (a number as Python writes it, null
as an empty cell, true and false as words, an array or object as its JSON text), and
the columns are then read as the standard CSV reader reads them: the same numbers,
gaps, strays and exact order of long numbers. A key that a record lacks is an empty
cell there; the reader says so in its notes."""

from __future__ import annotations

import json
from typing import Any, Dict, List, Optional, Sequence, Tuple

from ..errors import InputError
from .csv_file import DEFAULT_ENCODING, CsvTable, Source, _decode, _read_data, table_of_records

ARRAY_EXTENSIONS = (".json",)
LINES_EXTENSIONS = (".jsonl", ".ndjson")
_SHOWN_KEYS = 8  # the missing keys a note names, the rest counted

_decoder = json.JSONDecoder()
_WHITESPACE = " \t\n\r"


def json_kind(name: str) -> Optional[str]:
    """"array" or "lines" for a file name with a JSON extension (also under .gz), else None."""
    lowered = name.lower()
    if lowered.endswith(".gz"):
        lowered = lowered[:-3]
    if lowered.endswith(ARRAY_EXTENSIONS):
        return "array"
    if lowered.endswith(LINES_EXTENSIONS):
        return "lines"
    return None


def read_json_table(source: Source, kind: str, *, encoding: Optional[str] = None) -> Tuple[CsvTable, List[str]]:
    """(the table, notes on what was read in a way worth saying) of a JSON file of
    records; kind is "array" or "lines" (json_kind). InputError, naming the file and the
    line, for anything that is not such a file."""
    name, data = _read_data(source, encoding or DEFAULT_ENCODING)
    text = _decode(name, data, encoding or DEFAULT_ENCODING)
    records = _lines_records(name, text) if kind == "lines" else _array_records(name, text)
    if not records:
        raise InputError("%s: no records" % name)
    names: Dict[str, None] = {}
    for _, record in records:
        names.update(dict.fromkeys(record))
    if not names:
        raise InputError("%s: the records hold no keys, so there are no columns" % name)
    lacking: Dict[str, List[int]] = {}  # key -> [records that lack it, first line]
    rows: List[List[str]] = []
    for line, record in records:
        if len(record) != len(names):
            for key in names:
                if key not in record:
                    entry = lacking.setdefault(key, [0, line])
                    entry[0] += 1
        rows.append([_cell_text(record.get(key)) for key in names])
    table = table_of_records(name, list(names), rows, [line for line, _ in records])
    return table, [_lacking_note(name, lacking)] if lacking else []


def _cell_text(value: Any) -> str:
    """What a CSV cell would hold for a JSON value."""
    if isinstance(value, str):
        return value
    if value is None:
        return ""
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    return json.dumps(value, ensure_ascii=False)  # an array or an object: text, which mining names as such


def _lacking_note(name: str, lacking: Dict[str, List[int]]) -> str:
    parts = [
        "%r in %s record%s (first: line %d)" % (key, format(count, ","), "" if count == 1 else "s", line)
        for key, (count, line) in list(lacking.items())[:_SHOWN_KEYS]
    ]
    if len(lacking) > _SHOWN_KEYS:
        parts.append("%s more keys" % format(len(lacking) - _SHOWN_KEYS, ","))
    return "%s: records without a key read as empty cells there: %s" % (name, "; ".join(parts))


def _what(value: Any) -> str:
    if isinstance(value, list):
        return "an array"
    if isinstance(value, str):
        return "a string"
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    return "a number"


def _lines_records(name: str, text: str) -> List[Tuple[int, Dict[str, Any]]]:
    """(line, object) of every line that is not blank."""
    records = []
    for number, line in enumerate(text.splitlines(), start=1):
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except json.JSONDecodeError as exc:
            raise InputError("%s:%d: not a JSON value (%s at column %d)" % (name, number, exc.msg, exc.colno)) from None
        if not isinstance(value, dict):
            raise InputError(
                "%s:%d: %s, where each line must hold an object of column: value" % (name, number, _what(value))
            )
        records.append((number, value))
    return records


def _array_records(name: str, text: str) -> List[Tuple[int, Dict[str, Any]]]:
    """(line it starts on, object) of every element of the file's array, read one at a
    time so that an error names the element's line."""
    counted = [0, 1]  # the position up to which lines are counted, and the line there

    def line_at(position: int) -> int:
        # The positions asked for only grow, so each stretch of text is counted once.
        if position < counted[0]:
            return text.count("\n", 0, position) + 1
        counted[1] += text.count("\n", counted[0], position)
        counted[0] = position
        return counted[1]

    def bad(position: int, why: str) -> InputError:
        return InputError("%s:%d: %s" % (name, line_at(position), why))

    position = _skip(text, 0)
    if position == len(text):
        raise InputError("%s: empty; expected a JSON array of records" % name)
    if text[position] != "[":
        if text[position] == "{":
            raise bad(position, "an object, where the file must hold an array of records: [{...}, {...}]"
                      " (one object per line is read from a .jsonl file)")
        raise bad(position, "expected a JSON array of records: [{...}, {...}]")
    records: List[Tuple[int, Dict[str, Any]]] = []
    position = _skip(text, position + 1)
    if text.startswith("]", position):
        return _end(text, position + 1, bad, records)
    while True:
        try:
            value, end = _decoder.raw_decode(text, position)
        except json.JSONDecodeError as exc:
            raise bad(exc.pos, "not valid JSON in record %d (%s)" % (len(records) + 1, exc.msg)) from None
        if not isinstance(value, dict):
            raise bad(position, "record %d is %s, not an object of column: value" % (len(records) + 1, _what(value)))
        records.append((line_at(position), value))
        position = _skip(text, end)
        if text.startswith("]", position):
            return _end(text, position + 1, bad, records)
        if not text.startswith(",", position):
            raise bad(position, "expected , or ] after record %d" % len(records))
        position = _skip(text, position + 1)


def _end(text: str, position: int, bad: Any, records: Sequence[Any]) -> List[Any]:
    position = _skip(text, position)
    if position != len(text):
        raise bad(position, "more after the array's end")
    return list(records)


def _skip(text: str, position: int) -> int:
    while position < len(text) and text[position] in _WHITESPACE:
        position += 1
    return position
