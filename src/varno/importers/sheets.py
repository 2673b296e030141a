"""CSV and XLSX imports: whole, streamed, asynchronous and one document per
target column, and the conversions of a sheet into one XLIFF file.

The tabular options become one `TabularImportOptions` record before the file
is opened, so a bad option fails at the call; the public entry points are
faces over the format table (`varno.importers.entry_points`).
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Any, Final

from varno.core.progress import progress_bar
from varno.formats import WHOLE, read
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.targets import split_targets
from varno.importers.assembly import (
    build_csv_structure, build_csv_structure as _build_csv_structure,
    build_xlsx_structure, build_xlsx_structure as _build_xlsx_structure,
    close_iterator, close_iterator as _close_iterator,
    collect_items, collect_items as _collect_items,
    prime_items, prime_items as _prime_items,
    streaming_structure, streaming_structure as _streaming_structure,
)
from varno.importers.checks import check_path
from varno.io.input_files import require_regular_file
from varno.importers.merge import merge_data, merge_data as _merge_data, project_data_dict, project_data_dict as _project_data_dict
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.data.read_options import ReadOptions
from varno.tabular import TabularImportOptions, build_import_options, parse_base_lang
from varno.types.content import TagSyntax, UnsupportedTagPolicy

GroupedRows = dict[str, dict[str, Data]]

# A conversion reads with the reader options at their defaults.
_DEFAULT_READER: Final = (False, TagSyntax.NATIVE, UnsupportedTagPolicy.ERROR, True, True, None)


# The tabular options in the order `build_import_options` names them.
_Tabular = tuple[str, bool, str, str, Mapping[str, str] | None, str, str, str, str, int, bool, bool]


def tabular_layout(tabular: _Tabular) -> TabularImportOptions:
    """The tabular options as one record; a bad value fails here."""
    (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
     status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns,
     strict_language_headers) = tabular
    return build_import_options(
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        sheet_name=sheet_name,
        sheet_index=sheet_index,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )


def _sheet_extractor(
    kind: str, filepath: str, source_locale: str, target_locale: str | None, layout: TabularImportOptions
) -> Any:
    require_regular_file(filepath)
    # Each format's reader loads with the first file of that format.
    if kind == "xlsx":
        from varno.parsers.xlsx.extraction import XlsxExtractor

        return XlsxExtractor(filepath, source_locale, target_locale, layout)
    from varno.parsers.csv.extraction import CsvExtractor

    return CsvExtractor(filepath, source_locale, target_locale, layout)


def import_sheet_checked(
    kind: str,
    filepath: str,
    source_locale: str,
    target_locale: str | None,
    progress: bool,
    layout: TabularImportOptions,
    options: ReadOptions,
) -> BaseStructure:
    """`import_csv` (`kind` "csv") or `import_xlsx` ("xlsx") with its
    arguments checked by the caller."""
    extractor = _sheet_extractor(kind, filepath, source_locale, target_locale, layout)
    items = extractor.extract(**options.keywords())
    if kind == "xlsx":
        return build_xlsx_structure(extractor, collect_items(items, "Parsing XLSX", progress))
    return build_csv_structure(extractor, collect_items(items, "Parsing CSV", progress))


def stream_sheet_checked(
    kind: str, filepath: str, source_locale: str, target_locale: str | None, layout: TabularImportOptions, options: ReadOptions
) -> StreamingStructure:
    """`stream_csv` or `stream_xlsx` with its arguments checked by the caller."""
    extractor = _sheet_extractor(kind, filepath, source_locale, target_locale, layout)
    items = prime_items(iter(extractor.extract(**options.keywords())))
    builder = build_xlsx_structure if kind == "xlsx" else build_csv_structure
    return streaming_structure(builder(extractor, {}), items)


def import_sheet_async_checked(
    kind: str, filepath: str, source_locale: str, target_locale: str | None, layout: TabularImportOptions, options: ReadOptions
) -> AsyncExtractionBridge[Any]:
    """`import_csv_async` or `import_xlsx_async` with its arguments checked by the caller."""
    extractor = _sheet_extractor(kind, filepath, source_locale, target_locale, layout)
    bridge: AsyncExtractionBridge[Any] = extractor.extract_async(**options.keywords())
    return bridge


# --- one document per target column ------------------------------------------------


def _collect_target_rows(rows: Iterable[Any], desc: str, progress: bool) -> GroupedRows:
    iterator = iter(rows)
    bar: Any = progress_bar(iterator, desc) if progress else None
    grouped: GroupedRows = {}
    try:
        for row in bar if bar is not None else iterator:
            for locale, (unit_id, data) in row.items():
                units = grouped.setdefault(locale, {})
                stored = units.get(unit_id)
                if stored is None:
                    units[unit_id] = data
                else:
                    merge_data(stored, data)
    finally:
        if bar is not None:
            bar.close()
        close_iterator(iterator)
    return grouped


def _build_structure_for_target(extractor: Any, target_locale: str, parsed_data: dict[str, Data]) -> BaseStructure:
    language = parse_base_lang(target_locale)
    return BaseStructure(
        extractor.source_locale,
        target_locale,
        parsed_data,
        (target_locale,),
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=language,
        target_languages=(language,),
        extensions=dict(extractor.extensions),
    )


def import_sheet_targets_checked(
    kind: str, filepath: str, source_locale: str, progress: bool, layout: TabularImportOptions, options: ReadOptions
) -> dict[str, BaseStructure]:
    """`import_csv_targets` or `import_xlsx_targets` with its arguments
    checked by the caller."""
    extractor = _sheet_extractor(kind, filepath, source_locale, None, layout)
    desc = "Parsing XLSX" if kind == "xlsx" else "Parsing CSV"
    grouped = _collect_target_rows(extractor.extract_target_rows(), desc, progress)
    result: dict[str, BaseStructure] = {}
    for locale in tuple(extractor.target_locales):
        projected = project_data_dict(grouped.get(locale, {}), options, TagSyntax.HTML)
        result[locale] = _build_structure_for_target(extractor, locale, projected)
    return result


# --- sheet to XLIFF --------------------------------------------------------------------


def _write_xliff(document: BaseStructure, target_path: str) -> None:
    check_path(target_path)
    # The XLIFF exporter loads at the first conversion.
    from varno.xliff.writer import export_xliff, export_xliff_targets

    if document.target_locale is None and document.target_locales:
        export_xliff_targets(split_targets(document, ()), target_path)
        return
    export_xliff(document, target_path)


def convert_csv_to_xliff(
    source_path: str,
    target_path: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Mapping[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    progress: bool = True,
) -> None:
    check_path(target_path)
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    document = read(
        WHOLE, "csv", (source_path, source_locale, target_locale), _DEFAULT_READER, progress, tabular,
        "importers.convert_csv_to_xliff",
    )
    _write_xliff(document, target_path)


def convert_xlsx_to_xliff(
    source_path: str,
    target_path: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Mapping[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    progress: bool = True,
) -> None:
    check_path(target_path)
    tabular = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
               status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    document = read(
        WHOLE, "xlsx", (source_path, source_locale, target_locale), _DEFAULT_READER, progress, tabular,
        "importers.convert_xlsx_to_xliff",
    )
    _write_xliff(document, target_path)
