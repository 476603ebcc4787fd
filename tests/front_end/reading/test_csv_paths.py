"""read_table and read_csv on the pyarrow path against the standard library's: for each
CSV text the same names, cells (the same Python values; NaN in a numeric array where
read_csv has None), line numbers, warnings when mined and errors; the texts it must
read itself, and those it hands to the standard path; random texts and numbers; the
command's output."""

import codecs
import decimal
import gzip
import json
import math
import random
import warnings

import pytest

from command_line import CARS_CSV, ORDER, run
import vantor_gradual as vg
from vantor_gradual.reading import csv_file

try:
    import numpy  # noqa: F401
    import pyarrow  # noqa: F401
except ImportError:
    PYARROW = False
else:
    PYARROW = True

NO_PYARROW = "pyarrow (with numpy) is not installed: only the standard path can be read"
needs_pyarrow = pytest.mark.skipif(not PYARROW, reason=NO_PYARROW)

NUMBERS = "a,b,c\n1,2.5,-3\n4,5e3,6\n7,.5,+9\n10,11.,12\n"
CASES = {
    # id: (file contents, read_table arguments, whether the pyarrow path reads it itself)
    "numbers": (NUMBERS, {}, True),
    "gaps": ("a,b,c\n1,,3\n4,NA,6\n,nan,9\nNULL,8,None\n", {}, True),
    "quoted gaps": ('a,b\n1,""\n"",2\n3,"NA"\n', {}, True),
    "stray cells": ("a,b,c\n1,2,x\n3,?,4\n5,6,7\n8,9,10\n", {}, True),
    "spaces around": ("a,b\n 1 ,2\n3, NA \n4\t,5\n", {}, True),
    "text columns": ("model,weight,auto\nfiat,900,yes\nvw,1100,no\nbmw,1300,yes\n", {}, True),
    "all gaps": ("a,b\n1,\n2,NA\n3,\n", {}, True),
    "decimal comma": ("a;b;c\n1,5;2;x\n2,25;3,0;y\n-3,5;4;z\n", {}, True),
    "semicolons": ("a;b\n1;2\n3;4\n", {}, True),
    "given delimiter": ("a;b,c\n1;2,3\n4;5,6\n", {"delimiter": ";"}, True),
    "tabs": ("a\tb\n1\t2\n3\t4\n", {}, True),
    "quoted numbers": ('"a","b"\n"1","2.5"\n"3",4\n', {}, True),
    "quoted header": ('"price, k$",weight\n"9",900\n12,1100\n', {}, True),
    "quotes in cells": ('a,b\n1,"x ""y"" z"\n2,ab"c\n3,"4"x\n', {}, True),
    "bom": ("\ufeffa,b\n1,2\n3,4\n", {}, True),
    "bom kept by utf-8": ("\ufeffa,b\n1,2\n3,4\n", {"encoding": "utf-8"}, False),
    "crlf": ("a,b\r\n1,2\r\n3,4\r\n", {}, True),
    "lone cr": ("a,b\r1,2\r\r3,4\r", {}, True),
    "blank lines": ("a,b\n1,2\n\n3,4\n\n\n5,6\n\n", {}, True),
    "blank crlf lines": ("a,b\r\n1,2\r\n\r\n3,4\r\n", {}, True),
    "row of gaps": ("a,b\n1,2\n,\n3,4\n", {}, True),
    "no final break": ("a,b\n1,2\n3,4", {}, True),
    "one column": ("a\n1\n\n2\n x \n", {}, True),
    "multi-line quoted cell": ('model,weight,hp\n"a\nb",900,70\n\nc,1100,?\nd,1300,110\n', {}, False),
    "ragged rows": ("a,b\n1,2\n3,4,5\n", {}, False),
    "short row": ("a,b\n1,2\n3\n", {}, False),
    "blank-looking line": ("a,b\n1,2\n  \n3,4\n", {}, False),
    "unclosed quote": ('a,b\n1,2\n3,"4\n5,6\n', {}, False),
    "unclosed quote at the end": ('a,b\n1,2\n3,"4\n', {}, False),
    "unclosed quote without a break": ('a,b\n1,2\n3,"4', {}, False),
    "empty file": ("", {}, False),
    "empty first line": ("\na,b\n1,2\n", {}, False),
    "header only": ("a,b\n", {}, True),
    "header without a break": ("a,b", {}, False),
    "numbers in the header": ("1,2\n3,4\n", {}, False),
    "duplicate names": ("a,b,a\n1,2,3\n", {}, False),
    "names made up": (" ,b,\n1,2,3\n", {}, True),
    "dates": ("when,x\n2021-03-01,1\n2021-03-02,2\n2021-03-04,3\n", {}, True),
    "true and false": ("flag,x\nTrue,1\nfalse,2\nTRUE,3\n", {}, True),
    "nan spellings": ("a,b,c\nnan,-nan,nan(1)\n1,2,3\n", {}, True),
    "infinities": ("a,b\ninf,-Infinity\n1,2\n", {}, True),
    "signed zeros": ("a,b\n-0,0\n-0.0,+0\n1,2\n", {}, True),
    "hex and underscores": ("a,b\n0x10,1_000\n1,2\n3,4\n", {}, True),
    # Integers beyond 2**53: the standard path keeps their texts.
    "long numbers": ("a,b\n12345678901234567890,0.1000000000000000055511151231257827\n9007199254740993,1e400\n", {}, False),
    "unicode digits": ("a,b\n\u0661\u0662,1\n2,3\n", {}, True),
    "latin-1": ("gr\u00f6\u00dfe,ma\u00df\n1,2\n3,4\n", {"encoding": "latin-1"}, True),
    "utf-8 text": ("name,x\nJos\u00e9,1\n\u00c5sa,2\n", {}, True),
    "not utf-8": (b"a,b\n1,\xf6\n", {}, False),
    "nul": ("a,b\n1,2\x003\n", {}, False),
    "bad delimiter": ("a,b\n1,2\n", {"delimiter": '"'}, False),
}


