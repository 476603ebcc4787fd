"""The minimum support of mine(): a fraction of the rows (min_support, in (0, 1]) or a
number of rows (min_rows), and the threshold each gives."""

import decimal
import fractions
import math

import pytest

import vantor_gradual as vg
import vantor_gradual_native as vgn
from conftest import CARS

THRESHOLDS = [
    ({"min_support": 0.07}, 100, 8),
    ({"min_support": 0.55}, 100, 56),
    ({"min_support": 0.5}, 10, 5),
    ({"min_support": 1.0}, 10, 10),  # every row
    ({"min_support": 1e-9}, 5, 1),
    ({"min_support": fractions.Fraction(1, 3)}, 9, 3),
    ({"min_support": decimal.Decimal("0.25")}, 10, 3),
    ({"min_rows": 3}, 10, 3),
    ({"min_rows": 1}, 10, 1),
    ({"min_rows": 50}, 10, 50),
]


@pytest.mark.parametrize("support, num_rows, threshold", THRESHOLDS)
def test_thresholds(support, num_rows, threshold):
    assert vg.absolute_threshold(support.get("min_support"), num_rows, min_rows=support.get("min_rows")) == threshold


@pytest.mark.parametrize("support, threshold", [({"min_support": 1.0}, 5), ({"min_rows": 1}, 1), ({"min_rows": 3}, 3)])
def test_mine_uses_the_threshold(support, threshold):
    patterns = vg.mine(CARS, **support)
    assert patterns.threshold == threshold
    assert patterns and all(p.support >= threshold for p in patterns)
    if "min_support" in support:  # 1.0 is every row: only the patterns that order all five cars
        assert {p.support for p in patterns} == {5}


def test_the_threshold_comes_from_the_native_miner(monkeypatch):
    # The front end asks the native module instead of computing the product itself.
    monkeypatch.setattr(vgn, "_threshold", lambda min_support, num_rows: 4)
    assert vg.absolute_threshold(0.5, 100) == 4
    assert vg.mine(CARS, 0.5).threshold == 4


BAD_SUPPORTS = [
    ({}, r"give min_support \(a fraction of the rows, such as 0.1\) or min_rows \(a number of rows\)$"),
    ({"min_support": None}, "give min_support"),
    ({"min_support": 0.5, "min_rows": 2}, "give min_support or min_rows, not both"),
    ({"min_support": 2}, "min_support=2 is a fraction of the rows and must be at most 1; for 2 rows give min_rows=2$"),
    ({"min_support": 1}, "min_support=1 could mean one row or every row: give min_support=1.0 for every row or min_rows=1 for one row$"),
    ({"min_support": 25.0}, r"must be a fraction of the rows above 0 and at most 1, got 25.0; for a number of rows give min_rows=25$"),
    ({"min_support": 1.5}, r"above 0 and at most 1, got 1.5$"),
    ({"min_support": 0}, r"above 0 and at most 1, got 0$"),
    ({"min_support": -0.5}, r"above 0 and at most 1, got -0.5$"),
    ({"min_support": math.nan}, r"above 0 and at most 1, got nan$"),
    ({"min_support": math.inf}, r"above 0 and at most 1, got inf$"),
    ({"min_support": True}, "min_support must be a number, got True"),
    ({"min_support": "0.1"}, "min_support must be a number, got '0.1'"),
    ({"min_rows": 0}, "min_rows must be at least 1, got 0"),
    ({"min_rows": 2.0}, "min_rows must be a whole number of rows, got 2.0"),
    ({"min_rows": True}, "min_rows must be a whole number of rows, got True"),
    ({"min_rows": "3"}, "min_rows must be a whole number of rows, got '3'"),
]


@pytest.mark.parametrize("support, message", BAD_SUPPORTS)
def test_bad_supports(support, message):
    with pytest.raises(vg.InputError, match=message):
        vg.mine(CARS, **support)
    with pytest.raises(vg.InputError, match=message):
        vg.absolute_threshold(support.get("min_support"), 5, min_rows=support.get("min_rows"))


def test_a_bad_support_is_refused_before_the_data_is_read():
    class Unreadable:
        def __iter__(self):
            raise AssertionError("the data was read")

    with pytest.raises(vg.InputError, match="not both"):
        vg.mine(Unreadable(), 0.5, min_rows=2)
