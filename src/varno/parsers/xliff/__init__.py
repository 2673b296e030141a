"""XLIFF 1.2, 2.0 and 2.1 reading."""

from varno.parsers.xliff.extraction import XliffExtractor

__all__ = ["XliffExtractor"]
