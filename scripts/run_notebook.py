"""Execute a notebook from its own folder and fail on the first cell that raises.

Usage: python scripts/run_notebook.py NOTEBOOK [--write]

With --write the executed notebook, outputs included, replaces the file (run it after
editing the notebook, so the one in the repository shows what it prints); without, the
file is left as it is. Warnings a cell prints count as failures too: an example should
run clean.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import sys
import tempfile

import nbformat
from nbclient import NotebookClient
from traitlets.config import Config
from nbclient.exceptions import CellExecutionError

TIMEOUT = 600  # seconds per cell: a bound against a hang, far above what a cell takes


def stderr_outputs(notebook: nbformat.NotebookNode) -> list:
    found = []
    for k, cell in enumerate(notebook.cells):
        for output in cell.get("outputs", []):
            if output.get("output_type") == "stream" and output.get("name") == "stderr":
                found.append("cell %d wrote to stderr: %s" % (k, output.get("text", "").strip()))
    return found


def main() -> int:
    args = sys.argv[1:]
    write = "--write" in args
    paths = [a for a in args if a != "--write"]
    if len(paths) != 1:
        print("usage: python scripts/run_notebook.py NOTEBOOK [--write]", file=sys.stderr)
        return 2
    path = pathlib.Path(paths[0]).resolve()
    notebook = nbformat.read(path, as_version=4)
    # The kernel talks over Unix sockets in a folder of its own, not over TCP ports.
    runtime = tempfile.mkdtemp(prefix="vgn-kernel-")
    config = Config({"KernelManager": {"transport": "ipc", "ip": os.path.join(runtime, "kernel")}})
    client = NotebookClient(
        notebook, kernel_name="python3", config=config, timeout=TIMEOUT,
        resources={"metadata": {"path": str(path.parent)}},
    )
    try:
        client.execute()
    except CellExecutionError as error:
        print("%s: %s" % (path.name, str(error).strip().splitlines()[-1]), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(runtime, ignore_errors=True)
    problems = stderr_outputs(notebook)
    for problem in problems:
        print("%s: %s" % (path.name, problem), file=sys.stderr)
    if problems:
        return 1
    if write:
        nbformat.write(notebook, path)
    print("%s: %d cells ran%s" % (path.name, len(notebook.cells), ", written" if write else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
