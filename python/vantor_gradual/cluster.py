"""Mining on a Dask cluster (``mine(data, client=...)``); the module lives in
``vantor_gradual.running.cluster``, and this name, which the documentation gives, is it."""

import sys

from .running import cluster

sys.modules[__name__] = cluster
