"""CSV exporter: one table, one row per unit, written atomically.

Columns and cells come from the tabular export projection; this module adds
the file: UTF-8 without a byte order mark, the standard library's excel
dialect (minimal quoting, CRLF after every row), rows written as they are built so that a streaming document of any
size goes out in bounded memory; the native row writer lays out the rows of
the units it can take, in those same bytes. The output replaces the target in one
rename only when every row is written and the export was not cancelled; on
any error the target keeps its previous content and no temporary file stays.
"""

from __future__ import annotations

import csv
import io
from collections.abc import Coroutine
from typing import Any, TypeAlias

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.commit_journal import run_journaled_export
from varno.exporters.table_export import TableExport, TableExportJob, checked_table_options
from varno.exporters.input_checks import close_unit_items
from varno.exporters.table_rows import CSV_ROWS, row_chunks
from varno.io.atomic import atomic_output_path
from varno.io.text_faults import raise_encode_fault
from varno.tabular import CSV_FIELD_CHARACTERS, check_csv_row

__all__ = ["export_csv", "export_csv_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure


def export_csv(
    document: Structure,
    filepath: Any,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[str, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """Write `document` as one CSV table at `filepath`."""
    options = checked_table_options(document, (
        header_style, write_header, source_column_name, target_column_name, include_id, include_status,
        include_comment, include_target, column_order, resolve_placeholders,
    ))
    export_csv_checked(document, filepath, **options)


def export_csv_checked(document: Structure, filepath: Any, **options: Any) -> None:
    """`export_csv` with its arguments checked by the caller (the write
    door), the options by name."""
    _export_csv(document, filepath, cancellation=None, **options)


def export_csv_async(
    document: Structure,
    filepath: Any,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[str, ...] = (),
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, None]:
    """`export_csv` on a worker thread, its arguments checked at the call;
    cancelling the awaiting task stops it
    at its next unit and leaves the target as it was."""
    options = checked_table_options(document, (
        header_style, write_header, source_column_name, target_column_name, include_id, include_status,
        include_comment, include_target, column_order, resolve_placeholders,
    ))
    return export_csv_async_checked(document, filepath, **options)


def export_csv_async_checked(document: Structure, filepath: Any, **options: Any) -> Coroutine[Any, Any, None]:
    """`export_csv_async` with its arguments checked by the caller."""
    return run_journaled_export(TableExportJob(_export_csv, document, filepath, options))


def _export_csv(
    document: Structure,
    filepath: Any,
    *,
    cancellation: Any,
    **options: Any,
) -> None:
    export = TableExport(document, filepath, cancellation=cancellation, **options)
    pairs, undo = export.unit_pairs()
    try:
        lines = _CsvLines()
        with atomic_output_path(export.path, "wb", cancellation=cancellation) as handle:
            if export.options.write_header:
                handle.write(lines.line(export.fieldnames).encode("utf-8"))
            for chunk in row_chunks(
                export, pairs, undo, cancellation,
                max_characters=CSV_FIELD_CHARACTERS, first_row=CSV_ROWS, python_row=lines.unit_row,
            ):
                handle.write(chunk)
    finally:
        close_unit_items(pairs)


class _CsvLines:
    """Rows laid out by the standard library's writer, for the header and
    the units the native row writer leaves: cells in column order, the
    bytes a dictionary writer would give without its per-row key checks."""

    def __init__(self) -> None:
        self._buffer = io.StringIO()
        self._writer: Any = csv.writer(self._buffer)

    def line(self, cells: list[str]) -> str:
        buffer = self._buffer
        buffer.seek(0)
        buffer.truncate()
        self._writer.writerow(cells)
        return buffer.getvalue()

    def unit_row(self, unit_id: str, cells: list[str], row: int) -> bytes:
        check_csv_row(unit_id, cells)
        line = self.line(cells)
        try:
            return line.encode("utf-8")
        except UnicodeEncodeError as error:
            raise_encode_fault("CSV text", unit_id, error)
