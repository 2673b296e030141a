"""The format exporters of the package, one module per output format."""
