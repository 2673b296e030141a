"""The package's own reader of gettext PO and POT files."""

from __future__ import annotations

import importlib
from typing import Any

__all__ = ["PoExtractor"]


def __getattr__(name: str) -> Any:
    # The reader loads at its first use, not with the modes the doors name.
    if name == "PoExtractor":
        return importlib.import_module("varno.po.reader.extraction").PoExtractor
    raise AttributeError(f"module 'varno.parsers.po' has no attribute {name!r}")
