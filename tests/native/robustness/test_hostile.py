"""Hostile inputs: random call sequences over every class and function.

Arguments are drawn from a pool of plain values and of objects whose conversion
raises, lies, or calls back into the very matrix or miner being worked on, and
lists that change while they are read. Every call must either succeed with the
value a model predicts or raise an ordinary Python exception, and a call that
raises must leave its objects exactly as they were.

The default run is short. VGN_FUZZ_SECONDS=N keeps running fresh state machines
for N seconds and prints how many cases and steps ran (scripts/fuzz-long).
"""

import math
import os
import re
import time
from functools import partial

import pytest
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, rule, run_state_machine_as_test

import model
import vantor_gradual_native as vgn
from conftest import (
    IS_PYPY,
    result_objects,
    Boom,
    FloatLike,
    GetItemOnly,
    Index,
    IterRaises,
    LyingFloat,
    LyingInt,
    LyingList,
    Raising,
    miner_state,
)

try:
    import numpy
except ImportError:  # PyPy runs without numpy
    numpy = None

U64_MAX = model.U64_MAX


class Outcome:
    """What a converted argument stands for: "value" (converts to .value), "fail"
    (must be refused) or "any" (a list changed while read: either may happen)."""

    def __init__(self, kind, value=None):
        self.kind = kind
        self.value = value


FAIL = Outcome("fail")
ANY = Outcome("any")


def value(v):
    return Outcome("value", v)


# ------------------------------------------------------------- callbacks


def change_list(holder, change):
    """Grows or empties the list in `holder` (filled once the list exists)."""
    if holder and isinstance(holder[0], list):
        if change == "append":
            holder[0].append([2.0])
        else:
            holder[0].clear()


def call_swallowing(function):
    """A callback that re-enters the module; a refusal it meets is swallowed."""

    def callback():
        try:
            function()
        except Exception:
            pass

    return callback


# ------------------------------------------------------------------ strategies

integer_values = st.one_of(
    st.integers(0, 6),
    st.integers(-3, -1),
    st.sampled_from([2**20, 2**31, 2**32, 2**63 - 1, 2**63, U64_MAX, 2**64, 2**100, -(2**100)]),
)
integer_kinds = st.sampled_from(
    ["int", "int", "int", "bool", "lying_int", "index", "index_raises", "index_returns_float",
     "index_reenters", "index_reenters_raises", "float", "str", "none", "numpy"]
)
float_values = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([0.0, -0.0, 0.5, 1.0, 2.0, math.nan, math.inf, -math.inf]),
)
float_kinds = st.sampled_from(
    ["float", "float", "float", "int", "huge_int", "lying_float", "floaty", "floaty_raises",
     "floaty_returns_str", "floaty_reenters", "index_only", "str", "numpy"]
)
bool_kinds = st.sampled_from(["true", "false", "numpy_true", "numpy_false", "int", "truthy", "none", "str"])
sequence_kinds = st.sampled_from(
    ["list", "list", "tuple", "len_huge", "len_negative", "len_raises", "iter_raises", "getitem_only",
     "generator", "set", "str", "int"]
)


def make_integer(kind, number, reenter):
    """(object, Outcome) for an unsigned 64-bit argument."""
    in_range = 0 <= number <= U64_MAX
    plain = value(number) if in_range else FAIL
    if kind == "int":
        return number, plain
    if kind == "bool":
        return bool(number % 2), value(number % 2)
    if kind == "lying_int":
        return LyingInt(number), plain
    if kind == "index":
        return Index(number), plain
    if kind == "index_raises":
        return Raising(), FAIL
    if kind == "index_returns_float":
        return Index(number, returns=float(number % 7)), FAIL
    if kind == "index_reenters":
        return Index(number, callback=call_swallowing(reenter)), plain
    if kind == "index_reenters_raises":
        def callback():
            reenter()
            raise Boom("after re-entering")

        return Index(number, callback=callback), FAIL
    if kind == "float":
        return float(number), FAIL
    if kind == "str":
        return str(number), FAIL
    if kind == "none":
        return None, FAIL
    if numpy is not None and 0 <= number <= U64_MAX:
        return (numpy.uint64(number) if number >= 2**63 else numpy.int64(number)), plain
    if numpy is not None and -(2**63) <= number < 0:
        return numpy.int64(number), FAIL
    return Index(number), plain


