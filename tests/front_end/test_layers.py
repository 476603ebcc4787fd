"""The front end's imports point one way: from the shared modules through reading, running
and results to the modules that compose them (mine(), gradual_matrix(), the command),
with no circle, and only running/native.py imports the extension.

The imports are read from the source with ast, function-level ones included (a late
import is still a dependency); those under ``if TYPE_CHECKING:`` are left out, as they
never run. Importing a submodule also runs its package's ``__init__``; that implicit
step is not counted, the package's own imports are."""

import ast

import pytest

from conftest import ROOT

PACKAGE = "vantor_gradual"
EXTENSION = "vantor_gradual_native"
NATIVE_DOOR = "vantor_gradual.running.native"

# Stages in the order the data goes through them; a module may import its own stage and
# earlier ones.
STAGES = {"common": 0, "reading": 1, "running": 2, "results": 3, "composed": 4}
COMMON = {"errors", "dependencies", "parameters", "_version"}


def stage_of(module):
    parts = module.split(".")[1:]
    if parts and parts[0] in COMMON:
        return "common"
    if parts and parts[0] in ("reading", "running", "results"):
        return parts[0]
    return "composed"  # the package, mine(), gradual_matrix(), the command, the names kept for them


def _type_checking_lines(tree):
    skipped = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and "TYPE_CHECKING" in ast.unparse(node.test):
            for inner in node.body:
                skipped.update(range(inner.lineno, inner.end_lineno + 1))
    return skipped


def imports_of(module, source, is_package, known):
    """The modules of `known` (and the extension) that `source` imports."""
    tree = ast.parse(source)
    skipped = _type_checking_lines(tree)
    package = module if is_package else module.rsplit(".", 1)[0]
    found = set()
    for node in ast.walk(tree):
        if getattr(node, "lineno", None) in skipped:
            continue
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")
                base = base[: len(base) - (node.level - 1)]
                target = ".".join(base + ([node.module] if node.module else []))
            else:
                target = node.module
            for alias in node.names:
                # `from . import cli` names a submodule; `from .errors import X` a module's name.
                child = "%s.%s" % (target, alias.name)
                found.add(child if child in known else target)
    return {name for name in found if name in known or name == EXTENSION}


def import_graph(sources):
    """{module: imported modules} for {module: (source, is_package)}."""
    known = set(sources)
    return {module: imports_of(module, source, is_package, known) - {module}
            for module, (source, is_package) in sources.items()}


def problems(graph):
    """Every circle, import of a later stage and importer of the extension but the one."""
    found = []
    for module, imported in sorted(graph.items()):
        for other in sorted(imported - {EXTENSION}):
            if STAGES[stage_of(other)] > STAGES[stage_of(module)]:
                found.append("%s (%s) imports %s (%s), a later stage"
                             % (module, stage_of(module), other, stage_of(other)))
        if EXTENSION in imported and module != NATIVE_DOOR:
            found.append("%s imports the extension; only %s may" % (module, NATIVE_DOOR))
    found.extend("import circle: %s" % " -> ".join(circle) for circle in circles(graph))
    return found


def circles(graph):
    """One circle through each strongly connected group of modules (depth-first)."""
    state, path, found = {}, [], []

    def visit(module):
        state[module] = "open"
        path.append(module)
        for other in sorted(graph.get(module, ())):
            if other not in graph:
                continue
            if state.get(other) == "open":
                found.append(path[path.index(other):] + [other])
            elif other not in state:
                visit(other)
        path.pop()
        state[module] = "done"

    for module in sorted(graph):
        if module not in state:
            visit(module)
    return found


def front_end_sources():
    root = ROOT / "python" / PACKAGE
    sources = {}
    for path in sorted(root.rglob("*.py")):
        parts = list(path.relative_to(root.parent).with_suffix("").parts)
        is_package = parts[-1] == "__init__"
        if is_package:
            parts.pop()
        sources[".".join(parts)] = (path.read_text(encoding="utf-8"), is_package)
    return sources


def test_the_front_end_imports_point_one_way():
    sources = front_end_sources()
    assert NATIVE_DOOR in sources and len(sources) > 20
    graph = import_graph(sources)
    assert problems(graph) == []
    # The door is used: every module that runs native code goes through it.
    assert graph[NATIVE_DOOR] >= {EXTENSION}


def _tree(**modules):
    """A made-up front end: {dotted name under vantor_gradual: source}."""
    return {"%s.%s" % (PACKAGE, name): (source, False) for name, source in modules.items()}


@pytest.mark.parametrize(
    "modules, expected",
    [
        # results.a -> results.b -> results.a
        ({"results.a": "from .b import x", "results.b": "def f():\n    from .a import y"},
         "import circle: vantor_gradual.results.a -> vantor_gradual.results.b -> vantor_gradual.results.a"),
        # running may not look ahead to results, even late
        ({"running.a": "def f():\n    from ..results import b", "results.b": ""},
         "vantor_gradual.running.a (running) imports vantor_gradual.results.b (results), a later stage"),
        ({"reading.a": "from ..mining import mine", "mining": ""},
         "vantor_gradual.reading.a (reading) imports vantor_gradual.mining (composed), a later stage"),
        # a second door to the extension
        ({"running.native": "import vantor_gradual_native", "results.c": "import vantor_gradual_native as n"},
         "vantor_gradual.results.c imports the extension; only vantor_gradual.running.native may"),
    ],
)
def test_the_check_finds_planted_faults(modules, expected):
    assert expected in problems(import_graph(_tree(**modules)))


def test_imports_for_type_checking_only_are_not_counted():
    modules = {"running.a": "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from ..results import b\n",
               "results.b": "from ..running import a"}
    assert problems(import_graph(_tree(**modules))) == []
