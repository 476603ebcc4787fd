"""The machine-readable output: every format of the command parsed back (its fields, single
columns hidden by default, --top counted after that, -o - and -o FILE), JSON Lines
streamed, and Patterns' to_dict(), to_json(), to_arrow() and to_polars() beside
to_frame(), and the notebook table."""

import csv
import io
import json
import math
import os
import random
import subprocess
import sys

import pytest

import vantor_gradual as vg
from conftest import CAR_COLUMNS, CARS
from command_line import CARS_CSV, run
from vantor_gradual.results import formats, output_file

FORMATS = ["table", "markdown", "json", "jsonl", "csv"]
RECORD_FORMATS = ["json", "jsonl", "csv"]
MINED = ["weight", "mileage", "price, k$"]
ORDER = ("--ties", "order")  # the row with gaps left out: the rows of CARS
PLAIN_FIELDS = ["pattern", "reading", "length", "support", "relative_support", "concordance", "strength"]
TESTED_FIELDS = PLAIN_FIELDS + ["p_value", "null_support", "q_value"]


def mined(**kwargs):
    """What the command mines from CARS_CSV with --ties order."""
    return vg.mine([dict(zip(MINED, row)) for row in CARS], ties="order", **kwargs)


def parsed(fmt, out):
    """The output read back: one dict per pattern shown (the table and Markdown give
    their pattern, reading and support)."""
    if fmt == "json":
        return json.loads(out)["patterns"]
    if fmt == "jsonl":
        return [json.loads(line) for line in out.splitlines()]
    if fmt == "csv":
        return list(csv.DictReader(io.StringIO(out)))
    lines = out.splitlines()
    if fmt == "markdown":
        head = lines[0].strip("| ").split(" | ")
        assert head[-2:] == ["pattern", "reading"] and set(lines[1]) <= set("|-:")
        return [dict(zip(head, line[2:-2].split(" | "))) for line in lines[2:]]
    text = lines[0].index("pattern")
    return [{"support": line.split()[0], "pattern": line[text:]} for line in lines[1:]]


def texts(records):
    return [record["pattern"] for record in records]


def _typed(fmt, record):
    """A CSV record with the types JSON gives (empty cells: None)."""
    if fmt != "csv":
        return record
    numbers = {"relative_support", "concordance", "strength", "p_value", "null_support", "q_value"}
    typed = dict(record)
    for name in ("length", "support"):
        typed[name] = int(typed[name])
    for name in numbers & set(record):
        typed[name] = None if record[name] == "" else float(record[name])
    return typed


@pytest.mark.parametrize("tested", [False, True])
@pytest.mark.parametrize("fmt", RECORD_FORMATS)
def test_records_carry_the_frame_columns(capfd, cars, fmt, tested):
    flags = ["--permutations", "9", "--seed", "3"] if tested else []
    status, out, _ = run(capfd, cars, "-r", "2", "-f", fmt, "--min-length", "1", "-q", *ORDER, *flags)
    assert status == 0
    records = parsed(fmt, out)
    expected = mined(min_rows=2, **({"permutations": 9, "seed": 3} if tested else {}))
    fields = (TESTED_FIELDS if tested else PLAIN_FIELDS) + MINED
    assert len(records) == len(expected) == 7
    for record, p, frame_record in zip(records, expected, expected.to_dict()):
        # The JSON forms keep their list of items besides.
        items = record.pop("items", None)
        assert list(record) == fields
        if fmt != "csv":
            assert items == [{"column": i.column, "direction": i.direction} for i in p.items]
        typed = _typed(fmt, record)
        assert typed == frame_record
        assert (typed["pattern"], typed["reading"], typed["length"]) == (p.text, p.reading, len(p.items))
        assert [record[c] for c in MINED] == p.directions(3)


@pytest.mark.parametrize("fmt", FORMATS)
def test_single_columns_hidden_by_default_in_every_format(capfd, cars, fmt):
    expected = mined(min_rows=2)
    status, out, err = run(capfd, cars, "-r", "2", "-f", fmt, *ORDER)
    assert status == 0
    assert texts(parsed(fmt, out)) == [p.text for p in expected if len(p.items) >= 2]
    status, out, _ = run(capfd, cars, "-r", "2", "-f", fmt, "--min-length", "1", *ORDER)
    assert texts(parsed(fmt, out)) == [p.text for p in expected]
    assert {"mileage+", "price, k$+"} <= set(texts(parsed(fmt, out)))


