"""Drawing a pattern: the image file with matplotlib, a clear message without it."""

import sys
import warnings

import pytest

import vantor_gradual as vg
from conftest import PENGUINS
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


def need_matplotlib():
    with warnings.catch_warnings():
        # matplotlib 3.9, the last release for Python 3.9, calls pyparsing names that
        # pyparsing 3.3 deprecates, once, while it is imported.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyparsing")
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="matplotlib")
        pytest.importorskip("matplotlib")
        import matplotlib.backends.backend_agg  # noqa: F401
        import matplotlib.figure  # noqa: F401


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def test_plot_file(tmp_path):
    need_matplotlib()
    patterns = vg.mine(ROWS, min_rows=2)
    target = tmp_path / "trend.png"
    drawn = patterns.plot(target)
    assert drawn is vg.plot.strongest_pattern(patterns)
    assert len(drawn.items) >= 2
    assert drawn.support == max(p.support for p in patterns if len(p.items) >= 2)
    assert png_size(target) == (700, 550)
    svg = tmp_path / "trend.svg"
    vg.plot_pattern(patterns, svg, patterns[-1] if len(patterns[-1].items) >= 2 else drawn)
    assert svg.read_text().lstrip().startswith("<?xml")


def test_plot_from_the_command_line(capfd, tmp_path):
    need_matplotlib()
    target = tmp_path / "penguins.png"
    status = cli.main([str(PENGUINS), "-s", "0.1", "-q", "--plot", str(target)])
    out, err = capfd.readouterr()
    assert (status, err) == (0, "")
    strongest = vg.mine(vg.read_csv(str(PENGUINS)), 0.1).filter(min_length=2)[0]
    assert out.splitlines()[1] == "%7d  %8.3f  %11.3f  %s" % (
        strongest.support, strongest.relative_support, strongest.concordance, strongest.text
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
