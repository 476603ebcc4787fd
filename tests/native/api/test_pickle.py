"""Pickling of the native value classes and of the helper's results: round trips give
equal values, and a crafted pickle cannot build an invalid object."""

import pickle
from copy import copy as shallow_copy, deepcopy

import pytest

import vantor_gradual as vg
import vantor_gradual_native as vgn
from conftest import cells, matrix_from_edges

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
Increase, Decrease = vgn.Variation.Increase, vgn.Variation.Decrease


def _through_pickle(protocol):
    return lambda value: pickle.loads(pickle.dumps(value, protocol))


# Every pickle protocol, and the copy module, which rebuilds from the same __reduce__ value.
WAYS = [pytest.param(_through_pickle(p), id="protocol %d" % p) for p in PROTOCOLS] + [
    pytest.param(shallow_copy, id="copy"),
    pytest.param(deepcopy, id="deepcopy"),
]


def round_trip(value, way):
    copy = way(value)
    assert type(copy) is type(value)
    return copy


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize(
    "value",
    [
        Increase,
        Decrease,
        vgn.GradualItem(0, Increase),
        vgn.GradualItem(2, Decrease),
        vgn.GradualItem(2**64 - 1, Decrease),
        vgn.BoolMatrix(0),
        vgn.BoolMatrix(1, True),
        matrix_from_edges(3, [(0, 1), (1, 2), (2, 2)]),
    ],
    ids=repr,
)
def test_values_round_trip(value, way):
    copy = round_trip(value, way)
    assert copy == value
    assert repr(copy) == repr(value)
    if isinstance(value, vgn.Variation):
        assert copy is value
    if isinstance(value, vgn.BoolMatrix):
        assert copy is not value and cells(copy) == cells(value)
    if isinstance(value, vgn.GradualItem):
        assert (copy.attribute_index, copy.variation, hash(copy)) == (
            value.attribute_index,
            value.variation,
            hash(value),
        )


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize(
    "items, support",
    [([], 0), ([vgn.GradualItem(0, Increase), vgn.GradualItem(2, Decrease)], 5), ([vgn.GradualItem(1, Increase)] * 2, 2**64 - 1)],
)
def test_pattern_results_round_trip(items, support, way):
    # Results compare by identity, so compare what they hold.
    value = vgn.GradualPatternResult(items, support)
    copy = round_trip(value, way)
    assert (str(copy), copy.item_codes, copy.support, copy.items) == (
        str(value),
        value.item_codes,
        value.support,
        value.items,
    )


def test_mined_results_round_trip():
    miner = vgn.NativeGradualMiner(2)
    miner.load_transactions([[1.0, 5.0, 2.0], [2.0, 4.0, 2.0], [3.0, 3.0, 1.0]], 3)
    results = miner.mine()
    assert results
    copies = pickle.loads(pickle.dumps(results))
    assert [(str(r), r.item_codes, r.support) for r in copies] == [(str(r), r.item_codes, r.support) for r in results]


# Pickled (protocol 4) when pickle found the classes by name: [Decrease, GradualItem(2, Decrease),
# a 2 x 2 matrix with the cell (0, 1) set, GradualPatternResult([item 0+, item 2-], 5)].
BY_CLASS_NAME = (
    b"\x80\x04\x95\xf6\x00\x00\x00\x00\x00\x00\x00]\x94(\x8c\x08builtins\x94\x8c\x07getattr\x94\x93\x94"
    b"\x8c\x15vantor_gradual_native\x94\x8c\tVariation\x94\x93\x94\x8c\x08Decrease\x94\x86\x94R\x94h\x04"
    b"\x8c\x0bGradualItem\x94\x93\x94K\x02h\x03h\x06\x8c\x08Decrease\x94\x86\x94R\x94\x86\x94R\x94h\x04"
    b"\x8c\nBoolMatrix\x94\x93\x94K\x02\x85\x94R\x94C\x04\x00\x01\x00\x00\x94bh\x04\x8c\x14GradualPatternResult"
    b"\x94\x93\x94]\x94(h\x0bK\x00h\x03h\x06\x8c\x08Increase\x94\x86\x94R\x94\x86\x94R\x94h\x0bK\x02h\x03h\x06"
    b"\x8c\x08Decrease\x94\x86\x94R\x94\x86\x94R\x94eK\x05\x86\x94R\x94e."
)