def test_top_gives_the_same_patterns_in_every_format(capfd, cars):
    shown = {}
    for fmt in FORMATS:
        status, out, _ = run(capfd, cars, "-s", "0.4", "--top", "2", "-f", fmt, "-q", *ORDER)
        assert status == 0
        shown[fmt] = [(r["pattern"], int(r["support"])) for r in parsed(fmt, out)]
    # The two strongest patterns of two or more columns, as the table shows them.
    assert shown["table"] == [("weight+, mileage-", 5), ("weight+, mileage-, price, k$+", 3)]
    assert all(s == shown["table"] for s in shown.values()), shown
    # Without a threshold too (mined so, with those tied with the second).
    for fmt in FORMATS:
        status, out, _ = run(capfd, cars, "--top", "2", "-f", fmt, "-q", *ORDER)
        assert texts(parsed(fmt, out)) == [p.text for p in mined(top=2)]


@pytest.mark.parametrize("fmt", FORMATS)
def test_dash_output_is_standard_output(capfd, cars, tmp_path, monkeypatch, fmt):
    monkeypatch.chdir(tmp_path)
    status, plain, _ = run(capfd, cars, "-r", "2", "-f", fmt, "-q", *ORDER)
    status, out, err = run(capfd, cars, "-r", "2", "-f", fmt, "-q", "-o", "-", *ORDER)
    assert (status, out, err) == (0, plain, "")
    assert out and not os.path.exists(tmp_path / "-")
    # ./- still names a file.
    status, out, _ = run(capfd, cars, "-r", "2", "-f", fmt, "-q", "-o", "./-", *ORDER)
    assert (status, out, (tmp_path / "-").read_text()) == (0, "", plain)


def test_jsonl_streamed_to_standard_output(cars, monkeypatch):
    class Recorder:
        def __init__(self):
            self.pieces = []

        def write(self, text):
            self.pieces.append(text)

        def flush(self):
            pass

    recorder = Recorder()
    monkeypatch.setattr(sys, "stdout", recorder)
    assert vg.cli.main([str(cars), "-r", "2", "-f", "jsonl", "-q", *ORDER]) == 0
    # One write per pattern, each a whole line.
    assert len(recorder.pieces) == 5 and all(p.endswith("}\n") and p.count("\n") == 1 for p in recorder.pieces)
    assert not isinstance(formats.format_jsonl(mined(min_rows=2)), str)


def test_jsonl_output_file_written_whole(capfd, cars, tmp_path):
    target = tmp_path / "out.jsonl"
    target.write_text("the old results\n")
    status, plain, _ = run(capfd, cars, "-r", "2", "-f", "jsonl", "-q", *ORDER)
    status, out, err = run(capfd, cars, "-r", "2", "-f", "jsonl", "-q", "-o", target, *ORDER)
    assert (status, out, err) == (0, "", "")
    assert target.read_text() == plain and len(plain.splitlines()) == 5
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "out.jsonl"]

    # Pieces that fail half-way leave the old file as it was, and no temporary file.
    def failing():
        yield "a first line\n"
        raise OSError(28, "No space left on device")

    with pytest.raises(OSError):
        output_file.write_atomically(str(target), failing())
    assert target.read_text() == plain
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "out.jsonl"]


def test_jsonl_output_file_on_a_full_disk_keeps_the_old_file(tmp_path):
    cars = tmp_path / "cars.csv"
    cars.write_text(CARS_CSV)
    target = tmp_path / "out.jsonl"
    target.write_text("the old results\n")
    script = (
        "import resource, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (600, 600))\n"
        "from vantor_gradual.cli import main\n"
        "raise SystemExit(main(sys.argv[1:]))\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", script, str(cars), "-r", "2", "-f", "jsonl", "-o", str(target), "-q"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (done.returncode, done.stderr) == (2, "vantor-gradual: error: cannot write %s: File too large\n" % target)
    assert target.read_text() == "the old results\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cars.csv", "out.jsonl"]


def test_matrix_as_json_lines(capfd, cars):
    status, out, _ = run(capfd, cars, "--matrix", "-f", "jsonl", "-q", *ORDER)
    assert status == 0
    lines = [json.loads(line) for line in out.splitlines()]
    assert [line["column"] for line in lines] == MINED
    assert all(set(line["cells"]) == set(MINED) and line["cells"][line["column"]] == 1.0 for line in lines)


# ---------------------------------------------------------------- the Python side

PATTERNS = vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], min_rows=2, rank="support")
TESTED = vg.mine([dict(zip(CAR_COLUMNS, row)) for row in CARS], min_rows=2, permutations=9, seed=1, rank="support")


def _frame_records(frame):
    """to_frame()'s rows as dicts, None where it has NaN."""
    rows = frame.to_dict("records")
    return [{k: (None if isinstance(v, float) and math.isnan(v) else v) for k, v in row.items()} for row in rows]


