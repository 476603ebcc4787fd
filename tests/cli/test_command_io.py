"""The command's input and output: the file forms it reads, notes about what it read,
an --output file that is replaced whole or not at all, standard output that is full or
closed, image paths, memory, the pool size, and the progress line on a terminal."""

import gzip
import io
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import pytest

from conftest import ROOT, need_matplotlib
from command_line import CARS_CSV, ORDER, run
import vantor_gradual as vg
from vantor_gradual import cli
from vantor_gradual.running import progress as progress_module

# CARS_CSV in table order (see command_line.py).
TABLE = (
    "support  relative  concordance  pattern\n"
    "      5     1.000        1.000  weight+, mileage-\n"
    "      3     0.600        0.800  weight+, mileage-, price, k$+\n"
    "      3     0.600        0.800  mileage+, price, k$-\n"
    "      2     0.400        0.200  weight+, mileage-, price, k$-\n"
    "      2     0.400        0.200  mileage+, price, k$+\n"
)


def command(*argv, **kwargs):
    """The command run as a new process: (exit status, stdout, stderr)."""
    done = subprocess.run(
        [sys.executable, "-m", "vantor_gradual", *map(str, argv)], capture_output=True, text=True, timeout=120, **kwargs
    )
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize(
    "name, content, flags",
    [
        ("cars.csv.gz", gzip.compress(CARS_CSV.encode()), []),
        ("cars.csv", CARS_CSV.replace(",", ";").replace('"price; k$"', '"price, k$"').replace("18.5", "18,5").encode(), []),
        ("cars.txt", CARS_CSV.replace(",", "\t").replace('"price\t k$"', '"price, k$"').encode(), []),
        ("cars.csv", CARS_CSV.replace("model", "modèle").encode("latin-1"), ["--encoding", "latin-1"]),
        ("cars.csv", CARS_CSV.replace(",", "|").replace('"price| k$"', '"price, k$"').encode(), ["--delimiter", "|"]),
        ("cars.tsv", CARS_CSV.replace(",", "\t").replace('"price\t k$"', '"price, k$"').encode(), ["--delimiter", "\\t"]),
    ],
)
def test_file_forms(capfd, tmp_path, name, content, flags):
    path = tmp_path / name
    path.write_bytes(content)
    status, out, _ = run(capfd, path, "-s", "0.4", *ORDER, *flags)
    assert (status, out) == (0, TABLE)


def test_standard_input(capfd, monkeypatch):
    class Stdin:
        buffer = io.BytesIO(CARS_CSV.encode())

    monkeypatch.setattr(sys, "stdin", Stdin())
    status, out, err = run(capfd, "-", "-s", "0.4", "-f", "json")
    assert status == 0 and '"file": "-"' in out
    assert command("-", "-s", "0.4", *ORDER, input=CARS_CSV)[:2] == (0, TABLE)


