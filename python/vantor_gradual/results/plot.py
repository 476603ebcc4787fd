"""Drawing a gradual pattern along one longest chain of rows, and the gradual matrix.

A pattern of two columns is a scatter plot of them with the chain's rows joined in chain
order; a pattern of three or more columns is a parallel-coordinates view: one vertical
axis per column, every mined row a faint line across them, the chain's rows coloured
from its start to its end. Both draw on a caller's matplotlib axes (``ax=``) or on a new
figure of their own on the non-interactive Agg canvas (never through pyplot, so the
caller's backend and pyplot state stay as they are), and return the axes.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Union, cast

from .. import dependencies
from ..errors import InputError
from .discordance import MARKED_ROWS, marked_positions
from .output_file import not_a_file, replace_whole

if TYPE_CHECKING:
    # Types only: the result module imports this one to draw from Patterns.plot().
    from .patterns import Pattern, Patterns

__all__ = ["MATPLOTLIB_MISSING", "image_path", "plot_matrix", "plot_pattern", "require_matplotlib", "strongest_pattern"]

MATPLOTLIB_MISSING = "plotting needs matplotlib, which is not installed; install it with: pip install matplotlib"
DEFAULT_IMAGE_TYPE = "png"
TIE_LABEL = "equal values, counted as rising in table order"
ROWS_COLOUR = "#b8b8b8"
CHAIN_COLOUR = "#d9541e"
TIE_COLOUR = "#1f5fbf"
CHAIN_COLOURS = "viridis"  # dark at the chain's start, light at its end
AGAINST_COLOUR = "#8e24aa"
# Three or more columns count a row's pairs against the pattern by comparing every pair
# of rows: above this many rows a parallel-coordinates view marks none.
MARKED_PAIRWISE_ROWS = 5000
# Above this many rows the background of a plot is written as an image inside vector
# files (SVG, PDF), which would otherwise hold one path per row.
RASTER_ROWS = 2000
# A parallel-coordinates view draws at most this many rows behind the chain (evenly spaced
# in the table, and the legend says so): matplotlib draws each line as a path of its own,
# some 20 s for 300,000 rows, and so many faint lines show no more than a sample.
BACKGROUND_ROWS = 20000


def require_matplotlib() -> Tuple[Any, Any]:
    """matplotlib's Figure and Agg canvas classes, or ImportError with an install hint.

    The figure is drawn on its own Agg canvas, not through pyplot, so the caller's
    backend and pyplot state stay as they are.
    """
    try:
        FigureCanvasAgg = dependencies.required("matplotlib.backends.backend_agg").FigureCanvasAgg
        Figure = dependencies.required("matplotlib.figure").Figure
    except ImportError as exc:
        raise ImportError(MATPLOTLIB_MISSING) from exc
    return Figure, FigureCanvasAgg


def image_path(path: Union[str, os.PathLike]) -> str:
    """The file an image for ``path`` goes to: ``path`` itself, or with ".png" added when
    it has no extension. InputError for an empty name, a folder or a file type that
    matplotlib does not write."""
    name = os.fspath(path)
    if not isinstance(name, str):
        name = os.fsdecode(name)
    base = os.path.basename(name)
    if not base.strip() or base in (".", ".."):
        raise InputError("%r names no image file" % name)
    extension = os.path.splitext(base)[1]
    if not extension:
        # A descriptor, device or pipe is written into as it is named (a PNG).
        return name if not_a_file(name) else name + "." + DEFAULT_IMAGE_TYPE
    Figure, FigureCanvasAgg = require_matplotlib()
    supported = FigureCanvasAgg.get_supported_filetypes()
    if extension[1:].lower() not in supported:
        raise InputError(
            "cannot draw into %s: matplotlib writes no %s files (it writes %s)"
            % (name, extension, ", ".join("." + kind for kind in sorted(supported)))
        )
    return name


def strongest_pattern(patterns: Patterns) -> Pattern:
    """The strongest pattern of two or more items, as the run ranks them (the first one on ties)."""
    strongest = patterns.filter(min_length=2).top(1)
    if not strongest:
        raise InputError("no pattern of two or more items to plot; try a lower minimum support")
    return strongest[0]


def _is_path(value: Any) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def plot_pattern(patterns: Patterns, pattern: Any = None, path: Any = None, *, ax: Any = None) -> Any:
    """Draw ``pattern`` (by default :func:`strongest_pattern`) along one longest chain of
    its rows, on the matplotlib axes ``ax`` or on a new figure, and return the axes.

    Two columns: a scatter plot of every mined row (grey), the chain's rows joined in
    chain order. Three or more: parallel coordinates, one vertical axis per column of the
    pattern (each scaled to [0, 1] between its least and largest value over the mined
    rows, labelled with the column, its direction and its range), every mined row a faint
    grey line (beyond 20,000 rows, 20,000 evenly spaced ones, as the legend says), the
    chain's rows drawn over them coloured from dark (its start) to light (its end). In
    table order a step of the chain between equal values (which counts as rising) is
    drawn dashed (two columns) or marked with an open diamond on its column's axis, and
    the legend says so.

    The rows that break the pattern most are marked: the first 5 of
    :meth:`Patterns.discordance` with some pair against the pattern (a share above 0),
    as purple crosses in a scatter plot and purple dashed lines in parallel coordinates,
    with a legend entry saying how many and their largest share. Parallel coordinates
    mark them on tables of up to 5,000 rows (above that, counting them would compare
    every pair of rows).

    ``path`` also writes the figure into that file (the type follows its extension: PNG,
    SVG, PDF, ...; without one ".png" is added, see :func:`image_path`). A new figure is
    drawn on the non-interactive Agg canvas, not through pyplot; in a notebook, show it
    with ``plot_pattern(...).figure`` (or give ``ax=`` from ``pyplot.subplots()``).

    The former call ``plot_pattern(patterns, path, pattern)`` still works: a first
    argument that is a ``str`` or ``os.PathLike`` is the path. It returned the pattern
    drawn; it returns the axes now.
    """
    if _is_path(pattern) and (path is None or not _is_path(path)):
        pattern, path = path, pattern
    if pattern is not None and not hasattr(pattern, "items"):
        raise InputError("plot() takes a Pattern of this result and a file path, got %r" % (pattern,))
    Figure, FigureCanvasAgg = require_matplotlib()
    target = image_path(path) if path is not None else None
    if pattern is None:
        pattern = strongest_pattern(patterns)
    elif len(pattern.items) < 2:
        raise InputError("a plot needs a pattern of two or more items, got {%s}" % pattern.text)
    elif any(item.index >= len(patterns.columns) or patterns.columns[item.index] != item.column for item in pattern.items):
        raise InputError("{%s} is not a pattern of these columns" % pattern.text)

    numpy = dependencies.required("numpy")

    # The pattern's columns as given (numpy arrays when the run read through numpy), not
    # the result's `values`, which would make a Python float of every cell of every column.
    values = [numpy.asarray(patterns._given_values[item.index], dtype=float) for item in pattern.items]
    chain = patterns._chain_positions(pattern)
    ties = _tied_steps(values, chain) if patterns.ties == "order" else []
    against = _marked_rows(patterns, pattern)
    own = ax is None
    if own:
        width = 7.0 if len(values) == 2 else max(7.0, 1.9 * len(values) + 1.5)
        figure = Figure(figsize=(width, 5.5), dpi=100)
        FigureCanvasAgg(figure)
        ax = figure.add_subplot()
    if len(values) == 2:
        _draw_scatter(ax, pattern, values, chain, ties, patterns.num_rows, against)
    else:
        _draw_parallel(ax, pattern, values, chain, ties, patterns.num_rows, against)
    ax.set_title(
        "{%s}\nsupport %d of %d rows (%.3f)" % (pattern.text, pattern.support, patterns.num_rows, pattern.relative_support),
        fontsize=10,
    )
    _finish(ax, own, target, FigureCanvasAgg)
    return ax


def _marked_rows(patterns: Patterns, pattern: Pattern) -> Tuple[List[int], float]:
    """The mined rows to mark as breaking the pattern most, and the largest of their
    shares of pairs against it (none beyond MARKED_PAIRWISE_ROWS rows for three or more
    columns)."""
    if len(pattern.items) > 2 and patterns.num_rows > MARKED_PAIRWISE_ROWS:
        return [], 0.0
    against, comparable = patterns._discordance_counts(pattern)
    marked = marked_positions(against, comparable, MARKED_ROWS)
    return marked, (against[marked[0]] / comparable[marked[0]] if marked else 0.0)


def _against_label(count: int, share: float) -> str:
    return "%d row%s most against it (up to %.0f%% of pairs)" % (count, "" if count == 1 else "s", 100 * share)


def _tied_steps(values: Sequence[Any], chain: Sequence[int]) -> List[Tuple[int, int]]:
    """(step, column) for each step of the chain that moves a column neither up nor down:
    equal values (or a missing one), which count as rising in table order."""
    tied = []
    for step, (s, t) in enumerate(zip(chain, chain[1:])):
        for k, column in enumerate(values):
            a, b = column[s], column[t]
            if not (a < b or a > b):
                tied.append((step, k))
    return tied


def _direction(item: Any) -> str:
    return "rising" if item.increasing else "falling"


def _draw_scatter(ax: Any, pattern: Pattern, values: Sequence[Any], chain: List[int],
                  ties: List[Tuple[int, int]], num_rows: int, against: Tuple[List[int], float]) -> None:
    numpy = dependencies.required("numpy")

    x_item, y_item = pattern.items
    xs, ys = values
    ax.scatter(xs, ys, s=14, color=ROWS_COLOUR, label="all %d rows" % num_rows, rasterized=num_rows > RASTER_ROWS)
    tied_steps = {step for step, _ in ties}
    cx, cy = xs[chain], ys[chain]

    def steps(wanted: bool) -> Tuple[Any, Any]:
        # The chosen steps as one line, a NaN between two steps.
        chosen = [k for k in range(len(chain) - 1) if (k in tied_steps) == wanted]
        line_x, line_y = numpy.full(3 * len(chosen), numpy.nan), numpy.full(3 * len(chosen), numpy.nan)
        for j, k in enumerate(chosen):
            line_x[3 * j: 3 * j + 2] = cx[k: k + 2]
            line_y[3 * j: 3 * j + 2] = cy[k: k + 2]
        return line_x, line_y

    ax.plot(*steps(False), color=CHAIN_COLOUR, linewidth=1.4, label="one longest chain (%d rows)" % len(chain))
    if tied_steps:
        ax.plot(*steps(True), color=CHAIN_COLOUR, linewidth=1.4, linestyle=(0, (3, 2)), label=TIE_LABEL)
    ax.plot(cx, cy, linestyle="none", marker="o", markersize=4, color=CHAIN_COLOUR, label="_chain rows")
    marked, share = against
    if marked:
        ax.scatter(xs[marked], ys[marked], s=70, marker="X", color=AGAINST_COLOUR, zorder=4,
                   label=_against_label(len(marked), share))
    if chain:
        ax.annotate("start", (cx[0], cy[0]), textcoords="offset points", xytext=(6, -12))
        ax.annotate("end", (cx[-1], cy[-1]), textcoords="offset points", xytext=(6, 4))
    ax.set_xlabel("%s, %s along the chain" % (x_item.column, _direction(x_item)))
    ax.set_ylabel("%s, %s along the chain" % (y_item.column, _direction(y_item)))
    # The corner the trend leaves empty; "best" would count the points under every place.
    ax.legend(loc="upper left" if x_item.increasing == y_item.increasing else "lower left", fontsize=9)
    ax.grid(True, alpha=0.3)


def _scaled(column: Any) -> Tuple[Any, float, float]:
    """The column scaled to [0, 1] between its least and largest value (0.5 when constant),
    NaN staying NaN; with that least and largest value."""
    numpy = dependencies.required("numpy")

    valued = column[~numpy.isnan(column)]
    if not valued.size:
        return column.copy(), numpy.nan, numpy.nan
    low, high = float(valued.min()), float(valued.max())
    if high == low:
        return numpy.where(numpy.isnan(column), numpy.nan, 0.5), low, high
    return (column - low) / (high - low), low, high


def _draw_parallel(ax: Any, pattern: Pattern, values: Sequence[Any], chain: List[int],
                   ties: List[Tuple[int, int]], num_rows: int, against: Tuple[List[int], float]) -> None:
    numpy = dependencies.required("numpy")
    colormaps = dependencies.required("matplotlib").colormaps
    LineCollection = dependencies.required("matplotlib.collections").LineCollection
    Line2D = dependencies.required("matplotlib.lines").Line2D

    columns = len(values)
    scaled, labels = [], []
    for item, column in zip(pattern.items, values):
        ys, low, high = _scaled(column)
        scaled.append(ys)
        labels.append("%s%s\n%s\n%.4g to %.4g" % (item.column, item.direction, _direction(item), low, high))
    heights = numpy.column_stack(scaled)  # rows × columns
    positions = numpy.arange(columns, dtype=float)
    # One line per row: segments of shape rows × columns × 2.
    lines = numpy.stack([numpy.broadcast_to(positions, heights.shape), heights], axis=-1)
    every = -(-num_rows // BACKGROUND_ROWS)  # 1: every row
    shown = lines[::every]
    label = "all %d rows" % num_rows if every == 1 else "%d of the %d rows, evenly spaced" % (len(shown), num_rows)
    alpha = float(min(0.35, max(0.03, 12.0 / max(len(shown), 1) ** 0.5)))
    ax.add_collection(LineCollection(
        cast(Any, shown), colors=ROWS_COLOUR, alpha=alpha, linewidths=0.7, label=label,
        rasterized=len(shown) > RASTER_ROWS, zorder=1,
    ))
    colours = colormaps[CHAIN_COLOURS](numpy.linspace(0.0, 0.9, max(len(chain), 1)))[: len(chain)]
    drawn = LineCollection(
        cast(Any, lines[chain]), colors=colours, linewidths=1.6,
        label="one longest chain (%d rows), dark at its start, light at its end" % len(chain), zorder=3,
    )
    ax.add_collection(drawn)
    ax.vlines(positions, 0.0, 1.0, colors="black", linewidths=0.8, label="_column axes", zorder=2)
    # The legend's line for the rows, which drawn as faint as they are would not show.
    handles = [Line2D([], [], color=ROWS_COLOUR, linewidth=1.2, label=label), drawn]
    marked, share = against
    if marked:
        worst = LineCollection(
            cast(Any, lines[marked]), colors=AGAINST_COLOUR, linewidths=1.6, linestyles="dashed",
            label=_against_label(len(marked), share), zorder=4,
        )
        ax.add_collection(worst)
        handles.append(worst)
    if ties:
        # One mark per place: the steps of a long chain often tie at the same value.
        places = sorted({(float(k), float(heights[chain[s], k])) for s, k in ties})
        handles += ax.plot([x for x, _ in places], [y for _, y in places], linestyle="none", marker="D",
                           markersize=8 if len(places) <= 50 else 5, markerfacecolor="none",
                           markeredgecolor=TIE_COLOUR, markeredgewidth=1.5 if len(places) <= 50 else 1.0,
                           label=TIE_LABEL, zorder=4)
    if chain:
        last = float(columns - 1)
        ax.annotate("start", (last, heights[chain[0], -1]), textcoords="offset points", xytext=(5, -3), fontsize=8)
        ax.annotate("end", (last, heights[chain[-1], -1]), textcoords="offset points", xytext=(5, -3), fontsize=8)
    ax.set_xlim(-0.3, columns - 0.7)
    # Room above the axes' tops for the legend.
    # (A third line of the legend, when rows are marked and it has one column, takes more.)
    ax.set_ylim(-0.04, 1.3 if ties or marked else 1.22)
    ax.set_xticks(positions)
    ax.set_xticklabels(labels, fontsize=8)
    ax.set_yticks([0.0, 1.0])
    ax.set_yticklabels(["least", "largest"], fontsize=8)
    ax.set_ylabel("scaled to each column's range")
    ax.legend(handles=handles, loc="upper center", fontsize=8, ncol=2 if ties else 1, framealpha=0.9)


def _root_figure(ax: Any) -> Any:
    figure = ax.figure
    # A subfigure's own figure is the one that is saved.
    while getattr(figure, "figure", figure) is not figure and figure.figure is not None:
        figure = figure.figure
    return figure


def _finish(ax: Any, own: bool, target: Optional[str], FigureCanvasAgg: Any) -> None:
    """Lay out a figure of our own; write the figure into `target` when given."""
    figure = _root_figure(ax)
    if own:
        figure.tight_layout()
    if target is None:
        return
    if figure.canvas is None or not hasattr(figure.canvas, "print_figure"):
        FigureCanvasAgg(figure)
    kind = os.path.splitext(os.path.basename(target))[1][1:].lower() or DEFAULT_IMAGE_TYPE
    # Replaced whole: a run stopped while the figure is written leaves the old file.
    replace_whole(target, lambda f: figure.savefig(f, format=kind), binary=True)


def plot_matrix(matrix: Any, path: Union[str, os.PathLike, None] = None, *, ax: Any = None) -> Any:
    """Draw a :func:`gradual_matrix` as a heat map, from -1 (blue: one column rises as the
    other falls) through 0 to 1 (red: both rise), each cell labelled with its value.

    Draws on the matplotlib axes ``ax`` when given, else on a new figure on the
    non-interactive Agg canvas (not through pyplot); writes the figure into ``path`` when
    given (the type follows its extension, as in :func:`plot_pattern`). Returns the axes
    drawn on, as :func:`plot_pattern` does (it returned the figure before); in a notebook,
    ``plot_matrix(matrix).figure`` shows it.
    """
    from .matrix_cells import matrix_cells

    Figure, FigureCanvasAgg = require_matplotlib()
    cells = matrix_cells(matrix)
    names = list(cells)
    target = image_path(path) if path is not None else None
    own = ax is None
    if own:
        size = max(4.0, 0.7 * len(names) + 2.5)
        figure = Figure(figsize=(size + 1.2, size), dpi=100)
        FigureCanvasAgg(figure)
        ax = figure.add_subplot()
    grid = [[cells[row][column] for column in names] for row in names]
    image = ax.imshow(grid, cmap="RdBu_r", vmin=-1.0, vmax=1.0)
    ax.set_xticks(range(len(names)))
    ax.set_yticks(range(len(names)))
    ax.set_xticklabels(names, rotation=45, ha="right")
    ax.set_yticklabels(names)
    for r, row in enumerate(grid):
        for c, value in enumerate(row):
            ax.text(c, r, "%.2f" % value, ha="center", va="center", fontsize=8,
                    color="white" if abs(value) > 0.6 else "black")
    ax.figure.colorbar(image, ax=ax, fraction=0.046, pad=0.04)
    ax.set_title("gradual matrix", fontsize=10)
    _finish(ax, own, target, FigureCanvasAgg)
    return ax
