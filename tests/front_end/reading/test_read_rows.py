"""read_csv's rows made from the file's columns: every way of reading a list gives the
rows a list of dicts holds, a change makes them a plain list, mine() reads the columns
without a row's dict; and the pyarrow path's quick rule for long numbers (each the
shortest spelling of its float) against the standard reader's exact order."""

import copy
import json
import pickle
import random
import warnings

import pytest

import vantor_gradual as vg
from vantor_gradual.reading import csv_file
from vantor_gradual.reading.lazy_rows import CsvRows

try:
    import numpy  # noqa: F401
    import pyarrow  # noqa: F401
except ImportError:
    PYARROW = False
else:
    PYARROW = True

needs_pyarrow = pytest.mark.skipif(not PYARROW, reason="pyarrow (with numpy) is not installed: only the standard path")

TEXT = "model,weight,mpg,note\na,900,22,x\nb,1100,,y\nc,1300,18.5,\nd,1500,NA,z\ne,1700,12,w\n"
PLAIN = [
    {"model": "a", "weight": 900.0, "mpg": 22.0, "note": "x"},
    {"model": "b", "weight": 1100.0, "mpg": None, "note": "y"},
    {"model": "c", "weight": 1300.0, "mpg": 18.5, "note": ""},
    {"model": "d", "weight": 1500.0, "mpg": None, "note": "z"},
    {"model": "e", "weight": 1700.0, "mpg": 12.0, "note": "w"},
]
PATHS = [False, pytest.param(True, marks=needs_pyarrow)]


def on_path(monkeypatch, fast):
    """Every file on the pyarrow path however small, or on the standard path."""
    monkeypatch.setattr(csv_file, "PYARROW_FROM_BYTES", 0 if fast else None)
    monkeypatch.setattr(csv_file, "_ARROW_MIN_LINES", 0)


@pytest.fixture(params=PATHS, ids=["standard", "pyarrow"])
def rows(request, monkeypatch, tmp_path):
    on_path(monkeypatch, request.param)
    path = tmp_path / "cars.csv"
    path.write_text(TEXT)
    found = vg.read_csv(path)
    assert found.table is not None and isinstance(found, list)
    return found


READINGS = {
    "len": len,
    "bool": bool,
    "index": lambda r: (r[0], r[3], r[-1], r[-5]),
    "slices": lambda r: (r[1:3], r[::2], r[::-1], r[-2:], r[4:1], r[10:]),
    "iteration": lambda r: [row["mpg"] for row in r],
    "reversed": lambda r: list(reversed(r)),
    "equal": lambda r: (r == PLAIN, PLAIN == r, r != PLAIN, r == PLAIN[:4], r == "x", r < PLAIN + [{}]),
    "add": lambda r: (r + [{}], [{}] + r, r * 2, 2 * r),
    "search": lambda r: (PLAIN[2] in r, {} in r, r.index(PLAIN[3]), r.count(PLAIN[1]), r.index(PLAIN[3], 1, 4)),
    "copies": lambda r: (r.copy(), list(r), tuple(r), copy.copy(r), copy.deepcopy(r), sorted(r, key=lambda d: -d["weight"])),
    "text": lambda r: (repr(r), str(r), json.dumps(r)),
    "unpacked": lambda r: [*r],
}


@pytest.mark.parametrize("reading", READINGS)
def test_rows_read_as_the_list_of_dicts(rows, reading):
    assert READINGS[reading](rows) == READINGS[reading](list(PLAIN))
    assert rows.table is not None  # reading changed nothing


def test_rows_refuse_as_a_list_does(rows):
    for index, error in ((5, IndexError), (-6, IndexError), ("a", TypeError), (1.0, TypeError)):
        with pytest.raises(error):
            rows[index]
    with pytest.raises(ValueError):
        rows.index({"model": "q"})
    with pytest.raises(TypeError):
        hash(rows)


CHANGES = {
    "append": lambda r: r.append({"model": "f"}),
    "extend": lambda r: r.extend([{"model": "f"}]),
    "+=": lambda r: r.__iadd__([{"model": "f"}]),
    "*=": lambda r: r.__imul__(2),
    "insert": lambda r: r.insert(1, {}),
    "pop": lambda r: r.pop(2),
    "remove": lambda r: r.remove(PLAIN[1]),
    "clear": lambda r: r.clear(),
    "sort": lambda r: r.sort(key=lambda d: -d["weight"]),
    "reverse": lambda r: r.reverse(),
    "set": lambda r: r.__setitem__(0, {"model": "z"}),
    "set slice": lambda r: r.__setitem__(slice(1, 3), []),
    "delete": lambda r: r.__delitem__(-1),
}