def test_parquet(capfd, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    import pyarrow as pa

    columns = list(zip(*[line.split(",") for line in CARS_CSV.replace('"price, k$"', "price").splitlines()]))
    table = pa.table({c[0]: [float(v) if v else None for v in c[1:]] for c in columns if c[0] in ("weight", "mileage", "price")})
    path = tmp_path / "cars.parquet"
    pq.write_table(table, path)
    status, out, _ = run(capfd, path, "-s", "0.4", *ORDER)
    assert (status, out) == (0, TABLE.replace("price, k$", "price"))
    path.write_text(CARS_CSV)
    status, out, err = run(capfd, path, "-s", "0.4")
    assert (status, out) == (2, "") and err.startswith("vantor-gradual: error: %s: not a readable Parquet file" % path)


def test_parquet_without_pyarrow(capfd, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    monkeypatch.setitem(sys.modules, "pyarrow.parquet", None)
    (tmp_path / "t.parquet").write_bytes(b"PAR1")
    status, _, err = run(capfd, tmp_path / "t.parquet", "-s", "0.4")
    assert (status, err) == (2, "vantor-gradual: error: reading Parquet needs pyarrow, which is not installed; install it with: pip install pyarrow\n")


def test_notes_about_stray_cells_lost_columns_and_no_pattern(capfd, tmp_path):
    path = tmp_path / "hp.csv"
    path.write_text("weight,hp,when\n900,70,2021-01-01\n1100,90,2021-01-02\n1300,?,2021-01-03\n1500,130,2021-01-04\n")
    status, out, err = run(capfd, path, "-r", "2", *ORDER)
    assert status == 0 and out.splitlines()[1:] == ["      3     1.000        1.000  weight+, hp+"]
    assert err.splitlines() == [
        "vantor-gradual: left out the columns without numbers: when (dates; --columns mines them in their order)",
        "vantor-gradual: column 'hp': 1 cell holds no number and counts as missing (first: line 4, '?')",
        "vantor-gradual: left out 1 of 4 rows that have an empty cell in a mined column (--keep-missing mines them as NaN)",
    ]
    assert run(capfd, path, "-r", "2", "--columns", "when,weight", *ORDER)[1].splitlines()[1:] == [
        "      4     1.000        1.000  when+, weight+"
    ]
    # Above every row, and only single-column patterns: the note says so.
    assert run(capfd, path, "-r", "9", "-q", *ORDER)[1:] == ("support  relative  concordance  pattern\n", "")
    assert run(capfd, path, "-r", "9", *ORDER)[2].splitlines()[-1] == (
        "vantor-gradual: no pattern: the threshold of 9 rows is more than the 3 rows mined"
    )
    path.write_text("a,b\n1,4\n2,1\n3,3\n4,2\n")
    assert run(capfd, path, "-s", "1.0", *ORDER)[2] == (
        "vantor-gradual: no pattern of two or more columns reaches the threshold of 4 of the 4 rows mined; "
        "--min-length 1 shows the 2 single-column ones\n"
    )
    # --keep-missing: a column whose order the empty cell breaks is named.
    path.write_text("a,b\n1,5\n3,4\n,3\n2,2\n4,1\n")
    status, out, err = run(capfd, path, "-r", "3", "--keep-missing", "--min-length", "1", *ORDER)
    assert out.splitlines()[1:] == ["      5     1.000        1.000  b+"]
    assert err == (
        "vantor-gradual: column 'a' is in no pattern: with --keep-missing, pairs of rows count as rising in "
        "table order where a cell is empty, which breaks the column's order into cycles; mine without "
        "--keep-missing to mine it\n"
    )


def test_output_file_is_replaced_whole_or_not_at_all(tmp_path):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    target = tmp_path / "out.json"
    target.write_text("the old results\n")
    os.chmod(target, 0o640)
    # Writes past 200 bytes fail as on a full disk.
    script = textwrap.dedent(
        """
        import resource, signal, sys
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit then fails instead
        resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))
        from vantor_gradual.cli import main
        raise SystemExit(main(sys.argv[1:]))
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", script, str(cars), "-s", "0.4", "-f", "json", "-o", str(target), "-q"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 2
    assert done.stderr == "vantor-gradual: error: cannot write %s: File too large\n" % target
    assert target.read_text() == "the old results\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "out.json"]  # no temporary file left
    status, out, err = command(cars, "-s", "0.4", "-f", "json", "-o", target)
    assert (status, out) == (0, "")
    assert target.read_text().startswith("{") and os.stat(target).st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "out.json"]


def test_full_and_closed_standard_output(tmp_path):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    with open("/dev/full", "w") as full:
        done = subprocess.run(
            [sys.executable, "-m", "vantor_gradual", str(cars), "-s", "0.4", "-q"],
            stdout=full,
            stderr=subprocess.PIPE,
            text=True,
            timeout=60,
        )
    assert (done.returncode, done.stderr) == (2, "vantor-gradual: error: cannot write to standard output: No space left on device\n")
    closed = 'exec "$0" -m vantor_gradual "$@" >&-'
    done = subprocess.run(["sh", "-c", closed, sys.executable, str(cars), "-s", "0.4"], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (2, "vantor-gradual: error: standard output is closed; name a file with --output\n")
    # Named as a path, the closed descriptor is refused too, not written to /dev/null in its place.
    for option in ("--output", "--plot"):
        done = subprocess.run(["sh", "-c", closed, sys.executable, str(cars), "-s", "0.4", option, "/dev/stdout",
                               "-o" if option == "--plot" else "-q", os.devnull if option == "--plot" else "-q"],
                              capture_output=True, text=True, timeout=60)
        assert (done.returncode, done.stderr) == (
            2, "vantor-gradual: error: standard output is closed; name a file with %s\n" % option)
    # With --output it runs; the miner's trace, meant for descriptor 1, stays out of the file.
    target = tmp_path / "out.csv"
    done = subprocess.run(
        ["sh", "-c", closed, sys.executable, str(cars), "-s", "0.4", "-f", "csv", "-o", str(target), "--verbose"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    assert target.read_text().startswith("pattern,reading,length,support,relative_support,")
    assert "Mining complete" not in target.read_text()


def test_targets_that_are_not_regular_files_are_written_into(tmp_path):
    """A pipe named by --output, and /dev/stdout where standard output is a pipe, get the
    text and stay what they are: no rename puts a regular file in their place."""
    import stat
    import threading

    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    fifo = tmp_path / "results"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text()), daemon=True)
    reader.start()
    status, out, err = command(cars, "-s", "0.4", *ORDER, "-o", fifo, "-q")
    reader.join(60)
    assert (status, out, err) == (0, "", "")
    assert received == [TABLE] and stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "results"]
    status, out, err = command(cars, "-s", "0.4", *ORDER, "-o", "/dev/stdout", "-q")
    assert (status, out, err) == (0, TABLE, "")


@pytest.mark.parametrize(
    "shell, expected",
    [
        ('echo OLD > log; "$@" -o /dev/stdout >> log', "OLD\n" + TABLE),
        ('(echo header; "$@" -o /dev/stdout; echo footer) > log', "header\n" + TABLE + "footer\n"),
        ('echo OLD > log; "$@" -o /dev/fd/3 3>> log', "OLD\n" + TABLE),
        ('echo OLD > log; "$@" -o /proc/self/fd/2 2>> log', "OLD\n" + TABLE),
    ],
    ids=["appended", "between-lines", "fd-3", "proc-self"],
)
def test_output_onto_an_open_descriptor_is_written_through_it(tmp_path, shell, expected):
    """A path that names one of the command's open descriptors is written through that
    descriptor: a file the shell opened keeps what it held and what comes after."""
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    done = subprocess.run(
        ["sh", "-c", shell, "sh", sys.executable, "-m", "vantor_gradual", str(cars), "-s", "0.4", *ORDER, "-q"],
        cwd=tmp_path, capture_output=True, text=True, timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "log").read_text() == expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "log"]


def test_the_plot_is_replaced_whole_or_written_through_a_descriptor(tmp_path):
    need_matplotlib()
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    figure = tmp_path / "chain.png"
    figure.write_bytes(b"the old figure")
    # Writes past 2,000 bytes fail as on a full disk: the figure, not the (empty) output.
    script = textwrap.dedent(
        """
        import resource, signal, sys
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))
        from vantor_gradual.cli import main
        raise SystemExit(main(sys.argv[1:]))
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", script, str(cars), "-s", "0.4", "--plot", str(figure), "-o", os.devnull, "-q"],
        capture_output=True, text=True, timeout=120,
    )
    assert done.returncode == 2
    assert done.stderr == "vantor-gradual: error: cannot write %s: File too large\n" % figure
    assert figure.read_bytes() == b"the old figure"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "chain.png"]
    # Named by a descriptor, with no extension, it is a PNG written into the descriptor.
    done = subprocess.run(
        ["sh", "-c", '"$@" --plot /dev/fd/3 3> drawn', "sh", sys.executable, "-m", "vantor_gradual", str(cars),
         "-s", "0.4", "-o", os.devnull, "-q"],
        cwd=tmp_path, capture_output=True, text=True, timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "drawn").read_bytes().startswith(b"\x89PNG\r\n")


