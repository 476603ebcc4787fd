"""Variation, GradualItem and GradualPatternResult."""

import operator

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantor_gradual_native as vgn
from conftest import AlwaysEqual, Boom, BreaksMidway, CustomSequence, Index, LyingSequence, Raising

Variation = vgn.Variation
GradualItem = vgn.GradualItem
GradualPatternResult = vgn.GradualPatternResult

U64 = (1 << 64) - 1
ORDERINGS = [operator.lt, operator.le, operator.gt, operator.ge]


class ResultWithRaisingTruth:
    def __eq__(self, other):
        return Raising()

    __hash__ = None


def item(index, sign):
    return GradualItem(index, Variation.Increase if sign == "+" else Variation.Decrease)


# --- reference hash ----------------------------------------------------------------------

def _rotl(x, bits):
    return ((x << bits) | (x >> (64 - bits))) & U64


def siphash13(data, k0=0, k1=0):
    v0, v1 = k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D
    v2, v3 = k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573

    def sip_round():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & U64
        v1 = _rotl(v1, 13) ^ v0
        v0 = _rotl(v0, 32)
        v2 = (v2 + v3) & U64
        v3 = _rotl(v3, 16) ^ v2
        v0 = (v0 + v3) & U64
        v3 = _rotl(v3, 21) ^ v0
        v2 = (v2 + v1) & U64
        v1 = _rotl(v1, 17) ^ v2
        v2 = _rotl(v2, 32)

    whole = len(data) - len(data) % 8
    words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8)]
    words.append(((len(data) & 0xFF) << 56) | int.from_bytes(data[whole:], "little"))
    for word in words:
        v3 ^= word
        sip_round()
        v0 ^= word
    v2 ^= 0xFF
    for _ in range(3):
        sip_round()
    return v0 ^ v1 ^ v2 ^ v3


def reference_item_hash(attribute_index, variation_value):
    digest = siphash13(attribute_index.to_bytes(8, "little") + variation_value.to_bytes(8, "little"))
    signed = digest - (1 << 64) if digest >> 63 else digest
    return -2 if signed == -1 else signed


# --- Variation ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "member, text, representation, value",
    [
        (Variation.Increase, "+", "Variation.Increase", 0),
        (Variation.Decrease, "-", "Variation.Decrease", 1),
    ],
)
def test_variation_texts_and_value(member, text, representation, value):
    assert type(member) is Variation
    assert str(member) == text
    assert repr(member) == representation
    assert int(member) == value
    assert type(int(member)) is int


def test_variation_class_attributes_are_fixed_objects():
    assert Variation.Increase is Variation.Increase
    assert Variation.Decrease is Variation.Decrease
    assert Variation.Increase is not Variation.Decrease
    fresh = GradualItem(0, Variation.Increase).variation
    assert fresh == Variation.Increase
    assert fresh is not Variation.Increase


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (Variation.Increase, Variation.Increase, True),
        (Variation.Decrease, Variation.Decrease, True),
        (Variation.Increase, Variation.Decrease, False),
        (Variation.Increase, 0, True),
        (Variation.Decrease, 1, True),
        (Variation.Decrease, 0, False),
        (Variation.Increase, 1, False),
        (Variation.Decrease, 257, False),
        (Variation.Increase, 2**32, False),
        (Variation.Decrease, -1, False),
        (Variation.Decrease, True, True),
        (Variation.Increase, False, True),
        (Variation.Increase, True, False),
        (Variation.Decrease, 2**64 + 1, False),  # does not convert: falls back to identity
        (Variation.Increase, "+", False),
        (Variation.Decrease, "-", False),
        (Variation.Increase, None, False),
        (Variation.Increase, GradualItem(0, Variation.Increase), False),
    ],
)
def test_variation_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    assert (right == left) is equal
    assert (right != left) is (not equal)


def test_variation_equality_against_fresh_instances():
    a = GradualItem(0, Variation.Decrease).variation
    b = GradualItem(7, Variation.Decrease).variation
    assert a is not b
    assert a == b and not (a != b)
    assert a != GradualItem(0, Variation.Increase).variation


