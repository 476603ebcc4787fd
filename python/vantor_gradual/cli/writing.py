"""Writing the output: its targets checked before the reading, the patterns or the matrix
in their format (a file replaced whole or not at all), and the plot."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Any, Iterable, Optional, Union

from .command import UsageError
from .front_end import FORMATTERS, MATRIX_FORMATTERS, InputError, Patterns, is_descriptor, matrix_cells, plot
from .front_end import descriptor_named, same_file, write_atomically
from .standard_output import write_stdout
from .talk import Talk, count


def checked_targets(args: argparse.Namespace, stdout_closed: bool) -> Optional[str]:
    """The --plot file (None without one), once it and the output can be written, so that a
    long reading and mining do not end in an error that was known from the start."""
    if args.output is None and (stdout_closed or sys.stdout is None):
        raise UsageError("standard output is closed; name a file with --output")
    for option, target in (("--output", args.output), ("--plot", args.plot)):
        if stdout_closed and target is not None and descriptor_named(target) == 1:
            # Descriptor 1 now leads to /dev/null: the text would be lost, and the run said done.
            raise UsageError("standard output is closed; name a file with %s" % option)
    plot_path = _plot_path(args) if args.plot is not None else None
    if args.output is not None:
        _check_writable(args.output, "--output", args.file)
        if plot_path is not None and same_file(plot_path, args.output):
            raise UsageError("--plot: %s is the --output file; name another" % plot_path)
    return plot_path


def narrowed(args: argparse.Namespace, patterns: Patterns) -> Patterns:
    # Single-column patterns are hidden in every format unless --min-length 1.
    min_length = 2 if args.min_length is None else args.min_length
    if args.max_length is not None:
        min_length = min(min_length, args.max_length)
    shown = patterns.filter(min_length=min_length, max_length=args.max_length)
    return shown.top(args.top) if args.top is not None and patterns.top_k is None else shown


def write_patterns(args: argparse.Namespace, shown: Patterns, talk: Talk) -> None:
    _write_output(args, FORMATTERS[args.format](shown, args))
    if args.output is not None:
        talk.progress("wrote %s patterns to %s" % (count(len(shown)), args.output))


def write_matrix(args: argparse.Namespace, matrix: Any) -> None:
    _write_output(args, MATRIX_FORMATTERS[args.format](matrix_cells(matrix), args))


def draw_strongest(patterns: Patterns, plot_path: str, talk: Talk) -> None:
    try:
        drawn = plot.strongest_pattern(patterns)
        patterns.plot(drawn, plot_path)
    except InputError as exc:
        raise UsageError("--plot: %s" % exc) from None
    except OSError as exc:
        raise UsageError("cannot write %s: %s" % (plot_path, exc.strerror or exc)) from None
    talk.progress("drew {%s} into %s" % (drawn.text, plot_path))


def _write_output(args: argparse.Namespace, text: Union[str, Iterable[str]]) -> None:
    """The text, or its pieces as they are made, on standard output, or into --output,
    replaced whole or not at all."""
    if args.output is None:
        write_stdout(text)
        return
    try:
        write_atomically(args.output, text)
    except OSError as exc:
        raise UsageError("cannot write %s: %s" % (args.output, exc.strerror or exc)) from None


def _plot_path(args: argparse.Namespace) -> str:
    try:
        plot.require_matplotlib()
    except ImportError as exc:
        raise UsageError("--plot: %s" % exc) from None
    try:
        path = plot.image_path(args.plot)
    except InputError as exc:
        raise UsageError("--plot: %s" % exc) from None
    _check_writable(path, "--plot", args.file)
    return path


def _check_writable(path: str, option: str, input_file: str) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise UsageError("%s: %s is a directory" % (option, path))
    if not os.path.isdir(folder):
        raise UsageError("%s: the folder %s does not exist" % (option, folder))
    if input_file != "-" and same_file(path, input_file):
        raise UsageError("%s: %s is the input file" % (option, path))
    if input_file == "-" and is_descriptor(path, 0):
        raise UsageError("%s: %s is the input file (on standard input)" % (option, path))
