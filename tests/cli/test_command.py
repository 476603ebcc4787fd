"""The vantor-gradual command: output formats, options, messages on standard error, and
user errors as one line with exit status 2."""

import csv
import io
import json
import pathlib
import re
import subprocess
import sys

import pytest

import vantor_gradual as vg
from command_line import ORDER, run
from conftest import CARS, README, ROOT
from vantor_gradual import cli


def expected_patterns(**kwargs):
    """What mine() finds in the complete rows of CARS_CSV, which are CARS."""
    rows = [dict(zip(["weight", "mileage", "price, k$"], r)) for r in CARS]
    return vg.mine(rows, **kwargs)


COLUMNS_NOTE = "vantor-gradual: left out the columns without numbers: model (text); automatic (true/false values)\n"
ROWS_NOTE = (
    "vantor-gradual: left out 1 of 6 rows that have an empty cell in a mined column "
    "(--keep-missing mines them as NaN)\n"
)
NOTE = COLUMNS_NOTE + ROWS_NOTE

# Of the 10 pairs of cars, price rises with weight on 8 and falls on 2.
ALL_PATTERNS = (
    "support  relative  concordance  pattern\n"
    "      5     1.000        1.000  weight+, mileage-\n"
    "      5     1.000        1.000  mileage+\n"
    "      5     1.000        1.000  price, k$+\n"
    "      3     0.600        0.800  weight+, mileage-, price, k$+\n"
    "      3     0.600        0.800  mileage+, price, k$-\n"
    "      2     0.400        0.200  weight+, mileage-, price, k$-\n"
    "      2     0.400        0.200  mileage+, price, k$+\n"
)
TEXT = 32  # where the pattern starts on a line of the table


def test_table(capfd, cars):
    status, out, err = run(capfd, cars, "--min-support", "0.4", *ORDER)
    assert status == 0
    assert err == NOTE  # no progress: standard error is not a terminal here
    # Single-column patterns (their support is every row) are hidden in the table.
    assert out == "".join(line for line in ALL_PATTERNS.splitlines(True) if line[TEXT:] not in ("mileage+\n", "price, k$+\n"))
    assert run(capfd, cars, "--min-support", "0.4", "--min-length", "1", *ORDER)[1] == ALL_PATTERNS


@pytest.mark.parametrize(
    "flags, shown",
    [
        (["--min-length", "3"], ["weight+, mileage-, price, k$+", "weight+, mileage-, price, k$-"]),
        (["--max-length", "2"], ["weight+, mileage-", "mileage+, price, k$-", "mileage+, price, k$+"]),
        (["--min-length", "1", "--max-length", "1"], ["mileage+", "price, k$+"]),
        (["--top", "2"], ["weight+, mileage-", "weight+, mileage-, price, k$+"]),
        (["--top", "2", "--order", "mining"], ["weight+, mileage-", "weight+, mileage-, price, k$+"]),
        (["--top", "3", "--min-length", "1"], ["weight+, mileage-", "mileage+", "price, k$+"]),
        # Every format hides single columns, and --top counts after that.
        (["--format", "csv", "--top", "2"], ["weight+, mileage-", "weight+, mileage-, price, k$+"]),
        (["--format", "csv", "--top", "2", "--min-length", "1"], ["weight+, mileage-", "mileage+"]),
    ],
)
def test_narrowing(capfd, cars, flags, shown):
    status, out, _ = run(capfd, cars, "-s", "0.4", *ORDER, *flags)
    assert status == 0
    if "csv" in flags:
        assert [record[0] for record in csv.reader(io.StringIO(out))][1:] == shown
    else:
        assert [line[TEXT:] for line in out.splitlines()[1:]] == shown


