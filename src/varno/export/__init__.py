"""The write entry points, the regeneration module and the asynchronous
namespace under the public name `varno.export`."""

from __future__ import annotations

from varno.export import async_
from varno.parse import write as _writes
from varno.parse.write import csv, docx, html, idml, json, json_i18n, varno, po, pptx
from varno.parse.write import regen
from varno.parse.write import tmx, xliff, xlsx

# The same names as `varno.parse.write`, whose functions these are.
__all__: list[str] = []
__all__ += _writes.__all__
