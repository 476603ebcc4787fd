"""Mine the gradual patterns of the Palmer penguins measurements.

Run:  python examples/mine_penguins.py [MIN_SUPPORT]

MIN_SUPPORT is a fraction of the rows (default 0.1).
"""

import pathlib
import sys

import vantor_gradual

DATA = pathlib.Path(__file__).resolve().parent / "data" / "penguins.csv"


def main():
    min_support = float(sys.argv[1]) if len(sys.argv) > 1 else 0.1
    table = vantor_gradual.read_csv(DATA)
    # Read strictly (the default), a missing measurement only leaves its penguin out of
    # that column's comparisons, so every row is mined.
    patterns = vantor_gradual.mine(table, min_support)
    print(f"{patterns.num_rows} penguins, {len(patterns)} closed gradual patterns with support >= {patterns.threshold}:")
    for pattern in patterns:
        print(f"  {str(pattern):<60} concordance {pattern.concordance:.3f}  {pattern.reading}")


if __name__ == "__main__":
    main()