def test_markdown(capfd, tmp_path):
    path = tmp_path / "pipes.csv"
    path.write_text("a|b,c\n1,3\n2,2\n3,1\n")
    status, out, _ = run(capfd, path, "-r", "2", "--format", "markdown")
    assert status == 0
    assert out == (
        "| support | relative | concordance | strength | pattern | reading |\n"
        "|---:|---:|---:|---:|:---|:---|\n"
        "| 3 | 1.000 | 1.000 | 1.000 | a\\|b+, c- | the higher a\\|b, the lower c |\n"
    )


@pytest.mark.parametrize("order", ["support", "mining"])
def test_json(capfd, cars, order):
    status, out, _ = run(capfd, cars, "--min-rows", "2", "--format", "json", "--order", order, *ORDER)
    assert status == 0
    document = json.loads(out)
    expected = expected_patterns(min_rows=2, order=order, ties="order")
    assert {k: v for k, v in document.items() if k != "patterns"} == {
        "file": str(cars),
        "rows": 5,
        "dropped_rows": 1,
        "columns": ["weight", "mileage", "price, k$"],
        "ties": "order",
        "min_support": None,
        "min_rows": 2,
        "top": None,
        "threshold": 2,
        "rank": "support",
        "significance": None,
        "permutations": None,
        "seed": None,
    }
    # Single columns are hidden, as in the table; each record holds to_frame()'s columns
    # besides the items.
    assert document["patterns"] == [
        {
            "pattern": p.text,
            "reading": p.reading,
            "length": len(p.items),
            "items": [{"column": i.column, "direction": i.direction} for i in p.items],
            "support": p.support,
            "relative_support": p.support / 5,
            "concordance": p.concordance,
            "strength": None,
            **dict(zip(["weight", "mileage", "price, k$"], p.directions(3))),
        }
        for p in expected.filter(min_length=2)
    ]


def test_csv_and_output_file(capfd, cars, tmp_path):
    target = tmp_path / "out.csv"
    status, out, err = run(
        capfd, cars, "-s", "0.4", "-f", "csv", "-o", target, "--columns", '"price, k$",weight', "--min-length", "1", *ORDER
    )
    assert (status, out, err) == (0, "", ROWS_NOTE)  # chosen columns: no note about the others
    records = list(csv.reader(io.StringIO(target.read_text())))
    # The columns of to_frame().
    assert records[0] == [
        "pattern", "reading", "length", "support", "relative_support", "concordance", "strength", "price, k$", "weight"
    ]
    expected = vg.mine([{"price, k$": price, "weight": weight} for weight, _, price in CARS], 0.4, ties="order")
    assert len(expected) >= 3
    assert len(records) == len(expected) + 1
    for record, p in zip(records[1:], expected):
        assert (record[0], record[1], int(record[2]), int(record[3]), float(record[4]), float(record[5])) == (
            p.text, p.reading, len(p.items), p.support, p.support / 5, p.concordance
        )
        # One cell per column: its direction in the pattern, empty when it takes no part.
        assert record[7:] == [
            next((i.direction for i in p.items if i.column == c), "") for c in ("price, k$", "weight")
        ]


def test_keep_missing(capfd, cars):
    status, out, err = run(capfd, cars, "-r", "2", "-f", "json", "--keep-missing", *ORDER)
    assert (status, err) == (0, COLUMNS_NOTE)
    document = json.loads(out)
    assert (document["rows"], document["dropped_rows"]) == (6, 0)


@pytest.mark.parametrize(
    "flags, progress, note",
    [([], False, True), (["--quiet"], False, False), (["--verbose"], True, True)],
)
def test_standard_error_on_a_terminal(capfd, monkeypatch, cars, flags, progress, note):
    monkeypatch.setattr(cli.talk, "is_terminal", lambda stream: True)
    status, out, err = run(capfd, cars, "-s", "0.4", *ORDER, *flags)
    assert status == 0
    assert out.startswith("support  relative  concordance  pattern\n") and len(out.splitlines()) == 6
    lines = err.splitlines()
    assert (ROWS_NOTE.rstrip("\n") in lines) == note
    if "--quiet" in flags:
        assert err == ""
    else:
        assert "vantor-gradual: read 6 rows from %s" % cars in lines
        assert any(
            re.fullmatch(
                r"vantor-gradual: mined 5 rows on 3 columns \(weight, mileage, price, k\$\) "
                r"with threshold 2 in \d+\.\d\d s: 7 patterns",
                line,
            )
            for line in lines
        ), err
    # The miner's own trace goes to standard error too, and only with --verbose.
    assert ("Mining complete! Found 7 patterns" in lines) == progress
    assert ("Created 20 virtual transactions" in lines) == progress