def test_variation_foreign_operand_is_not_implemented():
    assert Variation.Increase.__eq__("+") is NotImplemented
    assert Variation.Increase.__ne__("+") is NotImplemented
    assert Variation.Decrease.__eq__(1) is True


@pytest.mark.parametrize("op", ORDERINGS)
@pytest.mark.parametrize("other", [Variation.Decrease, Variation.Increase, 1, 0, "+"])
def test_variation_ordering_is_refused(op, other):
    with pytest.raises(TypeError):
        op(Variation.Increase, other)


@pytest.mark.parametrize("args", [(), (0,), (Variation.Increase,)])
def test_variation_has_no_constructor(args):
    with pytest.raises(TypeError) as info:
        Variation(*args)
    assert str(info.value) == "No constructor defined for Variation"


def test_variation_is_unhashable():
    # Both hosts give a C type that defines equality and no hash a __hash__ of None.
    with pytest.raises(TypeError):
        hash(Variation.Increase)
    with pytest.raises(TypeError):
        hash(GradualItem(0, Variation.Decrease).variation)


# --- GradualItem: codes and texts ---------------------------------------------------------

@pytest.mark.parametrize(
    "index, sign, code, text",
    [
        (0, "+", 0, "1+"),
        (0, "-", 1, "1-"),
        (2, "-", 5, "3-"),
        (3, "+", 6, "4+"),
        (9, "-", 19, "10-"),
        (2**63 - 1, "-", U64, "9223372036854775808-"),
        (2**63, "+", 0, "9223372036854775809+"),  # the top bit of the index is lost in the code
        (2**63 + 1, "-", 3, "9223372036854775810-"),
        (U64, "+", U64 - 1, "0+"),  # the 1-based text wraps
        (U64, "-", U64, "0-"),
    ],
)
def test_item_code_and_texts(index, sign, code, text):
    it = item(index, sign)
    assert it.attribute_index == index
    assert type(it.attribute_index) is int
    assert it.to_code() == code
    assert type(it.to_code()) is int
    assert str(it) == text
    assert repr(it) == f"GradualItem({text})"


@pytest.mark.parametrize(
    "code, index, variation",
    [
        (0, 0, Variation.Increase),
        (1, 0, Variation.Decrease),
        (5, 2, Variation.Decrease),
        (6, 3, Variation.Increase),
        (2**63, 2**62, Variation.Increase),
        (U64 - 1, 2**63 - 1, Variation.Increase),
        (U64, 2**63 - 1, Variation.Decrease),
    ],
)
def test_from_code_decodes(code, index, variation):
    decoded = GradualItem.from_code(code)
    assert type(decoded) is GradualItem
    assert decoded.attribute_index == index
    assert decoded.variation == variation
    assert decoded.to_code() == code


@given(st.integers(0, U64))
@settings(max_examples=200, deadline=None)
def test_code_round_trip(code):
    decoded = GradualItem.from_code(code)
    assert decoded.to_code() == code
    assert decoded.attribute_index == code >> 1
    assert int(decoded.variation) == code & 1


def test_from_code_on_instance_and_by_keyword():
    instance = GradualItem(7, Variation.Increase)
    via_instance = instance.from_code(5)
    assert type(via_instance) is GradualItem
    assert via_instance == GradualItem(2, Variation.Decrease)
    assert instance == GradualItem(7, Variation.Increase)
    assert GradualItem.from_code(code=5) == via_instance
    assert instance.from_code(code=4) == GradualItem(2, Variation.Increase)


def test_item_by_keyword():
    a = GradualItem(attribute_index=1, variation=Variation.Decrease)
    b = GradualItem(1, Variation.Decrease)
    assert a == b
    assert hash(a) == hash(b)


def test_variation_attribute_is_a_new_object_per_read():
    it = GradualItem(4, Variation.Decrease)
    first, second = it.variation, it.variation
    assert type(first) is Variation
    assert first is not second
    assert first == second == Variation.Decrease
    assert str(first) == "-"


