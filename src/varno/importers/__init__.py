"""The import front end: every road from an input file to a document.

Each format has an import (a `BaseStructure`), a stream (a
`StreamingStructure`) and an asynchronous import (an asynchronous iterator
of units); `import_file`, `stream_file` and `import_file_async` detect the
format and call them. Exporters that the converters need are loaded at the
converters' first call, so loading this package loads no exporter.
"""

from __future__ import annotations

from varno.importers.assembly import (
    _build_csv_structure,
    _build_html_structure,
    _build_idml_structure,
    _build_json_i18n_structure,
    _build_po_structure,
    _build_tmx_structure,
    _build_varno_structure,
    _build_xliff_structure,
    _build_xlsx_structure,
    _close_iterator,
    _collapse_single_target,
    _collect_items,
    _CountingItems,
    _prepend_item,
    _prime_items,
    _resolved_target_locale,
    _streaming_structure,
)
from varno.importers.conversion import convert_tmx_to_csv, convert_tmx_to_tmx, convert_tmx_to_xliff
from varno.importers.dispatch import import_file, import_file_async, stream_file
from varno.importers.markup import (
    import_docx,
    import_docx_async,
    import_html,
    import_html_async,
    import_idml,
    import_idml_async,
    import_json_i18n,
    import_json_i18n_async,
    import_pptx,
    import_pptx_async,
    stream_docx,
    stream_html,
    stream_idml,
    stream_json_i18n,
    stream_pptx,
)
from varno.importers.merge import (
    _can_merge_xliff_targets,
    _merge_data,
    _merge_xliff_identities,
    _project_data_dict,
    _project_materialized,
    _xliff_merge_identity,
    _xliff_native_syntax,
)
from varno.importers.native_formats import (
    _native_syntax_for_extensions,
    import_varno,
    import_varno_async,
    import_varno_json,
    import_varno_json_async,
    stream_varno,
    stream_varno_json,
)
from varno.importers.po import (
    _NATIVE_PO_BATCH_SIZE,
    import_po,
    import_po_async,
    import_po_targets,
    stream_po,
    target_unit_as_target,
)
from varno.importers.root import _peek_xml_root, _validate_xml_root
from varno.importers.sheets import (
    _collect_target_rows,
    convert_csv_to_xliff,
    convert_xlsx_to_xliff,
    import_csv,
    import_csv_async,
    import_csv_targets,
    import_xlsx,
    import_xlsx_async,
    import_xlsx_targets,
    stream_csv,
    stream_xlsx,
)
from varno.importers.tmx import (
    TmxBatch,
    _iter_batches,
    import_tmx,
    import_tmx_async,
    import_tmx_batches_async,
    import_tmx_parallel,
    process_tmx_async,
    stream_tmx,
    stream_tmx_parallel,
)
from varno.importers.xliff import import_xliff, import_xliff_async, stream_xliff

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
