"""Regeneration: translated copies of original files, in which only the
target texts of the units a document translates change.

XLIFF, TMX, PO, CSV and XLSX files are streamed here (`xliff`, `tmx`, `po`,
`csv_regen`, `xlsx_regen`) through the unit lookup (`lookup`). XLIFF and
TMX files are spliced (`xml_splice`, `xml_record`): every character outside
the replaced targets is copied as it stood. XLSX worksheets go through the
bounded rewriter (`xml_rewrite`).
The other formats are handed to their own exporters or regenerators
(`by_exporter`), imported at their first use. Limits live in `limits`, where
rebinding one changes it for every later regeneration. Every entry point
has an asynchronous twin that runs on a worker thread and can be cancelled.
"""

from __future__ import annotations

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.by_exporter import (
    regen_docx,
    regen_docx_async,
    regen_html,
    regen_html_async,
    regen_idml,
    regen_idml_async,
    regen_json_i18n,
    regen_json_i18n_async,
    regen_pptx,
    regen_pptx_async,
)
from varno.exporters.regen.entry import (
    regen_po,
    regen_po_async,
    regen_tmx,
    regen_tmx_async,
    regen_xliff,
    regen_xliff_async,
)
from varno.exporters.regen.tabular_entry import regen_csv, regen_csv_async, regen_xlsx, regen_xlsx_async
from varno.exporters.regen.limits import OFFICE_REL_NS, PACKAGE_REL_NS, SHEET_NS, XLIFF_NS, XML_NS
from varno.exporters.input_checks import close_unit_items as _close_iterator
from varno.exporters.regen.lookup import _replacement_for_unit, _UnitProvider
from varno.exporters.regen.xml_rewrite import (
    _clear_emitted_element,
    _iter_direct_children,
    _stream_xml_rewrite,
    _stream_xml_rewrite_stream,
)

Structure = BaseStructure | StreamingStructure

__all__ = [
    "OFFICE_REL_NS",
    "PACKAGE_REL_NS",
    "SHEET_NS",
    "XLIFF_NS",
    "XML_NS",
    "Structure",
    "regen_csv",
    "regen_csv_async",
    "regen_docx",
    "regen_docx_async",
    "regen_html",
    "regen_html_async",
    "regen_idml",
    "regen_idml_async",
    "regen_json_i18n",
    "regen_json_i18n_async",
    "regen_po",
    "regen_po_async",
    "regen_pptx",
    "regen_pptx_async",
    "regen_tmx",
    "regen_tmx_async",
    "regen_xlsx",
    "regen_xlsx_async",
    "regen_xliff",
    "regen_xliff_async",
    "_UnitProvider",
    "_clear_emitted_element",
    "_close_iterator",
    "_iter_direct_children",
    "_replacement_for_unit",
    "_stream_xml_rewrite",
    "_stream_xml_rewrite_stream",
]
