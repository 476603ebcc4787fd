"""Friendly front end over the native gradual pattern miner."""