def test_progress_only_on_a_terminal(capfd, cars):
    # Not a terminal and not --verbose: the note is the only line.
    assert run(capfd, cars, "-s", "0.4", *ORDER)[2] == NOTE


ERRORS = [
    (["nope.csv", "-s", "0.1"], "cannot read nope.csv: No such file or directory"),
    (["{dir}", "-s", "0.1"], "cannot read {dir}: Is a directory"),
    (["{empty}", "-s", "0.1"], "{empty}: the first line is empty; expected a header line"),
    (["{numbers}", "-s", "0.1"], "{numbers}: the first line holds numbers, not column names; add a header line"),
    (["{header}", "-s", "0.1"], "{header}: no data rows after the header line"),
    (["{one_row}", "-s", "0.1"], "{one_row}: only one row (line 2) to mine; gradual patterns compare pairs of rows, so they need two or more"),
    (["{ragged}", "-s", "0.1"], "{ragged}:3: 1 fields where the header has 2"),
    (["{unclosed}", "-s", "0.1"], "{unclosed}:3: a quoted cell starts on this line and is never closed"),
    (["{text}", "-s", "0.1"], "{text}: the data has no numeric column"),
    (["{latin1}", "-s", "0.1"], "{latin1}: not a UTF-8 text file (byte 0xf6 on line 1 cannot be read); give its encoding, e.g. latin-1"),
    (["{dupes}", "-s", "0.1"], "{dupes}: duplicate column name 'a'"),
    *[
        (["{cars}", "-s", bad], "argument -s/--min-support: must be a fraction of the rows above 0 and at most 1, "
         "got '%s' (see vantor-gradual --help)" % bad)
        for bad in ["abc", "0", "-0.2", "2.5", "nan", "inf", "1.5"]
    ],
    (["{cars}", "-s", "25"], "argument -s/--min-support: must be a fraction of the rows above 0 and at most 1, got '25'; for 25 rows give --min-rows 25"),
    (["{cars}", "-s", "1"], "argument -s/--min-support: 1 could mean one row or every row: give 1.0 for every row or --min-rows 1 for one row"),
    (["{cars}"], "give a minimum support (--min-support 0.1 or --min-rows 25), or --top K for the K strongest patterns"),
    (["{cars}", "-s", "0.1", "-r", "2"], "argument -r/--min-rows: not allowed with argument -s/--min-support"),
    (["{cars}", "-r", "0"], "argument -r/--min-rows: must be a whole number of at least 1, got '0'"),
    (["{cars}", "-r", "0.5"], "argument -r/--min-rows: must be a whole number of at least 1, got '0.5'"),
    (["{cars}", "-s", "0.1", "--columns", "weight,colour"], "{cars}: unknown column 'colour' (the columns are 'model', 'weight', 'mileage', 'price, k$', 'automatic')"),
    (["{cars}", "-s", "0.1", "--columns", "model"], "{cars}: column 'model' is not numeric: line 2 holds 'a'"),
    (["{cars}", "-s", "0.1", "--columns", "automatic"], "{cars}: column 'automatic' is not numeric: line 2 holds 'yes'"),
    (["{cars}", "-s", "0.1", "--columns", "weight,,mileage"], "argument -c/--columns: expects comma-separated column names"),
    (["{cars}", "-s", "0.1", "--threads", "-1"], "argument -t/--threads: must be a whole number of at least 0 (0: every CPU), got '-1'"),
    (["{cars}", "-s", "0.1", "--top", "0"], "argument --top: must be a whole number of at least 1, got '0'"),
    (["{cars}", "-s", "0.1", "--min-length", "3", "--max-length", "2"], "--min-length 3 is more than --max-length 2"),
    (["{cars}", "-s", "0.1", "--format", "xml"], "argument -f/--format: invalid choice: 'xml'"),
    (["{cars}", "-s", "0.1", "--delimiter", ";;"], "the delimiter must be one character other than a quote or a line break, got ';;'"),
    (["{cars}", "-s", "0.1", "--encoding", "klingon"], "unknown encoding 'klingon'"),
    (["{cars}", "-s", "0.1", "--quiet", "--verbose"], "argument -v/--verbose: not allowed with argument -q/--quiet"),
    (["{cars}", "-s", "0.1", "--output", "{dir}/no/such/out.txt"], "--output: the folder {dir}/no/such does not exist"),
    (["{cars}", "-s", "0.1", "--output", "{dir}"], "--output: {dir} is a directory"),
    (["{cars}", "-s", "0.1", "--output", "{cars}"], "--output: {cars} is the input file"),
    (["{cars}", "-s", "0.1", "--output", "{link}"], "--output: {link} is the input file"),
    (["{cars}", "-s", "0.1", "--explain", "0"], "argument --explain: must be a whole number of at least 1, got '0'"),
    (["{cars}", "--matrix", "--explain", "2"], "--matrix prints the columns' matrix, not patterns: leave out --explain"),
    (["{cars}", "-r", "50"], None),  # a threshold above every support is no error
]


