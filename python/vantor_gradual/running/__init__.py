"""Running: the native table of one call (running/native.py, the one module that imports
the extension) and what is run on it: thresholds, threads, ties, top, measures, the
relation test, the Dask cluster, progress."""
