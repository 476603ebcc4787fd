"""Mine the gradual patterns of the Palmer penguins measurements.

Run:  python examples/mine_penguins.py [MIN_SUPPORT]
"""

import csv
import pathlib
import sys
import time

import vantor_gradual_native as vgn

DATA = pathlib.Path(__file__).resolve().parent / "data" / "penguins.csv"
COLUMNS = ["Beak Length (mm)", "Beak Depth (mm)", "Flipper Length (mm)", "Body Mass (g)"]


def load_rows(path):
    """The four numeric columns, skipping the rows with a missing measurement."""
    with open(path, newline="", encoding="utf-8") as handle:
        rows = []
        for record in csv.DictReader(handle):
            cells = [record[name] for name in COLUMNS]
            if all(cell.strip() for cell in cells):
                rows.append([float(cell) for cell in cells])
    return rows


def main():
    min_support = float(sys.argv[1]) if len(sys.argv) > 1 else 0.1
    rows = load_rows(DATA)
    miner = vgn.NativeGradualMiner(min_support)
    miner.load_transactions(rows, len(COLUMNS))
    started = time.perf_counter()
    patterns = miner.mine()
    elapsed = time.perf_counter() - started
    sys.stdout.flush()
    print(f"{len(rows)} penguins, {len(patterns)} closed gradual patterns "
          f"with support >= {miner.get_threshold()} ({elapsed:.2f} s):")
    for pattern in patterns:
        items = ", ".join(
            f"{COLUMNS[item.attribute_index]} {'up' if str(item.variation) == '+' else 'down'}"
            for item in pattern.items
        )
        print(f"  {str(pattern):<32} {items}")


if __name__ == "__main__":
    main()