def test_the_input_on_standard_input_is_refused_as_the_output(tmp_path):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    with open(cars) as stdin:
        status, out, err = command("-", "-s", "0.4", "-o", cars, stdin=stdin)
    assert (status, out) == (2, "")
    assert err == "vantor-gradual: error: --output: %s is the input file (on standard input)\n" % cars
    assert cars.read_text() == CARS_CSV
    with open(cars) as stdin:  # another file as the output is fine
        assert command("-", "-s", "0.4", "-o", tmp_path / "out.txt", "-q", stdin=stdin)[0] == 0


def test_the_plot_is_refused_onto_the_output_file(capfd, tmp_path):
    need_matplotlib()
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    for output, plot in (("out.png", "out"), ("out.png", "out.png")):
        status, out, err = run(capfd, cars, "-s", "0.4", "-o", tmp_path / output, "--plot", tmp_path / plot)
        assert (status, out) == (2, "")
        assert err == "vantor-gradual: error: --plot: %s is the --output file; name another\n" % (tmp_path / output)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv"]


# Column names from a hostile file: a window-title sequence, a clear-screen, a newline, a
# C1 control, formula openings.
HOSTILE_NAMES = ["\x1b]0;owned\x07w", "\x1b[2Jm", "two\nlines", "c1\x9bx", "=cmd|' /C calc'!A0", "@sum",
                 "left\u202eright", "tag\U000e0041", "two\\nlines"]


