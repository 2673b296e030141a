"""File input/output utilities; the package's JSON document loaders.

The loaders' module (and the standard `json` module under it) loads at the
first use of a loader, so a read that only opens its input file loads
neither.
"""

from __future__ import annotations

import importlib
from typing import Any

__all__ = ["load_varno_json", "load_varno_json_bytes"]


def __getattr__(name: str) -> Any:
    if name in __all__:
        return getattr(importlib.import_module("varno.io.json"), name)
    raise AttributeError(f"module 'varno.io' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
