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

from importlib import import_module
from typing import TYPE_CHECKING, Any, Final

from varno.data.structure import BaseStructure, StreamingStructure

if TYPE_CHECKING:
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
    from varno.exporters.regen.lookup import replacement_for_unit, replacement_for_unit as _replacement_for_unit, UnitProvider, UnitProvider as _UnitProvider
    from varno.exporters.regen.xml_rewrite import (
        clear_emitted_element, clear_emitted_element as _clear_emitted_element,
        iter_direct_children, iter_direct_children as _iter_direct_children,
        stream_xml_rewrite, stream_xml_rewrite as _stream_xml_rewrite,
        stream_xml_rewrite_stream, stream_xml_rewrite_stream as _stream_xml_rewrite_stream,
    )

Structure = BaseStructure | StreamingStructure

# The module and name behind each name of the package, loaded at its first
# use: a PO regeneration then loads neither the XML splicer nor the ZIP and
# spreadsheet rewriters of the other formats.
_HOMES: Final[dict[str, tuple[str, str]]] = {
    "regen_docx": ("varno.exporters.regen.by_exporter", "regen_docx"),
    "regen_docx_async": ("varno.exporters.regen.by_exporter", "regen_docx_async"),
    "regen_html": ("varno.exporters.regen.by_exporter", "regen_html"),
    "regen_html_async": ("varno.exporters.regen.by_exporter", "regen_html_async"),
    "regen_idml": ("varno.exporters.regen.by_exporter", "regen_idml"),
    "regen_idml_async": ("varno.exporters.regen.by_exporter", "regen_idml_async"),
    "regen_json_i18n": ("varno.exporters.regen.by_exporter", "regen_json_i18n"),
    "regen_json_i18n_async": ("varno.exporters.regen.by_exporter", "regen_json_i18n_async"),
    "regen_pptx": ("varno.exporters.regen.by_exporter", "regen_pptx"),
    "regen_pptx_async": ("varno.exporters.regen.by_exporter", "regen_pptx_async"),
    "regen_po": ("varno.exporters.regen.entry", "regen_po"),
    "regen_po_async": ("varno.exporters.regen.entry", "regen_po_async"),
    "regen_tmx": ("varno.exporters.regen.entry", "regen_tmx"),
    "regen_tmx_async": ("varno.exporters.regen.entry", "regen_tmx_async"),
    "regen_xliff": ("varno.exporters.regen.entry", "regen_xliff"),
    "regen_xliff_async": ("varno.exporters.regen.entry", "regen_xliff_async"),
    "regen_csv": ("varno.exporters.regen.tabular_entry", "regen_csv"),
    "regen_csv_async": ("varno.exporters.regen.tabular_entry", "regen_csv_async"),
    "regen_xlsx": ("varno.exporters.regen.tabular_entry", "regen_xlsx"),
    "regen_xlsx_async": ("varno.exporters.regen.tabular_entry", "regen_xlsx_async"),
    "OFFICE_REL_NS": ("varno.exporters.regen.limits", "OFFICE_REL_NS"),
    "PACKAGE_REL_NS": ("varno.exporters.regen.limits", "PACKAGE_REL_NS"),
    "SHEET_NS": ("varno.exporters.regen.limits", "SHEET_NS"),
    "XLIFF_NS": ("varno.exporters.regen.limits", "XLIFF_NS"),
    "XML_NS": ("varno.exporters.regen.limits", "XML_NS"),
    "_close_iterator": ("varno.exporters.input_checks", "close_unit_items"),
    "_replacement_for_unit": ("varno.exporters.regen.lookup", "_replacement_for_unit"),
    "_UnitProvider": ("varno.exporters.regen.lookup", "_UnitProvider"),
    "_clear_emitted_element": ("varno.exporters.regen.xml_rewrite", "_clear_emitted_element"),
    "_iter_direct_children": ("varno.exporters.regen.xml_rewrite", "_iter_direct_children"),
    "_stream_xml_rewrite": ("varno.exporters.regen.xml_rewrite", "_stream_xml_rewrite"),
    "_stream_xml_rewrite_stream": ("varno.exporters.regen.xml_rewrite", "_stream_xml_rewrite_stream"),
}


def __getattr__(name: str) -> Any:
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError(f"module 'varno.exporters.regen' has no attribute {name!r}")
    return getattr(import_module(home[0]), home[1])


def __dir__() -> list[str]:
    return sorted(set(__all__) | {"Structure"})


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
