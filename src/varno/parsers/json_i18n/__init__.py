"""The package's own reader of JSON i18n translation files."""

from __future__ import annotations

from varno.parsers.json_i18n.extraction import JsonI18nExtractor

__all__ = ["JsonI18nExtractor"]
