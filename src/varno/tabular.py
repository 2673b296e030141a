"""The shared layer under the CSV and XLSX readers, writers and regeneration.

A table's column layout is resolved once, from its first row: whether that
row is a header, which columns hold the source, the targets by locale, the
unit id, the status and the comment, and which further columns are kept as
extensions. Every data row is then turned into one unit under that layout.
Reading and regeneration go through the same functions, so that a row gets
the same unit id on both roads.
"""

from __future__ import annotations

from varno.tabular_options import (
    CSV_FIELD_CHARACTERS as CSV_FIELD_CHARACTERS,
    ColumnSelector as ColumnSelector,
    ColumnSelectorMode as ColumnSelectorMode,
    ExportHeaderStyle as ExportHeaderStyle,
    HeaderMode as HeaderMode,
    ResolvedTabularLayout as ResolvedTabularLayout,
    Structure as Structure,
    TabularExportOptions as TabularExportOptions,
    TabularImportOptions as TabularImportOptions,
    _LANGUAGE_CODES as _LANGUAGE_CODES,
    _canonical_locale as _canonical_locale,
    _looks_like_column_reference as _looks_like_column_reference,
    _match_locale as _match_locale,
    _target_selectors_from_user as _target_selectors_from_user,
    build_export_options as build_export_options,
    build_import_options as build_import_options,
    check_csv_row as check_csv_row,
    checked_extractor_arguments as checked_extractor_arguments,
    column_reference_to_index as column_reference_to_index,
    infer_locales_from_filename as infer_locales_from_filename,
    normalize_language_header as normalize_language_header,
    parse_base_lang as parse_base_lang,
    selector_from_user as selector_from_user,
)
from varno.tabular_layout import (
    resolve_tabular_layout as resolve_tabular_layout,
)
from varno.tabular_rows import (
    _cell as _cell,
    _parse_status_cached as _parse_status_cached,
    ensure_single_target as ensure_single_target,
    make_tabular_data as make_tabular_data,
    parse_status as parse_status,
    tabular_row_id as tabular_row_id,
)
from varno.tabular_export import (
    TabularRecordPlan as TabularRecordPlan,
    _document_has_target as _document_has_target,
    export_fieldnames as export_fieldnames,
    export_record as export_record,
    iter_items as iter_items,
    legacy_target_locale as legacy_target_locale,
    locale_target_text as locale_target_text,
)

__all__ = [
    "ColumnSelector",
    "ColumnSelectorMode",
    "ExportHeaderStyle",
    "HeaderMode",
    "ResolvedTabularLayout",
    "Structure",
    "TabularExportOptions",
    "TabularImportOptions",
    "TabularRecordPlan",
    "build_export_options",
    "build_import_options",
    "column_reference_to_index",
    "ensure_single_target",
    "export_fieldnames",
    "export_record",
    "infer_locales_from_filename",
    "iter_items",
    "legacy_target_locale",
    "locale_target_text",
    "make_tabular_data",
    "normalize_language_header",
    "parse_base_lang",
    "parse_status",
    "resolve_tabular_layout",
    "selector_from_user",
    "tabular_row_id",
]
