"""Drawing a gradual pattern: two of its columns as a scatter plot with one longest chain."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Optional, Tuple, Union

from .errors import InputError

if TYPE_CHECKING:
    # Types only: the result module imports this one to draw from Patterns.plot().
    from .results import Pattern, Patterns

__all__ = ["MATPLOTLIB_MISSING", "image_path", "plot_matrix", "plot_pattern", "require_matplotlib", "strongest_pattern"]

MATPLOTLIB_MISSING = "plotting needs matplotlib, which is not installed; install it with: pip install matplotlib"
DEFAULT_IMAGE_TYPE = "png"


def require_matplotlib() -> Tuple[Any, Any]:
    """matplotlib's Figure and Agg canvas classes, or ImportError with an install hint.

    The figure is drawn on its own Agg canvas, not through pyplot, so the caller's
    backend and pyplot state stay as they are.
    """
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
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
        return name + "." + DEFAULT_IMAGE_TYPE
    Figure, FigureCanvasAgg = require_matplotlib()
    supported = FigureCanvasAgg.get_supported_filetypes()
    if extension[1:].lower() not in supported:
        raise InputError(
            "cannot draw into %s: matplotlib writes no %s files (it writes %s)"
            % (name, extension, ", ".join("." + kind for kind in sorted(supported)))
        )
    return name


def strongest_pattern(patterns: Patterns) -> Pattern:
    """The pattern of two or more items with the largest support (the first one on ties)."""
    candidates = [p for p in patterns if len(p.items) >= 2]
    if not candidates:
        raise InputError("no pattern of two or more items to plot; try a lower minimum support")
    return max(candidates, key=lambda p: p.support)


def plot_pattern(
    patterns: Patterns, path: Union[str, os.PathLike], pattern: Optional[Pattern] = None
) -> Pattern:
    """Draw ``pattern`` (by default :func:`strongest_pattern`) into the image file ``path``.

    Its first two columns make the axes; every mined row is a grey point, and the rows of
    one longest chain are joined in chain order, so the gradual trend shows as a path.
    The file type follows the extension of ``path`` (PNG, SVG, PDF, ...); without one,
    ".png" is added (see :func:`image_path`). Returns the pattern drawn.
    """
    Figure, FigureCanvasAgg = require_matplotlib()
    target = image_path(path)
    if pattern is None:
        pattern = strongest_pattern(patterns)
    elif len(pattern.items) < 2:
        raise InputError("a plot needs a pattern of two or more items, got {%s}" % pattern.text)
    elif any(item.index >= len(patterns.columns) or patterns.columns[item.index] != item.column for item in pattern.items):
        raise InputError("{%s} is not a pattern of these columns" % pattern.text)
    x_item, y_item = pattern.items[0], pattern.items[1]
    xs, ys = patterns.values[x_item.index], patterns.values[y_item.index]
    position = {row: k for k, row in enumerate(patterns.rows)}
    chain = [position[row] for row in patterns.chain(pattern)]

    figure = Figure(figsize=(7, 5.5), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    axes.scatter(xs, ys, s=14, color="#b8b8b8", label="all %d rows" % patterns.num_rows)
    axes.plot(
        [xs[k] for k in chain],
        [ys[k] for k in chain],
        color="#d9541e",
        marker="o",
        markersize=4,
        linewidth=1.4,
        label="one longest chain (%d rows)" % len(chain),
    )
    if chain:
        axes.annotate("start", (xs[chain[0]], ys[chain[0]]), textcoords="offset points", xytext=(6, -12))
        axes.annotate("end", (xs[chain[-1]], ys[chain[-1]]), textcoords="offset points", xytext=(6, 4))

    def label(item: Any) -> str:
        return "%s, %s along the chain" % (item.column, "rising" if item.increasing else "falling")

    axes.set_xlabel(label(x_item))
    axes.set_ylabel(label(y_item))
    title = "{%s}\nsupport %d of %d rows (%.3f)" % (
        pattern.text,
        pattern.support,
        patterns.num_rows,
        pattern.relative_support,
    )
    axes.set_title(title, fontsize=10)
    axes.legend(loc="best", fontsize=9)
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(target, format=os.path.splitext(target)[1][1:].lower())
    return pattern


def plot_matrix(matrix: Any, path: Union[str, os.PathLike, None] = None, ax: Any = None) -> Any:
    """Draw a :func:`gradual_matrix` as a heat map, from -1 (blue: one column rises as the
    other falls) through 0 to 1 (red: both rise), each cell labelled with its value.

    Draws on the matplotlib axes ``ax`` when given, else on a new figure; writes the
    figure into ``path`` when given (the type follows its extension, as in
    :func:`plot_pattern`). Returns the figure, which a notebook shows.
    """
    from .matrix import matrix_cells

    Figure, FigureCanvasAgg = require_matplotlib()
    cells = matrix_cells(matrix)
    names = list(cells)
    target = image_path(path) if path is not None else None
    if ax is None:
        size = max(4.0, 0.7 * len(names) + 2.5)
        figure = Figure(figsize=(size + 1.2, size), dpi=100)
        FigureCanvasAgg(figure)
        ax = figure.add_subplot()
    else:
        figure = ax.figure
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
    figure.colorbar(image, ax=ax, fraction=0.046, pad=0.04)
    ax.set_title("gradual matrix", fontsize=10)
    if target is not None:
        if figure.canvas is None or not hasattr(figure.canvas, "print_figure"):
            FigureCanvasAgg(figure)
        figure.tight_layout()
        figure.savefig(target, format=os.path.splitext(target)[1][1:].lower())
    return figure