def pyarrow_path(monkeypatch, on=True):
    """The pyarrow path for every file, however small (or for none)."""
    monkeypatch.setattr(csv_file, "PYARROW_FROM_BYTES", 0 if on else None)
    monkeypatch.setattr(csv_file, "_ARROW_MIN_LINES", 0)


def read(path, fast, **arguments):
    """What read_table and read_csv make of the file on one path: the table's names,
    cells (as read_csv's) and line numbers, read_csv's rows, and the warnings and error
    of mining each; or the error of reading."""
    with pytest.MonkeyPatch.context() as monkeypatch:
        pyarrow_path(monkeypatch, fast)
        try:
            table = csv_file.read_table(path, **arguments)
            rows = vg.read_csv(path, **arguments)
        except vg.InputError as exc:
            return {"error": str(exc)}
    cells = [csv_file._cells(column) for column in table.columns]
    found = {
        "names": table.names,
        "cells": [[(type(v).__name__, repr(v)) for v in column] for column in cells],
        "lines": list(table.line_numbers),
        "rows": (rows.names, rows.line_numbers, [[(k, type(v).__name__, repr(v)) for k, v in row.items()] for row in rows]),
    }
    assert rows == [dict(zip(table.names, r)) for r in zip(*cells)]
    for what, data in (("table", table), ("rows", rows)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                patterns = vg.mine(data, min_rows=1, ties="order")
                found[what + " mined"] = (patterns.columns, patterns.left_out_columns, [(p.text, p.support) for p in patterns])
            except vg.InputError as exc:
                found[what + " mined"] = str(exc)
        found[what + " warnings"] = [(type(w.message).__name__, str(w.message)) for w in caught]
    return found


def arrow_read(monkeypatch):
    """A list that records whether each read_table call was read by the pyarrow path."""
    taken = []
    arrow_table = csv_file._arrow_table

    def recorded(*args):
        table = arrow_table(*args)
        taken.append(table is not None)
        return table

    monkeypatch.setattr(csv_file, "_arrow_table", recorded)
    return taken


def write(tmp_path, content, arguments):
    path = tmp_path / "t.csv"
    codec = arguments.get("encoding", "utf-8")
    path.write_bytes(content if isinstance(content, bytes) else content.encode(codec))
    return path


@pytest.mark.parametrize("case", CASES)
def test_the_standard_path_reads_every_case(tmp_path, case):
    content, arguments, _ = CASES[case]
    read(write(tmp_path, content, arguments), False, **arguments)


@needs_pyarrow
@pytest.mark.parametrize("case", CASES)
def test_both_paths_read_the_same(tmp_path, monkeypatch, case):
    content, arguments, itself = CASES[case]
    path = write(tmp_path, content, arguments)
    taken = arrow_read(monkeypatch)
    fast = read(path, True, **arguments)
    assert fast == read(path, False, **arguments)
    assert any(taken) == itself, "the pyarrow path %s" % ("handed it on" if itself else "read it")
    if itself:
        monkeypatch.setattr(csv_file, "PYARROW_FROM_BYTES", 0)
        del taken[:]
        csv_file.read_table(path, **arguments)
        assert taken == [False]  # fewer lines than _ARROW_MIN_LINES


@needs_pyarrow
def test_numeric_columns_are_arrays_and_mined_as_numbers(monkeypatch, tmp_path):
    import numpy as np

    pyarrow_path(monkeypatch)
    path = write(tmp_path, "a,b,c\n1,2,x\n3,,4\n5,6,7\n8,9,10\n11,12,13\n", {})
    table = csv_file.read_table(path)
    assert [type(c).__name__ for c in table.columns] == ["ndarray", "ndarray", "list"]
    assert table.columns[1].dtype == np.float64 and math.isnan(table.columns[1][1])  # a gap
    rows = vg.read_csv(path)
    assert [row["b"] for row in rows] == [2.0, None, 6.0, 9.0, 12.0]
    assert all(type(row["a"]) is float for row in rows)
    with pytest.warns(vg.StrayCellsWarning, match=r"column 'c': 1 cell holds no number .*first: line 2, 'x'"):
        vg.mine(table, min_rows=2)


@needs_pyarrow
def test_small_inputs_and_streams(monkeypatch, tmp_path):
    import io

    taken = arrow_read(monkeypatch)
    path = write(tmp_path, NUMBERS, {})
    csv_file.read_table(path)
    assert taken == []  # below PYARROW_FROM_BYTES: not worth importing pyarrow
    pyarrow_path(monkeypatch)
    expected = csv_file.read_csv(io.StringIO(NUMBERS))
    packed = tmp_path / "t.csv.gz"
    packed.write_bytes(gzip.compress(NUMBERS.encode()))
    for source in (io.BytesIO(NUMBERS.encode()), packed):
        assert csv_file.read_csv(source) == expected
    assert taken == [True, True, True]


def random_text(rng):
    """A small CSV text of the pieces that readers take apart differently."""
    pieces = ["1", "2.5", "-0", "x", "", "NA", " ", '"', '""', ",", ",", ",", ";", "\n", "\n", "\r\n", "\r", "1e3", "nan", "a b"]
    width = rng.randint(1, 3)
    header = ",".join("c%d" % k for k in range(width))
    return header + "\n" + "".join(rng.choice(pieces) for _ in range(rng.randint(0, 30)))


@needs_pyarrow
def test_random_texts_read_the_same(monkeypatch, tmp_path):
    rng = random.Random(7)
    path = tmp_path / "r.csv"
    taken = arrow_read(monkeypatch)
    for _ in range(400):
        text = random_text(rng)
        path.write_bytes(text.encode())
        results = []
        for fast in (True, False):
            pyarrow_path(monkeypatch, fast)
            try:
                table = csv_file.read_table(path)
                results.append((table.names, [[repr(v) for v in csv_file._cells(c)] for c in table.columns], list(table.line_numbers)))
            except vg.InputError as exc:
                results.append(str(exc))
        assert results[0] == results[1], repr(text)
    assert 50 < sum(taken) < 350  # read on both paths


@needs_pyarrow
def test_a_file_of_many_blocks_reads_the_same(monkeypatch, tmp_path):
    """Some megabytes (pyarrow parses blocks of 1 MiB on threads): quoted cells, gaps,
    strays, "\n" and "\r\n" breaks and blank lines, in every block."""
    rng = random.Random(3)
    numbers = ["1.5", "-0", "3e5", "7", '"2"', "", "NA"]
    texts = ['"x, y"', 'a""b', "?", "plain"]
    lines = ["a,b,c,d"]
    for r in range(250_000):
        cells = [rng.choice(numbers) for _ in range(3)] + [rng.choice(texts + numbers)]
        if r % 997 == 0:
            cells[1] = "?"
        lines.append(",".join(cells) + ("\n" if r % 5 else "\n\r\n"))
    path = tmp_path / "big.csv"
    path.write_bytes(("a,b,c,d\r\n" + "".join(lines[1:])).encode())
    assert path.stat().st_size > 3 * csv_file.PYARROW_FROM_BYTES
    taken = arrow_read(monkeypatch)
    tables = []
    for fast in (True, False):
        monkeypatch.setattr(csv_file, "PYARROW_FROM_BYTES", (1 << 20) if fast else None)
        table = csv_file.read_table(path)
        tables.append((table.names, [[repr(v) for v in csv_file._cells(c)] for c in table.columns], list(table.line_numbers)))
    assert taken == [True]
    assert tables[0] == tables[1]
    assert tables[0][2][:3] == [2, 4, 5] and tables[0][2][-1] > 250_000


def random_number(rng):
    digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 25)))
    cut = rng.randint(0, len(digits))
    text = rng.choice([digits, digits[:cut] + "." + digits[cut:]])
    if rng.random() < 0.4:
        text += rng.choice("eE") + rng.choice(["", "-", "+"]) + str(rng.randint(0, 330))
    return rng.choice(["", "-", "+"]) + (text if text[0] != "." or len(text) > 1 and text[1].isdigit() else "0" + text)


