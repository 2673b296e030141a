"""File input/output utilities; the package's JSON document loaders."""

from __future__ import annotations

from varno.io.json import load_varno_json, load_varno_json_bytes

__all__ = ["load_varno_json", "load_varno_json_bytes"]
