"""What several test files share: hostile objects, the example tables and small helpers.

The hostile objects stand for what a caller may hand the module: objects whose
conversion (__index__, __float__, __bool__), length, iteration or comparison raises
or lies, or calls back into the module. The test files import them by name.
"""

import collections.abc
import math
import pathlib
import random
import subprocess
import sys
import textwrap
import warnings

import pytest
from hypothesis import strategies as st

import vantor_gradual_native as vgn

IS_PYPY = sys.implementation.name == "pypy"

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Python installs its SIGINT handler only where SIGINT is not ignored, and a background job
# of a non-interactive shell starts with it ignored: a child installs it whatever it inherits.
CHILD_PREAMBLE = (
    "import signal, sys\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"
    "sys.path.insert(0, %r)\n" % str(ROOT / "tests")
)


def python_child(*parts, args=(), env=None, timeout=120):
    """Runs the parts of a script, each dedented on its own, in a fresh interpreter that has
    Python's own SIGINT handler and imports the tests' helpers, with `args` as sys.argv[1:]
    and `env` as its environment (None: this one's); returns the CompletedProcess."""
    source = CHILD_PREAMBLE + "\n".join(textwrap.dedent(part) for part in parts)
    return subprocess.run([sys.executable, "-c", source, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env=env)


def last_line_of_child(*parts, args=(), timeout=120):
    """The last line a python_child printed, once it exited with status 0."""
    completed = python_child(*parts, args=args, timeout=timeout)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return completed.stdout.splitlines()[-1]


README = ROOT / "README.md"
PENGUINS = ROOT / "examples" / "data" / "penguins.csv"

# Five cars: weight rises, mileage falls, price mostly rises.
CAR_COLUMNS = ["weight", "mileage", "price"]
CARS = [
    [900.0, 22.0, 9.0],
    [1100.0, 19.0, 12.0],
    [1300.0, 18.5, 11.0],
    [1500.0, 15.0, 20.0],
    [1700.0, 12.0, 18.0],
]

# Floats and the text the miner and the model write for them: the fewest significant
# digits that read back exactly, never an exponent, no point when whole. Above 2**53 a
# whole value's last digits are zeros, not its exact binary value.
FLOAT_TEXTS = [
    (0.5, "0.5"),
    (3.0, "3"),
    (-1.0, "-1"),
    (-0.0, "-0"),
    (1e-7, "0.0000001"),
    (1e20, "100000000000000000000"),
    (2.0**53, "9007199254740992"),
    (2.0**55, "36028797018963970"),
    (2.0**63, "9223372036854776000"),
    (1e23, "100000000000000000000000"),
    (-1.5e30, "-15" + "0" * 29),
    (5e-324, "0." + "0" * 323 + "5"),
    (0.1 + 0.2, "0.30000000000000004"),
    (float("nan"), "NaN"),
    (float("inf"), "inf"),
    (float("-inf"), "-inf"),
]


@pytest.fixture
def cars(tmp_path):
    """The cars file the command's tests read (command_line.CARS_CSV)."""
    from command_line import CARS_CSV  # imports the command: only where it is used

    path = tmp_path / "cars.csv"
    path.write_text(CARS_CSV)
    return path


# ---------------------------------------------------------------- hostile objects


class Boom(Exception):
    """Raised by hostile conversion methods."""


class Raising:
    """Every conversion, its length, truth value and equality raise Boom naming the method."""

    def __index__(self):
        raise Boom("__index__")

    def __float__(self):
        raise Boom("__float__")

    def __bool__(self):
        raise Boom("__bool__")

    def __len__(self):
        raise Boom("__len__")

    def __eq__(self, other):
        raise Boom("__eq__")

    __hash__ = None


class Index:
    """An integer-like object that is not an int; it may call back first or return another value."""

    def __init__(self, number, callback=None, returns=None):
        self.number, self.callback, self.returns = number, callback, returns

    def __index__(self):
        if self.callback is not None:
            self.callback()
        return self.number if self.returns is None else self.returns


class FloatLike:
    """A float-like object that is not a float; it may call back first or return another value."""

    def __init__(self, number, callback=None, returns=None):
        self.number, self.callback, self.returns = number, callback, returns

    def __float__(self):
        if self.callback is not None:
            self.callback()
        return self.number if self.returns is None else self.returns


class LyingInt(int):
    """An int whose __index__ and __int__ claim another value."""

    def __index__(self):
        return int(self) + 1

    def __int__(self):
        return 12345


class LyingFloat(float):
    def __float__(self):
        return 9.0


class AlwaysEqual:
    def __eq__(self, other):
        return True

    __hash__ = None


class CustomSequence(collections.abc.Sequence):
    """A sequence type that is neither a list nor a tuple."""

    def __init__(self, items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, index):
        return self._items[index]


class LyingLength:
    """Mixed into a sequence type: __len__ returns `claim`, or raises it when it is an exception."""

    def __init__(self, items, claim):
        super().__init__(items)
        self.claim = claim

    def __len__(self):
        if isinstance(self.claim, BaseException):
            raise self.claim
        return self.claim


class LyingSequence(LyingLength, CustomSequence):
    pass


class BreaksMidway(CustomSequence):
    """Yields its first `after` items, then raises `error`."""

    def __init__(self, items, error, after=1):
        super().__init__(items)
        self.error, self.after = error, after

    def __getitem__(self, index):
        if index >= self.after:
            raise self.error
        return super().__getitem__(index)


class LyingList(LyingLength, list):
    """A list whose __len__ lies (huge, negative) or raises, while its items are all there."""


class IterRaises(list):
    """A list whose iteration yields its first item, then raises Boom."""

    def __iter__(self):
        yield from list.__iter__(self)[:1]
        raise Boom("__iter__")


class GetItemOnly:
    """A sequence known only through __getitem__ (the old iteration protocol)."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]


# ---------------------------------------------------------------- tables


@st.composite
def tables(draw, values, num_attributes, num_rows, variations=False):
    """(rows, num_attributes): a table of `values` with sizes drawn from the two strategies.
    With `variations`, half the time some of its rows come again at the end, and half the
    time one column holds 7.0 in every row."""
    width = draw(num_attributes)
    height = draw(num_rows)
    row_values = st.lists(values, min_size=width, max_size=width)
    rows = draw(st.lists(row_values, min_size=height, max_size=height))
    if variations:
        if draw(st.booleans()) and rows:
            rows = rows + rows[: draw(st.integers(1, len(rows)))]
        if draw(st.booleans()):
            column = draw(st.integers(0, width - 1))
            for row in rows:  # a repeated row is the same list, so it stays a copy
                row[column] = 7.0
    return rows, width


def correlated_table(rng, num_rows, num_attributes, nan_rate=0.0, levels=None, factors=1, noise=0.4):
    """Rows whose columns follow hidden normal factors, so that many patterns hold: column k
    follows factor k % `factors` (every third column falls with it) plus normal noise of
    deviation `noise`, rounded to `levels` steps per unit so that rows tie (None: not
    rounded), and is NaN with probability `nan_rate`; a tuple of levels or rates gives
    column k its element k % len(tuple). `rng` is a random.Random or a seed."""
    if not isinstance(rng, random.Random):
        rng = random.Random(rng)
    steps = levels if isinstance(levels, tuple) else (levels,)
    rates = nan_rate if isinstance(nan_rate, tuple) else (nan_rate,)
    rows = []
    for _ in range(num_rows):
        hidden = [rng.gauss(0, 1) for _ in range(factors)]
        row = []
        for k in range(num_attributes):
            value = hidden[k % factors] * (-1 if k % 3 == 2 else 1) + rng.gauss(0, noise)
            if steps[k % len(steps)] is not None:
                value = round(value * steps[k % len(steps)]) / steps[k % len(steps)]
            row.append(math.nan if rng.random() < rates[k % len(rates)] else value)
        rows.append(row)
    return rows


def need_matplotlib():
    """Skips the calling test where matplotlib (with the parts plots use) does not import."""
    with warnings.catch_warnings():
        # matplotlib 3.9, the last release for Python 3.9, calls pyparsing names that
        # pyparsing 3.3 deprecates, once, while it is imported.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyparsing")
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="matplotlib")
        pytest.importorskip("matplotlib")
        import matplotlib.backends.backend_agg  # noqa: F401
        import matplotlib.figure  # noqa: F401


# ---------------------------------------------------------------- native helpers


def matrix_from_edges(size, edges):
    m = vgn.BoolMatrix(size)
    for row, col in edges:
        m.set(row, col, True)
    return m


def cells(m):
    n = m.get_size()
    return [[m.get(row, col) for col in range(n)] for row in range(n)]


# The engines every engine-dependent test runs against, as CPython's test_bisect runs one
# test case against the C and the Python module.
ENGINES = ("relations", "orders")


@pytest.fixture(params=ENGINES)
def engine(request):
    return request.param


def result_objects(found):
    """The GradualPatternResult objects of what _Table.mine() returned, in its order."""
    codes, offsets, supports = found[0], found[1], found[2]
    return [
        vgn._rebuild_gradual_pattern_result(
            [vgn._rebuild_gradual_item(code // 2, vgn.Variation.Decrease if code % 2 else vgn.Variation.Increase)
             for code in codes[offsets[i]:offsets[i + 1]]],
            supports[i],
        )
        for i in range(len(supports))
    ]


def mine_table(rows, num_attributes, threshold, strict=False, concordance=False, **options):
    """The closed patterns of a _Table of the rows at this absolute threshold as result
    objects, and with concordance the array of their concordant pairs too."""
    found = vgn._Table(rows, num_attributes, strict).mine(threshold, concordance=concordance, **options)
    results = result_objects(found)
    return (results, found[3]) if concordance else results


def miner_threshold(min_support, rows):
    """The absolute threshold a NativeGradualMiner of this min_support mines these rows at."""
    return vgn._threshold(min_support, len(rows))


def miner_state(miner):
    return (
        repr(miner),
        miner.get_threshold(),
        miner.get_num_transactions(),
        miner.get_num_attributes(),
    )


def mine_native(capfd, rows, num_attributes, min_support, verbose):
    """(results, stdout) of a fresh miner loading rows and mining them."""
    capfd.readouterr()
    miner = vgn.NativeGradualMiner(min_support, verbose=verbose)
    miner.load_transactions(rows, num_attributes)
    results = miner.mine()
    out, err = capfd.readouterr()
    assert err == ""
    return results, out
