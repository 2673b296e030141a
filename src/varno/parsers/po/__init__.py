"""The package's own reader of gettext PO and POT files."""

from __future__ import annotations

from varno.parsers.po.extraction import PoExtractor

__all__ = ["PoExtractor"]
