"""--lags and --order-by: the lagged columns in every output format, the note of the rows
and days lagging leaves out, and their mistakes as one line with exit status 2."""

import csv
import io
import json

import pytest

import vantor_gradual as vg
from command_line import run

# A week of days in no order, 2024-01-04 missing: the day after rain is cooler.
WEATHER_CSV = """\
day,rain,temp,station
2024-01-03,1,15,a
2024-01-01,0,20,a
2024-01-02,5,20,a
2024-01-06,9,19,a
2024-01-05,2,18,a
2024-01-07,4,11,a
2024-01-08,3,16,a
"""

NOTE = (
    "vantor-gradual: lags 1, 2 in the time order of column 'day' (not mined), whose step is 1 day: left out the "
    "rows of the first 2 days (2), without lagged values; missing: 1 day between the first time and the last, "
    "which leaves 4 lagged cells empty\n"
)


@pytest.fixture
def weather(tmp_path):
    path = tmp_path / "weather.csv"
    path.write_text(WEATHER_CSV)
    return path


def test_lagged_columns_in_every_format(capfd, weather):
    with pytest.warns(vg.LagsWarning):
        expected = vg.mine(vg.read_csv(str(weather)), min_rows=2, lags=[1, 2], order_by="day").filter(min_length=2)
    assert len(expected) > 3
    status, out, err = run(capfd, weather, "-r", "2", "--lags", "1-2", "--order-by", "day", "-f", "csv")
    assert status == 0
    assert err == "vantor-gradual: left out the columns without numbers: station (text)\n" + NOTE
    table = list(csv.DictReader(io.StringIO(out)))
    assert [row["pattern"] for row in table] == [p.text for p in expected]
    assert {"rain (t-1)", "temp (t-1)", "rain (t-2)", "temp (t-2)"} <= set(table[0])
    assert "day" not in table[0]
    first = expected[0]
    assert {name: table[0][name] for name in expected.columns} == {
        name: next((i.direction for i in first.items if i.column == name), "") for name in expected.columns
    }
    status, out, _ = run(capfd, weather, "-r", "2", "--lags", "1,2", "--order-by", "day", "-f", "json")
    found = json.loads(out)
    assert found["columns"] == ["rain", "temp", "rain (t-1)", "temp (t-1)", "rain (t-2)", "temp (t-2)"]
    assert found["rows"] == 5 and found["dropped_rows"] == 2
    assert [p["pattern"] for p in found["patterns"]] == [p.text for p in expected]
    status, out, _ = run(capfd, weather, "-r", "2", "--lags", "1", "--order-by", "day")
    assert "temp+, rain (t-1)-" in out


def test_the_matrix_labels_the_lagged_columns(capfd, weather):
    status, out, err = run(capfd, weather, "--matrix", "--lags", "1", "--order-by", "day", "-f", "csv")
    assert status == 0 and "lag 1 in the time order of column 'day'" in err
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0] == ["", "rain", "temp", "rain (t-1)", "temp (t-1)"]
    assert [row[0] for row in rows[1:]] == rows[0][1:]


@pytest.mark.parametrize(
    "options, message",
    [
        (["--lags", "1"], "--lags needs the time order of the rows: --order-by COLUMN names the column"),
        (["--order-by", "day"], "--order-by gives the time order of --lags; give --lags too"),
        (["--lags", "0", "--order-by", "day"], "argument --lags: expects lags of 1 or more time steps such as 1,7"),
        (["--lags", "3-1", "--order-by", "day"], "argument --lags: expects lags of 1 or more time steps"),
        (["--lags", "1,,2", "--order-by", "day"], "argument --lags: expects lags of 1 or more time steps"),
        (["--lags", "1-3,2", "--order-by", "day"], "argument --lags: lag 2 is given twice in '1-3,2'"),
        (["--lags", "1", "--order-by", "when"], "{file}: unknown time column 'when' (the columns are 'day', "),
        (["--lags", "1", "--order-by", "station"], "{file}: time column 'station' (order_by) holds 'a' at line 2"),
        (["--lags", "9", "--order-by", "day"], "{file}: lag 9 leaves no row to mine: the times span 7 days"),
        (["--lags", "1", "--order-by", "day", "--columns", "day,rain"], "{file}: column 'day' gives the time order"),
    ],
)
def test_mistakes_are_one_line_and_status_2(capfd, weather, options, message):
    status, out, err = run(capfd, weather, "-r", "2", *options)
    assert (status, out) == (2, "")
    assert err.startswith("vantor-gradual: error: " + message.format(file=weather)), err
    assert err.count("\n") == 1


def test_table_order_of_a_file_sorted_by_day(capfd, tmp_path):
    lines = WEATHER_CSV.splitlines()
    path = tmp_path / "sorted.csv"
    path.write_text("\n".join([lines[0]] + sorted(lines[1:])) + "\n")
    status, out, err = run(capfd, path, "-r", "2", "--lags", "1", "--order-by", "rows", "-f", "json")
    assert status == 0 and "lag 1 in table order, a row per time step: left out the first 1 row" in err
    # Read as rows, the missing day is no gap: the 5th is the day after the 3rd.
    found = json.loads(out)
    assert found["rows"] == 6 and "day" not in found["columns"]
