"""The package's own reader of TMX files."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from varno.tmx.reader.extraction import TmxExtractor as TmxExtractor
    from varno.tmx.reader.extraction import normalize_po_header_extensions as normalize_po_header_extensions

__all__ = ["TmxExtractor", "normalize_po_header_extensions"]


def __getattr__(name: str) -> Any:
    # The reader loads at its first use, not with the modules the doors name.
    if name == "TmxExtractor":
        from varno.tmx.reader.extraction import TmxExtractor

        return TmxExtractor
    if name == "normalize_po_header_extensions":
        from varno.tmx.reader.extraction import normalize_po_header_extensions

        return normalize_po_header_extensions
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
