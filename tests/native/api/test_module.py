"""Module surface: registration, stored docs, type names, argument binding and conversions."""

import importlib
import json
import sys

import pytest

import vantor_gradual_native as vgn
from conftest import IS_PYPY, Boom, Index, Raising, last_line_of_child

# PyPy's method descriptors for C types carry neither a __doc__ nor a
# __text_signature__; module-level functions, static methods and classes do.
pypy_no_method_docs = pytest.mark.skipif(
    IS_PYPY, reason="PyPy exposes no __doc__/__text_signature__ on C method descriptors"
)

ALL_NAMES = [
    "BoolMatrix",
    "compute_path_lengths",
    "compute_path_lengths_parallel",
    "compute_gradual_support",
    "compute_gradual_support_parallel",
    "NativeGradualMiner",
    "GradualItem",
    "Variation",
    "GradualPatternResult",
]

CLASS_NAMES = ["BoolMatrix", "NativeGradualMiner", "GradualItem", "Variation", "GradualPatternResult"]
PRIVATE_CLASS_NAMES = ["_Table", "_Search", "_FirstPlaces", "_SplitPlan"]
FUNCTION_NAMES = [name for name in ALL_NAMES if name not in CLASS_NAMES]


class Foreign:
    pass


def test_all_lists_the_nine_names_in_registration_order():
    assert type(vgn.__all__) is list
    assert vgn.__all__ == ALL_NAMES
    for name in ALL_NAMES:
        assert hasattr(vgn, name), name


def test_module_doc():
    assert vgn.__doc__ == "Python module for Native-accelerated gradual pattern mining"
    assert vgn.__name__ == "vantor_gradual_native"


def _import_again():
    original = sys.modules.pop("vantor_gradual_native")
    try:
        again = importlib.import_module("vantor_gradual_native")
    finally:
        sys.modules["vantor_gradual_native"] = original
    return original, again


def test_import_again_registers_nothing_new():
    original, again = _import_again()
    assert again.__all__ == ALL_NAMES
    for name in ALL_NAMES:
        assert getattr(again, name) is getattr(original, name)


@pytest.mark.skipif(
    IS_PYPY, reason="PyPy wraps a re-imported extension in a new module object sharing the old contents"
)
def test_import_again_returns_the_cached_module():
    original, again = _import_again()
    assert again is original


@pytest.mark.parametrize("name", CLASS_NAMES + PRIVATE_CLASS_NAMES)
def test_class_names_are_bare(name):
    cls = getattr(vgn, name)
    assert isinstance(cls, type)
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    # Both hosts take the module of a static C type from a dotted name only; instances
    # pickle through module functions instead (test_pickle.py).
    assert cls.__module__ == "builtins"
    assert repr(cls) == f"<class '{name}'>"


ITEM = vgn.GradualItem(0, vgn.Variation.Increase)


class SkipOnPyPy(str):
    """Why a case does not apply on PyPy."""


# The hosts' own messages name a class by its type name. Each case: the call, CPython's
# exception and message, and PyPy's message where it words it otherwise.
HOST_MESSAGES = [
    ("hash BoolMatrix", lambda: hash(vgn.BoolMatrix(1)), TypeError, "unhashable type: 'BoolMatrix'", None),
    ("hash Variation", lambda: hash(vgn.Variation.Increase), TypeError, "unhashable type: 'Variation'", None),
    *[
        (
            f"getattr {name}",
            lambda make=make: make().nope,
            AttributeError,
            f"'{name}' object has no attribute 'nope'",
            None,
        )
        for name, make in [
            ("BoolMatrix", lambda: vgn.BoolMatrix(1)),
            ("NativeGradualMiner", lambda: vgn.NativeGradualMiner(0.5)),
            ("GradualItem", lambda: ITEM),
            ("Variation", lambda: vgn.Variation.Decrease),
            ("GradualPatternResult", lambda: vgn.GradualPatternResult([ITEM], 1)),
        ]
    ],
    (
        "setattr",
        lambda: setattr(ITEM, "nope", 1),
        AttributeError,
        "'GradualItem' object has no attribute 'nope'",
        SkipOnPyPy("PyPy gives the instances of C types a __dict__"),
    ),
    (
        "order",
        lambda: ITEM < ITEM,
        TypeError,
        "'<' not supported between instances of 'GradualItem' and 'GradualItem'",
        None,
    ),
    (
        "operand",
        lambda: vgn.BoolMatrix(1) + 1,
        TypeError,
        "unsupported operand type(s) for +: 'BoolMatrix' and 'int'",
        None,
    ),
    ("iter", lambda: iter(vgn.BoolMatrix(1)), TypeError, "'BoolMatrix' object is not iterable", None),
    ("call", lambda: ITEM(), TypeError, "'GradualItem' object is not callable", None),
    ("len", lambda: len(ITEM), TypeError, "object of type 'GradualItem' has no len()", "'GradualItem' has no length"),
    (
        "subscript",
        lambda: vgn.BoolMatrix(1)[0],
        TypeError,
        "'BoolMatrix' object is not subscriptable",
        "'BoolMatrix' object is not subscriptable (key 0)",
    ),
    # CPython words this itself before the binding's check, which PyPy reaches.
    (
        "__new__",
        lambda: vgn.GradualItem.__new__(vgn.BoolMatrix, 0, vgn.Variation.Increase),
        TypeError,
        "GradualItem.__new__(BoolMatrix): BoolMatrix is not a subtype of GradualItem",
        None,
    ),
]