def make_float(kind, number, reenter):
    """(object, Outcome) for a 64-bit float argument."""
    if kind == "float":
        return number, value(number)
    if kind == "int":
        whole = int(number) if math.isfinite(number) else 7
        return whole, value(float(whole))
    if kind == "huge_int":
        return 10**400, FAIL
    if kind == "lying_float":
        # CPython reads a float subclass's own value, PyPy asks its __float__.
        return LyingFloat(number), value(9.0 if IS_PYPY else number)
    if kind == "floaty":
        return FloatLike(number), value(number)
    if kind == "floaty_raises":
        return Raising(), FAIL
    if kind == "floaty_returns_str":
        return FloatLike(number, returns="1.5"), FAIL
    if kind == "floaty_reenters":
        return FloatLike(number, callback=call_swallowing(reenter)), value(number)
    if kind == "index_only":
        # CPython falls back to __index__ for floats, PyPy refuses.
        return Index(3), FAIL if IS_PYPY else value(3.0)
    if kind == "str":
        return "1.0", FAIL
    if numpy is not None:
        return numpy.float64(number), value(number)
    return number, value(number)


def make_bool(kind):
    """(object, Outcome) for a bool argument; None stands for an omitted one."""
    table = {
        "true": (True, value(True)),
        "false": (False, value(False)),
        "int": (1, FAIL),
        "truthy": (Raising(), FAIL),
        "none": (None, value(None)),
        "str": ("yes", FAIL),
    }
    if kind in table:
        return table[kind]
    if numpy is None:
        return kind == "numpy_true", value(kind == "numpy_true")
    return numpy.bool_(kind == "numpy_true"), value(kind == "numpy_true")


def make_sequence(kind, elements):
    """(object, Outcome) for a sequence argument holding `elements`."""
    table = {
        "list": lambda: (elements, value(list(elements))),
        "tuple": lambda: (tuple(elements), value(elements)),
        "len_huge": lambda: (LyingList(elements, 2**62), value(elements)),
        "len_negative": lambda: (LyingList(elements, -5), value(elements)),
        "len_raises": lambda: (LyingList(elements, Boom("__len__")), value(elements)),
        "iter_raises": lambda: (IterRaises(elements), FAIL),
        "getitem_only": lambda: (GetItemOnly(elements), value(elements)),
        "generator": lambda: ((e for e in elements), FAIL),
        "set": lambda: (set(), FAIL),
        "str": lambda: ("12", FAIL),
        "int": lambda: (3, FAIL),
    }
    return table[kind]()


def combine(outcomes):
    """The outcome of a call given the outcomes of its arguments, in order."""
    for outcome in outcomes:
        if outcome.kind == "fail":
            return FAIL
        if outcome.kind == "any":
            return ANY
    return value([o.value for o in outcomes])


# ------------------------------------------------------------------- the machine

MAX_SIZE = 6


def matrix_state(matrix):
    size = matrix.get_size()
    return size, repr(matrix), [[matrix.get(i, j) for j in range(size)] for i in range(size)]


