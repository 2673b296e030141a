"""XLIFF 1.2, 2.0 and 2.1 reading."""

from varno.xliff.reader.extraction import XliffExtractor
from varno.xliff.reader.extraction import read_po_header_extensions as read_po_header_extensions

__all__ = ["XliffExtractor"]
