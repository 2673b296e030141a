"""The one-call file conversions under the public name `varno.convert`."""

from __future__ import annotations

from varno.quick_parse import (
    csv_to_xliff,
    tmx_from_json,
    tmx_to_csv,
    tmx_to_json,
    tmx_to_tmx,
    tmx_to_xliff,
    xliff_from_json,
    xlsx_to_xliff,
)

__all__ = [
    "csv_to_xliff",
    "tmx_from_json",
    "tmx_to_csv",
    "tmx_to_json",
    "tmx_to_tmx",
    "tmx_to_xliff",
    "xliff_from_json",
    "xlsx_to_xliff",
]