class HostileMachine(RuleBasedStateMachine):
    cases = 0
    steps = 0

    def __init__(self):
        super().__init__()
        self.matrices = []  # [native matrix, model cells]
        self.miners = []  # [native miner, min_support, loaded rows or None, num_attributes]
        HostileMachine.cases += 1

    @initialize()
    def start(self):
        self.matrices.append([vgn.BoolMatrix(3), [[False] * 3 for _ in range(3)]])
        self.miners.append([vgn.NativeGradualMiner(0.5), 0.5, None, 0])

    # ---- helpers

    def reenter_matrix(self, index):
        """A callback that reads, then tries to change, one of the matrices."""
        entry = self.matrices[index % len(self.matrices)]

        def callback():
            matrix, cells = entry
            size = len(cells)
            if size:
                assert matrix.get(0, 0) == cells[0][0]
            matrix.set(0, 0, True)
            cells[0][0] = True  # only reached when the change was allowed

        return callback

    def reenter_miner(self, index):
        entry = self.miners[index % len(self.miners)]

        def callback():
            entry[0].get_threshold()
            entry[0].load_transactions([[1.0], [2.0]], 1)
            entry[2], entry[3] = [[1.0], [2.0]], 1

        return callback

    def check_call(self, outcome, call, states, expect_error=None):
        """Runs call(); checks it against outcome; on failure the states are unchanged.

        `states` is a list of (getter, before) pairs. `expect_error` is an exception
        type the call must raise even though its arguments converted."""
        HostileMachine.steps += 1
        before = [state() for state in states]
        try:
            result = call()
        except Exception as error:  # noqa: BLE001 - any Python exception is allowed here
            assert outcome.kind != "value" or expect_error is not None, (
                "valid arguments refused: %r" % (error,))
            if outcome.kind == "value" and expect_error is not None:
                assert isinstance(error, expect_error), error
            assert [state() for state in states] == before, "a failed call changed its object"
            return False, error
        assert outcome.kind != "fail", "hostile argument accepted"
        assert outcome.kind == "any" or expect_error is None, "expected %s" % expect_error
        return True, result

    # ---- BoolMatrix

    @rule(size_kind=integer_kinds, size=integer_values, fill_kind=bool_kinds, reenter=st.integers(0, 3))
    def new_matrix(self, size_kind, size, fill_kind, reenter):
        size_obj, size_out = make_integer(size_kind, size, self.reenter_matrix(reenter))
        fill_obj, fill_out = make_bool(fill_kind)
        outcome = combine([size_out, fill_out])
        expect = None
        if outcome.kind == "value":
            if outcome.value[0] >= 2**32:
                expect = OverflowError
            elif outcome.value[0] > MAX_SIZE:
                expect = MemoryError  # 2**20 and 2**31 squared are beyond any machine here
        ok, matrix = self.check_call(outcome, lambda: vgn.BoolMatrix(size_obj, fill_obj), [], expect_error=expect)
        if ok:
            n = matrix.get_size()
            fill = bool(fill_out.value) if fill_out.kind == "value" else matrix.get(0, 0) if n else False
            cells = [[fill] * n for _ in range(n)]
            assert matrix_state(matrix)[2] == cells
            if outcome.kind == "value":
                assert n == outcome.value[0]
            self.matrices.append([matrix, cells])
            del self.matrices[:-6]

    @rule(data=st.data(), index=st.integers(0, 5), op=st.sampled_from(["get", "set", "is_null_row"]),
          keywords=st.booleans())
    def matrix_access(self, data, index, op, keywords):
        entry = self.matrices[index % len(self.matrices)]
        matrix, cells = entry
        size = len(cells)
        row_obj, row_out = make_integer(data.draw(integer_kinds), data.draw(integer_values), self.reenter_matrix(index))
        col_obj, col_out = make_integer(data.draw(integer_kinds), data.draw(integer_values), self.reenter_matrix(index + 1))
        value_obj, value_out = make_bool(data.draw(bool_kinds))
        if op == "get":
            outcome = combine([row_out, col_out])
            args = {"row": row_obj, "col": col_obj}
            bad_index = outcome.kind == "value" and max(outcome.value) >= size
        elif op == "is_null_row":
            outcome = combine([row_out])
            args = {"row": row_obj}
            bad_index = outcome.kind == "value" and outcome.value[0] >= size
        else:
            if value_out.kind == "value" and value_out.value is None:
                value_out = FAIL  # value is required
            outcome = combine([row_out, col_out, value_out])
            args = {"row": row_obj, "col": col_obj, "value": value_obj}
            bad_index = outcome.kind == "value" and max(outcome.value[:2]) >= size
        method = getattr(matrix, op)
        call = (lambda: method(**args)) if keywords else (lambda: method(*args.values()))
        ok, result = self.check_call(outcome, call, [lambda: matrix_state(matrix)],
                                     expect_error=IndexError if bad_index else None)
        if not ok:
            return
        if op == "set":
            row, col, flag = (outcome.value if outcome.kind == "value" else (None, None, None))
            assert result is None
            if row is not None:
                cells[row][col] = bool(flag)
            else:  # an uncertain call went through: take the matrix's word, checked against itself
                entry[1] = matrix_state(matrix)[2]
        elif op == "get" and outcome.kind == "value":
            assert result is cells[outcome.value[0]][outcome.value[1]]
        elif op == "is_null_row" and outcome.kind == "value":
            assert result is (not any(cells[outcome.value[0]]))
        assert matrix_state(matrix)[2] == entry[1]

    @rule(a=st.integers(0, 5), b=st.integers(0, 5), inplace=st.booleans(), foreign=st.sampled_from([None, 5, "m", Raising()]))
    def matrix_and(self, a, b, inplace, foreign):
        left, left_cells = self.matrices[a % len(self.matrices)]
        right, right_cells = self.matrices[b % len(self.matrices)]
        other = right if foreign is None else foreign
        outcome = value(None) if foreign is None else FAIL
        expect = None
        if foreign is None and len(left_cells) != len(right_cells):
            expect = ValueError
        if foreign is None and inplace and left is right:
            expect = RuntimeError  # held exclusively while it would also be read
        states = [lambda: matrix_state(left), lambda: matrix_state(right)]
        call = (lambda: left.bitwise_and_inplace(other)) if inplace else (lambda: left.bitwise_and(other=other))
        ok, result = self.check_call(outcome, call, states, expect_error=expect)
        if ok:
            anded = [[x and y for x, y in zip(r1, r2)] for r1, r2 in zip(left_cells, right_cells)]
            if inplace:
                assert result is None
                self.matrices[a % len(self.matrices)][1] = anded
                assert matrix_state(left)[2] == anded
            else:
                assert matrix_state(result)[2] == anded and result is not left
                assert matrix_state(left)[2] == left_cells

    @rule(a=st.integers(0, 5), b=st.integers(0, 5), foreign=st.sampled_from([None, 0, "x", Raising()]))
    def matrix_compare_copy(self, a, b, foreign):
        left, left_cells = self.matrices[a % len(self.matrices)]
        right, right_cells = self.matrices[b % len(self.matrices)]
        if foreign is None:
            assert (left == right) is (left_cells == right_cells)
            assert (left != right) is (left_cells != right_cells)
        else:
            # A foreign operand is never equal; its own __eq__ may still raise.
            try:
                assert (left == foreign) is False
                assert (left != foreign) is True
            except Boom:
                assert isinstance(foreign, Raising)
        with pytest.raises(TypeError):
            left < right  # noqa: B015
        copied = left.copy()
        assert copied is not left and copied == left
        n = len(left_cells)
        assert left.detect_short_cycles() is any(
            left_cells[i][j] and left_cells[j][i] for i in range(n) for j in range(i + 1, n))

    @rule(index=st.integers(0, 5), threads_kind=integer_kinds, threads=integer_values,
          function=st.sampled_from(["lengths", "support", "lengths_parallel", "support_parallel"]))
    def path_lengths(self, index, threads_kind, threads, function):
        matrix, cells = self.matrices[index % len(self.matrices)]
        lengths = model.path_lengths(len(cells), model.matrix_edges(cells))
        parallel = function.endswith("parallel")
        threads_obj, threads_out = make_integer(threads_kind, threads, self.reenter_matrix(index))
        if not parallel or threads_kind == "none":
            threads_out = value(None)
        outcome = combine([threads_out])
        compute = getattr(vgn, {"lengths": "compute_path_lengths", "support": "compute_gradual_support"}[
            function.split("_")[0]] + ("_parallel" if parallel else ""))
        call = (lambda: compute(matrix, threads_obj)) if parallel else (lambda: compute(matrix=matrix))
        ok, result = self.check_call(outcome, call, [lambda: matrix_state(matrix)],
                                     expect_error=ValueError if lengths is None else None)
        if ok and lengths is not None:
            expected = lengths if function.startswith("lengths") else max(lengths, default=0)
            assert result == expected

    # ---- GradualItem, Variation, GradualPatternResult

    @rule(kind=integer_kinds, number=integer_values, variation=st.sampled_from(["inc", "dec", 0, 1, None]),
          from_code=st.booleans())
    def gradual_item(self, kind, number, variation, from_code):
        obj, out = make_integer(kind, number, self.reenter_matrix(0))
        var_obj = {"inc": vgn.Variation.Increase, "dec": vgn.Variation.Decrease}.get(variation, variation)
        if from_code:
            ok, item = self.check_call(out, lambda: vgn.GradualItem.from_code(code=obj), [])
            if ok and out.kind == "value":
                assert item.to_code() == out.value
        else:
            outcome = combine([out, value(var_obj) if variation in ("inc", "dec") else FAIL])
            ok, item = self.check_call(outcome, lambda: vgn.GradualItem(obj, var_obj), [])
            if ok and outcome.kind == "value":
                assert item.attribute_index == outcome.value[0]
                assert item.variation == var_obj and item.variation == (variation == "dec")
                assert item.to_code() == (2 * outcome.value[0] + (variation == "dec")) % 2**64
        if ok:
            code = item.to_code()
            text = "%d%s" % ((item.attribute_index + 1) % 2**64, "+-"[code % 2])
            assert str(item) == text and repr(item) == "GradualItem(%s)" % text
            twin = vgn.GradualItem(item.attribute_index, item.variation)
            assert twin == item and hash(twin) == hash(item) and (item != code) is True

    @rule(data=st.data(), kind=sequence_kinds, support_kind=integer_kinds, support=integer_values)
    def pattern_result(self, data, kind, support_kind, support):
        codes = data.draw(st.lists(st.integers(0, 2**64 - 1) | st.integers(0, 9), max_size=4))
        elements = [vgn.GradualItem.from_code(c) for c in codes]
        if data.draw(st.booleans()) and elements:
            elements.append(data.draw(st.sampled_from([0, None, vgn.Variation.Increase, "1+"])))
            codes = None
        items_obj, items_out = make_sequence(kind, elements)
        if codes is None and items_out.kind == "value":
            items_out = FAIL
        support_obj, support_out = make_integer(support_kind, support, self.reenter_matrix(1))
        outcome = combine([items_out, support_out])
        ok, result = self.check_call(outcome, lambda: vgn.GradualPatternResult(items_obj, support_obj), [])
        if ok and outcome.kind == "value":
            assert result.item_codes == codes and result.support == outcome.value[1]
            assert str(result) == repr(result) == model.result_text(codes, outcome.value[1])
            assert [i.to_code() for i in result.items] == codes

    @rule(other=st.sampled_from([0, 1, 2, 257, -1, True, 2**70, "+", None, 1.0]), decrease=st.booleans())
    def variation(self, other, decrease):
        v = vgn.Variation.Decrease if decrease else vgn.Variation.Increase
        own = int(decrease)
        matches = isinstance(other, int) and -(2**63) <= other < 2**63 and other == own
        assert (v == other) is matches
        assert (v != other) is (not matches)
        assert (str(v), int(v)) == ("-+"[not decrease], own)
        with pytest.raises(TypeError):
            vgn.Variation(other)

    # ---- NativeGradualMiner

    @rule(support_kind=float_kinds, support=float_values, threads_kind=integer_kinds, threads=integer_values,
          verbose_kind=bool_kinds, reenter=st.integers(0, 3))
    def new_miner(self, support_kind, support, threads_kind, threads, verbose_kind, reenter):
        support_obj, support_out = make_float(support_kind, support, self.reenter_miner(reenter))
        threads_obj, threads_out = make_integer(threads_kind, threads, self.reenter_miner(reenter))
        if threads_kind == "none":
            threads_out = value(None)
        verbose_obj, verbose_out = make_bool(verbose_kind)
        if verbose_out.kind == "value" and verbose_out.value:
            verbose_obj, verbose_out = False, value(False)  # keeps the run's output small
        outcome = combine([support_out, threads_out, verbose_out])
        ok, miner = self.check_call(outcome, lambda: vgn.NativeGradualMiner(support_obj, threads_obj, verbose_obj), [])
        if ok:
            min_support = outcome.value[0]
            text, *counts = miner_state(miner)
            match = re.fullmatch(r"NativeGradualMiner\(min_support=([^,]*), num_transactions=0, num_attributes=0\)", text)
            assert match and counts == [0, 0, 0], text
            shown = match.group(1)
            assert "e" not in shown and float(shown.replace("NaN", "nan")) == min_support or (
                shown == "NaN" and math.isnan(min_support)), text
            self.miners.append([miner, min_support, None, 0])
            del self.miners[:-4]

    @rule(data=st.data(), index=st.integers(0, 3), table_kind=sequence_kinds, attrs_kind=integer_kinds,
          attrs=st.integers(0, 3) | integer_values)
    def load(self, data, index, table_kind, attrs_kind, attrs):
        entry = self.miners[index % len(self.miners)]
        miner = entry[0]
        table_holder = []
        rows, row_outs = [], []
        for _ in range(data.draw(st.integers(0, 4))):
            values, outs, row_holder = [], [], []
            for _ in range(data.draw(st.integers(0, 3))):
                obj, out = make_float(data.draw(float_kinds), data.draw(float_values), self.reenter_miner(index))
                values.append(obj)
                outs.append(out)
            if data.draw(st.integers(0, 9)) == 0:
                # A value whose conversion grows or empties the row or the table being read.
                holder = data.draw(st.sampled_from([row_holder, table_holder]))
                change = data.draw(st.sampled_from(["append", "clear"]))
                values.append(FloatLike(1.0, callback=partial(change_list, holder, change)))
                outs.append(ANY)
            row_obj, row_out = make_sequence(data.draw(sequence_kinds), values)
            row_holder.append(row_obj)
            rows.append(row_obj)
            row_outs.append(combine([row_out] + outs) if row_out.kind == "value" else row_out)
        table_obj, table_out = make_sequence(table_kind, rows)
        table_holder.append(table_obj)
        attrs_obj, attrs_out = make_integer(attrs_kind, attrs, self.reenter_miner(index))
        table_outcome = combine([table_out] + row_outs) if table_out.kind == "value" else table_out
        outcome = combine([table_outcome, attrs_out])
        keywords = data.draw(st.booleans())
        call = ((lambda: miner.load_transactions(num_attributes=attrs_obj, transactions=table_obj)) if keywords
                else (lambda: miner.load_transactions(table_obj, attrs_obj)))
        ok, result = self.check_call(outcome, call, [lambda: miner_state(miner)])
        if not ok:
            return
        assert result is None
        if outcome.kind == "value":
            # Each row's outcome value is [row object, value 1, value 2, ...].
            float_rows = [row_out.value[1:] for row_out in row_outs]
            num_attributes = outcome.value[1]
            thr, _ = model.threshold(entry[1], len(float_rows))
            assert miner_state(miner)[1:] == (thr, len(float_rows), num_attributes)
            entry[2], entry[3] = float_rows, num_attributes
        else:
            entry[2], entry[3] = None, miner.get_num_attributes()  # contents uncertain

    @rule(index=st.integers(0, 3), strict=st.booleans())
    def mine(self, index, strict):
        miner, min_support, rows, num_attributes = self.miners[index % len(self.miners)]
        before = miner_state(miner)
        mine = miner.mine
        if strict and rows is not None:
            # The strict reading is a _Table's, mined at the miner's threshold; it holds two rows or more.
            mine = lambda: result_objects(vgn._Table(rows, num_attributes, True).mine(miner.get_threshold()))  # noqa: E731
            if len(rows) < 2:
                with pytest.raises(ValueError, match="a measure table needs at least 2 rows"):
                    mine()
                assert miner_state(miner) == before
                return
        if rows is None:
            try:
                results = mine()
            except Exception:  # noqa: BLE001 - contents unknown, any Python error is fine
                pass
            else:
                assert all(type(r) is vgn.GradualPatternResult for r in results)
            assert miner_state(miner) == before
            return
        if len(rows) >= 2 and any(len(r) < num_attributes for r in rows):
            with pytest.raises(IndexError):
                mine()
        elif not rows:
            with pytest.raises(ValueError, match="No data loaded"):
                mine()
        elif num_attributes > 3:
            return  # one row with a huge attribute count: a long empty search, not a fault
        else:
            thr, _ = model.threshold(min_support, len(rows))
            expected, _ = model.mine_lines(rows, num_attributes, thr, False, strict)
            results = mine()
            assert [(r.item_codes, r.support) for r in results] == expected
        assert miner_state(miner) == before

    @invariant()
    def objects_intact(self):
        for matrix, cells in self.matrices:
            assert matrix_state(matrix)[2] == cells