def hostile_csv(path):
    rows = [[float(r * (k + 1) % 7 + r) for k in range(len(HOSTILE_NAMES))] for r in range(8)]
    with open(path, "w", newline="", encoding="utf-8") as f:
        import csv

        writer = csv.writer(f)
        writer.writerow(HOSTILE_NAMES)
        writer.writerows(rows)


@pytest.mark.parametrize("form", ["table", "markdown", "csv", "json", "jsonl"])
def test_column_names_reach_the_output_as_text(capfd, tmp_path, form):
    """No control character of a name reaches the output raw; CSV cells never open with a
    formula character (the direction cells stay + and -); JSON keeps the names exactly."""
    import csv
    import json

    data = tmp_path / "hostile.csv"
    hostile_csv(data)
    status, out, err = run(capfd, data, "--min-rows", "2", "-f", form)
    assert status == 0, err
    raw = [ch for ch in out if not ch.isprintable() and ch != "\n"]
    assert raw == []
    lines = out.splitlines()
    if form == "table":
        assert any("\\x1b]0;owned\\x07w" in line for line in lines)
        # A newline and a backslash before an "n" are told apart.
        assert any("two\\nlines+" in line and "two\\\\nlines+" in line for line in lines), out
    elif form == "markdown":
        assert all(line.startswith("|") and line.endswith("|") for line in lines)
    elif form == "csv":
        records = list(csv.reader(io.StringIO(out)))
        assert len(records) == len(lines)  # no cell spans two lines
        header, body = records[0], records[1:]
        assert "'=cmd|' /C calc'!A0" in header and "'@sum" in header
        assert "two\\nlines" in header and "two\\\\nlines" in header
        assert body and all(not cell.startswith(("=", "@")) for row in body for cell in row[:2])
        directions = [cell for row in body for cell in row[len(row) - len(HOSTILE_NAMES):]]
        assert set(directions) <= {"+", "-", ""} and "+" in directions
    else:
        records = [json.loads(line) for line in lines] if form == "jsonl" else json.loads(out)["patterns"]
        named = {item["column"] for record in records for item in record["items"]}
        assert named and named <= set(HOSTILE_NAMES)


