"""A mined Patterns list reads its patterns from the run's arrays and makes each Pattern
when it is read. Every way of using it as a list, narrowing it, showing it or writing it
must give what the same list holding its Pattern objects gives; a change to it turns it
into such a list."""

import copy
import itertools
import json
import math
import operator
import pickle
import random
import threading

import pytest

import vantor_gradual as vg
from vantor_gradual.results import formats

try:
    import numpy
except ImportError:  # the front end works without numpy; the numpy cases skip
    numpy = None


def table(rows, columns, seed, levels=None, gaps=0.0):
    """A random table of `rows` × `columns`, with few distinct values when `levels` is given
    (ties) and a share `gaps` of missing cells."""
    rng = random.Random(seed)
    made = []
    for _ in range(rows):
        row = []
        for _ in range(columns):
            if rng.random() < gaps:
                row.append(math.nan)
            else:
                row.append(float(rng.randrange(levels)) if levels else round(rng.gauss(0, 1), 2))
        made.append(row)
    return made


def correlated(rows, seed):
    """Two columns that rise together, one that falls with them, and one of noise."""
    rng = random.Random(seed)
    made = []
    for _ in range(rows):
        x = rng.random()
        made.append([x, x + rng.gauss(0, 0.1), -x + rng.gauss(0, 0.2), rng.random()])
    return made


def held(patterns):
    """The same run's list built from its Pattern objects, as a caller may build one."""
    return vg.Patterns(
        list(patterns),
        columns=patterns.columns,
        values=patterns.values,
        rows=patterns.rows,
        dropped_rows=patterns.dropped_rows,
        threshold=patterns.threshold,
        left_out_columns=patterns.left_out_columns,
        ties=patterns.ties,
        permutations=patterns.permutations,
        seed=patterns.seed,
        top=patterns.top_k,
        significance=patterns.significance,
        rank=patterns.rank,
    )


RUNS = {
    "order, ties": lambda: vg.mine(table(40, 5, 1, levels=4), min_rows=4, ties="order"),
    "strict, gaps": lambda: vg.mine(table(40, 5, 2, gaps=0.1), min_rows=3),
    "mining order": lambda: vg.mine(table(30, 4, 3), min_rows=3, order="mining"),
    "top": lambda: vg.mine(table(30, 5, 4, levels=6), top=7),
    "tested": lambda: vg.mine(table(30, 4, 5), min_rows=4, permutations=19, seed=7),
    "max_p": lambda: vg.mine(correlated(60, 6), min_rows=20, permutations=19, seed=3, max_p=0.2),
    "nothing": lambda: vg.mine(table(10, 3, 7), min_rows=11),
    "relations tested": lambda: vg.mine(correlated(60, 8), min_rows=10, significance="fdr"),
    "by support": lambda: vg.mine(table(30, 5, 9, levels=6), top=5, rank="support"),
}


def shown(patterns):
    """Everything a caller can see of a list, as plain values."""
    out = {
        "repr": repr(patterns),
        "html": patterns._repr_html_(),
        "records": patterns.to_dict(),
        "columns": patterns.to_dict("list"),
        "json": patterns.to_json(),
    }
    for name, formatter in formats.FORMATTERS.items():
        written = formatter(patterns, None)
        out[name] = written if isinstance(written, str) else "".join(written)
    return out


@pytest.mark.parametrize("run", list(RUNS))
def test_reads_as_the_list_of_its_patterns(run):
    lazy = RUNS[run]()
    plain = list(lazy)
    assert all(type(p) is vg.Pattern for p in plain)
    eager = held(lazy)
    assert shown(lazy) == shown(eager)
    narrowings = [
        lambda p: p[1:],
        lambda p: p[::-2],
        lambda p: p.filter(min_length=2),
        lambda p: p.filter(max_length=1),
        lambda p: p.filter(columns=[p.columns[0]]),
        lambda p: p.top(3),
        lambda p: p.filter(min_length=2).top(2)[::-1],
    ]
    for narrow in narrowings:
        part, expected = narrow(lazy), narrow(eager)
        assert type(part) is vg.Patterns
        assert list(part) == list(expected)
        assert shown(part) == shown(expected)
        assert (part.columns, part.threshold, part.rows, part.ties) == (lazy.columns, lazy.threshold, lazy.rows, lazy.ties)
    for pattern in plain[:3]:
        assert lazy.chain(pattern) == eager.chain(pattern)