@pytest.mark.parametrize("attribute, value", [("attribute_index", 3), ("variation", Variation.Increase)])
def test_item_attributes_are_read_only(attribute, value):
    it = GradualItem(1, Variation.Decrease)
    with pytest.raises(AttributeError):
        setattr(it, attribute, value)
    with pytest.raises(AttributeError):
        delattr(it, attribute)
    assert it.attribute_index == 1
    assert it.variation == Variation.Decrease
    assert it.to_code() == 3


# --- GradualItem: comparison and hashing ---------------------------------------------------

@pytest.mark.parametrize(
    "left, right, equal",
    [
        (item(0, "+"), item(0, "+"), True),
        (item(5, "-"), GradualItem.from_code(11), True),
        (item(0, "+"), item(0, "-"), False),
        (item(0, "+"), item(1, "+"), False),
        (item(2**63, "+"), item(0, "+"), False),  # same code, different items
        (item(0, "+"), 0, False),
        (GradualItem.from_code(4), 4, False),
        (item(0, "+"), "1+", False),
        (item(0, "+"), Variation.Increase, False),
        (item(0, "+"), None, False),
    ],
)
def test_item_equality(left, right, equal):
    assert (left == right) is equal
    assert (right == left) is equal
    assert (left != right) is (not equal)


def test_item_equality_with_foreign_operands():
    it = item(0, "+")
    assert it.__eq__(0) is NotImplemented
    assert it == it
    # != negates the host's full equality: the other operand's __eq__ takes part ...
    assert (it != AlwaysEqual()) is False
    # ... and its exceptions, or those of the truth value of its result, pass through.
    with pytest.raises(Boom, match="^__eq__$"):
        it != Raising()
    with pytest.raises(Boom, match="^__bool__$"):
        it != ResultWithRaisingTruth()


@pytest.mark.parametrize("op", ORDERINGS)
@pytest.mark.parametrize("other", [item(1, "+"), item(0, "+"), 1])
def test_item_ordering_is_refused(op, other):
    with pytest.raises(TypeError):
        op(item(0, "+"), other)


@pytest.mark.parametrize(
    "index, sign, expected",
    [
        (0, "+", 8556445246977061536),
        (2, "-", 6715852064346720812),
        (U64, "-", -3079037972194330205),
    ],
)
def test_item_hash_known_values(index, sign, expected):
    assert reference_item_hash(index, 0 if sign == "+" else 1) == expected
    assert hash(item(index, sign)) == expected


@pytest.mark.parametrize("code", [2, 3, 7, 1000, 2**32 + 1, 2**63, U64 - 1])
def test_item_hash_matches_reference(code):
    assert hash(GradualItem.from_code(code)) == reference_item_hash(code >> 1, code & 1)


@given(st.integers(0, U64), st.sampled_from(["+", "-"]))
@settings(max_examples=100, deadline=None)
def test_item_hash_matches_reference_on_random_items(index, sign):
    assert hash(item(index, sign)) == reference_item_hash(index, 0 if sign == "+" else 1)


def test_items_as_set_members_and_keys():
    assert len({item(0, "+"), item(0, "+")}) == 1
    assert len({item(0, "+"), item(0, "-")}) == 2
    assert len({item(2**63, "+"), item(0, "+")}) == 2
    table = {item(3, "-"): "three down"}
    assert table[GradualItem.from_code(7)] == "three down"
    assert item(3, "+") not in table
    assert 7 not in table


# --- GradualItem: conversion errors ----------------------------------------------------------