@pytest.mark.parametrize("argv, message", ERRORS)
def test_user_errors(capfd, tmp_path, cars, argv, message):
    files = {
        "dir": tmp_path / "folder",
        "empty": tmp_path / "empty.csv",
        "numbers": tmp_path / "numbers.csv",
        "header": tmp_path / "header.csv",
        "one_row": tmp_path / "one_row.csv",
        "ragged": tmp_path / "ragged.csv",
        "unclosed": tmp_path / "unclosed.csv",
        "text": tmp_path / "text.csv",
        "latin1": tmp_path / "latin1.csv",
        "dupes": tmp_path / "dupes.csv",
        "link": tmp_path / "link.csv",
        "cars": cars,
    }
    files["dir"].mkdir()
    files["empty"].write_text("")
    files["numbers"].write_text("1,2\n3,4\n")
    files["header"].write_text("a,b\n")
    files["one_row"].write_text("a,b\n1,2\n")
    files["ragged"].write_text("a,b\n1,2\n3\n")
    files["unclosed"].write_text('a,b\n1,2\n3,"4\n5,6\n')
    files["text"].write_text("a,b\nx,1\ny,z\n")
    files["latin1"].write_bytes("größe\n1\n".encode("latin-1"))
    files["dupes"].write_text("a,b,a\n1,2,3\n")
    files["link"].symlink_to(cars)
    before = cars.read_bytes()
    argv = [a.format(**files) for a in argv]
    status, out, err = run(capfd, *argv)
    assert cars.read_bytes() == before
    if message is None:
        assert (status, out) == (0, "support  relative  concordance  strength  pattern\n")
        return
    assert status == 2
    assert out == ""
    message = message.format(**files)
    assert err.startswith("vantor-gradual: error: " + message), err
    assert err.count("\n") == 1 and err.endswith("\n")


