"""The command's new questions: --top without a threshold, --permutations, --max-p, the
gradual matrix, the strict reading by default and the note on its cap."""

import csv
import io
import json
import random

import pytest

import vantor_gradual as vg
from vantor_gradual.results.pattern import measure_text
from command_line import run


@pytest.fixture
def table(tmp_path):
    rng = random.Random(6)
    lines = ["x,y,noise,steps"]
    for _ in range(60):
        x = rng.random()
        lines.append("%r,%r,%r,%d" % (x, x + 0.05 * rng.random(), rng.random(), rng.randrange(3)))
    path = tmp_path / "table.csv"
    path.write_text("\n".join(lines) + "\n")
    return path


def rows_of(path):
    return vg.read_csv(str(path))


def test_top_without_a_threshold_mines_the_strongest(capfd, table):
    status, out, _ = run(capfd, table, "--top", "2", "-f", "json", "-q")
    assert status == 0
    document = json.loads(out)
    expected = vg.mine(rows_of(table), top=2)
    assert [p["support"] for p in document["patterns"]] == [p.support for p in expected]
    assert document["top"] == 2 and document["threshold"] == expected.threshold
    assert all(len(p["items"]) >= 2 for p in document["patterns"])
    # With a threshold --top narrows the output of that run instead.
    status, out, _ = run(capfd, table, "-r", "2", "--top", "1", "-f", "json", "-q")
    document = json.loads(out)
    assert document["top"] is None and document["threshold"] == 2 and len(document["patterns"]) == 1


def test_permutations_give_p_and_q_values_in_every_format(capfd, table):
    status, out, err = run(capfd, table, "--top", "3", "--permutations", "19", "--seed", "5", "-f", "csv")
    assert status == 0 and "--seed" not in err
    found = vg.mine(rows_of(table), top=3, permutations=19, seed=5)
    lines = list(csv.reader(io.StringIO(out)))
    assert lines[0][:10] == [
        "pattern", "reading", "length", "support", "relative_support", "concordance", "strength", "p_value",
        "null_support", "q_value",
    ]
    assert [(line[0], float(line[7]), float(line[9])) for line in lines[1:]] == [
        (p.text, p.p_value, p.q_value) for p in found
    ]
    status, out, _ = run(capfd, table, "--top", "3", "--permutations", "19", "--seed", "5")
    head, first = out.splitlines()[:2]
    assert head.split() == ["support", "relative", "concordance", "strength", "p", "q", "null", "pattern"]
    assert first.split()[4] == "%.3f" % found[0].p_value
    # Without a seed the one drawn is noted, and repeats the run.
    status, out, err = run(capfd, table, "--top", "3", "--permutations", "19", "-f", "json")
    seed = json.loads(out)["seed"]
    assert "shuffled with --seed %d" % seed in err
    status, again, _ = run(capfd, table, "--top", "3", "--permutations", "19", "--seed", seed, "-f", "json")
    assert json.loads(again)["patterns"] == json.loads(out)["patterns"]


def test_significance_tests_the_relations(capfd, table):
    status, out, err = run(capfd, table, "--top", "3", "--significance", "fwer")
    assert status == 0
    found = vg.mine(rows_of(table), top=3, significance="fwer")
    head, *lines = out.splitlines()
    assert head.split() == ["support", "relative", "concordance", "strength", "p", "q", "pattern"]
    assert [line.split()[3:6] for line in lines] == [
        ["%.3f" % p.strength, measure_text(p.p_value), measure_text(p.q_value)] for p in found
    ]
    status, out, _ = run(capfd, table, "--top", "3", "--significance", "fdr", "--max-p", "0.01", "-f", "json", "-q")
    document = json.loads(out)
    assert document["significance"] == "fdr" and document["rank"] == "strength"
    assert document["patterns"] and all(p["q_value"] <= 0.01 and p["family_size"] for p in document["patterns"])
    assert all(isinstance(item["p_value"], float) for p in document["patterns"] for item in p["items"])
    for argv, message in [(["--significance", "fdr", "--ties", "order"], "how the file is sorted"),
                          (["--significance", "fdr", "--permutations", "9"], "not both"),
                          (["--significance", "maybe"], "invalid choice")]:
        status, _, err = run(capfd, table, "--top", "3", *argv)
        assert status == 2 and err.count("\n") == 1 and message in err, err


def test_max_p_keeps_the_significant(capfd, table):
    status, out, _ = run(capfd, table, "--top", "2", "--permutations", "99", "--seed", "1", "--max-p", "0.05", "-f", "json", "-q")
    kept = json.loads(out)["patterns"]
    assert kept and all(p["q_value"] <= 0.05 for p in kept)
    assert any(p["items"][0]["column"] == "x" and p["items"][1]["column"] == "y" for p in kept)


@pytest.mark.parametrize("fmt", ["table", "csv", "json", "markdown"])
def test_matrix_in_every_format(capfd, table, fmt):
    status, out, _ = run(capfd, table, "--matrix", "-f", fmt, "-q")
    assert status == 0
    cells = vg.matrix.matrix_cells(vg.gradual_matrix(rows_of(table)))
    if fmt == "json":
        assert json.loads(out)["matrix"] == cells
    elif fmt == "csv":
        lines = list(csv.reader(io.StringIO(out)))
        assert lines[0] == ["", "x", "y", "noise", "steps"]
        assert {line[0]: dict(zip(lines[0][1:], map(float, line[1:]))) for line in lines[1:]} == cells
    else:
        assert "%.3f" % cells["x"]["y"] in out and "noise" in out


def test_strict_by_default_and_the_note_on_its_cap(capfd, table):
    status, out, err = run(capfd, table, "-r", "2", "-f", "json", "-q")
    assert json.loads(out)["ties"] == "strict"
    # steps has three values: read strictly, no chain through it is longer than 3 rows, and
    # of two columns the second-richest caps every pattern.
    status, out, err = run(capfd, table, "-r", "4", "-c", "x,steps")
    assert status == 0
    assert "no pattern reaches 4 rows; the longest possible here is 3, the distinct values of steps" in err
    assert "--top" in err
    status, out, _ = run(capfd, table, "-r", "2", "--ties", "order", "-f", "json", "-q")
    assert json.loads(out)["ties"] == "order"


@pytest.mark.parametrize(
    "argv, message",
    [
        ([], "give a minimum support"),
        (["-r", "2", "--seed", "3"], "--seed repeats the shuffles of --permutations"),
        (["-r", "2", "--max-p", "0.1"], "--max-p keeps the patterns"),
        (["-r", "2", "--permutations", "9", "--max-p", "2"], "must be a q value above 0 and at most 1"),
        (["-r", "2", "--permutations", "0"], "must be a whole number of at least 1"),
        (["--matrix", "-r", "2"], "--matrix prints the columns' matrix"),
        (["--matrix", "--top", "2"], "leave out --top"),
        (["--strict", "--ties", "order", "-r", "2"], "--strict and --ties order"),
        (["--matrix", "tau"], "invalid choice"),
    ],
)
def test_user_errors(capfd, table, argv, message):
    status, out, err = run(capfd, table, *argv)
    assert status == 2 and out == ""
    assert err.count("\n") == 1 and message in err
