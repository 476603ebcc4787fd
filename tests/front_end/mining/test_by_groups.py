"""mine(by=): patterns within groups read from columns of any kind, their pooled and
per-group figures against the models, the reversal flag on the penguins, the notes and
refusals, and --by in the command."""

import csv
import io
import math
import pickle
import random
import warnings

import pytest

import measures_model
import model
import vantor_gradual as vg
from command_line import run
from conftest import PENGUINS

DEPTH, MASS = "Beak Depth (mm)", "Body Mass (g)"


@pytest.fixture(scope="module")
def penguins():
    return vg.read_csv(str(PENGUINS))


def small_table(seed=3, num_rows=24):
    """Three groups named by text, each with its own rising trend between x and y; the
    trend over the whole table falls."""
    rng = random.Random(seed)
    table = {"x": [], "y": [], "z": [], "kind": []}
    for r in range(num_rows):
        g = r % 3
        x = rng.randrange(6)
        table["x"].append(float(x + 10 * g))
        table["y"].append(float(x + rng.randrange(3) - 12 * g))
        table["z"].append(float(rng.randrange(4)))
        table["kind"].append("abc"[g])
    return table


def found(patterns):
    return [(p.text, p.support) for p in patterns]


def test_patterns_and_their_figures_are_the_models_within_groups():
    table = small_table()
    names = ["x", "y", "z"]
    rows = [[table[c][r] for c in names] for r in range(24)]
    groups = ["abc".index(kind) for kind in table["kind"]]
    patterns = vg.mine(table, min_rows=3, by="kind", order="mining")
    expected, _ = model.mine_lines(rows, 3, 3, False, True, groups)
    codes_of = [[2 * names.index(item.column) + (0 if item.increasing else 1) for item in p.items] for p in patterns]
    assert [(sorted(codes), p.support) for codes, p in zip(codes_of, patterns)] == expected
    within_pairs = sum(n * (n - 1) / 2 for n in (8, 8, 8))
    for codes, pattern in zip(codes_of, patterns):
        assert pattern.concordance == measures_model.concordant_pairs(rows, codes, True, groups) / within_pairs
        figures = patterns.by_group(pattern)
        for g, group in enumerate(figures.groups):
            # The group's rows alone, of the pattern's columns in its order.
            sub = [[row[c >> 1] for c in codes] for row, of in zip(rows, groups) if of == g]
            local = [2 * k + (c & 1) for k, c in enumerate(codes)]
            assert (group.group, group.rows) == ("abc"[g], 8)
            assert group.support == measures_model.support(sub, local, True)
            assert group.concordance == measures_model.concordant_pairs(sub, local, True) / 28
        assert pattern.support == max(group.support for group in figures.groups)
        chain = patterns.chain(pattern)
        assert len(chain) == pattern.support and len({groups[r] for r in chain}) == 1
    # A pickled list keeps its groups.
    restored = pickle.loads(pickle.dumps(patterns))
    assert (restored.by, restored.group_ids) == (("kind",), tuple(groups))
    assert restored.by_group(restored[-1]) == patterns.by_group(patterns[-1])


def test_the_penguins_reverse_within_species(penguins):
    whole = vg.mine(penguins, min_rows=12, columns=[DEPTH, MASS])
    within = vg.mine(penguins, min_rows=12, columns=[DEPTH, MASS], by="Species")
    assert (within.by, within.groups) == (("Species",), ("Adelie", "Chinstrap", "Gentoo"))
    assert [c for c in within.left_out_columns if c[0] == "Species"] == []
    stronger = {p.text: p.concordance for p in whole if len(p.items) == 2}
    assert stronger[DEPTH + "+, " + MASS + "-"] > stronger[DEPTH + "+, " + MASS + "+"]
    rising = next(p for p in within if p.text == DEPTH + "+, " + MASS + "+")
    figures = within.by_group(rising)
    assert figures.reversal
    assert figures.concordance > figures.reversed_concordance
    assert figures.whole_concordance < figures.whole_reversed_concordance
    assert figures.whole_concordance == pytest.approx(stronger[DEPTH + "+, " + MASS + "+"])
    # Within every species the deeper beak goes with the heavier penguin.
    assert all(group.concordance > 0.5 for group in figures.groups)
    assert [group.rows for group in figures.groups] == [152, 68, 124]
    single = next(p for p in within if len(p.items) == 1)
    assert not within.by_group(single).reversal


