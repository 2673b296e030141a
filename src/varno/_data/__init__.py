"""Built-in reference data tables."""
