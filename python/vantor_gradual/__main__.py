"""Runs the command line as ``python -m vantor_gradual``."""

from .cli import main

raise SystemExit(main())