def test_matrix_cells_stay_with_their_names_when_two_escape_alike():
    """A newline is shown as \\n and a backslash followed by n as \\\\n: each row and column
    shows its own name and its own figures."""
    from vantor_gradual.results import formats

    cells = {"a\nb": {"a\nb": 1.0, "a\\nb": 0.25}, "a\\nb": {"a\nb": 0.25, "a\\nb": 0.5}}
    lines = formats.matrix_table(cells).splitlines()
    assert [line.split()[1:] for line in lines[1:]] == [["1.000", "0.250"], ["0.250", "0.500"]]
    assert [line.split()[0] for line in lines[1:]] == ["a\\nb", "a\\\\nb"]


def need_matplotlib():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        pytest.importorskip("matplotlib")
        import matplotlib.backends.backend_agg  # noqa: F401


@pytest.mark.parametrize(
    "plot, message",
    [
        ("", "--plot: '' names no image file"),
        ("{dir}/", "--plot: '{dir}/' names no image file"),
        ("{dir}/out.xyz", "--plot: cannot draw into {dir}/out.xyz: matplotlib writes no .xyz files (it writes "),
        ("{dir}/no/such/p.png", "--plot: the folder {dir}/no/such does not exist"),
    ],
)
def test_plot_paths_are_checked_before_mining(capfd, tmp_path, plot, message):
    need_matplotlib()
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    status, out, err = run(capfd, cars, "-s", "0.4", "--plot", plot.format(dir=tmp_path))
    assert (status, out) == (2, "")
    assert err.startswith("vantor-gradual: error: " + message.format(dir=tmp_path)) and err.count("\n") == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv"]


def test_plot_without_extension_says_where_it_drew(capfd, monkeypatch, tmp_path):
    need_matplotlib()
    monkeypatch.setattr(cli.talk, "is_terminal", lambda stream: True)
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    status, _, err = run(capfd, cars, "-s", "0.4", "--plot", tmp_path / "trend")
    assert status == 0
    assert "vantor-gradual: drew {weight+, mileage-} into %s/trend.png" % tmp_path in err.splitlines()
    assert (tmp_path / "trend.png").read_bytes()[:4] == b"\x89PNG"
    assert not (tmp_path / "trend").exists()
    # A run without a pattern of two columns says so in one line, after the patterns.
    single = tmp_path / "single.csv"
    single.write_text("a\n1\n2\n")
    status, out, err = run(capfd, single, "-r", "1", "--plot", tmp_path / "p.png", "-q")
    assert (status, err) == (2, "vantor-gradual: error: --plot: no pattern of two or more items to plot; try a lower minimum support\n")


def test_memory_error_is_one_line(tmp_path):
    # A column with a gap, kept, needs two relations of rows x rows bits: 250 GB for a million rows.
    path = tmp_path / "big.csv"
    rng = random.Random(5)
    lines = ["a,b"] + ["%d,%d" % (rng.randrange(1000), rng.randrange(1000)) for _ in range(1_000_000)]
    lines[7] = "3,"
    path.write_text("\n".join(lines) + "\n")
    status, out, err = command(path, "-s", "0.1", "--keep-missing", "-q", *ORDER)
    assert (status, out) == (2, "")
    assert re.fullmatch(
        r"vantor-gradual: error: not enough memory: mining 1000000 rows with missing values in 1 column "
        r"needs about \d+\.\d GB \(two relations of rows x rows bits per such column\); drop the rows with missing values .*\n",
        err,
    ), err


@pytest.mark.parametrize("threads", ["0", "64"])
def test_threads_agree_with_the_api(tmp_path, threads):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    assert command(cars, "-s", "0.4", "-q", "--threads", threads, *ORDER) == (0, TABLE, "")