@pytest.mark.parametrize("patterns", [PATTERNS, TESTED, PATTERNS[:0]], ids=["plain", "tested", "empty"])
def test_to_dict_holds_the_frame_columns(patterns):
    records = patterns.to_dict()
    columns = patterns.to_dict("list")
    assert list(columns) == list(patterns.frame_columns()) + CAR_COLUMNS
    assert [list(r) for r in records] == [list(columns)] * len(patterns)
    assert columns == {name: [r[name] for r in records] for name in columns}
    assert [r["pattern"] for r in records] == [p.text for p in patterns]
    assert json.loads(json.dumps(records)) == records  # plain values: JSON takes them as they are
    with pytest.raises(vg.InputError, match='orient="records" or orient="list"'):
        patterns.to_dict("index")  # type: ignore[call-overload]


@pytest.mark.parametrize("patterns", [PATTERNS, TESTED, PATTERNS[:0]], ids=["plain", "tested", "empty"])
def test_to_dict_agrees_with_to_frame(patterns):
    pd = pytest.importorskip("pandas", reason="to_frame() needs pandas")
    records, columns = patterns.to_dict(), patterns.to_dict("list")
    frame = patterns.to_frame()
    assert list(frame.columns) == list(columns)
    assert _frame_records(frame) == records
    assert isinstance(frame, pd.DataFrame)


def test_to_json_is_the_command_s_json(capfd, tmp_path):
    path = tmp_path / "cars.csv"
    path.write_text("weight,mileage,price\n" + "".join("%r,%r,%r\n" % tuple(row) for row in CARS))
    status, out, _ = run(capfd, path, "-r", "2", "-f", "json", "--permutations", "9", "--seed", "1", "-q",
                         "--rank", "support")
    assert status == 0
    document = json.loads(out)
    document.update(file=None, min_support=None, min_rows=None)  # what only the command knows
    assert json.dumps(document, indent=2, ensure_ascii=False) + "\n" == TESTED.filter(min_length=2).to_json()
    whole = json.loads(TESTED.to_json())
    assert [{k: v for k, v in p.items() if k != "items"} for p in whole["patterns"]] == TESTED.to_dict()
    assert whole["threshold"] == 2 and whole["permutations"] == 9 and whole["seed"] == 1


@pytest.mark.parametrize("patterns", [PATTERNS, TESTED, PATTERNS[:0]], ids=["plain", "tested", "empty"])
def test_to_arrow_agrees_with_to_frame(patterns):
    pa = pytest.importorskip("pyarrow", reason="to_arrow() needs pyarrow")
    table = patterns.to_arrow()
    assert isinstance(table, pa.Table)
    assert table.column_names == list(patterns.to_dict("list"))
    assert table.to_pydict() == patterns.to_dict("list")  # null where to_frame() has NaN
    assert str(table.schema.field("length").type) == "int64" and str(table.schema.field("concordance").type) == "double"
    pd = pytest.importorskip("pandas", reason="to_frame() needs pandas")
    frame = patterns.to_frame()
    assert list(table.column_names) == list(frame.columns)
    if len(patterns):
        pd.testing.assert_frame_equal(table.to_pandas(), frame)


@pytest.mark.parametrize("patterns", [PATTERNS, TESTED, PATTERNS[:0]], ids=["plain", "tested", "empty"])
def test_to_polars_agrees_with_to_frame(patterns):
    pl = pytest.importorskip("polars", reason="to_polars() needs polars")
    frame = patterns.to_polars()
    assert isinstance(frame, pl.DataFrame)
    assert frame.columns == list(patterns.to_dict("list"))
    assert frame.to_dict(as_series=False) == patterns.to_dict("list")
    assert frame.schema["length"] == pl.Int64 and frame.schema["relative_support"] == pl.Float64
    pytest.importorskip("pandas", reason="to_frame() needs pandas")
    assert frame.columns == list(patterns.to_frame().columns)
    assert frame.to_dicts() == _frame_records(patterns.to_frame())


def test_a_mined_column_named_items_keeps_the_json_items():
    found = vg.mine([{"items": 1.0, "support": 3.0}, {"items": 2.0, "support": 1.0}], min_rows=1)
    names = list(found.to_dict("list"))
    assert names[len(found.frame_columns()):] == ["items (direction)", "support (direction)"]
    record = json.loads(found.to_json())["patterns"][0]
    assert record["items"] == [{"column": "items", "direction": "+"}, {"column": "support", "direction": "-"}]
    assert (record["items (direction)"], record["support (direction)"]) == ("+", "-")