@pytest.mark.parametrize(
    "call, error, message, on_pypy", [pytest.param(*case[1:], id=case[0]) for case in HOST_MESSAGES]
)
def test_host_messages_name_classes_bare(call, error, message, on_pypy):
    if IS_PYPY and isinstance(on_pypy, SkipOnPyPy):
        pytest.skip(on_pypy)
    if IS_PYPY and on_pypy is not None:
        message = on_pypy
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("name", FUNCTION_NAMES)
def test_functions_are_builtins_bound_to_the_module(name):
    fn = getattr(vgn, name)
    assert fn.__name__ == name
    assert fn.__module__ == "vantor_gradual_native"
    if IS_PYPY:
        pytest.skip("PyPy's C functions have no __self__")
    assert fn.__self__ is vgn


FUNCTION_DOCS = [
    (
        "compute_path_lengths",
        "(matrix)",
        "Compute path lengths for each node in the matrix\n\n"
        "Uses memoized DFS to find the longest path from each transaction node.",
    ),
    (
        "compute_path_lengths_parallel",
        "(matrix, num_threads=None)",
        "Compute path lengths in parallel (for large matrices)\n\n"
        "Uses Workpool for parallel computation when beneficial (size > threshold).",
    ),
    ("compute_gradual_support", "(matrix)", "Compute gradual support (longest path length)"),
    (
        "compute_gradual_support_parallel",
        "(matrix, num_threads=None)",
        "Compute gradual support with parallel processing",
    ),
]


CLASS_DOCS = [
    ("BoolMatrix", "(size, fill=None)", "Boolean square matrix optimized for gradual pattern mining"),
    (
        "NativeGradualMiner",
        "(min_support, num_threads=None, verbose=None)",
        "Main Native-based gradual pattern miner",
    ),
    (
        "GradualItem",
        "(attribute_index, variation)",
        "A gradual item represents an attribute with a direction of variation\n\n"
        'For example, "Age+" means increasing age, "Salary-" means decreasing salary.\n'
        "Items are encoded as: attribute_index * 2 + (0 for +, 1 for -)",
    ),
    ("Variation", None, "Direction of variation for a gradual item"),
    ("GradualPatternResult", "(items, support)", "Result of gradual pattern mining (returned to Python)"),
]


@pytest.mark.parametrize(
    "name, signature, doc", FUNCTION_DOCS + CLASS_DOCS, ids=[d[0] for d in FUNCTION_DOCS + CLASS_DOCS]
)
def test_function_and_class_signature_and_doc(name, signature, doc):
    exposed = getattr(vgn, name)
    assert exposed.__text_signature__ == signature
    assert exposed.__doc__ == doc