def as_kind(kind, table):
    """The small table as one input kind, and the label of its by-column there; skipped
    where the library is missing (pandas has no PyPy wheel)."""
    names = list(table)
    if kind == "dict":
        return table, "kind"
    if kind == "rows":
        return [dict(zip(names, row)) for row in zip(*table.values())], "kind"
    if kind == "numpy":
        numpy = pytest.importorskip("numpy")
        codes = ["abc".index(k) for k in table["kind"]]
        return numpy.array([table["x"], table["y"], table["z"], codes]).T, 3  # a numeric by-column, by position
    if kind == "pandas categories":
        pandas = pytest.importorskip("pandas")
        return pandas.DataFrame(table).astype({"kind": "category"}), "kind"
    if kind == "polars":
        return pytest.importorskip("polars").DataFrame(table), "kind"
    return pytest.importorskip("pyarrow").table(table), "kind"


@pytest.mark.parametrize("kind", ["dict", "rows", "numpy", "pandas categories", "polars", "arrow"])
def test_every_input_kind_gives_the_same_groups(kind):
    table = small_table()
    expected = found(vg.mine(table, min_rows=3, by="kind", order="mining"))
    data, by = as_kind(kind, table)
    patterns = vg.mine(data, min_rows=3, by=by, order="mining")
    assert len(patterns.columns) == 3 and len(patterns.groups) == 3
    # An array's columns are named by position.
    renamed = [(text.replace("0", "x").replace("1", "y").replace("2", "z"), support) for text, support in found(patterns)]
    assert renamed == expected


def test_one_group_is_the_run_without_groups():
    table = small_table()
    alone = dict(table, kind=["same"] * 24)
    grouped, plain = vg.mine(alone, min_rows=3, by="kind"), vg.mine(alone, min_rows=3)
    assert found(grouped) == found(plain) and [p.concordance for p in grouped] == [p.concordance for p in plain]


def test_several_by_columns_and_missing_values_make_groups():
    table = small_table()
    table["side"] = [None if r % 4 == 0 else "lr"[r % 2] for r in range(24)]
    patterns = vg.mine(table, min_rows=2, by=["kind", "side"], columns=None)
    assert set(patterns.groups) == {(k, s) for k in "abc" for s in ("l", "r", None)}
    assert patterns.groups[-1] == ("c", None)  # missing values sort last
    assert len(patterns.columns) == 3


def test_a_group_too_small_for_the_threshold_is_named():
    table = small_table()
    table["kind"][:3] = ["rare"] * 3
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vg.mine(table, min_rows=4, by="kind")
    small = [w.message for w in caught if isinstance(w.message, vg.SmallGroupsWarning)]
    assert len(small) == 1 and small[0].groups == {"rare": 3} and small[0].threshold == 4
    assert "1 of 4 groups have fewer rows than the threshold of 4" in str(small[0]) and "'rare' (3 rows)" in str(small[0])


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"by": "nope"}, "by column 'nope' is not in the data"),
        ({"by": []}, "by is empty"),
        ({"by": ["kind", "kind"]}, "by names a column twice"),
        ({"by": "kind", "columns": ["x", "kind"]}, "column 'kind' is both mined and in by="),
        ({"by": "kind", "permutations": 10}, "by= does not combine with permutations"),
        ({"by": "kind", "significance": "fdr"}, "by= does not combine with significance"),
        ({"by": ["x", "y", "z"]}, "no numeric column besides the by columns"),
    ],
)
def test_bad_by_arguments_are_refused(arguments, message):
    with pytest.raises(vg.InputError, match=message):
        vg.mine(small_table(), min_rows=3, **arguments)


def test_by_group_needs_a_grouped_run():
    patterns = vg.mine(small_table(), min_rows=3)
    with pytest.raises(vg.InputError, match="needs a run mined within groups"):
        patterns.by_group(patterns[0])


