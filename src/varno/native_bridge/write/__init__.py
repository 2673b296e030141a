"""The native writers as the package writes through them."""