def test_behaves_as_a_list():
    lazy = RUNS["order, ties"]()
    plain = list(lazy)
    assert len(plain) > 5
    third = plain[2]
    cases = [
        (len, None),
        (bool, None),
        (lambda p: p[0], None),
        (lambda p: p[-1], None),
        (lambda p: list(reversed(p)), None),
        (lambda p: third in p, None),
        (lambda p: p.index(third), None),
        (lambda p: p.count(third), None),
        (lambda p: p == plain, None),
        (lambda p: p != plain[:-1], None),
        (lambda p: p < plain + [third], None),
        (lambda p: p + plain[:2], None),
        (lambda p: plain[:2] + p, None),
        (lambda p: p * 2, None),
        (lambda p: 2 * p, None),
        (lambda p: p.copy(), None),
        (tuple, None),
        (sorted, lambda x: x.support),
        (lambda p: [str(x) for x in p], None),
        (lambda p: ", ".join(map(str, p)), None),
        (lambda p: max(p, key=lambda x: x.support), None),
        (lambda p: list(enumerate(p))[-1], None),
        (lambda p: list(zip(p, range(3))), None),
        (lambda p: (lambda first, *rest: (first, len(rest)))(*p), None),
        (lambda p: list(itertools.islice(p, 2, 4)), None),
        (lambda p: {x.text for x in p}, None),
        (lambda p: copy.copy(p), None),
        (lambda p: copy.deepcopy(p), None),
    ]
    for operation, key in cases:
        if key is not None:
            assert operation(lazy, key=key) == operation(plain, key=key)
        else:
            assert operation(lazy) == operation(plain), operation
    with pytest.raises(IndexError):
        lazy[len(plain)]
    with pytest.raises(TypeError):
        lazy["1"]
    with pytest.raises(TypeError):
        hash(lazy)
    assert lazy == held(lazy) and held(lazy) == lazy and lazy == lazy[:]
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(lazy, protocol))
        assert type(again) is vg.Patterns and again == plain and shown(again) == shown(lazy)
    assert json.loads(json.dumps(lazy.to_dict())) == lazy.to_dict()
    if numpy is not None:
        assert lazy[numpy.int64(2)] == third
        assert list(numpy.array(lazy, dtype=object)) == plain


def test_numpy_and_pandas_read_it_whole():
    pandas = pytest.importorskip("pandas")
    lazy = RUNS["tested"]()
    frame = pandas.DataFrame(lazy)
    assert len(frame) == len(lazy) and list(frame["support"]) == [p.support for p in lazy]
    assert lazy.to_frame().equals(held(lazy).to_frame())


CHANGES = [
    ("append", lambda p, x: p.append(x)),
    ("extend", lambda p, x: p.extend([x, x])),
    ("extend with itself", lambda p, x: p.extend(p)),
    ("insert", lambda p, x: p.insert(1, x)),
    ("pop", lambda p, x: p.pop()),
    ("pop first", lambda p, x: p.pop(0)),
    ("remove", lambda p, x: p.remove(x)),
    ("sort", lambda p, x: p.sort(key=operator.attrgetter("text"))),
    ("reverse", lambda p, x: p.reverse()),
    ("set one", lambda p, x: p.__setitem__(0, x)),
    ("set a slice", lambda p, x: p.__setitem__(slice(1, 3), [x])),
    ("delete", lambda p, x: p.__delitem__(slice(0, None, 2))),
    ("add in place", lambda p, x: operator.iadd(p, [x])),
    ("add itself in place", lambda p, x: operator.iadd(p, p)),
    ("multiply in place", lambda p, x: operator.imul(p, 2)),
    ("clear", lambda p, x: p.clear()),
]


@pytest.mark.parametrize("name, change", CHANGES, ids=[c[0] for c in CHANGES])
def test_a_change_makes_it_a_list_of_its_patterns(name, change):
    lazy = RUNS["strict, gaps"]()
    plain = list(lazy)
    extra = plain[-1]
    expected = change(plain, extra)
    assert change(lazy, extra) == expected or name.endswith(" in place")
    assert list(lazy) == plain and len(lazy) == len(plain)
    eager = held(lazy)
    assert shown(lazy) == shown(eager)
    for narrowed, also in [(lazy.top(2), eager.top(2)), (lazy.filter(min_length=2), eager.filter(min_length=2)), (lazy[1:], eager[1:])]:
        assert list(narrowed) == list(also)


