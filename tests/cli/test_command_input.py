"""The command's other inputs and its talk about them: JSON and JSON Lines files read as
CSV's tables, the output format chosen by the --output file's extension, the examples of
--help, and counts on standard error with their digits grouped."""

import csv
import gzip
import io
import json
import re

import pytest

from command_line import CARS_CSV, ORDER, run
from vantor_gradual import cli


def cars_records():
    """CARS_CSV's rows as JSON records: numbers as numbers, empty cells as null."""
    rows = list(csv.DictReader(io.StringIO(CARS_CSV)))
    return [{key: (None if text == "" else float(text) if key not in ("model", "automatic") else text)
             for key, text in row.items()} for row in rows]


def json_array(records):
    return "[\n" + ",\n".join(json.dumps(r) for r in records) + "\n]\n"


def json_lines(records):
    return "".join(json.dumps(r) + "\n" for r in records)


@pytest.mark.parametrize(
    "name, content",
    [
        ("cars.json", json_array(cars_records()).encode()),
        ("cars.JSON", json.dumps(cars_records()).encode()),  # on one line
        ("cars.jsonl", json_lines(cars_records()).encode()),
        ("cars.ndjson", ("\n" + json_lines(cars_records()).replace("\n", "\r\n\n")).encode()),  # blank lines, CRLF
        ("cars.json.gz", gzip.compress(json_array(cars_records()).encode())),
    ],
)
@pytest.mark.parametrize("flags", [ORDER, ("--keep-missing", "--min-length", "1"), ("--matrix",)])
def test_json_reads_as_the_csv_does(capfd, tmp_path, name, content, flags):
    (tmp_path / "cars.csv").write_text(CARS_CSV)
    (tmp_path / name).write_bytes(content)
    threshold = () if flags == ("--matrix",) else ("-s", "0.4")
    expected = run(capfd, tmp_path / "cars.csv", *threshold, *flags, "-v")
    status, out, err = run(capfd, tmp_path / name, *threshold, *flags, "-v")
    assert expected[0] == 0 and ("left out" in expected[2] or flags == ("--matrix",))
    assert (status, out) == expected[:2]
    # The same notes: the rows left out, the columns without numbers.
    timing = r" in \d+\.\d\d s"
    assert re.sub(timing, "", err).replace(name, "cars.csv") == re.sub(timing, "", expected[2])


def test_json_values_and_missing_keys(capfd, tmp_path):
    records = [
        {"weight": 900, "mileage": 22, "tags": ["a"]},
        {"weight": 1100, "mileage": "19", "tags": {"b": 1}},
        {"weight": 1300, "mileage": "?", "extra": True},
        {"weight": 1500, "mileage": 15},
        {"weight": 1700, "mileage": 12.5, "tags": None},
        {"weight": 18014398509481985, "mileage": 10},
        {"weight": 18014398509481984, "mileage": 11},
    ]
    path = tmp_path / "cars.jsonl"
    path.write_text(json_lines(records))
    status, out, err = run(capfd, path, "-r", "3", "--min-length", "1", "-f", "json")
    assert status == 0
    assert err.splitlines() == [
        "vantor-gradual: %s: records without a key read as empty cells there: 'extra' in 6 records (first: line 1); "
        "'tags' in 4 records (first: line 3)" % path,
        "vantor-gradual: left out the columns without numbers: tags (text); extra (true/false values)",
        "vantor-gradual: column 'mileage': 1 cell holds no number and counts as missing (first: line 3, '?')",
    ]
    found = {tuple((i["column"], i["direction"]) for i in p["items"]): p["support"] for p in json.loads(out)["patterns"]}
    # "19" reads as the number 19; the two ids beyond 2**53 keep their exact order (one
    # float stands for both), so weight and mileage fall together over all 6 rows with both.
    assert found[(("weight", "+"), ("mileage", "-"))] == 6