METHOD_DOCS = [
    ("BoolMatrix", "get", "($self, row, col)", "Get value at [row, col]"),
    ("BoolMatrix", "set", "($self, row, col, value)", "Set value at [row, col]"),
    ("BoolMatrix", "is_null_row", "($self, row)", "Check if row has no True values"),
    (
        "BoolMatrix",
        "bitwise_and",
        "($self, other)",
        "Compute bitwise AND with another matrix (returns new matrix)",
    ),
    ("BoolMatrix", "bitwise_and_inplace", "($self, other)", "Compute bitwise AND in-place"),
    ("BoolMatrix", "copy", "($self)", "Create a deep copy"),
    ("BoolMatrix", "get_size", "($self)", "Get the size of the matrix"),
    ("BoolMatrix", "detect_short_cycles", "($self)", "Detect short cycles (i,j and j,i both true)"),
    ("GradualItem", "to_code", "($self)", "Convert to integer encoding: 2*k for +, 2*k+1 for -"),
]


@pypy_no_method_docs
@pytest.mark.parametrize(
    "cls_name, method, signature, doc", METHOD_DOCS, ids=[f"{d[0]}.{d[1]}" for d in METHOD_DOCS]
)
def test_method_signature_and_doc(cls_name, method, signature, doc):
    descriptor = getattr(getattr(vgn, cls_name), method)
    assert descriptor.__text_signature__ == signature
    assert descriptor.__doc__ == doc


def test_static_method_signature_and_doc():
    # A static method is exposed as a plain built-in function, so every host shows its doc.
    from_code = vgn.GradualItem.from_code
    assert from_code.__text_signature__ == "(code)"
    assert from_code.__doc__ == "Create from integer encoding"


# --- argument binding ------------------------------------------------------------

def _matrix():
    return vgn.BoolMatrix(3)


def _item():
    return vgn.GradualItem(1, vgn.Variation.Decrease)


# (id, callable factory, arguments in signature order as (name, value factory) pairs).
# Values are built per test so that a missing class fails its own tests only.
CALLABLES = [
    ("BoolMatrix", lambda: vgn.BoolMatrix, [("size", lambda: 2), ("fill", lambda: True)]),
    ("compute_path_lengths", lambda: vgn.compute_path_lengths, [("matrix", _matrix)]),
    ("compute_gradual_support", lambda: vgn.compute_gradual_support, [("matrix", _matrix)]),
    ("BoolMatrix.get", lambda: _matrix().get, [("row", lambda: 0), ("col", lambda: 1)]),
    ("BoolMatrix.set", lambda: _matrix().set,
     [("row", lambda: 0), ("col", lambda: 1), ("value", lambda: True)]),
    ("BoolMatrix.is_null_row", lambda: _matrix().is_null_row, [("row", lambda: 2)]),
    ("BoolMatrix.bitwise_and", lambda: _matrix().bitwise_and, [("other", _matrix)]),
    ("BoolMatrix.bitwise_and_inplace", lambda: _matrix().bitwise_and_inplace, [("other", _matrix)]),
    ("BoolMatrix.copy", lambda: _matrix().copy, []),
    ("BoolMatrix.get_size", lambda: _matrix().get_size, []),
    ("BoolMatrix.detect_short_cycles", lambda: _matrix().detect_short_cycles, []),
    ("GradualItem", lambda: vgn.GradualItem,
     [("attribute_index", lambda: 4), ("variation", lambda: vgn.Variation.Increase)]),
    ("GradualItem.from_code", lambda: vgn.GradualItem.from_code, [("code", lambda: 9)]),
    ("GradualItem.to_code", lambda: _item().to_code, []),
    ("GradualPatternResult", lambda: vgn.GradualPatternResult,
     [("items", lambda: [_item()]), ("support", lambda: 3)]),
]
CALLABLE_IDS = [entry[0] for entry in CALLABLES]
WITH_ARGS = [entry for entry in CALLABLES if entry[2]]
WITH_ARGS_IDS = [entry[0] for entry in WITH_ARGS]


def _values(params):
    return [make() for _, make in params]


def _keywords(params):
    return {name: make() for name, make in params}


@pytest.mark.parametrize("label, factory, params", CALLABLES, ids=CALLABLE_IDS)
def test_arguments_bind_by_position_and_by_keyword(label, factory, params):
    positional = factory()(*_values(params))
    by_keyword = factory()(**_keywords(params))
    assert type(positional) is type(by_keyword)
    assert str(positional) == str(by_keyword)
    if len(params) > 1:
        mixed = factory()(params[0][1](), **_keywords(params[1:]))
        assert str(mixed) == str(positional)


