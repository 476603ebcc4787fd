"""Results: patterns, their flat arrays, output formats and files, plots."""

from .pattern import Item, Pattern
from .discordance import RowDiscordance
from .patterns import Patterns

__all__ = ["Item", "Pattern", "Patterns", "RowDiscordance"]
