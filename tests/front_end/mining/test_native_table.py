"""One call of the front end hands its rows to the native module once: every top round,
the permutation test, the relation test and the matrix's measures use that one table."""

import pytest

import vantor_gradual as vg
import vantor_gradual_native as vgn
from conftest import correlated_table


@pytest.fixture
def made(monkeypatch):
    """The native tables and miners made while the test runs."""
    made = []
    table, miner = vgn._Table, vgn.NativeGradualMiner

    def counted(kind, make):
        def making(*args, **kwargs):
            made.append(kind)
            return make(*args, **kwargs)
        return making

    monkeypatch.setattr(vgn, "_Table", counted("table", table))
    monkeypatch.setattr(vgn, "NativeGradualMiner", counted("miner", miner))
    return made


@pytest.mark.parametrize(
    "call",
    [
        lambda rows: vg.mine(rows, top=10, permutations=99, seed=1),
        lambda rows: vg.mine(rows, top=100, significance="fdr"),
        lambda rows: vg.mine(rows, min_rows=3, significance="fwer", permutations=None),
        lambda rows: vg.gradual_matrix(rows, significance="fdr"),
    ],
    ids=["top-permutations", "top-relations", "threshold-relations", "matrix"],
)
def test_one_call_converts_its_rows_once(made, call):
    rows = correlated_table(4, 120, 6)
    assert len(call(rows)) > 0
    assert made == ["table"]
