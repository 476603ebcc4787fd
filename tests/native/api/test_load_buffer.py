"""load_transactions reading a float64 array through the buffer protocol: the same
stored state, results and errors as for the same table given as a list of rows."""

import math
import random

import pytest

np = pytest.importorskip("numpy")

import vantor_gradual_native as vgn  # noqa: E402


def outcome(capfd, table, num_attributes, min_support=0.3):
    """Everything a caller can see of loading `table` and mining it."""
    miner = vgn.NativeGradualMiner(min_support)
    capfd.readouterr()
    miner.load_transactions(table, num_attributes)
    loaded = capfd.readouterr().out
    state = (repr(miner), miner.get_threshold(), miner.get_num_transactions(), miner.get_num_attributes())
    try:
        mined = [str(result) for result in miner.mine()]
    except Exception as error:  # noqa: BLE001 - compared below
        mined = (type(error), str(error))
    return loaded, state, mined, capfd.readouterr().out


def special_table(rows, columns, seed):
    rng = random.Random(seed)
    cells = [0.0, -0.0, 1.5, -2.0, 3.0, 1e308, -1e308, 5e-324, math.inf, -math.inf, math.nan]
    return np.array([[rng.choice(cells) for _ in range(columns)] for _ in range(rows)], dtype=np.float64)


def integer_table(rows, columns, seed):
    rng = random.Random(seed)
    return np.array([[rng.randrange(4) for _ in range(columns)] for _ in range(rows)], dtype=np.float64)


class NoSequence(np.ndarray):
    """An array that fails wherever it is read as a sequence."""

    def __len__(self):
        raise AssertionError("read as a sequence")

    def __iter__(self):
        raise AssertionError("read as a sequence")

    def __getitem__(self, index):
        raise AssertionError("read as a sequence")


# (id, array, num_attributes): num_attributes above the columns is an IndexError for two
# rows or more, below them leaves the extra columns out; a table of no rows is no data.
CASES = [
    ("ties 9x3", integer_table(9, 3, 1), 3),
    ("nan and inf 12x4", special_table(12, 4, 2), 4),
    ("nan and inf 7x3", special_table(7, 3, 3), 3),
    ("empty 0x3", np.zeros((0, 3)), 3),
    ("one row 1x4", integer_table(1, 4, 4), 4),
    ("one row, more attributes 1x2", integer_table(1, 2, 5), 5),
    ("no columns 5x0", np.zeros((5, 0)), 0),
    ("no columns, attributes 5x0", np.zeros((5, 0)), 2),
    ("more attributes 6x2", integer_table(6, 2, 6), 3),
    ("fewer attributes 8x4", integer_table(8, 4, 7), 2),
    ("no attributes 4x3", integer_table(4, 3, 8), 0),
]


@pytest.mark.parametrize("array, num_attributes", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_array_and_its_list_give_the_same(capfd, array, num_attributes):
    assert array.dtype == np.float64 and array.flags.c_contiguous
    seen = outcome(capfd, array, num_attributes)
    assert seen == outcome(capfd, array.tolist(), num_attributes)
    assert seen == outcome(capfd, memoryview(array), num_attributes)
    assert seen == outcome(capfd, array.view(NoSequence), num_attributes)


def test_read_only_array_is_read_through_its_buffer(capfd):
    array = special_table(10, 3, 9).view(NoSequence)
    array.flags.writeable = False
    assert outcome(capfd, array, 3) == outcome(capfd, array.view(np.ndarray).tolist(), 3)


# Float64 arrays in any memory order are read through their buffer, strides and all.
STRIDED_LAYOUTS = {
    "every other column": lambda a: np.concatenate([a, a], axis=1)[:, ::2],
    "every other row": lambda a: np.concatenate([a, a])[::2],
    "first column": lambda a: a[:, :1],
    "column-major": np.asfortranarray,
    "reversed rows": lambda a: a[::-1],
    "reversed columns": lambda a: a[:, ::-1],
    "transposed": lambda a: np.ascontiguousarray(a.T).T,
}


@pytest.mark.parametrize("layout", list(STRIDED_LAYOUTS), ids=list(STRIDED_LAYOUTS))
def test_strided_arrays_are_read_through_their_buffer(capfd, layout):
    array = STRIDED_LAYOUTS[layout](special_table(9, 3, 11))
    assert outcome(capfd, array.view(NoSequence), 3) == outcome(capfd, array.tolist(), 3)


# Arrays of other kinds of values are read as sequences, value by value.
OTHER_LAYOUTS = {
    "int64": lambda a: a.astype(np.int64),
    "float32": lambda a: a.astype(np.float32),
    "big-endian": lambda a: a.astype(">f8"),
    "object": lambda a: a.astype(object),
}


@pytest.mark.parametrize("layout", list(OTHER_LAYOUTS), ids=list(OTHER_LAYOUTS))
def test_other_layouts_are_read_as_sequences(capfd, layout):
    array = OTHER_LAYOUTS[layout](integer_table(8, 3, 10))
    assert outcome(capfd, array, 3) == outcome(capfd, array.tolist(), 3)


def test_sequence_errors_stay_for_arrays_that_are_not_tables(capfd):
    with pytest.raises(TypeError) as info:
        vgn.NativeGradualMiner(0.5).load_transactions(np.arange(4.0), 1)
    assert str(info.value) == "argument 'transactions': 'float64' object cannot be converted to 'Sequence'"
    with pytest.raises(TypeError) as info:
        vgn.NativeGradualMiner(0.5).load_transactions(np.zeros((2, 2)), "2")
    assert str(info.value).startswith("argument 'num_attributes': ")