@pytest.mark.parametrize(
    "args, exc, message, exact",
    [
        ((-1, Variation.Increase), OverflowError, None, False),
        ((2**64, Variation.Increase), OverflowError, None, False),
        ((0, 0), TypeError, "argument 'variation': 'int' object cannot be converted to 'Variation'", True),
        ((0, "+"), TypeError, "argument 'variation': 'str' object cannot be converted to 'Variation'", True),
        ((0, None), TypeError, "argument 'variation': 'NoneType' object cannot be converted to 'Variation'", True),
        ((1.5, Variation.Increase), TypeError, "argument 'attribute_index': ", False),
        (("0", Variation.Increase), TypeError, "argument 'attribute_index': ", False),
        # attribute_index is converted first
        ((1.5, 0), TypeError, "argument 'attribute_index': ", False),
        ((-1, 0), OverflowError, None, False),
    ],
)
def test_item_conversion_errors(args, exc, message, exact):
    with pytest.raises(exc) as info:
        GradualItem(*args)
    text = str(info.value)
    if exc is OverflowError:
        assert not text.startswith("argument '")
    elif exact:
        assert text == message
    else:
        assert text.startswith(message)


@pytest.mark.parametrize("code, exc", [(-1, OverflowError), (2**64, OverflowError), (2.0, TypeError), ("5", TypeError)])
def test_from_code_conversion_errors(code, exc):
    with pytest.raises(exc) as info:
        GradualItem.from_code(code)
    assert str(info.value).startswith("argument 'code': ") is (exc is TypeError)


# --- GradualPatternResult --------------------------------------------------------------------

@pytest.mark.parametrize(
    "items, support, text",
    [
        ([item(0, "+"), item(2, "-")], 5, "{1+, 3-}, sup=5"),
        ([item(4, "-")], 12, "{5-}, sup=12"),
        ([], 0, "{}, sup=0"),
        ([item(0, "+"), item(0, "+")], 1, "{1+, 1+}, sup=1"),
        ([item(2, "-"), item(0, "+"), item(1, "-")], 3, "{3-, 1+, 2-}, sup=3"),
        ([item(U64, "+")], U64, "{0+}, sup=18446744073709551615"),
    ],
)
def test_result_text_and_fields(items, support, text):
    r = GradualPatternResult(items, support)
    assert str(r) == text
    assert repr(r) == text
    assert r.support == support
    assert type(r.support) is int
    assert r.item_codes == [it.to_code() for it in items]
    got = r.items
    assert type(got) is list
    assert all(type(it) is GradualItem for it in got)
    assert got == items


@pytest.mark.parametrize(
    "make_items",
    [
        lambda its: list(its),
        lambda its: tuple(its),
        lambda its: CustomSequence(its),
        lambda its: LyingSequence(its, 1),
        lambda its: LyingSequence(its, Boom("__len__")),
    ],
    ids=["list", "tuple", "sequence", "lying-length", "raising-length"],
)
def test_result_accepts_any_sequence(make_items):
    given_items = [item(1, "-"), item(0, "+"), item(1, "-")]
    r = GradualPatternResult(make_items(given_items), 4)
    assert r.items == given_items
    assert r.item_codes == [3, 0, 3]
    assert str(r) == "{2-, 1+, 2-}, sup=4"


def test_result_by_keyword():
    r = GradualPatternResult(items=[item(3, "+")], support=7)
    assert str(r) == "{4+}, sup=7"
    assert GradualPatternResult(support=7, items=[]).support == 7


def test_result_support_accepts_index_objects():
    assert GradualPatternResult([], Index(9)).support == 9


def test_result_lists_are_new_on_every_read():
    r = GradualPatternResult([item(0, "+"), item(2, "-")], 5)
    assert r.items is not r.items
    assert r.items == r.items
    assert r.item_codes is not r.item_codes
    first = r.items
    assert first[0] is not r.items[0]
    first.append(item(9, "+"))
    first[0] = item(8, "-")
    codes = r.item_codes
    codes.clear()
    assert r.items == [item(0, "+"), item(2, "-")]
    assert r.item_codes == [0, 5]
    assert str(r) == "{1+, 3-}, sup=5"


def test_result_does_not_alias_the_given_list():
    given_items = [item(0, "+")]
    r = GradualPatternResult(given_items, 1)
    given_items.append(item(1, "+"))
    given_items[0] = item(5, "-")
    assert r.items == [item(0, "+")]
    assert r.item_codes == [0]