@needs_pyarrow
@pytest.mark.parametrize("quoted", [False, True])
def test_pyarrow_reads_numbers_as_float_does(monkeypatch, tmp_path, quoted):
    """Every bit of every float: pyarrow's parsing against float(), on both of the
    pyarrow path's ways (a table of floats, and text cast to floats beside a text column)."""
    rng = random.Random(11)
    # Numbers from 2**53 on, and those beyond the floats' range (distinct texts that all
    # read as inf, 0 or one subnormal), go to the standard path, which keeps their texts
    # for their exact order; pyarrow's reads all the others.
    numbers = [n for n in (random_number(rng) for _ in range(60000))
               if 2.2250738585072014e-308 <= abs(float(n)) < 2**53 or decimal.Decimal(n) == 0]
    numbers = numbers[:20000]
    assert len(numbers) == 20000
    rows = ["%s,%s" % (n, "t" if quoted else n) for n in numbers]
    path = tmp_path / "n.csv"
    path.write_text("a,b\n" + "\n".join(rows) + "\n")
    pyarrow_path(monkeypatch)
    table = csv_file.read_table(path)
    assert not isinstance(table.columns[0], list)
    assert [repr(v) for v in table.columns[0].tolist()] == [repr(float(n)) for n in numbers]


@needs_pyarrow
def test_the_command_prints_the_same(capfd, monkeypatch, tmp_path):
    path = tmp_path / "cars.csv"
    path.write_text(CARS_CSV.replace("x,1400,,,no", "x,1400,?,,no"))
    outputs = []
    for fast in (True, False):
        pyarrow_path(monkeypatch, fast)
        outputs.append(run(capfd, path, "-s", "0.4", *ORDER))
    assert outputs[0] == outputs[1]
    assert "1 cell holds no number" in outputs[0][2]


