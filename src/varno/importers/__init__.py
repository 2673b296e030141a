"""The import front end: every road from an input file to a document.

Each format has an import (a `BaseStructure`), a stream (a
`StreamingStructure`) and an asynchronous import (an asynchronous iterator
of units); `import_file`, `stream_file` and `import_file_async` detect the
format and call them. Exporters that the converters need are loaded at the
converters' first call, so loading this package loads no exporter; each
road's module loads at the first use of one of its names, so reading a file
loads only its own format's road.
"""

from __future__ import annotations

import importlib
from typing import Any

# Public (and older private) name to the module of this package that
# defines it (the entry points made from the format table: `entry_points`).
# Each module loads when one of its names is first asked for, so
# reading a file loads its own format's road and no other.
_EXPORTS: dict[str, str] = {
    "_build_csv_structure": "varno.importers.assembly",
    "_build_html_structure": "varno.importers.assembly",
    "_build_idml_structure": "varno.importers.assembly",
    "_build_json_i18n_structure": "varno.importers.assembly",
    "_build_po_structure": "varno.importers.assembly",
    "_build_tmx_structure": "varno.importers.assembly",
    "_build_varno_structure": "varno.importers.assembly",
    "_build_xliff_structure": "varno.importers.assembly",
    "_build_xlsx_structure": "varno.importers.assembly",
    "_close_iterator": "varno.importers.assembly",
    "_collapse_single_target": "varno.importers.assembly",
    "_collect_items": "varno.importers.assembly",
    "_CountingItems": "varno.importers.assembly",
    "_prepend_item": "varno.importers.assembly",
    "_prime_items": "varno.importers.assembly",
    "_resolved_target_locale": "varno.importers.assembly",
    "_streaming_structure": "varno.importers.assembly",
    "convert_tmx_to_csv": "varno.importers.conversion",
    "convert_tmx_to_tmx": "varno.importers.conversion",
    "convert_tmx_to_xliff": "varno.importers.conversion",
    "import_file": "varno.importers.entry_points",
    "import_file_async": "varno.importers.entry_points",
    "stream_file": "varno.importers.entry_points",
    "import_docx": "varno.importers.entry_points",
    "import_docx_async": "varno.importers.entry_points",
    "import_html": "varno.importers.entry_points",
    "import_html_async": "varno.importers.entry_points",
    "import_idml": "varno.importers.entry_points",
    "import_idml_async": "varno.importers.entry_points",
    "import_json_i18n": "varno.importers.entry_points",
    "import_json_i18n_async": "varno.importers.entry_points",
    "import_pptx": "varno.importers.entry_points",
    "import_pptx_async": "varno.importers.entry_points",
    "stream_docx": "varno.importers.entry_points",
    "stream_html": "varno.importers.entry_points",
    "stream_idml": "varno.importers.entry_points",
    "stream_json_i18n": "varno.importers.entry_points",
    "stream_pptx": "varno.importers.entry_points",
    "_can_merge_xliff_targets": "varno.importers.merge",
    "_merge_data": "varno.importers.merge",
    "_merge_xliff_identities": "varno.importers.merge",
    "_project_data_dict": "varno.importers.merge",
    "_project_materialized": "varno.importers.merge",
    "_xliff_merge_identity": "varno.importers.merge",
    "_xliff_native_syntax": "varno.importers.merge",
    "_native_syntax_for_extensions": "varno.importers.native_formats",
    "import_varno": "varno.importers.entry_points",
    "import_varno_async": "varno.importers.entry_points",
    "import_varno_json": "varno.importers.entry_points",
    "import_varno_json_async": "varno.importers.entry_points",
    "stream_varno": "varno.importers.entry_points",
    "stream_varno_json": "varno.importers.entry_points",
    "_NATIVE_PO_BATCH_SIZE": "varno.importers.po",
    "import_po": "varno.importers.entry_points",
    "import_po_async": "varno.importers.entry_points",
    "import_po_targets": "varno.importers.entry_points",
    "stream_po": "varno.importers.entry_points",
    "target_unit_as_target": "varno.importers.po",
    "_peek_xml_root": "varno.importers.root",
    "_validate_xml_root": "varno.importers.root",
    "_collect_target_rows": "varno.importers.sheets",
    "convert_csv_to_xliff": "varno.importers.sheets",
    "convert_xlsx_to_xliff": "varno.importers.sheets",
    "import_csv": "varno.importers.entry_points",
    "import_csv_async": "varno.importers.entry_points",
    "import_csv_targets": "varno.importers.entry_points",
    "import_xlsx": "varno.importers.entry_points",
    "import_xlsx_async": "varno.importers.entry_points",
    "import_xlsx_targets": "varno.importers.entry_points",
    "stream_csv": "varno.importers.entry_points",
    "stream_xlsx": "varno.importers.entry_points",
    "TmxBatch": "varno.importers.tmx",
    "_iter_batches": "varno.importers.tmx",
    "import_tmx": "varno.importers.entry_points",
    "import_tmx_async": "varno.importers.entry_points",
    "import_tmx_batches_async": "varno.importers.entry_points",
    "import_tmx_parallel": "varno.importers.entry_points",
    "process_tmx_async": "varno.importers.tmx",
    "stream_tmx": "varno.importers.entry_points",
    "stream_tmx_parallel": "varno.importers.entry_points",
    "import_xliff": "varno.importers.entry_points",
    "import_xliff_async": "varno.importers.entry_points",
    "stream_xliff": "varno.importers.entry_points",
}

# The modules of this package, reachable as its attributes before their first
# import, as they were when the package loaded them all.
_MODULES: frozenset[str] = frozenset(
    ["assembly", "checks", "conversion", "dispatch", "entry_points", "markup", "merge", "native_formats", "po", "root", "sheets", "tmx", "xliff"]
)

__all__ = [
    "TmxBatch",
    "convert_csv_to_xliff",
    "convert_tmx_to_csv",
    "convert_tmx_to_tmx",
    "convert_tmx_to_xliff",
    "convert_xlsx_to_xliff",
    "import_csv",
    "import_csv_async",
    "import_csv_targets",
    "import_docx",
    "import_docx_async",
    "import_file",
    "import_file_async",
    "import_html",
    "import_html_async",
    "import_idml",
    "import_idml_async",
    "import_json_i18n",
    "import_json_i18n_async",
    "import_po",
    "import_po_async",
    "import_po_targets",
    "import_pptx",
    "import_pptx_async",
    "import_tmx",
    "import_tmx_async",
    "import_tmx_batches_async",
    "import_tmx_parallel",
    "import_varno",
    "import_varno_async",
    "import_varno_json",
    "import_varno_json_async",
    "import_xliff",
    "import_xliff_async",
    "import_xlsx",
    "import_xlsx_async",
    "import_xlsx_targets",
    "process_tmx_async",
    "stream_csv",
    "stream_docx",
    "stream_file",
    "stream_html",
    "stream_idml",
    "stream_json_i18n",
    "stream_po",
    "stream_pptx",
    "stream_tmx",
    "stream_tmx_parallel",
    "stream_varno",
    "stream_varno_json",
    "stream_xliff",
    "stream_xlsx",
    "target_unit_as_target",
]


def __getattr__(name: str) -> Any:
    module = _EXPORTS.get(name)
    if module is not None:
        return getattr(importlib.import_module(module), name)
    if name in _MODULES:
        return importlib.import_module("varno.importers." + name)
    raise AttributeError(f"module 'varno.importers' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