@pytest.mark.parametrize("attribute, value", [("items", []), ("support", 9), ("item_codes", [1])])
def test_result_attributes_are_read_only(attribute, value):
    r = GradualPatternResult([item(0, "+")], 2)
    with pytest.raises(AttributeError):
        setattr(r, attribute, value)
    with pytest.raises(AttributeError):
        delattr(r, attribute)
    assert str(r) == "{1+}, sup=2"
    assert r.item_codes == [0]


def test_result_equality_is_identity():
    a = GradualPatternResult([item(0, "+")], 2)
    b = GradualPatternResult([item(0, "+")], 2)
    assert a == a
    assert (a == b) is False
    assert (a != b) is True
    assert (a == str(a)) is False
    assert len({a, b, a}) == 2
    for op in ORDERINGS:
        with pytest.raises(TypeError):
            op(a, b)


@pytest.mark.parametrize(
    "items, support, exc, message",
    [
        # items is refused first, whatever support holds
        ("1+", 1, TypeError, "argument 'items': "),
        ("", 1, TypeError, "argument 'items': "),
        (5, 1, TypeError, "argument 'items': 'int' object cannot be converted to 'Sequence'"),
        ({item(0, "+")}, 1, TypeError, "argument 'items': 'set' object cannot be converted to 'Sequence'"),
        ({0: item(0, "+")}, 1, TypeError, "argument 'items': 'dict' object cannot be converted to 'Sequence'"),
        (None, 1, TypeError, "argument 'items': 'NoneType' object cannot be converted to 'Sequence'"),
        ([0], 1, TypeError, "argument 'items': 'int' object cannot be converted to 'GradualItem'"),
        ([item(0, "+"), "1+"], 1, TypeError, "argument 'items': 'str' object cannot be converted to 'GradualItem'"),
        ((Variation.Increase,), 1, TypeError,
         "argument 'items': 'Variation' object cannot be converted to 'GradualItem'"),
        ([1], -1, TypeError, "argument 'items': 'int' object cannot be converted to 'GradualItem'"),
        ("abc", -1, TypeError, "argument 'items': "),
        (5, "x", TypeError, "argument 'items': 'int' object cannot be converted to 'Sequence'"),
        # then support
        ([], -1, OverflowError, None),
        ([item(0, "+")], 2**64, OverflowError, None),
        ([], "5", TypeError, "argument 'support': "),
        ([], 1.0, TypeError, "argument 'support': "),
        ([], None, TypeError, "argument 'support': "),
    ],
)
def test_result_conversion_errors(items, support, exc, message):
    with pytest.raises(exc) as info:
        GradualPatternResult(items, support)
    text = str(info.value)
    if message is None:
        assert not text.startswith("argument '")
    elif message.endswith("': "):
        assert text.startswith(message)
    else:
        assert text == message


def test_result_refuses_generators():
    with pytest.raises(TypeError) as info:
        GradualPatternResult((it for it in [item(0, "+")]), 1)
    assert str(info.value) == "argument 'items': 'generator' object cannot be converted to 'Sequence'"


def test_result_iteration_raising_midway():
    # Exceptions other than TypeError pass unchanged ...
    with pytest.raises(ZeroDivisionError, match="^midway$"):
        GradualPatternResult(BreaksMidway([item(0, "+"), item(1, "+")], ZeroDivisionError("midway")), 1)
    # ... and are reported before support is looked at.
    with pytest.raises(ZeroDivisionError):
        GradualPatternResult(BreaksMidway([item(0, "+"), item(1, "+")], ZeroDivisionError("midway")), -1)
    # A TypeError carries the prefix of the argument.
    with pytest.raises(TypeError) as info:
        GradualPatternResult(BreaksMidway([item(0, "+"), item(1, "+")], TypeError("midway")), 1)
    assert str(info.value) == "argument 'items': midway"