@pytest.mark.parametrize("label, factory, params", WITH_ARGS, ids=WITH_ARGS_IDS)
def test_missing_argument_is_named(label, factory, params):
    name = params[0][0]
    with pytest.raises(TypeError) as info:
        factory()(**_keywords(params[1:]))
    assert name in str(info.value)


@pytest.mark.parametrize("label, factory, params", CALLABLES, ids=CALLABLE_IDS)
def test_surplus_positional_argument(label, factory, params):
    with pytest.raises(TypeError):
        factory()(*_values(params), 0)


@pytest.mark.parametrize("label, factory, params", WITH_ARGS, ids=WITH_ARGS_IDS)
def test_repeated_argument_is_named(label, factory, params):
    name, make = params[0]
    with pytest.raises(TypeError) as info:
        factory()(*_values(params), **{name: make()})
    assert name in str(info.value)


@pytest.mark.parametrize("label, factory, params", CALLABLES, ids=CALLABLE_IDS)
def test_unknown_keyword_is_named(label, factory, params):
    with pytest.raises(TypeError) as info:
        factory()(*_values(params), bogus_keyword=1)
    if params:
        # A callable without parameters may just say it takes no keywords.
        assert "bogus_keyword" in str(info.value)


def test_optional_fill_may_be_omitted_or_none():
    assert vgn.BoolMatrix(2) == vgn.BoolMatrix(2, None) == vgn.BoolMatrix(size=2, fill=None)


# --- class arguments ----------------------------------------------------------------

WRONG_CLASS = [
    (lambda x: vgn.compute_path_lengths(x), "matrix", "BoolMatrix"),
    (lambda x: vgn.compute_gradual_support(matrix=x), "matrix", "BoolMatrix"),
    (lambda x: vgn.BoolMatrix(2).bitwise_and(x), "other", "BoolMatrix"),
    (lambda x: vgn.BoolMatrix(2).bitwise_and_inplace(x), "other", "BoolMatrix"),
    (lambda x: vgn.GradualItem(0, x), "variation", "Variation"),
]


@pytest.mark.parametrize(
    "value, type_name",
    [(5, "int"), (None, "NoneType"), ([1], "list"), (Foreign(), "Foreign")],
)
@pytest.mark.parametrize("call, argument, expected", WRONG_CLASS)
def test_wrong_class_message(call, argument, expected, value, type_name):
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value) == (
        f"argument '{argument}': '{type_name}' object cannot be converted to '{expected}'"
    )


def test_wrong_class_message_names_module_classes_bare():
    with pytest.raises(TypeError) as info:
        vgn.compute_path_lengths(vgn.GradualItem(0, vgn.Variation.Increase))
    assert str(info.value) == (
        "argument 'matrix': 'GradualItem' object cannot be converted to 'BoolMatrix'"
    )
    with pytest.raises(TypeError) as info:
        vgn.GradualItem(0, vgn.BoolMatrix(1))
    assert str(info.value) == (
        "argument 'variation': 'BoolMatrix' object cannot be converted to 'Variation'"
    )


# --- unsigned conversion --------------------------------------------------------------

def _marked():
    # Only cells (5, 1) and (1, 5) are true, so index 5 is told apart from 0 and 1.
    m = vgn.BoolMatrix(8)
    m.set(5, 1, True)
    m.set(1, 5, True)
    return m


def _set_row(x):
    m = vgn.BoolMatrix(8)
    m.set(x, 1, True)
    return m.get(5, 1)


# (call taking the value under test, argument name, value seen when 5 is passed)
UNSIGNED = [
    (lambda x: vgn.BoolMatrix(x).get_size(), "size", 5),
    (lambda x: _marked().get(x, 1), "row", True),
    (lambda x: _marked().get(1, x), "col", True),
    (_set_row, "row", True),
    (lambda x: _marked().is_null_row(x), "row", False),
    (lambda x: vgn.GradualItem(x, vgn.Variation.Increase).attribute_index, "attribute_index", 5),
    (lambda x: vgn.GradualItem.from_code(x).to_code(), "code", 5),
    (lambda x: vgn.GradualPatternResult([], x).support, "support", 5),
]
UNSIGNED_IDS = ["BoolMatrix.size", "get.row", "get.col", "set.row", "is_null_row.row",
                "GradualItem.attribute_index", "from_code.code", "GradualPatternResult.support"]


