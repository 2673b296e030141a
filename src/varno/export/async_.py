"""The asynchronous write entry points under the public name `varno.export.async_`."""

from __future__ import annotations

from varno.parse.write.async_ import csv, docx, html, idml, json, json_i18n, po, pptx, tmx, varno, xliff, xlsx

__all__ = ["csv", "docx", "html", "idml", "json", "json_i18n", "varno", "po", "pptx", "tmx", "xliff", "xlsx"]
