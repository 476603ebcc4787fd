"""The folders of src/core include one another one way only: a loop would tie their
concerns together (the engines' kernels once lived where the index that uses them is
built, and the search's values where the engines read them)."""

import re

import pytest

from conftest import ROOT

CORE = ROOT / "src" / "core"
INCLUDE = re.compile(r'^\s*#\s*include\s+"core/([^/"]+)/', re.M)


def folder_graph():
    """Each folder of the core and the other folders its files include."""
    graph = {}
    for path in CORE.rglob("*"):
        if path.suffix not in (".hpp", ".cpp"):
            continue
        folder = path.relative_to(CORE).parts[0]
        targets = graph.setdefault(folder, set())
        targets.update(found for found in INCLUDE.findall(path.read_text()) if found != folder)
    return graph


def a_loop(graph):
    """A list of folders that include one another round, or None."""
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for target in sorted(graph.get(folder, ())):
            if state.get(target) == "open":
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target, path + [target])
                if found:
                    return found
        state[folder] = "done"
        return None

    for folder in sorted(graph):
        if folder not in state:
            found = visit(folder, [folder])
            if found:
                return found
    return None


@pytest.mark.skipif(not CORE.is_dir(), reason="the sources are not beside the tests")
def test_no_two_folders_of_the_core_include_each_other():
    graph = folder_graph()
    assert {"types", "engines", "search", "table"} <= set(graph)
    assert a_loop(graph) is None, " -> ".join(a_loop(graph))


def test_a_loop_is_found():
    # The check itself: the loop the core once had, and a chain that has none.
    assert a_loop({"engines": {"search"}, "search": {"engines"}}) == ["engines", "search", "engines"]
    assert a_loop({"a": {"b"}, "b": {"c"}, "c": set()}) is None
    assert a_loop({"a": {"b"}, "b": {"c"}, "c": {"a"}}) == ["a", "b", "c", "a"]