@pytest.mark.parametrize("call, name, seen", UNSIGNED, ids=UNSIGNED_IDS)
def test_unsigned_accepts_ints_and_index_objects(call, name, seen):
    assert call(5) == seen
    assert call(Index(5)) == seen


@pytest.mark.parametrize("value", [-1, -(2**63), 2**64, 2**100, Index(-1), Index(2**64)])
@pytest.mark.parametrize("call, name, seen", UNSIGNED, ids=UNSIGNED_IDS)
def test_unsigned_out_of_range_is_overflow_without_prefix(call, name, seen, value):
    with pytest.raises(OverflowError) as info:
        call(value)
    assert not str(info.value).startswith("argument '")


@pytest.mark.parametrize("value", [1.5, 2.0, "3", None, b"\x01", Foreign()])
@pytest.mark.parametrize("call, name, seen", UNSIGNED, ids=UNSIGNED_IDS)
def test_unsigned_non_integer_is_type_error_with_prefix(call, name, seen, value):
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value).startswith(f"argument '{name}': ")


def test_largest_unsigned_value_is_accepted():
    assert vgn.GradualItem.from_code(2**64 - 1).to_code() == 2**64 - 1
    assert vgn.GradualPatternResult([], 2**64 - 1).support == 2**64 - 1


def test_exception_from_index_passes_through():
    with pytest.raises(Boom, match="^__index__$"):
        vgn.BoolMatrix(Raising())
    with pytest.raises(Boom, match="^__index__$"):
        vgn.GradualItem.from_code(Raising())


# --- bool conversion ------------------------------------------------------------------

BOOLS = [
    (lambda x: vgn.BoolMatrix(2, x), "fill"),
    (lambda x: vgn.BoolMatrix(2).set(0, 0, x), "value"),
]


@pytest.mark.parametrize("value", [0, 1, 1.0, "True", Index(1)])
@pytest.mark.parametrize("call, name", BOOLS, ids=["fill", "value"])
def test_bool_refuses_non_bools(call, name, value):
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value).startswith(f"argument '{name}': ")


def test_set_value_none_is_refused():
    with pytest.raises(TypeError) as info:
        vgn.BoolMatrix(2).set(0, 0, None)
    assert str(info.value).startswith("argument 'value': ")


def test_numpy_bool_converts_through_its_truth_value():
    np = pytest.importorskip("numpy")
    assert vgn.BoolMatrix(2, np.bool_(True)) == vgn.BoolMatrix(2, True)
    assert vgn.BoolMatrix(2, np.bool_(False)) == vgn.BoolMatrix(2)
    m = vgn.BoolMatrix(2)
    m.set(1, 0, np.True_)
    assert m.get(1, 0) is True
    m.set(1, 0, np.False_)
    assert m.get(1, 0) is False


# --- classes that cannot be changed, objects that cannot be half made -------------

# Each runs in a child: a change that went through would outlive the test.
def _run_child(source):
    return json.loads(last_line_of_child(source))


CHANGES = [
    ("Variation", "Increase", "5"),
    ("Variation", "Sideways", "5"),
    ("BoolMatrix", "get", "None"),
    ("BoolMatrix", "__new__", "staticmethod(lambda cls, *args: object.__new__(cls))"),
    ("NativeGradualMiner", "mine", "None"),
    ("GradualItem", "__new__", "staticmethod(lambda cls, *args: object.__new__(cls))"),
    ("GradualPatternResult", "__reduce__", "None"),
]


