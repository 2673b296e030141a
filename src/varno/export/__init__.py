"""The write entry points, the regeneration module and the asynchronous
namespace under the public name `varno.export`."""

from __future__ import annotations

from varno.export import async_
from varno.parse.write import csv, docx, html, idml, json, json_i18n, po, pptx, varno
from varno.parse.write import regen
from varno.parse.write import tmx, xliff, xlsx

__all__ = [
    "async_",
    "csv",
    "docx",
    "html",
    "idml",
    "json",
    "json_i18n",
    "varno",
    "po",
    "pptx",
    "regen",
    "tmx",
    "xliff",
    "xlsx",
]
