"""The private _set_engine: the engine later mine() calls use, by name."""

import pytest

import vantor_gradual_native as vgn

ENGINES = ["auto", "relations", "orders"]
REFUSED_NAME = "engine must be one of 'auto', 'relations', 'orders'"


@pytest.fixture(autouse=True)
def restore_engine():
    before = vgn._set_engine("auto")
    yield
    vgn._set_engine(before)


class Name(str):
    pass


def test_each_call_returns_the_previous_choice():
    seen = [vgn._set_engine(name) for name in ["relations", "orders", "orders", "auto", "relations"]]
    assert seen == ["auto", "relations", "orders", "orders", "auto"]
    assert vgn._set_engine(name=Name("auto")) == "relations"
    assert type(vgn._set_engine("auto")) is str


@pytest.mark.parametrize("name", ["", "AUTO", "auto ", " orders", "relation", "auto\0", "orders\u00e9"])
def test_unknown_name_is_refused_and_changes_nothing(name):
    vgn._set_engine("orders")
    with pytest.raises(ValueError) as info:
        vgn._set_engine(name)
    assert str(info.value) == REFUSED_NAME
    assert vgn._set_engine("auto") == "orders"


@pytest.mark.parametrize(
    "value, type_name", [(1, "int"), (None, "NoneType"), (b"auto", "bytes"), (["auto"], "list")]
)
def test_non_str_is_a_type_error_naming_the_argument(value, type_name):
    with pytest.raises(TypeError) as info:
        vgn._set_engine(value)
    assert str(info.value) == f"argument 'name': '{type_name}' object cannot be converted to 'str'"
    assert vgn._set_engine("auto") == "auto"


def test_binding_errors_use_the_usual_wording():
    cases = [
        ((), {}, "_set_engine() missing 1 required argument: 'name'"),
        (("auto", "orders"), {}, "_set_engine() takes 1 positional argument but 2 were given"),
        (("auto",), {"name": "orders"}, "_set_engine() got multiple values for argument 'name'"),
        ((), {"engine": "auto"}, "_set_engine() got an unexpected keyword argument 'engine'"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as info:
            vgn._set_engine(*args, **kwargs)
        assert str(info.value) == message


def test_private_and_documented():
    assert "_set_engine" not in vgn.__all__
    assert vgn._set_engine.__name__ == "_set_engine"
    assert vgn._set_engine.__text_signature__ == "(name)"
    assert "'auto', 'relations' or 'orders'" in vgn._set_engine.__doc__


def test_every_engine_mines_the_same_patterns():
    rows = [[float(7 * r % 5), float(r % 3), float(r * r % 7)] for r in range(12)]
    found = {}
    for name in ENGINES:
        vgn._set_engine(name)
        miner = vgn.NativeGradualMiner(0.25)
        miner.load_transactions(rows, 3)
        found[name] = [str(result) for result in miner.mine()]
    assert found["auto"]
    assert found["relations"] == found["auto"] == found["orders"]