def test_threads_beyond_the_pool_are_a_note(capfd, tmp_path):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    run(capfd, cars, "-s", "0.4")  # the pool is sized by now
    threads = cli.mine.__globals__["native"].size_pool(0)[0]
    assert "num_threads" not in run(capfd, cars, "-s", "0.4", "--threads", str(threads))[2]
    requested = threads + 1
    err = run(capfd, cars, "-s", "0.4", "--threads", str(requested))[2]
    assert "vantor-gradual: num_threads=%d runs on %d threads: the worker pool has %d" % (requested, threads, threads) in err


def long_table(path):
    rng = random.Random(7)
    rows = [",".join(str(rng.randrange(1000)) for _ in range(10)) for _ in range(6000)]
    path.write_text(",".join("c%d" % k for k in range(10)) + "\n" + "\n".join(rows) + "\n")


def test_progress_line_on_a_terminal(capfd, monkeypatch, tmp_path):
    monkeypatch.setattr(cli.talk, "is_terminal", lambda stream: True)
    monkeypatch.setattr(progress_module, "PROGRESS_AFTER", 0.0)  # at once, so that a short run shows it
    mine = cli.mine

    def mine_reporting_at_once(*args, **kwargs):
        # The search reports about every 100 ms, so a fast machine may finish this table
        # before its first report: one report through the command's own callback first.
        kwargs["progress"](0, 0)
        return mine(*args, **kwargs)

    monkeypatch.setattr(cli.running, "mine", mine_reporting_at_once)
    path = tmp_path / "long.csv"
    long_table(path)
    status, out, err = run(capfd, path, "-s", "0.02")
    assert status == 0
    shown = [part for part in err.split("\r") if part.startswith("vantor-gradual: mining: ")]
    assert shown, err
    for line in shown:
        assert re.fullmatch(r"vantor-gradual: mining: [\d,]+ candidates tested, [\d,]+ patterns found, \d+ s *", line), line
    # The line is wiped before the next message.
    assert re.search(r"\r +\rvantor-gradual: mined 6,000 rows", err)
    assert "vantor-gradual: read 6,000 rows from " in err
    monkeypatch.setattr(cli.talk, "is_terminal", lambda stream: False)
    assert "mining:" not in run(capfd, path, "-s", "0.02")[2]


@pytest.mark.parametrize("arguments, stage, steps", [
    (["--top", "5", "--significance", "fdr"], "testing", "patterns measured"),
    (["--top", "5", "--permutations", "49"], "shuffling", "patterns shuffled"),
    (["--matrix", "tau_a"], "matrix", "column pairs measured"),
    (["--matrix", "support"], "matrix", "column pairs measured"),
    (["--top", "3"], "reading", "characters read"),  # the standard reader, every 500 records here
])
def test_progress_line_follows_the_stages_beside_the_search(capfd, monkeypatch, tmp_path, arguments, stage, steps):
    from vantor_gradual.reading import csv_file

    monkeypatch.setattr(cli.talk, "is_terminal", lambda stream: True)
    monkeypatch.setattr(progress_module, "PROGRESS_AFTER", 0.0)
    monkeypatch.setattr(csv_file, "READ_REPORT_RECORDS", 500)
    path = tmp_path / "long.csv"
    long_table(path)
    status, out, err = run(capfd, path, *arguments)
    assert status == 0, err
    shown = [part for part in err.split("\r") if part.startswith("vantor-gradual: %s: " % stage)]
    assert shown, err
    for line in shown:
        assert re.fullmatch(r"vantor-gradual: %s: [\d,]+ of [\d,]+ %s, \d+ s *" % (stage, steps), line), line
    # However the steps are paced, the last one is always shown.
    last = re.match(r"vantor-gradual: \w+: ([\d,]+) of ([\d,]+) ", shown[-1])
    assert last.group(1) == last.group(2), shown[-1]
    if stage == "reading":
        assert int(last.group(2).replace(",", "")) == path.stat().st_size  # ASCII: a character a byte
    elif stage != "shuffling":
        assert int(last.group(2)) == 45  # the 45 pairs of 10 columns
    # Not on a file or a pipe, and not with --quiet.
    assert "%s:" % stage not in run(capfd, path, *arguments, "-q")[2]
    monkeypatch.setattr(cli.talk, "is_terminal", lambda stream: False)
    assert "%s:" % stage not in run(capfd, path, *arguments)[2]