@pytest.fixture(scope="module", autouse=True)
def started_pool():
    """Starts the worker pool first, so no num_threads drawn here can size it."""
    vgn.compute_path_lengths_parallel(vgn.BoolMatrix(60))


def run_machine(max_examples, derandomize):
    run_state_machine_as_test(
        HostileMachine,
        settings=settings(
            max_examples=max_examples,
            stateful_step_count=30,
            deadline=None,
            derandomize=derandomize,
            database=None,
            suppress_health_check=list(HealthCheck),
        ),
    )


def test_hostile_call_sequences(capfd):
    seconds = float(os.environ.get("VGN_FUZZ_SECONDS", "0"))
    if seconds <= 0:
        run_machine(int(os.environ.get("VGN_FUZZ_EXAMPLES", "60")), derandomize=True)
        assert HostileMachine.cases > 0
        capfd.readouterr()
        return
    start = time.monotonic()
    rounds = 0
    while time.monotonic() - start < seconds:
        run_machine(200, derandomize=False)
        rounds += 1
        capfd.readouterr()  # drop the threshold lines printed by the miners
    elapsed = time.monotonic() - start
    with capfd.disabled():
        print("\nhostile fuzz: %d cases, %d calls, %d rounds in %.0f s" % (
            HostileMachine.cases, HostileMachine.steps, rounds, elapsed))
