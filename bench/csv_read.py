"""What reading a CSV file costs beside pyarrow's own reader: read_table (the command
line's reading) and read_csv (the list of row dicts), on the pyarrow path and on the
standard library's path, forced.

Usage:  python bench/csv_read.py [--rows N] [--repeat N] [--only NAMES] [--file PATH]

The file is a generated ROWS × 8 numeric CSV (default 500,000 rows: bench/front_end.py's
correlated columns, half of them rounded to one decimal, written with repr()), kept in
.bench/csv/ once made; --file reads another one instead. In one process, after one
warm-up round (imports, the page cache), --repeat rounds each time every reading once,
in turn:

- pyarrow: pyarrow.csv.read_csv(path), its types inferred, as a yardstick;
- read_table: vantor_gradual.csv_file.read_table(path), what the command mines;
- read_csv: vantor_gradual.read_csv(path), a dict per row;
- read_table stdlib, read_csv stdlib: the same with the pyarrow path switched off
  (csv_file.PYARROW_FROM_BYTES = None), as every reading was before it.

The figures are the median wall time of each and the median (and range) of its ratio to
the pyarrow reading of the same round, with the machine's usable cores and the size of
pyarrow's thread pool. The readings must agree: every table is compared with the first
(names, line numbers and cells, NaN for None), and a difference is printed.
"""

import argparse
import math
import os
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

READINGS = ("pyarrow", "read_table", "read_csv", "read_table stdlib", "read_csv stdlib")


def table_file(rows):
    """The generated rows × 8 file, made once."""
    from front_end import COLUMNS, correlated_array

    path = HERE.parent / ".bench" / "csv" / ("r%dx%d.csv" % (rows, COLUMNS))
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        array = correlated_array(rows)
        lines = [",".join("c%d" % k for k in range(COLUMNS))]
        lines.extend(",".join(map(repr, row)) for row in array.tolist())
        part = path.with_suffix(".part")
        part.write_text("\n".join(lines) + "\n")
        part.rename(path)
    return path


def reading(name, path):
    """A function that reads the file the named way and returns what it read."""
    import pyarrow.csv as pcsv

    from vantor_gradual import csv_file

    def with_switch(read, fast):
        def run():
            saved = csv_file.PYARROW_FROM_BYTES
            csv_file.PYARROW_FROM_BYTES = saved if fast else None
            try:
                return read(path)
            finally:
                csv_file.PYARROW_FROM_BYTES = saved

        return run

    return {
        "pyarrow": lambda: pcsv.read_csv(path),
        "read_table": with_switch(csv_file.read_table, True),
        "read_csv": with_switch(csv_file.read_csv, True),
        "read_table stdlib": with_switch(csv_file.read_table, False),
        "read_csv stdlib": with_switch(csv_file.read_csv, False),
    }[name]


def as_columns(found):
    """(names, line numbers, columns of floats or texts, None where missing) of what a
    reading returned, to compare the readings."""
    from vantor_gradual import csv_file

    if isinstance(found, csv_file.CsvTable):
        columns = [csv_file._cells(column) for column in found.columns]
        return tuple(found.names), tuple(found.line_numbers), columns
    if isinstance(found, csv_file.CsvRows):
        columns = [[row[name] for row in found] for name in found.names]
        return found.names, found.line_numbers, columns
    columns = [[None if v is None or (isinstance(v, float) and math.isnan(v)) else float(v) for v in column.to_pylist()]
               for column in found.columns]
    return tuple(found.column_names), None, columns


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=500_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default=",".join(READINGS), help="the readings, by the names above (pyarrow always)")
    parser.add_argument("--file", help="a CSV file to read instead of the generated one")
    args = parser.parse_args()
    import pyarrow

    path = pathlib.Path(args.file) if args.file else table_file(args.rows)
    names = ["pyarrow"] + [n for n in READINGS[1:] if n in args.only.split(",")]
    runs = {name: reading(name, str(path)) for name in names}
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("Machine: %d cores usable, pyarrow %s with %d threads, Python %s, %s; %s, %.1f MB" % (
        usable, pyarrow.__version__, pyarrow.cpu_count(), sys.version.split()[0], sys.implementation.name,
        path.name, path.stat().st_size / 1e6))
    reference = None
    for name in names:  # the warm-up round, whose tables are compared
        read = as_columns(runs[name]())
        if reference is None:
            reference = read
        elif read[0] != reference[0] or read[2] != reference[2] or (reference[1] is not None and read[1] != reference[1]):
            print("DIFFERENT: %s reads another table than %s" % (name, names[0]))
        if name == "read_table":
            reference = read  # with its line numbers
    del reference, read
    walls = {name: [] for name in names}
    for _ in range(args.repeat):
        for name in names:
            started = time.perf_counter()
            found = runs[name]()
            walls[name].append(time.perf_counter() - started)
            del found
    print()
    print("| reading | wall (median of %d) | ÷ pyarrow, median of rounds (range) |" % args.repeat)
    print("|---|---|---|")
    for name in names:
        ratios = sorted(w / p for w, p in zip(walls[name], walls["pyarrow"]))
        print("| %s | %.3f s | %.2f (%.2f-%.2f) |" % (
            name, statistics.median(walls[name]), statistics.median(ratios), ratios[0], ratios[-1]), flush=True)


if __name__ == "__main__":
    main()
