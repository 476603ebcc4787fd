"""Reading the input: a CSV file (also gzip-compressed), a Parquet file or standard input."""

from __future__ import annotations

import argparse
import sys
from typing import Any

from .command import UsageError
from .front_end import InputError, Paced, ProgressLine, read_parquet, read_table
from .front_end import json_kind, read_json_table
from .talk import Talk


def read_input(args: argparse.Namespace, talk: Talk) -> Any:
    """The table of the file: read_table's columns (of a CSV or a JSON file), or a pyarrow
    Table for Parquet, with the standard CSV reader's progress on the terminal's line."""
    name = args.file
    try:
        with ProgressLine(talk.live_progress) as line:
            report = Paced(line.show_stage) if line.active else None
            if name == "-":
                if sys.stdin is None:
                    raise UsageError("standard input is closed")
                table = read_table(sys.stdin.buffer, delimiter=args.delimiter, encoding=args.encoding, report=report)
            elif name.lower().endswith(".parquet"):
                table = read_parquet(name)
            elif json_kind(name) is not None:
                if args.delimiter is not None:
                    raise UsageError("--delimiter applies to CSV input, not to the JSON file %s" % name)
                table, notes = read_json_table(name, json_kind(name), encoding=args.encoding)
                for note in notes:
                    talk.note(note)
            else:
                table = read_table(name, delimiter=args.delimiter, encoding=args.encoding, report=report)
    except InputError as exc:
        raise UsageError(str(exc)) from None
    except ImportError as exc:
        raise UsageError(str(exc)) from None
    except OSError as exc:
        raise UsageError("cannot read %s: %s" % (name, exc.strerror or exc)) from None
    except MemoryError:
        raise UsageError("%s: not enough memory to read it" % name) from None
    if row_count(table) == 0:
        raise UsageError("%s: no data rows after the header line" % name)
    return table


def row_count(table: Any) -> int:
    return int(table.num_rows)  # read_table's CsvTable or a pyarrow Table