@pytest.mark.parametrize("quiet", [(), ("-q",)])
def test_explain_lists_the_rows_that_break_the_first_pattern(capfd, cars, quiet):
    # Read in table order the car without a mileage is left out, so the mined rows and the
    # file's rows part after it (file row 4 is mined row 3).
    argv = [cars, "-s", "0.4", "--min-length", "3", "-f", "json", *ORDER, *quiet]
    status, out, err = run(capfd, *argv, "--explain", "3")
    assert status == 0 and out == run(capfd, *argv)[1]  # standard output holds the patterns alone
    first = json.loads(out)["patterns"][0]["pattern"]
    with pytest.warns(vg.MissingValuesWarning):
        patterns = vg.mine(vg.read_csv(cars), 0.4, ties="order")
    worst = patterns.discordance(first, 3)
    assert [r.row for r in worst] == [1, 2, 4]  # a quarter of the pairs of each against it
    values = {0: ["900", "22", "9"], 1: ["1100", "19", "12"], 2: ["1300", "18.5", "11"], 4: ["1500", "15", "20"],
              5: ["1700", "12", "18"]}
    lines = err.splitlines()
    assert lines[-5].startswith("the rows that break {%s} most" % first)
    assert lines[-4].split() == ["row", "share", "against/comparable", "weight", "mileage", "price,", "k$"]
    assert [line.split() for line in lines[-3:]] == [
        [str(r.row), "%.3f" % r.share, "%d/%d" % (r.against, r.comparable)] + values[r.row] for r in worst
    ]


def test_explain_without_a_pattern_says_so(capfd, cars):
    status, out, err = run(capfd, cars, "-r", "50", "--explain", "3")
    assert status == 0 and err.endswith("vantor-gradual: --explain: no pattern to explain\n")


def test_plot_without_matplotlib(capfd, monkeypatch, cars, tmp_path):
    # Any import of matplotlib or of a module of it already loaded now fails.
    for name in [n for n in sys.modules if n == "matplotlib" or n.startswith("matplotlib.")] + ["matplotlib"]:
        monkeypatch.setitem(sys.modules, name, None)
    target = tmp_path / "p.png"
    status, out, err = run(capfd, cars, "-r", "2", "--plot", target)
    assert (status, out) == (2, "")
    assert err == (
        "vantor-gradual: error: --plot: plotting needs matplotlib, which is not installed; "
        "install it with: pip install matplotlib\n"
    )
    assert not target.exists()


@pytest.mark.parametrize("entry", ["module", "script"])
def test_entry_points(cars, entry):
    if entry == "module":
        command = [sys.executable, "-m", "vantor_gradual"]
    else:
        script = pathlib.Path(sys.executable).with_name("vantor-gradual")
        if not script.exists():
            pytest.skip("the vantor-gradual script is not installed beside this interpreter")
        command = [str(script)]
    good = subprocess.run(command + [str(cars), "-s", "0.4", "-q", *ORDER], capture_output=True, text=True)
    assert (good.returncode, good.stderr) == (0, "")
    assert good.stdout.splitlines()[1] == "      5     1.000        1.000  weight+, mileage-"
    bad = subprocess.run(command + [str(cars), "-s", "0.1", "--columns", "colour"], capture_output=True, text=True)
    assert (bad.returncode, bad.stdout) == (2, "")
    assert bad.stderr.startswith("vantor-gradual: error: %s: unknown column 'colour'" % cars)
    assert bad.stderr.count("\n") == 1 and "Traceback" not in bad.stderr


def test_readme_quick_start(monkeypatch):
    """The command line quick start prints what the README shows."""
    text = README.read_text(encoding="utf-8")
    block = re.search(r"```console\n\$ (vantor-gradual [^\n]*)\n(.*?)```", text, re.S)
    assert block, "the README has no command line quick start"
    command, shown = block.group(1), block.group(2)
    argv = command.split()[1:]
    stderr_shown = [line for line in shown.splitlines() if line.startswith("vantor-gradual: ")]
    stdout_shown = "".join(line + "\n" for line in shown.splitlines() if not line.startswith("vantor-gradual: "))
    monkeypatch.chdir(ROOT)
    done = subprocess.run([sys.executable, "-m", "vantor_gradual", *argv], capture_output=True, text=True)
    assert done.returncode == 0
    assert done.stdout == stdout_shown
    assert done.stderr.splitlines() == stderr_shown
