"""The vantor-gradual command: mine a CSV file and print its gradual patterns.

``main()`` runs the stages in order, one module each: the arguments (``arguments``), the
table read (``reading``), the patterns mined or the matrix measured (``running``, on a
Dask scheduler through ``scheduler``), the output written (``writing``, standard output
through ``standard_output``; with --explain, the rows that break the first pattern
most through ``explaining``), with notes and progress on standard error (``notes``,
``talk``, with the progress line the front end draws too). Every user error is a ``UsageError``: one line on standard
error and exit status 2.
"""

from __future__ import annotations

import os
import signal
import sys
from typing import Optional, Sequence

from .arguments import build_parser, check_scheduler_options, parsed_arguments
from .command import EXIT_USAGE, PROG, UsageError
from .ending_signals import Ended, ending_signals_raised
from .explaining import explain_top
from .front_end import mine as mine  # the tests reach the front end's mine() through the command
from .notes import note_nothing_shown
from .reading import read_input, row_count
from .running import measured_matrix, mined_patterns
from .standard_output import guard_closed_stdout, silence_stdout
from .talk import Talk, count
from .writing import checked_targets, draw_strongest, narrowed, write_matrix, write_patterns

__all__ = ["UsageError", "build_parser", "main"]

def main(argv: Optional[Sequence[str]] = None) -> int:
    if "numpy" not in sys.modules:
        # No linear algebra here: left alone, numpy's OpenBLAS maps buffers for every
        # core at import, and under a tight address-space limit it ends the process
        # from inside the import, with no line of ours.
        os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    stdout_closed = guard_closed_stdout()
    try:
        with ending_signals_raised():
            return _run(argv, stdout_closed)
    except UsageError as exc:
        print("%s: error: %s" % (PROG, exc), file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        return 130
    except Ended as exc:
        print("%s: stopped by %s" % (PROG, signal.Signals(exc.signum).name), file=sys.stderr)
        return 128 + exc.signum
    except MemoryError:
        # Past the reading and the mining, which name what they could not do: the output's
        # making or anything else that ran out.
        print("%s: error: not enough memory" % PROG, file=sys.stderr)
        return EXIT_USAGE
    except BrokenPipeError:
        # The reader went away (| head); say nothing more on the dead pipe.
        silence_stdout()
        return 1


def _run(argv: Optional[Sequence[str]], stdout_closed: bool) -> int:
    args = parsed_arguments(argv)
    talk = Talk(verbose=args.verbose, quiet=args.quiet)
    plot_path = checked_targets(args, stdout_closed)
    check_scheduler_options(args)

    table = read_input(args, talk)
    talk.progress("read %s rows from %s" % (count(row_count(table)), args.file))
    if args.matrix is not False:
        write_matrix(args, measured_matrix(args, table, talk))
        return 0

    patterns = mined_patterns(args, table, talk)
    shown = narrowed(args, patterns)
    note_nothing_shown(talk, args, patterns, shown)
    write_patterns(args, shown, talk)
    if args.explain is not None:
        explain_top(args, shown, talk)
    if plot_path is not None:
        draw_strongest(patterns, plot_path, talk)
    return 0