def test_the_command_mines_within_groups(capfd, tmp_path):
    table = small_table()
    path = tmp_path / "groups.csv"
    path.write_text("x,y,z,kind\n" + "".join("%r,%r,%r,%s\n" % row for row in zip(*table.values())))
    status, out, err = run(capfd, path, "--by", "kind", "--min-rows", "3", "--order", "mining", "-f", "csv",
                           "--min-length", "1")
    assert status == 0, err
    expected = vg.mine(table, min_rows=3, by="kind", order="mining")
    lines = list(csv.reader(io.StringIO(out)))
    at = lines[0].index("support")
    assert [line[at] for line in lines[1:]] == [str(p.support) for p in expected]
    assert "compared rows only within the 3 groups of kind" in err
    for argv, message in [(("--by", "nope"), "by column 'nope' is not in the data"),
                          (("--by", "kind", "--permutations", "9"), "--by does not combine with --permutations")]:
        status, out, err = run(capfd, path, "--min-rows", "3", *argv)
        assert status == 2 and out == "" and len(err.splitlines()) == 1 and message in err, err
    status, out, err = run(capfd, path, "--by", "kind", "--matrix", "tau_a", "-f", "csv")
    expected = vg.gradual_matrix(table, by="kind", measure="tau_a")
    cells = list(csv.reader(io.StringIO(out)))
    assert status == 0 and float(cells[1][2]) == pytest.approx(matrix_cell(expected, "x", "y"), abs=1e-3), out



def matrix_cell(matrix, a, b):
    return matrix[a][b] if isinstance(matrix, dict) else float(matrix.loc[a, b])


def test_the_matrix_within_groups_is_the_models():
    table = small_table()
    table["y"][5] = float("nan")  # tau-b reads the rows valued in both columns
    names = ["x", "y", "z"]
    rows = [[table[c][r] for c in names] for r in range(24)]
    groups = ["abc".index(kind) for kind in table["kind"]]
    tau_a = vg.gradual_matrix(table, measure="tau_a", by="kind")
    tau_b = vg.gradual_matrix(table, by="kind")
    support = vg.gradual_matrix(table, measure="support", by="kind")
    for a, b in [(0, 1), (0, 2), (1, 2)]:
        same, turned = [2 * a, 2 * b], [2 * a, 2 * b + 1]
        pairs = [measures_model.concordant_pairs(rows, codes, True, groups) for codes in (same, turned)]
        assert matrix_cell(tau_a, names[a], names[b]) == pytest.approx((pairs[0] - pairs[1]) / (3 * 28))
        valued = [r for r, row in enumerate(rows) if not math.isnan(row[a]) and not math.isnan(row[b])]
        both, kept = [rows[r] for r in valued], [groups[r] for r in valued]
        c, d, x, y = (measures_model.concordant_pairs(both, codes, True, kept) for codes in (same, turned, [2 * a], [2 * b]))
        assert matrix_cell(tau_b, names[a], names[b]) == pytest.approx((c - d) / math.sqrt(x * y))
        longest = max(measures_model.support(rows, codes, True, groups) for codes in (same, turned))
        assert abs(matrix_cell(support, names[a], names[b])) == longest / 24


def test_the_penguins_matrix_turns_within_species(penguins):
    whole, within = vg.gradual_matrix(penguins), vg.gradual_matrix(penguins, by="Species")
    assert matrix_cell(whole, DEPTH, MASS) < 0 < matrix_cell(within, DEPTH, MASS)
    assert matrix_cell(vg.gradual_matrix(penguins, by="Species", measure="tau_a"), DEPTH, MASS) > 0


def test_rows_left_out_for_a_missing_value_leave_the_groups_aligned():
    # In table order a row with a gap is left out: the groups of the others stay theirs.
    table = small_table()
    table["x"][4] = None
    names = ["x", "y", "z"]
    kept = [r for r in range(24) if r != 4]
    rows = [[table[c][r] for c in names] for r in kept]
    groups = ["abc".index(table["kind"][r]) for r in kept]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.MissingValuesWarning)
        patterns = vg.mine(table, min_rows=3, by="kind", ties="order", order="mining")
    expected, _ = model.mine_lines(rows, 3, 3, False, False, groups)
    codes = [sorted(2 * names.index(i.column) + (0 if i.increasing else 1) for i in p.items) for p in patterns]
    assert list(zip(codes, (p.support for p in patterns))) == expected and patterns.rows == tuple(kept)
    assert patterns.group_ids == tuple(groups)
