"""Reading: the input kinds (data frames, arrays, dicts, rows, CSV and Parquet files),
their cells and exact order, made into the rows to mine."""