def test_progress_line_waits_a_second(capfd, monkeypatch):
    clock = iter([0.0, 0.4, 1.2, 2.6])  # entering, then one reading per call
    monkeypatch.setattr(progress_module.time, "perf_counter", lambda: next(clock))
    with progress_module.ProgressLine(True) as line:
        line.show(200, 3)
        line.show(3000, 4)
        line.show(12345, 7)
    err = capfd.readouterr().err
    last = "vantor-gradual: mining: 12,345 candidates tested, 7 patterns found, 3 s"
    assert err == (
        "\rvantor-gradual: mining: 3,000 candidates tested, 4 patterns found, 1 s" + "\r" + last + "\r" + " " * len(last) + "\r"
    )


def test_verbose_trace_names_the_columns(capfd, tmp_path):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    status, _, err = run(capfd, cars, "-s", "0.4", "--verbose", *ORDER)
    lines = err.splitlines()
    start = lines.index(
        "vantor-gradual: in the trace, the item codes ([...] and + N) are 2 x column when it rises and "
        "2 x column + 1 when it falls, counting columns from 0 as Item.index does; {...} counts columns "
        "from 1, so {1+} is code 0, the first column rising:"
    )
    assert lines[start + 1 : start + 4] == [
        "vantor-gradual:   codes 0/1, {1+}/{1-}: weight",
        "vantor-gradual:   codes 2/3, {2+}/{2-}: mileage",
        "vantor-gradual:   codes 4/5, {3+}/{3-}: price, k$",
    ]
    assert "Found: {1+, 2-}, sup=5" in lines[start + 4 :]


def test_example_uses_the_front_end():
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "mine_penguins.py"), "0.1"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert not any(line.startswith("Relative min_support") for line in lines)
    expected = vg.mine(vg.read_csv(str(ROOT / "examples" / "data" / "penguins.csv")), 0.1)
    assert lines[0] == "344 penguins, %d closed gradual patterns with support >= 35:" % len(expected)
    strongest = expected.filter(min_length=2)[0]
    assert "  %-60s concordance %.3f  %s" % (strongest, strongest.concordance, strongest.reading) in lines
    assert done.stderr == ""
    assert pathlib.Path(ROOT / "examples" / "mine_penguins.py").read_text().count("vantor_gradual_native") == 0


# The child starts with the signals at their defaults, whatever this process inherited
# (nohup ignores SIGHUP, a background job of a shell SIGINT).
SIGNAL_DEFAULTS = (
    "import signal, sys\n"
    "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
    "signal.signal(signal.SIGTERM, signal.SIG_DFL)\n"
    "signal.signal(signal.SIGHUP, signal.SIG_DFL)\n"
    "from vantor_gradual.cli import main\n"
    "sys.exit(main(sys.argv[1:]))\n"
)


