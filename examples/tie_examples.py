"""Two tables where ties decide the default reading, mined in both readings and in three row orders.

Run:  python examples/tie_examples.py

- cars: 400 generated cars, shaped like the classic car-mileage data: a few cylinder
  counts, mileage that falls as weight, horsepower and cylinders grow. Listed as
  generated, sorted by mileage, and shuffled.
- weather: four years of generated daily weather, shaped like a rainy coastal city:
  no rain on more than half of the days, warm summers. Listed by date, sorted by
  temp_max, and shuffled.

In the default reading equal values count as rising when the later row of the table
comes second, so a column with few values (cylinders) or mostly one value (no rain)
follows the order of the rows, and the patterns through it change with that order. In
the strict reading a column moves only where its values differ: the results are the
same in every order. The tables come from the standard library's seeded `random`, so
they are the same on every machine and interpreter.
"""

import math
import random
import warnings

import vantor_gradual as vg

CAR_COLUMNS = ["Miles_per_Gallon", "Cylinders", "Horsepower", "Weight_in_lbs"]
WEATHER_COLUMNS = ["precipitation", "temp_max", "temp_min", "wind"]


def cars(seed=0, count=400):
    """(columns, rows) of generated cars in the order they were made."""
    rng = random.Random(seed)
    rows = []
    for _ in range(count):
        cylinders = rng.choices([3, 4, 5, 6, 8], weights=[1, 50, 1, 21, 27])[0]
        weight = round(rng.gauss(1100 + 400 * cylinders, 300))
        horsepower = round(max(45.0, 0.035 * weight + 7 * cylinders + rng.gauss(0, 12)))
        mpg = max(9.0, 52 - 0.0062 * weight - 0.6 * cylinders + rng.gauss(0, 3))
        rows.append([round(mpg * 2) / 2, float(cylinders), float(horsepower), float(weight)])
    return CAR_COLUMNS, rows


def weather(seed=0, days=1461):
    """(columns, rows) of generated daily weather by date."""
    rng = random.Random(seed)
    rows = []
    for day in range(days):
        summer = math.cos(2 * math.pi * (day - 200) / 365.25)  # 1 in mid-July, -1 in mid-January
        temp_max = round(16 + 9 * summer + rng.gauss(0, 3.5), 1)
        temp_min = round(temp_max - 8 + rng.gauss(0, 2), 1)
        wet = rng.random() < 0.45 - 0.3 * summer
        precipitation = max(0.3, round(rng.expovariate(1 / 5), 1)) if wet else 0.0
        wind = round(abs(rng.gauss(3 + 0.6 * wet, 1.4)), 1)
        rows.append([precipitation, temp_max, temp_min, wind])
    return WEATHER_COLUMNS, rows


def orders(rows, sort_column, seed=1):
    """The rows as given, sorted by one column (stable), and shuffled."""
    shuffled = list(rows)
    random.Random(seed).shuffle(shuffled)
    return {
        "as given": list(rows),
        "sorted": sorted(rows, key=lambda row: row[sort_column]),
        "shuffled": shuffled,
    }


def mined(columns, rows, min_support, ties):
    """{pattern text: support} of one run (the default reading's TiesWarning silenced)."""
    table = [dict(zip(columns, row)) for row in rows]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vg.TiesWarning)
        patterns = vg.mine(table, min_support, ties=ties)
    return {p.text: p.support for p in patterns}


def compare(name, columns, rows, sort_column, min_support):
    print("%s: %d rows, min_support %s" % (name, len(rows), min_support))
    for ties in ("order", "strict"):
        runs = {label: mined(columns, table, min_support, ties) for label, table in orders(rows, sort_column).items()}
        texts = sorted(set().union(*runs.values()), key=lambda t: (len(t.split(", ")), t))
        same = all(run == runs["as given"] for run in runs.values())
        print("  ties=%r: %s" % (ties, "the same in every order" if same else "depends on the order of the rows"))
        print("    %-58s %9s %7s %9s" % ("pattern", "as given", "sorted", "shuffled"))
        for text in texts:
            cells = [str(run.get(text, "-")) for run in runs.values()]
            print("    %-58s %9s %7s %9s" % (text, *cells))
    print()


def main():
    columns, rows = cars()
    compare("cars (sorted: by Miles_per_Gallon)", columns, rows, 0, 0.05)
    columns, rows = weather()
    compare("weather (sorted: by temp_max)", columns, rows, 1, 0.02)


if __name__ == "__main__":
    main()
