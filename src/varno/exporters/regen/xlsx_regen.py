"""XLSX regeneration: a copy of a workbook in which the target cells of one
worksheet hold the translations, and every other member is copied as it was.

The package is screened before anything is inflated, the worksheet found
through the workbook's relationships, its first row read to resolve the
layout exactly as the XLSX reader does, and the package written member by
member in its own order. The calculation chain loses the formula cells a
translation replaced; a workbook that has one gets its worksheet rewritten
into a spool file first, since the chain may come before it. The output is atomic: on any failure or
cancellation the target stays as it was and no spool is left behind.
"""

from __future__ import annotations

import copy
import tempfile
import zipfile
from pathlib import Path
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen import limits
from varno.exporters.regen.calc_chain import (
    CALC_CHAIN,
    CONTENT_TYPES,
    WORKBOOK_RELS,
    chain_keeps_entries,
    filter_calc_chain,
    write_without_chain,
)
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.exporters.regen.shared_strings import SharedStringStore, SharedStringStore as _SharedStringStore
from varno.exporters.regen.table_targets import TargetColumns, resolve_table_targets
from varno.exporters.regen.xlsx_cell_reading import CellReading, read_cell_reading
from varno.exporters.regen.xlsx_package import copy_xlsx_member, copy_xlsx_member as _copy_xlsx_member, preflight_xlsx_package, preflight_xlsx_package as _preflight_xlsx_package
from varno.exporters.regen.xlsx_rows import first_worksheet_row, first_worksheet_row as _first_worksheet_row
from varno.exporters.regen.xlsx_sheets import selected_sheet, worksheet_of_sheet
from varno.exporters.regen.xlsx_worksheet import rewrite_worksheet_member, rewrite_worksheet_member as _rewrite_worksheet_member, rewrite_worksheet_stream
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.input_files import input_path, open_input_zip
from varno.io.decode_faults import refusals_naming
from varno.io.strict_ooxml import package_part_fault
from varno.io.zip_directory import damaged_package_naming
from varno.tabular import SHEET_EXTENSION, ResolvedTabularLayout, build_import_options

_LABEL = "xlsx"
_SHARED_STRINGS = "xl/sharedStrings.xml"


def regenerate_xlsx(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    source_locale: str,
    sheet_name: str,
    sheet_index: int,
    resolve_placeholders: bool,
    cancellation: Any,
    **table_keywords: Any,
) -> None:
    # `table_keywords`: the table layout keywords of the entry point, as
    # `build_import_options` takes them (checked there).
    source_path = input_path(original_filepath)
    target_path = Path(output_path)
    sheet_name = _document_sheet(document, sheet_name, sheet_index)
    options = build_import_options(sheet_name=sheet_name, sheet_index=sheet_index, **table_keywords)
    with atomic_output_path(target_path, "w+b", cancellation=cancellation) as output, \
            damaged_package_naming(source_path, "XLSX"):
        with open_input_zip(source_path) as archive:
            # The original's own faults (its package, its sheets and their
            # relationships) are refused naming it.
            with refusals_naming(source_path):
                infos, entries = preflight_xlsx_package(source_path, archive)
                fault = package_part_fault(archive, "XLSX")
                if fault is not None:
                    raise ValueError(fault)
                sheet = selected_sheet(archive, entries, sheet_name, sheet_index, cancellation)
                worksheet = worksheet_of_sheet(archive, entries, sheet, cancellation)
                reading = read_cell_reading(archive, entries, cancellation)
            sheet_id: object = sheet.get("sheetId")
            with SharedStringStore(archive, entries.get(_SHARED_STRINGS), cancellation) as shared_strings:
                with UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider:
                    first = first_worksheet_row(archive, worksheet, shared_strings, cancellation, reading)
                    layout: ResolvedTabularLayout | None = None
                    columns: TargetColumns = ()
                    if first is not None:
                        layout, columns = resolve_table_targets(
                            document, first, options, source_locale, target_locale, _LABEL
                        )
                    _write_xlsx_package(
                        archive,
                        infos,
                        output,
                        worksheet,
                        shared_strings,
                        provider,
                        document,
                        layout,
                        columns,
                        cancellation,
                        sheet_id if isinstance(sheet_id, str) else None,
                        reading,
                    )
_regen_xlsx = regenerate_xlsx


def _document_sheet(document: BaseStructure | StreamingStructure, sheet_name: str, sheet_index: int) -> str:
    """The sheet to write into: the one asked for, else the one the document
    was read from, so that a document read from a later sheet does not look
    for its units in the first one."""
    if sheet_name or sheet_index != 0:
        return sheet_name
    recorded = document.extensions.get(SHEET_EXTENSION)
    return recorded if isinstance(recorded, str) else ""


def _write_xlsx_package(
    source: zipfile.ZipFile,
    infos: tuple[zipfile.ZipInfo, ...],
    output_stream: Any,
    worksheet: zipfile.ZipInfo,
    shared_strings: SharedStringStore,
    provider: UnitProvider,
    document: BaseStructure | StreamingStructure,
    layout: ResolvedTabularLayout | None,
    columns: TargetColumns,
    cancellation: Any,
    sheet_id: str | None = None,
    reading: CellReading | None = None,
) -> None:
    chain = next((info for info in infos if info.filename == CALC_CHAIN), None)
    spooled = chain is not None and layout is not None
    drop_chain = False
    with tempfile.TemporaryFile(prefix="varno-xlsx-regen-") as spool:
        replaced: set[str] = set()
        if spooled and layout is not None and chain is not None:
            # What becomes of the chain, which may even have to go with its
            # content type and relationship, depends on the formulas the
            # worksheet loses: it is rewritten into the spool first.
            with source.open(worksheet, "r") as member:
                replaced = rewrite_worksheet_stream(
                    member, spool, worksheet, shared_strings, provider, document, layout, columns, cancellation, reading
                )
            drop_chain = bool(replaced) and not chain_keeps_entries(source, chain, sheet_id, replaced, cancellation)
        with zipfile.ZipFile(output_stream, "w", allowZip64=True) as target:
            target.comment = source.comment
            for info in infos:
                raise_if_cancelled(cancellation)
                name = info.filename
                if name == worksheet.filename and layout is not None:
                    if spooled:
                        _copy_spool(spool, target, info, cancellation)
                    else:
                        rewrite_worksheet_member(
                            source, target, info, shared_strings, provider, document, layout, columns, cancellation, reading
                        )
                elif drop_chain and name == CALC_CHAIN:
                    continue
                elif drop_chain and (name == CONTENT_TYPES or name == WORKBOOK_RELS):
                    write_without_chain(source, target, info, cancellation)
                elif name == CALC_CHAIN and replaced:
                    filter_calc_chain(source, target, info, sheet_id, replaced, cancellation)
                else:
                    copy_xlsx_member(source, target, info, cancellation)


def _copy_spool(spool: Any, target: zipfile.ZipFile, info: zipfile.ZipInfo, cancellation: Any) -> None:
    spool.seek(0)
    with target.open(copy.copy(info), "w", force_zip64=True) as output:
        while True:
            raise_if_cancelled(cancellation)
            chunk = spool.read(limits.copy_buffer_bytes())
            if not chunk:
                break
            output.write(chunk)
