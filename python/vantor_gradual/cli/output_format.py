"""The output format a run writes: the one -f names, else the one the --output file's
extension names, else the fixed-width table."""

from __future__ import annotations

import argparse
import os

DEFAULT_FORMAT = "table"

# Extensions, in lower case, and the format each names.
FORMAT_OF_EXTENSION = {
    ".csv": "csv",
    ".json": "json",
    ".jsonl": "jsonl",
    ".ndjson": "jsonl",
    ".md": "markdown",
    ".markdown": "markdown",
}


def chosen_format(args: argparse.Namespace) -> str:
    """-f when given; else the format of the --output file's extension; else the table
    (standard output, or an extension that names none)."""
    if args.format is not None:
        return str(args.format)
    if args.output is None:
        return DEFAULT_FORMAT
    extension = os.path.splitext(args.output)[1].lower()
    return FORMAT_OF_EXTENSION.get(extension, DEFAULT_FORMAT)