@pytest.mark.parametrize("change", CHANGES)
def test_a_change_makes_a_plain_list(rows, change):
    expected = [dict(row) for row in PLAIN]
    assert CHANGES[change](rows) == CHANGES[change](expected)
    assert rows.table is None and rows == expected and list(rows) == expected and len(rows) == len(expected)
    # Stored now: C code that reads the list's storage sees the rows too.
    assert list.__len__(rows) == len(expected)
    assert rows.names == ("model", "weight", "mpg", "note") and rows.line_numbers == (2, 3, 4, 5, 6)
    assert pickle.loads(pickle.dumps(rows)) == expected


def test_pickle_keeps_the_columns(rows):
    again = pickle.loads(pickle.dumps(rows))
    assert again.table is not None and again == PLAIN and again.names == rows.names
    assert again.line_numbers == rows.line_numbers and again.source == rows.source


def test_a_list_of_rows_made_by_hand():
    made = CsvRows(PLAIN, ["model", "weight", "mpg", "note"], [2, 3, 4, 5, 6], "by hand")
    assert made.table is None and made == PLAIN and made[1:2] == PLAIN[1:2] and made.line_numbers == (2, 3, 4, 5, 6)
    assert vg.mine(made, min_rows=2).columns == ("weight", "mpg")


@pytest.mark.parametrize("fast", PATHS)
def test_mine_reads_the_columns_without_a_row(monkeypatch, tmp_path, fast):
    on_path(monkeypatch, fast)
    generator = random.Random(5)
    path = tmp_path / "t.csv"
    lines = ["a,b,c,t"] + ["%r,%d,%s,w%d" % (generator.random(), k % 7, "?" if k == 3 else k * k, k) for k in range(40)]
    path.write_text("\n".join(lines) + "\n")
    rows = vg.read_csv(path)
    expected_rows = list(rows)

    def refused(*args):
        raise AssertionError("a row's dict was made")

    monkeypatch.setattr(CsvRows, "_row", refused)
    monkeypatch.setattr(CsvRows, "_rows", refused)
    found = {}
    for name, data in (("rows", rows), ("list", expected_rows), ("table", csv_file.read_table(path))):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            patterns = vg.mine(data, 0.2)
            matrix = vg.matrix.matrix_cells(vg.gradual_matrix(data))
        found[name] = ([(p.text, p.support) for p in patterns], patterns.left_out_columns, matrix,
                       [str(w.message) for w in caught])
    assert found["rows"] == found["table"]
    assert found["rows"][:3] == found["list"][:3]  # a plain list names its rows by position, not by line
    assert "(first: line 5, '?')" in found["rows"][3][0] and "(first: row 3, '?')" in found["list"][3][0]


def spelled(kind, rows):
    """Ascending number texts of a column, and whether two distinct numbers among them
    share a float (so that only their texts keep their order)."""
    generator = random.Random(kind)
    numbers = sorted(0.2 + generator.random() for _ in range(rows))
    texts = [repr(x) for x in numbers]
    if kind == "repr, spelled otherwise":  # the same exact values, which pyarrow spells otherwise
        texts[::7] = ["%se0" % t for t in texts[::7]]
        texts[1::7] = ["%s0" % t for t in texts[1::7]]
    if kind == "one float for two numbers":
        texts[:2] = ["0.1", "0.10000000000000001"]  # below every other number, and one float
    return texts, kind == "one float for two numbers"


@needs_pyarrow
@pytest.mark.parametrize("kind", ["repr", "repr, spelled otherwise", "repr, with empty lines", "one float for two numbers"])
def test_long_numbers_on_the_pyarrow_path(monkeypatch, tmp_path, kind):
    texts, lost = spelled(kind, 3000)
    path = tmp_path / "long.csv"
    gap = "\n" if kind == "repr, with empty lines" else ""  # an empty line after every 100th row
    path.write_text("x,y\n" + "".join("%s,%d\n%s" % (t, k, gap if k % 100 == 99 else "") for k, t in enumerate(texts)))
    taken = []
    arrow_table = csv_file._arrow_table
    monkeypatch.setattr(csv_file, "_arrow_table", lambda *args: taken.append(arrow_table(*args)) or taken[-1])
    on_path(monkeypatch, True)
    fast = csv_file.read_table(path)
    on_path(monkeypatch, False)
    standard = csv_file.read_table(path)
    # The pyarrow path reads the file itself unless two numbers share a float, where the
    # standard path keeps the texts for their exact order.
    assert (taken[0] is None) == lost
    assert list(fast.line_numbers) == list(standard.line_numbers)
    mined = [{p.text: p.support for p in vg.mine(t, min_rows=2) if len(p.items) == 2} for t in (fast, standard)]
    # Read as the exact numbers, x rises with y all along.
    assert mined[0] == mined[1] == {"x+, y+": 3000}