def test_missing_texts_are_missing():
    assert all(csv_file.is_missing_text(t) for t in csv_file._missing_texts())
    assert {t.lower() for t in csv_file._missing_texts()} == set(csv_file._MISSING_WORDS)
    assert codecs.lookup("utf-8-sig").name == "utf-8-sig"  # as _fast_input names the codecs


@needs_pyarrow
def test_a_file_truncated_while_it_is_read_ends_no_process(tmp_path):
    """Another process truncates the file while it is read (a log rotated, a file rewritten
    in place): the rows are those read, never a SIGBUS that ends the interpreter."""
    from conftest import last_line_of_child

    rng = random.Random(6)
    source = tmp_path / "big.csv"
    source.write_text("a,b,c\n" + "".join("%r,%r,%r\n" % (rng.random(), rng.random(), rng.random()) for _ in range(25000)))
    assert source.stat().st_size >= csv_file.PYARROW_FROM_BYTES  # read by the pyarrow path
    shown = last_line_of_child(
        """
        import os, sys
        import vantor_gradual
        from vantor_gradual.reading import csv_file

        read = csv_file._fast_input

        def truncated_meanwhile(name, data, encoding):
            os.truncate(name, 0)
            return read(name, data, encoding)

        csv_file._fast_input = truncated_meanwhile
        print(len(vantor_gradual.read_csv(sys.argv[1])))
        """,
        args=[source],
    )
    assert shown == "25000"


