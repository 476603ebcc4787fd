"""read_csv(): cell separators found or given, encodings, gzip, open files, the line of
each row, stray cells in numeric columns, unclosed quotes and very wide headers."""

import gzip
import io
import time
import warnings

import pytest

import vantor_gradual as vg

CARS_TEXT = "weight,mileage,price\n900,22,9\n1100,19,12\n1300,18.5,11\n"
CARS_ROWS = [
    {"weight": 900.0, "mileage": 22.0, "price": 9.0},
    {"weight": 1100.0, "mileage": 19.0, "price": 12.0},
    {"weight": 1300.0, "mileage": 18.5, "price": 11.0},
]


@pytest.mark.parametrize(
    "text",
    [
        CARS_TEXT,
        CARS_TEXT.replace(",", ";").replace("18.5", "18,5"),  # a decimal comma beside ";"
        CARS_TEXT.replace(",", "\t"),
        CARS_TEXT.replace(",", "|"),
        CARS_TEXT.replace("\n", "\r\n"),
    ],
)
def test_separator_is_found(tmp_path, text):
    path = tmp_path / "cars.csv"
    path.write_bytes(text.encode())
    assert vg.read_csv(path) == CARS_ROWS


def test_separator_cases(tmp_path):
    path = tmp_path / "t.csv"
    # Commas inside quotes do not count; a single column stays one column.
    path.write_text('"price, k$",weight\n"9",900\n12,1100\n')
    assert vg.read_csv(path) == [{"price, k$": 9.0, "weight": 900.0}, {"price, k$": 12.0, "weight": 1100.0}]
    path.write_text("a\n1\n2\n")
    assert vg.read_csv(path) == [{"a": 1.0}, {"a": 2.0}]
    # Given, the separator wins over what the lines suggest.
    path.write_text("a;b,c\n1;2,3\n")
    assert vg.read_csv(path) == [{"a;b": "1;2", "c": 3.0}]
    assert vg.read_csv(path, delimiter=";") == [{"a": 1.0, "b,c": 2.3}]  # a decimal comma beside ";"
    with pytest.raises(vg.InputError, match="the delimiter must be one character"):
        vg.read_csv(path, delimiter='"')


def test_encodings_gzip_and_open_files(tmp_path):
    latin1 = tmp_path / "latin1.csv"
    latin1.write_bytes("größe,maß\n1,2\n3,4\n".encode("latin-1"))
    assert vg.read_csv(latin1, encoding="latin-1") == [{"größe": 1.0, "maß": 2.0}, {"größe": 3.0, "maß": 4.0}]
    with pytest.raises(vg.InputError, match=r"latin1.csv: not a UTF-8 text file \(byte 0xf6 on line 1 cannot be read\); give its encoding"):
        vg.read_csv(latin1)
    with pytest.raises(vg.InputError, match="unknown encoding 'klingon'"):
        vg.read_csv(latin1, encoding="klingon")
    packed = tmp_path / "cars.csv.gz"
    packed.write_bytes(gzip.compress(CARS_TEXT.encode()))
    assert vg.read_csv(packed) == CARS_ROWS
    assert vg.read_csv(io.BytesIO(gzip.compress(CARS_TEXT.encode()))) == CARS_ROWS
    assert vg.read_csv(io.StringIO(CARS_TEXT)) == CARS_ROWS
    broken = tmp_path / "broken.csv.gz"
    broken.write_bytes(gzip.compress(CARS_TEXT.encode())[:20])
    with pytest.raises(vg.InputError, match="broken.csv.gz: not a readable gzip file"):
        vg.read_csv(broken)


def test_line_numbers_and_stray_cells(tmp_path):
    path = tmp_path / "cars.csv"
    path.write_text('model,weight,hp\n"a\nb",900,70\n\nc,1100,?\nd,1300,110\ne,1500,10%\nf,1700,150\n')
    rows = vg.read_csv(path)
    assert rows.names == ("model", "weight", "hp")
    assert rows.line_numbers == (2, 5, 6, 7, 8)  # a quoted line break and a blank line in between
    assert [row["hp"] for row in rows] == [70.0, "?", 110.0, "10%", 150.0]  # mostly numbers: floats
    assert [row["model"] for row in rows] == ["a\nb", "c", "d", "e", "f"]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        patterns = vg.mine(rows, min_rows=2)
    assert patterns.columns == ("weight", "hp")
    stray = next(w.message for w in caught if isinstance(w.message, vg.StrayCellsWarning))
    assert str(stray) == "column 'hp': 2 cells hold no number and count as missing (first: line 5, '?')"
    with pytest.raises(vg.InputError, match="column 'model' is not numeric: line 2 holds 'a\\\\nb'"):
        vg.mine(rows, min_rows=2, columns=["model"])


def test_quotes(tmp_path):
    path = tmp_path / "q.csv"
    path.write_text('a,b\n1,2\n3,"4\n5,6\n7,8\n')
    with pytest.raises(vg.InputError, match="q.csv:3: a quoted cell starts on this line and is never closed"):
        vg.read_csv(path)
    path.write_text('a,b\n1,"2"x\n3,4\n5,6\n')  # text after a closing quote is kept, as the lenient reader does
    assert vg.read_csv(path) == [{"a": 1.0, "b": "2x"}, {"a": 3.0, "b": 4.0}, {"a": 5.0, "b": 6.0}]


def test_a_wide_header_is_read_in_linear_time(tmp_path):
    width = 100_000
    names = ["c%d" % k for k in range(width)]
    path = tmp_path / "wide.csv"
    path.write_text(",".join(names + ["c7"]) + "\n" + ",".join(["1"] * (width + 1)) + "\n")
    started = time.perf_counter()
    with pytest.raises(vg.InputError, match="duplicate column name 'c7'"):
        vg.read_csv(path)
    path.write_text(",".join(names) + "\n" + ",".join(["1"] * width) + "\n" + ",".join(["2"] * width) + "\n")
    rows = vg.read_csv(path)
    assert len(rows[0]) == width
    chosen = vg.mine(rows, min_rows=2, columns=names[-3:] + names[:3]).columns
    assert chosen == tuple(names[-3:] + names[:3])
    # Comparing every name with every other takes minutes at this width.
    assert time.perf_counter() - started < 20
