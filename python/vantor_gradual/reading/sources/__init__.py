"""One converter per input kind: each turns its kind into the columns every kind hands
over (reading/column_set.py); reading/columns.py chooses the converter."""
