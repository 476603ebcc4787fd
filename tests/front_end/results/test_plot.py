"""Drawing a pattern: the image file with matplotlib, a clear message without it."""

import io
import sys

import pytest

import vantor_gradual as vg
from conftest import PENGUINS, need_matplotlib
from vantor_gradual import cli

# Weight and price rise together along four of six cars; height follows neither.
ROWS = [
    {"weight": 900.0, "price": 9.0, "height": 3.0},
    {"weight": 1100.0, "price": 12.0, "height": 1.0},
    {"weight": 1300.0, "price": 11.0, "height": 2.0},
    {"weight": 1500.0, "price": 20.0, "height": 2.5},
    {"weight": 1700.0, "price": 18.0, "height": 0.5},
    {"weight": 1900.0, "price": 25.0, "height": 1.5},
]


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def test_plot_file(tmp_path):
    need_matplotlib()
    patterns = vg.mine(ROWS, min_rows=2)
    target = tmp_path / "trend.png"
    strongest = vg.plot.strongest_pattern(patterns)
    assert len(strongest.items) >= 2
    assert strongest.support == max(p.support for p in patterns if len(p.items) >= 2)
    axes = patterns.plot(target)  # the former call: a path first
    assert strongest.text in axes.get_title()
    assert png_size(target) == (700, 550)
    other = patterns[-1] if len(patterns[-1].items) >= 2 else strongest
    svg = tmp_path / "trend.svg"
    assert other.text in patterns.plot(svg, other).get_title()  # the former call with a pattern
    assert svg.read_text().lstrip().startswith("<?xml")
    assert other.text in vg.plot_pattern(patterns, other, tmp_path / "new.pdf").get_title()
    assert (tmp_path / "new.pdf").read_bytes()[:5] == b"%PDF-"


def test_plot_on_given_axes_or_new_ones():
    need_matplotlib()
    from matplotlib.figure import Figure

    patterns = vg.mine(ROWS, min_rows=2)
    figure = Figure()
    given = figure.add_subplot()
    assert patterns.plot(ax=given) is given
    assert given.collections and given.get_legend() is not None
    axes = patterns.plot(patterns[0] if len(patterns[0].items) >= 2 else None)
    assert axes is not given and axes.figure is not figure
    saved = io.BytesIO()
    axes.figure.savefig(saved, format="png")
    assert saved.getvalue()[:8] == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(vg.InputError, match="takes a Pattern"):
        patterns.plot(3)


def legend_texts(axes):
    return [text.get_text() for text in axes.get_legend().get_texts()]


# Three columns that rise together along most of the rows, with ties in the middle one.
RISING = [{"a": float(r), "b": float(r // 2), "c": float((r * 7) % 5 + r)} for r in range(12)]


def test_three_columns_draw_parallel_coordinates():
    need_matplotlib()
    from matplotlib.collections import LineCollection

    patterns = vg.mine(RISING, min_rows=2, ties="order")
    pattern = max((p for p in patterns if len(p.items) == 3), key=lambda p: p.support)
    axes = patterns.plot(pattern)
    lines = {c.get_label(): c for c in axes.collections if isinstance(c, LineCollection)}
    rows = lines["all 12 rows"].get_segments()
    assert len(rows) == 12 and all(len(row) == 3 for row in rows)
    assert [list(row[:, 0]) for row in rows] == [[0.0, 1.0, 2.0]] * 12  # one vertical axis per column
    chain = [patterns.rows.index(r) for r in patterns.chain(pattern)]
    drawn = next(c for label, c in lines.items() if label.startswith("one longest chain (%d rows)" % len(chain)))
    assert [list(row[:, 1]) for row in drawn.get_segments()] == [list(rows[r][:, 1]) for r in chain]
    assert len({tuple(colour) for colour in drawn.get_colors()}) == len(chain)  # a gradient in chain order
    assert len(lines["_column axes"].get_segments()) == 3
    labels = [label.get_text() for label in axes.get_xticklabels()]
    assert labels[0].startswith("a+\nrising\n0 to 11")
    # b moves by steps of equal values: those steps of the chain are marked and explained.
    assert vg.plot.TIE_LABEL in legend_texts(axes)
    strict = vg.mine(RISING, min_rows=2)
    pattern = max((p for p in strict if len(p.items) == 3), key=lambda p: p.support)
    assert vg.plot.TIE_LABEL not in legend_texts(strict.plot(pattern))


def test_ties_on_a_two_column_chain_are_dashed_and_explained():
    need_matplotlib()
    tied = vg.mine([{"x": float(r // 2), "y": float(r)} for r in range(6)], min_rows=2, ties="order")
    pattern = next(p for p in tied if len(p.items) == 2 and all(item.increasing for item in p.items))
    axes = tied.plot(pattern)
    assert vg.plot.TIE_LABEL in legend_texts(axes)
    dashed = next(line for line in axes.lines if line.get_label() == vg.plot.TIE_LABEL)
    assert dashed.get_linestyle() != "-"
    untied = vg.mine([{"x": float(r), "y": float(r)} for r in range(6)], min_rows=2, ties="order")
    assert vg.plot.TIE_LABEL not in legend_texts(untied.plot())


def test_plot_from_the_command_line(capfd, tmp_path):
    need_matplotlib()
    target = tmp_path / "penguins.png"
    status = cli.main([str(PENGUINS), "-s", "0.1", "-q", "--plot", str(target)])
    out, err = capfd.readouterr()
    assert (status, err) == (0, "")
    strongest = vg.mine(vg.read_csv(str(PENGUINS)), 0.1).filter(min_length=2)[0]
    assert out.splitlines()[1] == "%7d  %8.3f  %11.3f  %8.3f  %s" % (
        strongest.support, strongest.relative_support, strongest.concordance, strongest.strength, strongest.text
    )
    assert png_size(target) == (700, 550)


def test_plot_leaves_pyplot_alone(tmp_path):
    need_matplotlib()
    import matplotlib

    backend = matplotlib.get_backend()
    vg.mine(ROWS, min_rows=2).plot(tmp_path / "p.png")
    assert matplotlib.get_backend() == backend
    assert "matplotlib.pyplot" not in sys.modules or not sys.modules["matplotlib.pyplot"].get_fignums()


def test_nothing_to_plot(tmp_path):
    need_matplotlib()
    single = vg.mine([{"a": 1.0}, {"a": 2.0}], min_rows=1)
    with pytest.raises(vg.InputError, match="no pattern of two or more items to plot"):
        single.plot(tmp_path / "p.png")
    with pytest.raises(vg.InputError, match="two or more items"):
        vg.plot_pattern(single, tmp_path / "p.png", single[0])
    assert not (tmp_path / "p.png").exists()


def test_message_without_matplotlib(monkeypatch, tmp_path):
    # Where matplotlib is installed, hide it; elsewhere this is the real situation.
    # Any import of matplotlib or of a module of it already loaded now fails.
    for name in [n for n in sys.modules if n == "matplotlib" or n.startswith("matplotlib.")] + ["matplotlib"]:
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(ImportError, match=r"install it with: pip install matplotlib$"):
        vg.mine(ROWS, min_rows=2).plot(tmp_path / "p.png")
    assert not (tmp_path / "p.png").exists()
