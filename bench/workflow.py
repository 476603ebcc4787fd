"""The analyst's workflow in one run: what the front end costs beside the native call,
what a chain costs beside mining, and what reading a CSV file costs beside pyarrow.

Usage:  python bench/workflow.py [--repeat N]

Runs, one after the other in this interpreter and on this machine, bench/front_end.py
(mine() of a 10^6 × 8 DataFrame against the native call on the same float64 array: time
and memory), bench/chain.py (chain() against mining at 16,000 and 300,000 rows) and
bench/csv_read.py (read_table and read_csv of a 500,000 × 8 file against
pyarrow.csv.read_csv and against the standard library's path), and prints their tables
under one heading with the core count. Each table's figures are ratios measured side by
side within that command; see each command's --help.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent

PARTS = [
    ("mine(DataFrame) against the native call", ["front_end.py", "--only", "table"]),
    ("chain() against mining", ["chain.py"]),
    ("reading a CSV file", ["csv_read.py"]),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3, help="passed to every command")
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    print("# The analyst's workflow: %d cores usable, %s %s" % (cores, sys.implementation.name, sys.version.split()[0]))
    status = 0
    for title, command in PARTS:
        print("\n## %s\n" % title, flush=True)
        started = time.monotonic()
        done = subprocess.run([sys.executable, str(HERE / command[0]), *command[1:], "--repeat", str(args.repeat)])
        print("\n(%s: %.0f s)" % (command[0], time.monotonic() - started), flush=True)
        status = status or done.returncode
    return status


if __name__ == "__main__":
    sys.exit(main())