@pytest.mark.parametrize(
    "signum, status, line",
    [
        (signal.SIGINT, 130, "vantor-gradual: interrupted"),
        (signal.SIGTERM, 143, "vantor-gradual: stopped by SIGTERM"),
        (signal.SIGHUP, 129, "vantor-gradual: stopped by SIGHUP"),
    ],
    ids=["SIGINT", "SIGTERM", "SIGHUP"],
)
def test_a_signal_while_writing_leaves_the_old_output(tmp_path, signum, status, line):
    """A signal that ends the command while it writes its output file: the old file stays
    as it was, the half-written one is removed, and the command says why it stopped."""
    rng = random.Random(3)
    source = tmp_path / "wide.csv"
    # 100 rows of 18 random columns: some 12,000 patterns at 6 rows, 10 MB of JSON.
    source.write_text(
        ",".join("c%d" % k for k in range(18)) + "\n"
        + "".join(",".join(repr(rng.random()) for _ in range(18)) + "\n" for _ in range(100))
    )
    target = tmp_path / "out.json"
    target.write_text("the old output\n")
    child = subprocess.Popen(
        [sys.executable, "-c", SIGNAL_DEFAULTS, str(source), "-r", "6", "-f", "json", "-o", str(target), "-q"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        while child.poll() is None and not any(p.name.endswith(".partial") for p in tmp_path.iterdir()):
            time.sleep(0.002)
        assert child.poll() is None, "the command ended before it began to write"
        child.send_signal(signum)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert (child.returncode, err.splitlines()[-1:]) == (status, [line]), err
    assert target.read_text() == "the old output\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.json", "wide.csv"]


LIMITED_RUN = """
import mmap, os, resource, sys
from vantor_gradual import cli
os.environ["OPENBLAS_NUM_THREADS"] = "1"
try:
    import numpy  # noqa: F401  (its OpenBLAS maps a buffer at import, and ends the process when it cannot)
except ImportError:
    pass

with open("/proc/self/statm") as statm:
    used = int(statm.read().split()[0]) * mmap.PAGESIZE
resource.setrlimit(resource.RLIMIT_AS, (used + (int(sys.argv[1]) << 20), resource.RLIM_INFINITY))
sys.exit(cli.main(sys.argv[2:]))
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="AddressSanitizer reserves terabytes of address space")
def test_a_permutation_test_beyond_memory_says_so(tmp_path):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    completed = subprocess.run(
        [sys.executable, "-c", LIMITED_RUN, "256", str(cars), "-s", "0.4", "--permutations", str(2**32 - 1), "-q"],
        capture_output=True, text=True, timeout=300,
    )
    assert completed.returncode == 2, completed.stderr[-3000:]
    assert re.fullmatch(
        r"vantor-gradual: error: not enough memory: the permutation test holds [\d,]+ shuffled supports "
        r"\(4,294,967,295 shuffles of \d+ patterns\); ask for fewer permutations\n", completed.stderr), completed.stderr
    status, out, err = command(cars, "--permutations", str(2**32))
    assert (status, err.splitlines()[-1]) == (
        2, "vantor-gradual: error: argument --permutations: must be a whole number of at most 4294967295, got '4294967296' (see vantor-gradual --help)")


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="AddressSanitizer reserves terabytes of address space")
# Tighter than that, the interpreter itself starves: each of its allocations crawls through
# failing system calls, and reading the file takes minutes.
@pytest.mark.parametrize("room_mb", [64, 256])
def test_a_file_beyond_the_address_space_is_one_line(tmp_path, room_mb):
    """Under an address-space limit the command reads (with the standard reader: pyarrow
    aborts the process when an allocation fails) and mines or says in one line that memory
    ran out, never a traceback or an abort."""
    if room_mb < 256 and sys.implementation.name == "pypy":
        pytest.skip("PyPy's C-API layer crashes inside numpy (a float stored into an array) once memory runs out")
    rng = random.Random(4)
    source = tmp_path / "big.csv"
    source.write_text("a,b,c,d,e,f,g,h\n" + "".join(
        ",".join(repr(rng.random()) for _ in range(8)) + "\n" for _ in range(15000)))
    assert source.stat().st_size > (1 << 20)  # large enough for the pyarrow path
    completed = subprocess.run(
        [sys.executable, "-c", LIMITED_RUN, str(room_mb), str(source), "-s", "0.05", "-q", "-o", str(tmp_path / "out.txt")],
        capture_output=True, text=True, timeout=300,
    )
    lines = completed.stderr.splitlines()
    assert completed.returncode in (0, 2), completed.stderr[-3000:]
    if completed.returncode == 2:
        assert len(lines) == 1 and "not enough memory" in lines[0], completed.stderr[-3000:]
    else:
        assert (tmp_path / "out.txt").read_text().startswith("support")
