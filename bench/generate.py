"""Seeded generator of correlated numeric tables for the benchmark.

Every attribute is a monotone transform of a noisy mix of a few latent factors, so that
the attributes' orders agree (or disagree, for a negative weight) on long chains of rows
and the tables carry gradual patterns at every depth.  The stream of numbers depends only
on the seed and the shape: the generator uses the standard library's Mersenne Twister,
never numpy, so a table is the same on every machine and every interpreter.

Run:  python bench/generate.py ROWS ATTRIBUTES [SEED] > table.csv
"""

import math
import random
import sys

NUM_FACTORS = 3
NOISE = (0.05, 0.3)   # range of an attribute's own noise (its main factor weighs ~1)
DECIMALS = 3          # values are rounded, which leaves a few ties in the larger tables

_TRANSFORMS = (
    lambda x: x,
    lambda x: math.exp(x / 2.0),
    lambda x: x * x * x,
    lambda x: math.atan(x),
)


def generate(rows, attributes, seed=0, nan_fraction=0.0):
    """A table of `rows` lists of `attributes` floats, determined by the arguments."""
    rng = random.Random(f"vgn-bench/{rows}/{attributes}/{seed}")
    # Attribute j leans mostly on one factor and a little on the others; one attribute in
    # four is mirrored so that both directions of the items are exercised.
    weights = []
    for j in range(attributes):
        main = j % NUM_FACTORS
        row = [rng.uniform(0.0, 0.2) for _ in range(NUM_FACTORS)]
        row[main] = rng.uniform(0.8, 1.2)
        if j % 4 == 3:
            row = [-w for w in row]
        weights.append(row)
    noise = [rng.uniform(*NOISE) for _ in range(attributes)]
    transforms = [_TRANSFORMS[rng.randrange(len(_TRANSFORMS))] for _ in range(attributes)]
    table = []
    for _ in range(rows):
        factors = [rng.gauss(0.0, 1.0) for _ in range(NUM_FACTORS)]
        values = []
        for j in range(attributes):
            mix = sum(w * f for w, f in zip(weights[j], factors)) + rng.gauss(0.0, noise[j])
            value = round(transforms[j](mix), DECIMALS)
            if nan_fraction and rng.random() < nan_fraction:
                value = math.nan
            values.append(value)
        table.append(values)
    return table


def generate_real(rows, attributes, seed=0):
    """A table shaped like measured data: a pair of strongly correlated columns, integer
    columns with many ties, a skewed column, a mirrored one and an unrelated one (the
    column kinds repeat in that order past eight)."""
    rng = random.Random(f"vgn-bench-real/{rows}/{attributes}/{seed}")
    table = []
    for _ in range(rows):
        x, y = rng.gauss(0.0, 1.0), rng.gauss(0.0, 1.0)
        kinds = (
            x,                                              # the main factor
            round(x + rng.gauss(0.0, 0.1), 2),              # strongly correlated with it
            float(min(10, max(0, round(2 * x + 5 + rng.gauss(0.0, 1.0))))),  # 0..10, ties
            round(math.exp(y + 0.5 * x), 3),                # skewed
            round(-x + rng.gauss(0.0, 0.5), 2),             # mirrored
            float(int(abs(y) * 3)),                         # small counts, ties
            round(rng.random(), 4),                         # unrelated
            round(0.5 * x + 0.5 * y + rng.gauss(0.0, 0.3), 3),
        )
        table.append([kinds[j % len(kinds)] for j in range(attributes)])
    return table


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    rows, attributes = int(argv[1]), int(argv[2])
    seed = int(argv[3]) if len(argv) > 3 else 0
    out = sys.stdout
    out.write(",".join(f"a{j + 1}" for j in range(attributes)) + "\n")
    for values in generate(rows, attributes, seed):
        out.write(",".join(repr(v) for v in values) + "\n")


if __name__ == "__main__":
    main(sys.argv)
