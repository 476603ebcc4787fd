"""Reading a CSV file with a header line into one dict of cells per row."""

from __future__ import annotations

import csv
import math
import os
from typing import Dict, List, Optional, Union

from .errors import InputError

Cell = Union[float, str, None]

# Cell texts that read_csv takes as a missing value (compared after strip() and lower()).
MISSING_TEXTS = frozenset({"", "na", "n/a", "nan", "null", "none"})


def read_csv(path: Union[str, os.PathLike]) -> List[Dict[str, Cell]]:
    """Read a CSV file with a header line into one dict per row.

    A column whose every cell is a number or empty (also "NA", "NaN", "null", "None")
    holds floats, with None for the empty cells; any other column keeps its text.
    """
    name = os.fspath(path)
    with open(name, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        try:
            header = next(reader, None)
            if not header:
                raise InputError("%s: the first line is empty; expected a header line" % name)
            records = []
            for record in reader:
                if not record:
                    continue
                if len(record) != len(header):
                    raise InputError(
                        "%s:%d: %d fields where the header has %d"
                        % (name, reader.line_num, len(record), len(header))
                    )
                records.append(record)
        except csv.Error as exc:
            raise InputError("%s:%d: %s" % (name, reader.line_num, exc)) from None
    if header and all(_number_or_none(cell) is not None for cell in header):
        raise InputError(
            "%s: the first line holds numbers, not column names; add a header line" % name
        )
    names = [cell.strip() or "column %d" % (k + 1) for k, cell in enumerate(header)]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise InputError("%s: duplicate column name %r" % (name, duplicates[0]))
    columns: List[List[Cell]] = []
    for k in range(len(names)):
        texts = [record[k] for record in records]
        parsed = [_number_or_none(text) for text in texts]
        if all(n is not None or _is_missing_text(t) for n, t in zip(parsed, texts)):
            columns.append(list(parsed))
        else:
            columns.append(list(texts))
    return [dict(zip(names, cells)) for cells in zip(*columns)] if columns else []


def _number_or_none(text: str) -> Optional[float]:
    """The float a CSV cell holds, or None for a missing or non-numeric cell."""
    if _is_missing_text(text):
        return None
    try:
        value = float(text)
    except ValueError:
        return None
    return None if math.isnan(value) else value


def _is_missing_text(text: str) -> bool:
    return text.strip().lower() in MISSING_TEXTS