@needs_pyarrow
@pytest.mark.skipif("asan" in __import__("os").environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves terabytes of address space")
def test_under_an_address_space_limit_the_standard_reader_reads(tmp_path):
    """pyarrow's threads each take a stack and a malloc arena, and it aborts the process when
    an allocation fails: under ulimit -v a file of any size is read by the standard reader,
    to the same rows, with room that would have let pyarrow's threads fail the run."""
    from conftest import last_line_of_child

    rng = random.Random(8)
    source = tmp_path / "wide.csv"
    source.write_text(",".join("c%d" % k for k in range(30)) + "\n" + "".join(
        ",".join("%.4f" % rng.random() for _ in range(30)) + "\n" for _ in range(6000)))
    assert source.stat().st_size >= csv_file.PYARROW_FROM_BYTES
    shown = last_line_of_child(
        """
        import json, mmap, resource, sys
        import pyarrow.csv
        import vantor_gradual

        parsed = []
        read_csv = pyarrow.csv.read_csv
        pyarrow.csv.read_csv = lambda *args, **kwargs: parsed.append(1) or read_csv(*args, **kwargs)
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * mmap.PAGESIZE
        resource.setrlimit(resource.RLIMIT_AS, (used + (3 << 30), resource.RLIM_INFINITY))
        table = vantor_gradual.read_csv(sys.argv[1])
        print(json.dumps([len(parsed), len(table), table[-1]["c29"]]))
        """,
        args=[source],
    )
    last = source.read_text().splitlines()[-1].split(",")[-1]
    assert json.loads(shown) == [0, 6000, float(last)]


def long_number_rows(kind, rows):
    """Lines of a two-column file whose first column needs its exact order, and the
    support of the pair a mine at 2 rows finds in it."""
    if kind == "apart past 16 digits":  # below 2**53: floats make them a few values
        return ["0.1234567890123456%06d,%d" % (k, k) for k in range(rows)], rows
    if kind == "16 digits in 17 characters":
        return ["8.1%014d,%d" % (k, k) for k in range(rows)], rows
    # Ids beyond 2**60 and one stray cell, which makes the column one of cells.
    lines = ["%d,%d" % (2**60 + k, k) for k in range(rows)]
    lines[rows // 2] = "?,%d" % (rows // 2)
    return lines, rows - 1


@needs_pyarrow
@pytest.mark.parametrize("kind", ["apart past 16 digits", "16 digits in 17 characters", "ids with a stray cell"])
def test_both_paths_keep_the_exact_order_of_long_numbers(monkeypatch, tmp_path, kind):
    """One rule decides which columns keep their texts for their exact order: the standard
    reader, pyarrow's and a dict of the same texts mine the same chains."""
    lines, support = long_number_rows(kind, 300)
    path = tmp_path / "long.csv"
    path.write_text("x,y\n" + "\n".join(lines) + "\n")
    mined = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.StrayCellsWarning)
        for fast in (True, False):
            pyarrow_path(monkeypatch, fast)
            for read in ("read_table", "read_csv"):
                found = vg.mine(getattr(csv_file, read)(str(path)), min_rows=2)
                mined[fast, read] = {p.text: p.support for p in found if len(p.items) == 2}
        texts = [line.split(",") for line in lines]
        given = vg.mine({"x": [x for x, _ in texts], "y": [int(y) for _, y in texts]}, min_rows=2)
    assert all(pairs == {"x+, y+": support} for pairs in mined.values()), mined
    assert {p.text: p.support for p in given if len(p.items) == 2} == {"x+, y+": support}
