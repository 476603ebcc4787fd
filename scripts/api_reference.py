"""Build the API reference of the installed packages with pdoc, then check it.

Usage: python scripts/api_reference.py OUTPUT_DIR

Each module's members are listed by importance (``IMPORTANCE``, then the errors, then the
warnings, then the rest in the order of ``__all__``). Two checks fail the build: a cross reference in a docstring (":func:`mine`",
":meth:`Patterns.filter`", ...) that names nothing in the package, and a link in the
generated pages to a page or anchor that does not exist.
"""

from __future__ import annotations

import html.parser
import importlib
import pathlib
import re
import sys
import urllib.parse
import warnings
from typing import Dict, Iterator, List, Set, Tuple

import pdoc
import pdoc.doc
import pdoc.render

MODULES = ("vantor_gradual", "vantor_gradual_native")
# What a reader looks for first, in this order; a name missing from a module is skipped.
IMPORTANCE = ("mine", "gradual_matrix", "Patterns", "Pattern", "read_csv")
ROLE = re.compile(r":(?:func|meth|class|attr|exc|data|obj|mod):`~?([^`<>]+?)`")


def rank(module: object, name: str) -> Tuple[int, int]:
    """Where a member of ``__all__`` goes: the important names, errors, warnings, the rest."""
    if name in IMPORTANCE:
        return 0, IMPORTANCE.index(name)
    member = getattr(module, name, None)
    if isinstance(member, type) and issubclass(member, Warning):
        return 2, 0
    if isinstance(member, type) and issubclass(member, BaseException):
        return 1, 0
    return 3, 0


def order_by_importance(name: str) -> List[str]:
    """Reorders the module's ``__all__`` (pdoc lists members in its order); returns it."""
    module = importlib.import_module(name)
    module.__all__ = sorted(module.__all__, key=lambda member: rank(module, member))
    return list(module.__all__)


def documented(module: pdoc.doc.Module) -> Iterator[Tuple[pdoc.doc.Doc, List[pdoc.doc.Namespace]]]:
    """Every documented object with the namespaces its references are looked up in."""
    yield module, [module]
    for member in module.flattened_own_members:
        if member.is_inherited:
            continue
        scopes: List[pdoc.doc.Namespace] = [module]
        owner = module.get(member.qualname.rsplit(".", 1)[0]) if "." in member.qualname else None
        if isinstance(owner, pdoc.doc.Class):
            scopes.insert(0, owner)
        if isinstance(member, pdoc.doc.Class):
            scopes.insert(0, member)
        yield member, scopes


def resolves(target: str, scopes: List[pdoc.doc.Namespace], modules: Dict[str, pdoc.doc.Module]) -> bool:
    target = target.strip().removesuffix("()")
    for name, module in modules.items():
        if target == name:
            return True
        if target.startswith(name + "."):
            return module.get(target[len(name) + 1 :]) is not None
    return any(scope.get(target) is not None for scope in scopes)


def broken_references(modules: Dict[str, pdoc.doc.Module]) -> List[str]:
    found = []
    for module in modules.values():
        for doc, scopes in documented(module):
            for target in ROLE.findall(doc.docstring or ""):
                if not resolves(target, scopes, modules):
                    found.append("%s: %r names nothing" % (doc.fullname, target))
    return found


class _Links(html.parser.HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.hrefs: List[str] = []
        self.ids: Set[str] = set()

    def handle_starttag(self, tag: str, attrs: List[Tuple[str, str | None]]) -> None:
        for key, value in attrs:
            if key == "id" and value:
                self.ids.add(value)
            if key == "href" and tag == "a" and value:
                self.hrefs.append(value)


def broken_links(output: pathlib.Path) -> List[str]:
    pages: Dict[pathlib.Path, _Links] = {}
    for page in output.rglob("*.html"):
        parser = _Links()
        parser.feed(page.read_text(encoding="utf-8"))
        pages[page.resolve()] = parser
    found = []
    for page, links in pages.items():
        for href in links.hrefs:
            parts = urllib.parse.urlsplit(href)
            if parts.scheme or parts.netloc:
                continue  # outside the reference
            target = (page.parent / urllib.parse.unquote(parts.path)).resolve() if parts.path else page
            if target not in pages:
                found.append("%s: link to missing page %s" % (page.name, href))
            elif parts.fragment and parts.fragment not in pages[target].ids:
                found.append("%s: link to missing anchor %s" % (page.name, href))
    return found


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    output = pathlib.Path(sys.argv[1])
    pdoc.render.configure(docformat="restructuredtext", search=True, show_source=False)
    front_end = order_by_importance(MODULES[0])
    if front_end[: len(IMPORTANCE)] != list(IMPORTANCE):
        print("api reference: %s lacks one of %s" % (MODULES[0], ", ".join(IMPORTANCE)), file=sys.stderr)
        return 1
    for name in MODULES[1:]:
        order_by_importance(name)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        modules = {name: pdoc.doc.Module.from_name(name) for name in MODULES}
        pdoc.pdoc(*MODULES, output_directory=output)
    problems = ["pdoc: %s" % w.message for w in caught]
    problems += broken_references(modules)
    problems += broken_links(output)
    for problem in problems:
        print("api reference: %s" % problem, file=sys.stderr)
    if problems:
        return 1
    print("api reference: %d pages in %s" % (len(list(output.rglob("*.html"))), output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