def test_pickles_that_name_the_classes_still_load():
    member, item, matrix, result = pickle.loads(BY_CLASS_NAME)
    assert member is Decrease
    assert item == vgn.GradualItem(2, Decrease)
    assert cells(matrix) == [[False, True], [False, False]]
    assert (result.items, result.support) == ([vgn.GradualItem(0, Increase), item], 5)


def test_miners_refuse_to_pickle():
    # A miner's loaded rows are not part of any pickle: CPython refuses the object,
    # PyPy the class that its default reduce value names.
    miner = vgn.NativeGradualMiner(0.5)
    for protocol in PROTOCOLS:
        with pytest.raises((TypeError, pickle.PicklingError), match="NativeGradualMiner"):
            pickle.dumps(miner, protocol)


def test_helper_results_round_trip():
    patterns = vg.mine([{"a": 1.0, "b": 3.0}, {"a": 2.0, "b": 1.0}, {"a": 3.0, "b": 2.0}], min_rows=2)
    copy = pickle.loads(pickle.dumps(patterns))
    assert type(copy) is vg.Patterns and copy == patterns
    assert (copy.columns, copy.values, copy.rows, copy.threshold) == (
        patterns.columns,
        patterns.values,
        patterns.rows,
        patterns.threshold,
    )
    assert [copy.chain(p) for p in copy] == [patterns.chain(p) for p in patterns]


class Crafted:
    """Pickles as whatever reduce value it is given, to forge a pickle stream."""

    def __init__(self, *reduce_value):
        self.reduce_value = reduce_value

    def __reduce__(self):
        return self.reduce_value


@pytest.mark.parametrize(
    "reduce_value, error, message",
    [
        ((vgn._rebuild_bool_matrix, (2,), b"\x00\x01\x00"), ValueError, "size \\* size cells"),
        ((vgn._rebuild_bool_matrix, (2,), b"\x00\x01\x00\x00\x00"), ValueError, "size \\* size cells"),
        ((vgn._rebuild_bool_matrix, (2,), b"\x00\x02\x00\x00"), ValueError, "0 or 1"),
        ((vgn._rebuild_bool_matrix, (2,), "\x00\x00\x00\x00"), TypeError, "state"),
        ((vgn._rebuild_bool_matrix, (-2,), b""), OverflowError, None),
        ((vgn._rebuild_gradual_item, (-1, Increase)), OverflowError, None),
        ((vgn._rebuild_gradual_item, (0, 1)), TypeError, "variation"),
        ((vgn._rebuild_gradual_item, (0, Increase, 3)), TypeError, None),
        ((vgn._rebuild_variation, ("Sideways",)), ValueError, "Sideways"),
        ((vgn._rebuild_variation, ("__doc__",)), ValueError, "__doc__"),  # a class attribute, not a member
        ((vgn._rebuild_variation, (0,)), TypeError, "'str'"),
        ((vgn._rebuild_gradual_pattern_result, ([0], 1)), TypeError, "items"),
        ((vgn._rebuild_gradual_pattern_result, ([vgn.GradualItem(0, Increase)], -1)), OverflowError, None),
    ],
)
def test_crafted_pickles_are_refused(reduce_value, error, message):
    data = pickle.dumps(Crafted(*reduce_value))
    with pytest.raises(error, match=message):
        pickle.loads(data)


def test_setstate_checks_before_changing():
    m = matrix_from_edges(2, [(0, 1)])
    for state in (b"\x01\x01\x01", b"\x01\x01\x01\x07"):
        with pytest.raises(ValueError):
            m.__setstate__(state)
        assert cells(m) == [[False, True], [False, False]]
    m.__setstate__(b"\x01\x00\x00\x01")
    assert cells(m) == [[True, False], [False, True]]
