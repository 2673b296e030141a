"""The native readers as the package reads them."""