def test_missing_pyarrow_and_polars_say_what_to_install():
    script = """
import sys
for name in ("pyarrow", "polars"):
    sys.modules[name] = None  # any import of them now fails
import vantor_gradual as vg
patterns = vg.mine([[1.0, 3.0], [2.0, 2.0], [3.0, 1.0]], 0.5)
for convert in (patterns.to_arrow, patterns.to_polars):
    try:
        convert()
    except ImportError as exc:
        print(exc)
print(len(patterns.to_dict()), patterns.to_json().count('"pattern"'))
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout == (
        "to_arrow() needs pyarrow: pip install pyarrow\nto_polars() needs polars: pip install polars\n2 2\n"
    )


# ---------------------------------------------------------------- the notebook table


def _cells(page):
    """The cells of the table body as (attributes, text)."""
    body = page.split("<tbody>")[1].split("</tbody>")[0]
    cells = []
    for row in body.split("<tr>")[1:]:
        for cell in row.split("</td>")[:-1]:
            attributes, _, text = cell.partition(">")
            cells.append((attributes.replace("<td", "").strip(), text))
    return cells


def test_notebook_table_hides_single_columns_and_reads_text_from_the_left():
    page = PATTERNS._repr_html_()
    assert "7 patterns of 5 rows and 3 columns, threshold 2; 2 single-column patterns hidden " in page
    assert ".filter(min_length=1) shows them" in page
    shown = [p for p in PATTERNS if len(p.items) >= 2]
    cells = _cells(page)
    assert len(cells) == 5 * len(shown)
    left = 'style="text-align: left"'
    for k, p in enumerate(shown):
        row = cells[5 * k : 5 * k + 5]
        figures = ["%d" % p.support, "%.3f" % p.relative_support, "%.3f" % p.concordance]
        assert [text for _, text in row] == figures + [p.text, p.reading]
        assert [attributes for attributes, _ in row] == ["", "", "", left, left]  # numbers stay right-aligned
    assert '<th %s>pattern</th><th %s>reading</th>' % (left, left) in page
    # filter(min_length=1) shows them all, and says nothing hidden; slices keep that.
    every = PATTERNS.filter(min_length=1)
    assert len(_cells(every._repr_html_())) == 5 * len(PATTERNS) and "hidden" not in every._repr_html_()
    assert "hidden" not in every[:3]._repr_html_()
    assert [text for _, text in _cells(PATTERNS.filter(max_length=1)._repr_html_())][3::5] == ["mileage+", "price+"]
    # Only single columns: an empty table that says why.
    singles = PATTERNS[1:3]
    assert [p.text for p in singles] == ["mileage+", "price+"]
    assert _cells(singles._repr_html_()) == [] and "2 single-column patterns hidden" in singles._repr_html_()
    # The hidden ones do not count towards the rows shown.
    rng = random.Random(1)
    many = vg.mine([[rng.random() for _ in range(6)] for _ in range(30)], min_rows=2, rank="support")
    longer = len(many.filter(min_length=2))
    assert longer > 50 and len(many) > longer
    page = many._repr_html_()
    from vantor_gradual.results.patterns import _shown_ends

    head, tail = _shown_ends(longer)  # pandas' display options where pandas is loaded
    assert len(_cells(page)) == 5 * (head + tail) + 1 and "... %d more ...</td>" % (longer - head - tail) in page


@pytest.mark.parametrize("max_rows, min_rows, head, tail", [
    (None, None, 6, 5),  # without pandas: up to 50 rows, past them HTML_ENDS (11 here), 6 first and 5 last
    (20, 10, 5, 5),
    (400, 10, None, None),  # all of them
    ("none", 10, None, None),  # pandas' max_rows None: all of them
])
def test_notebook_table_shows_head_and_tail_as_pandas_does(monkeypatch, max_rows, min_rows, head, tail):
    from vantor_gradual.results import patterns as patterns_module

    rng = random.Random(1)
    long = vg.mine([[rng.random() for _ in range(6)] for _ in range(30)], min_rows=2, rank="support")
    shown = [p for p in long if len(p.items) >= 2]
    assert 60 < len(shown) < 400
    if max_rows is None:
        monkeypatch.setattr(patterns_module.dependencies, "loaded", lambda name: None)
        monkeypatch.setattr(patterns_module, "HTML_ENDS", 11)
    else:
        class Options:
            @staticmethod
            def get_option(name):
                return {"display.max_rows": None if max_rows == "none" else max_rows,
                        "display.min_rows": min_rows}[name]
        monkeypatch.setattr(patterns_module.dependencies, "loaded", lambda name: Options if name == "pandas" else None)
    page = long._repr_html_()
    texts = [text for _, text in _cells(page) if not text.startswith("... ")][3::5]
    if head is None:
        assert texts == [p.text for p in shown] and "more ..." not in page
    else:
        assert texts == [p.text for p in shown[:head]] + [p.text for p in shown[len(shown) - tail:]]
        assert "... %d more ..." % (len(shown) - head - tail) in page
