"""The engine argument of the _Table calls: 'auto', 'relations' or 'orders', by name, checked
on every call; there is no process-wide engine."""

import pytest

import vantor_gradual_native as vgn
from conftest import IS_PYPY, result_objects

ENGINES = ["auto", "relations", "orders"]
REFUSED_NAME = "engine must be one of 'auto', 'relations', 'orders'"
ROWS = [[float(7 * r % 5), float(r % 3), float(r * r % 7)] for r in range(12)]


class Name(str):
    pass


def engine_calls(table):
    """Each call of the table that takes an engine, by the name given."""
    return {
        "mine": lambda engine: table.mine(3, engine=engine),
        "supports": lambda engine: table.supports([[0, 2]], engine=engine),
        "concordant_pairs": lambda engine: table.concordant_pairs([[0, 2]], engine=engine),
        "null_supports": lambda engine: table.null_supports([[0, 2]], 2, 1, engine=engine),
        "chain": lambda engine: table.chain([0, 2], engine=engine),
        "search": lambda engine: table.search(3, engine=engine),
        "engine_for": lambda engine: table.engine_for(None, engine),
    }


def test_each_name_resolves_to_an_engine():
    table = vgn._Table(ROWS, 3)
    seen = [table.engine_for(None, name) for name in ["relations", "orders", "orders", "auto", "relations"]]
    # A small table is measured and mined by relations when the choice is left to it.
    assert seen == ["relations", "orders", "orders", "relations", "relations"]
    assert table.engine_for(3, Name("orders")) == "orders"
    assert type(table.engine_for(3, "auto")) is str
    assert table.search(3, Name("orders")).engine == "orders"


@pytest.mark.parametrize("name", ["", "AUTO", "auto ", " orders", "relation", "auto\0", "orders\u00e9"])
def test_unknown_name_is_refused_and_changes_nothing(name):
    table = vgn._Table(ROWS, 3)
    expected = {call: repr(run("auto")) if call != "search" else None for call, run in engine_calls(table).items()}
    for call, run in engine_calls(table).items():
        with pytest.raises(ValueError) as info:
            run(name)
        assert str(info.value) == REFUSED_NAME, call
    for call, run in engine_calls(table).items():
        if call != "search":
            assert repr(run("auto")) == expected[call], call


@pytest.mark.parametrize("value, type_name", [(1, "int"), (b"auto", "bytes"), (["auto"], "list")])
def test_non_str_is_a_type_error_naming_the_argument(value, type_name):
    table = vgn._Table(ROWS, 3)
    for call, run in engine_calls(table).items():
        with pytest.raises(TypeError) as info:
            run(value)
        assert str(info.value) == f"argument 'engine': '{type_name}' object cannot be converted to 'str'", call


def test_binding_errors_use_the_usual_wording():
    table = vgn._Table(ROWS, 3)
    cases = [
        ((None, "auto", 1), {}, "engine_for() takes from 0 to 2 positional arguments but 3 were given"),
        ((None, "auto"), {"engine": "orders"}, "engine_for() got multiple values for argument 'engine'"),
        ((), {"name": "auto"}, "engine_for() got an unexpected keyword argument 'name'"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as info:
            table.engine_for(*args, **kwargs)
        assert str(info.value) == message


def test_private_and_documented():
    assert "_Table" not in vgn.__all__ and not hasattr(vgn, "_set_engine")
    if not IS_PYPY:  # PyPy exposes no __text_signature__ on C method descriptors
        assert vgn._Table.mine.__text_signature__.startswith("($self, threshold, engine='auto'")
    assert "'auto' (the default), 'relations' or 'orders'" in vgn._Table.__doc__


def test_every_engine_mines_the_same_patterns():
    miner = vgn.NativeGradualMiner(0.25)
    miner.load_transactions(ROWS, 3)
    expected = [str(result) for result in miner.mine()]
    table = vgn._Table(ROWS, 3)
    found = {name: [str(r) for r in result_objects(table.mine(miner.get_threshold(), engine=name))] for name in ENGINES}
    assert expected
    assert found["relations"] == found["auto"] == found["orders"] == expected