@pytest.mark.parametrize(
    "name, content, message",
    [
        ("a.json", '{"a": 1}', "a.json:1: an object, where the file must hold an array of records: [{...}, {...}] "
                               "(one object per line is read from a .jsonl file)"),
        ("a.json", '\n\n  "text"', "a.json:3: expected a JSON array of records: [{...}, {...}]"),
        ("a.json", '[{"a": 1},\n {"a": 2,}\n]', "a.json:2: not valid JSON in record 2 ("),
        ("a.json", '[{"a": 1},\n\n[1, 2]]', "a.json:3: record 2 is an array, not an object of column: value"),
        ("a.json", '[{"a": 1}\n{"a": 2}]', "a.json:2: expected , or ] after record 1"),
        ("a.json", '[{"a": 1}] [', "a.json:1: more after the array's end"),
        ("a.json", "[]", "a.json: no records"),
        ("a.json", "  ", "a.json: empty; expected a JSON array of records"),
        ("a.json", "[{}, {}]", "a.json: the records hold no keys, so there are no columns"),
        ("a.jsonl", '{"a": 1}\n\n{"a": 2\n', "a.jsonl:3: not a JSON value ("),
        ("a.ndjson", '{"a": 1}\n7\n', "a.ndjson:2: a number, where each line must hold an object of column: value"),
        ("a.jsonl", "", "a.jsonl: no records"),
        ("a.jsonl", b'{"a": "\xff"}\n', "a.jsonl: not a UTF-8 text file (byte 0xff on line 1 cannot be read); "
                                       "give its encoding, e.g. latin-1"),
    ],
)
def test_json_errors(capfd, tmp_path, monkeypatch, name, content, message):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    status, out, err = run(capfd, name, "-r", "2")
    assert (status, out, err.count("\n")) == (2, "", 1)
    # The JSON parser's own words differ between interpreters: a message ending in "(" is
    # checked up to there.
    if message.endswith("("):
        assert err.startswith("vantor-gradual: error: " + message) and err.endswith(")\n"), err
    else:
        assert err == "vantor-gradual: error: %s\n" % message


def test_json_takes_no_delimiter(capfd, tmp_path):
    path = tmp_path / "cars.jsonl"
    path.write_text(json_lines(cars_records()))
    assert run(capfd, path, "-r", "2", "-d", ";") == (
        2, "", "vantor-gradual: error: --delimiter applies to CSV input, not to the JSON file %s\n" % path)


@pytest.mark.parametrize(
    "output, fmt",
    [("out.csv", "csv"), ("out.JSON", "json"), ("out.jsonl", "jsonl"), ("out.ndjson", "jsonl"), ("out.md", "markdown"),
     ("out.txt", "table"), ("out", "table"), ("out.csv.gz", "table")],
)
@pytest.mark.parametrize("matrix", [False, True])
def test_format_from_the_output_extension(capfd, tmp_path, output, fmt, matrix):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    what = ("--matrix",) if matrix else ("-s", "0.4", *ORDER)
    status, expected, _ = run(capfd, cars, *what, "-f", fmt)
    assert status == 0
    assert run(capfd, cars, *what, "-o", tmp_path / output, "-q") == (0, "", "")
    assert (tmp_path / output).read_text() == expected
    # -f wins over the extension.
    other = "table" if fmt != "table" else "csv"
    assert run(capfd, cars, *what, "-o", tmp_path / output, "-f", other, "-q")[0] == 0
    assert (tmp_path / output).read_text() == run(capfd, cars, *what, "-f", other)[1] != expected


def test_help_examples_run(capfd, tmp_path, monkeypatch):
    """Every example of --help runs as shown (on the cars file), and the -o example
    writes the format that its extension names."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "cars.csv").write_text(CARS_CSV)
    text = cli.build_parser().format_help()
    examples = text[text.index("\nexamples:\n"):text.index("\nexit status:\n")].splitlines()
    commands = [line.split()[1:] for line in examples if line.startswith("  vantor-gradual ")]
    assert len(commands) >= 5 and any("--matrix" in c for c in commands) and any("-o" in c for c in commands)
    for argv in commands:
        status, out, err = run(capfd, *argv)
        assert status == 0, (argv, err)
    assert json.loads((tmp_path / "found.json").read_text())["patterns"]
    statuses = text[text.index("\nexit status:\n"):]
    for shown in ("0 ", "1 ", "2 ", "130 ", "143 stopped by SIGTERM", "129 by SIGHUP"):
        assert shown in statuses


def test_counts_are_grouped(capfd, tmp_path):
    path = tmp_path / "long.csv"
    lines = ["a,b,c"] + ["%d,%d,%s" % (r, -r, "" if r % 2 else r % 7) for r in range(2400)]
    path.write_text("\n".join(lines) + "\n")
    status, _, err = run(capfd, path, "-r", "1500", "-v", *ORDER, "-c", "a,b,c")
    assert status == 0
    lines = [line for line in err.splitlines() if line.startswith("vantor-gradual: ")]
    assert "vantor-gradual: read 2,400 rows from %s" % path in lines
    assert ("vantor-gradual: left out 1,200 of 2,400 rows that have an empty cell in a mined column "
            "(--keep-missing mines them as NaN)") in lines
    assert "vantor-gradual: no pattern: the threshold of 1,500 rows is more than the 1,200 rows mined" in lines
    assert any(line.startswith("vantor-gradual: mined 1,200 rows on 3 columns (a, b, c) with threshold 1,500 in ")
               for line in lines)