def test_narrowed_lists_do_not_share_changes():
    lazy = RUNS["order, ties"]()
    part = lazy[:3]
    before = list(lazy)
    part.append(before[-1])
    part.sort(key=lambda p: p.support)
    assert list(lazy) == before and len(part) == 4
    lazy.clear()
    assert list(part) == sorted(before[:3] + [before[-1]], key=lambda p: p.support)


def test_a_failed_change_leaves_the_list_whole(monkeypatch):
    """A change that fails on the way (the patterns cannot be made, its key raises) leaves
    the list's items as they were, and the list still works."""
    lazy = RUNS["strict, gaps"]()
    before = list(lazy)
    store = lazy._stored()
    if store is not None:  # PyPy's list holds its patterns from the start: nothing is made later
        monkeypatch.setattr(type(store), "build", lambda self, picked: (_ for _ in ()).throw(MemoryError()))
        with pytest.raises(MemoryError):
            lazy.append(before[0])
        monkeypatch.undo()
        assert list(lazy) == before and len(lazy) == len(before)

    def interrupted(pattern):
        raise KeyboardInterrupt

    for fresh in (RUNS["strict, gaps"](), lazy):
        with pytest.raises(KeyboardInterrupt):
            fresh.sort(key=interrupted)
        assert list(fresh) == before and len(fresh) == len(before)
    lazy.append(before[0])
    assert list(lazy) == before + [before[0]]


def test_the_list_reads_whole_while_it_changes(monkeypatch):
    """What another thread reads while the list sorts or turns into Pattern objects: every
    item, never an empty list (list.sort itself empties the list while it sorts)."""
    lazy = RUNS["strict, gaps"]()
    before = list(lazy)
    seen = []
    store = lazy._stored()
    if store is not None:  # PyPy's list holds its patterns from the start
        build = type(store).build

        def watched(self, picked):
            monkeypatch.setattr(type(store), "build", build)  # reading the list makes patterns too
            seen.append((len(lazy), list(lazy) == before))
            return build(self, picked)

        monkeypatch.setattr(type(store), "build", watched)
    lazy.sort(key=lambda p: (seen.append((len(lazy), list(lazy) == before)), p.text)[1])
    assert seen and set(seen) == {(len(before), True)}
    assert list(lazy) == sorted(before, key=operator.attrgetter("text"))


def test_two_threads_changing_it_at_once_keep_every_item(monkeypatch):
    lazy = RUNS["strict, gaps"]()
    before = list(lazy)
    store = lazy._stored()
    if store is None:
        pytest.skip("PyPy's list holds its patterns from the start: it never turns over")
    build = type(store).build
    second = threading.Thread(target=lazy.append, args=(before[1],))

    def slow(self, picked):
        # The second append comes while the first still makes the patterns.
        if not second.is_alive() and second.ident is None:
            second.start()
            second.join(timeout=1.0)
        return build(self, picked)

    monkeypatch.setattr(type(store), "build", slow)
    lazy.append(before[0])
    second.join()
    assert list(lazy) == before + [before[0], before[1]]


@pytest.mark.parametrize("options", [dict(min_rows=4, ties="order"), dict(min_rows=4, permutations=9, seed=1),
                                     dict(min_rows=41)])
def test_json_is_laid_out_as_json_dumps_lays_it_out(options):
    """The JSON is written a record at a time, its figures through the C encoder: the text is
    still exactly json.dumps(indent=2) of the whole document, names to escape included."""
    rows = table(40, 4, 1, levels=4)
    names = ["a\nb", "items", "\u00e9\u2028", '"q"']
    patterns = vg.mine({name: [row[k] for row in rows] for k, name in enumerate(names)}, **options)
    document = json.loads(patterns.to_json())
    expected = json.dumps(document, indent=2, ensure_ascii=False).translate(
        {c: "\\u%04x" % c for c in [0x7F, *range(0x80, 0xA0), 0x2028, 0x2029]}
    ) + "\n"
    assert patterns.to_json() == expected
    assert [r["pattern"] for r in document["patterns"]] == [p.text for p in patterns]
    assert bool(document["patterns"]) == ("min_rows" in options and options["min_rows"] < 41)