@pytest.mark.parametrize("deleting", [False, True], ids=["set", "delete"])
def test_classes_refuse_changes(deleting):
    """Setting or deleting a class attribute of any of the five classes is refused, and
    the members of Variation still pickle to themselves."""
    if deleting and IS_PYPY:
        pytest.skip("PyPy refuses to set attributes of a static C type but lets them be deleted")
    outcome = _run_child(
        """
        import json, pickle
        import vantor_gradual_native as vgn

        members = (vgn.Variation.Increase, vgn.Variation.Decrease)
        outcome = {}
        for name, attribute, value in CHANGES:
            cls = getattr(vgn, name)
            try:
                if DELETING:
                    delattr(cls, attribute)
                else:
                    setattr(cls, attribute, eval(value))
                outcome[name + "." + attribute] = "changed"
            except (TypeError, AttributeError) as error:
                outcome[name + "." + attribute] = type(error).__name__
        for member in members:
            try:
                outcome[repr(member)] = pickle.loads(pickle.dumps(member)) is member
            except Exception:
                outcome[repr(member)] = False
        print(json.dumps(outcome))
        """.replace("CHANGES", repr(CHANGES)).replace("DELETING", repr(deleting))
    )
    changed = {key: value for key, value in outcome.items() if value == "changed"}
    assert not changed, outcome
    assert outcome["Variation.Increase"] is True and outcome["Variation.Decrease"] is True


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_objects_not_made_by_their_constructor_refuse_every_use(name):
    """The ways to get an instance without its value built (object.__new__, a replaced or
    deleted __new__, another class's __new__) are refused, or the instance refuses every
    method, attribute, slot and use as an argument with the binding's TypeError."""
    outcome = _run_child(
        """
        import json, pickle
        import vantor_gradual_native as vgn

        NOT_MADE = "object was not made by its constructor"
        ONE_ARGUMENT = {"__setstate__": (b"",)}  # the interpreter checks its count before the call
        ARGUMENTS = {"BoolMatrix": (2,), "NativeGradualMiner": (0.5,), "GradualItem": (0, vgn.Variation.Increase),
                     "GradualPatternResult": ([], 1), "Variation": ()}
        ARGUMENT_USES = {
            "BoolMatrix": lambda half: vgn.compute_path_lengths(half),
            "GradualItem": lambda half: vgn.GradualPatternResult([half], 1),
            "Variation": lambda half: vgn.GradualItem(0, half),
        }

        def half_made(cls, way):
            if way == "object.__new__":
                return object.__new__(cls)
            if way == "another class's __new__":
                other = vgn.GradualItem if cls is vgn.BoolMatrix else vgn.BoolMatrix
                return other.__new__(cls, *ARGUMENTS[other.__name__])
            if way == "replaced __new__":
                cls.__new__ = staticmethod(lambda c, *args: object.__new__(c))
            else:
                del cls.__new__
            return cls(*ARGUMENTS[cls.__name__])

        def uses(cls, half):
            for name, member in vars(cls).items():
                if type(member).__name__ in ("method_descriptor", "builtin_function_or_method"):
                    if name not in ("__new__", "from_code"):  # neither is a method of the instance
                        method = getattr(half, name)
                        yield name, lambda: method(*ONE_ARGUMENT.get(name, ()))
                elif type(member).__name__ == "getset_descriptor" and name not in ("__dict__", "__weakref__"):
                    yield name, lambda: getattr(half, name)
            yield "repr", lambda: repr(half)
            yield "str", lambda: str(half)
            if "__reduce__" in vars(cls):  # the miner pickles as any object, without its value
                yield "pickle", lambda: pickle.dumps(half)
            if "__eq__" in vars(cls):  # the others compare and hash by identity, without their value
                yield "==", lambda: half == half
            if vars(cls).get("__hash__") is not None:
                yield "hash", lambda: hash(half)
            if cls is vgn.Variation:
                yield "int", lambda: int(half)
            if cls.__name__ in ARGUMENT_USES:
                yield "as argument", lambda: ARGUMENT_USES[cls.__name__](half)

        outcome = {}
        for name in [NAME]:
            cls = getattr(vgn, name)
            for way in ["object.__new__", "another class's __new__", "replaced __new__", "deleted __new__"]:
                try:
                    half = half_made(cls, way)
                except (TypeError, AttributeError) as error:
                    outcome[name + " " + way] = "refused: " + type(error).__name__
                    continue
                for use, call in uses(cls, half):
                    try:
                        result = call()
                        outcome[name + " " + way + " " + use] = "gave " + repr(result)[:40]
                    except TypeError as error:
                        outcome[name + " " + way + " " + use] = "refused" if NOT_MADE in str(error) else str(error)
                    except Exception as error:
                        outcome[name + " " + way + " " + use] = type(error).__name__ + ": " + str(error)
        print(json.dumps(outcome))
        """.replace("NAME", repr(name))
    )
    accepted = {key: value for key, value in outcome.items() if not value.startswith("refused")}
    assert not accepted, accepted
    if IS_PYPY:  # which lets object.__new__ through: the half-made instance was used
        assert name + " object.__new__ repr" in outcome, outcome
