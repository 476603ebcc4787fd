"""A user's script over both installed packages, for ``mypy --strict`` (never run).

``assert_type`` fails the check when a name is typed as ``Any``, so it passes only when
mypy reads the installed stubs of the native module and the front end's annotations.
"""

from typing import Any, Dict, List, Optional, assert_type

import vantor_gradual
import vantor_gradual_native as vgn

rows: List[List[float]] = [[1.0, 2.0], [2.0, 3.5], [3.0, 3.0], [4.0, 5.0]]

miner = vgn.NativeGradualMiner(0.5, num_threads=2)
miner.load_transactions(rows, 2)
results = miner.mine()
assert_type(results, List[vgn.GradualPatternResult])
assert_type(miner.get_threshold(), int)
for result in results:
    for item in result.items:
        assert_type(item.attribute_index, int)
        assert_type(item.variation, vgn.Variation)
assert_type(vgn.compute_path_lengths(vgn.BoolMatrix(3)), List[int])
assert_type(vgn.__version__, str)

patterns = vantor_gradual.mine(rows, 0.5)
assert_type(patterns, vantor_gradual.Patterns)
assert_type(patterns.chain(patterns[0]), List[int])
worst = patterns.discordance(patterns[0], n=2)
assert_type(worst, List[vantor_gradual.RowDiscordance])
assert_type(worst[0].share, float)
assert_type(worst[0].against, int)
assert_type(patterns[0].items[0].column, str)
assert_type(vantor_gradual.__version__, str)

tested = vantor_gradual.mine(rows, top=2, permutations=9, seed=1, max_p=0.5)
assert_type(tested[0].concordance, Optional[float])
assert_type(tested[0].p_value, Optional[float])
assert_type(tested.seed, Optional[int])
assert_type(vantor_gradual.gradual_matrix(rows, measure="support"), Any)

assert_type(patterns.to_dict(), List[Dict[str, Any]])
assert_type(patterns.to_dict("list"), Dict[str, List[Any]])
assert_type(patterns.to_json(), str)

grouped = vantor_gradual.mine({"x": [1.0, 2.0, 3.0, 4.0], "g": ["a", "a", "b", "b"]}, min_rows=2, by="g")
figures = grouped.by_group(grouped[0])
assert_type(figures.reversal, bool)
assert_type(figures.groups[0].support, int)
assert_type(vgn._Table(rows, 2, groups=[0, 0, 1, 1]).num_groups, int)
