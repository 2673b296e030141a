"""XLSX exporter: a workbook of one worksheet, "Sheet1", one row per unit.

Columns and cells come from the tabular export projection, as for CSV.
openpyxl's write-only workbook lays out the sheet and the header row; the
unit rows, laid out natively as openpyxl lays them out (or by the same
layout for a unit the native row writer leaves), go into its rows file as
they are built, so memory does not grow with the document; a document without units is written as a minimal
package by hand that holds only the header row. Every cell is written as
text: a text that begins with "=" stays that text and never becomes a
formula. The workbook goes through `varno.io.atomic.atomic_output_path`:
the target is replaced only when the workbook is complete and the export
uncancelled; on any error it keeps its previous content.
"""

from __future__ import annotations

import contextlib
import datetime
import itertools
import os
import zipfile
from collections.abc import Coroutine, Iterator, Sequence
from pathlib import Path
from typing import IO, Any, TypeAlias

from varno.io.ooxml_text import escape_cell_text
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.commit_journal import run_journaled_export
from varno.exporters.table_export import TableExport, TableExportJob, checked_table_options
from varno.exporters.input_checks import close_unit_items
from varno.core.native_binding import native_module
from varno.exporters.regen import limits
from varno.exporters.regen.cells import validate_cell_text, validate_cell_text as _validate_cell_text
from varno.exporters.table_rows import row_chunks
from varno.io.atomic import atomic_output_path
from varno.io.text_faults import refuse_unwritable_text
from varno.io.unnamed_files import open_unnamed, proc_path

__all__ = ["export_xlsx", "export_xlsx_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure

# openpyxl ships no type information; it is reached as an untyped module.
import openpyxl as _openpyxl  # type: ignore[import-untyped]
from openpyxl.cell import WriteOnlyCell as _WriteOnlyCell  # type: ignore[import-untyped]
from openpyxl.writer.excel import ExcelWriter as _ExcelWriter  # type: ignore[import-untyped]
from openpyxl.worksheet._writer import WorksheetWriter as _WorksheetWriter  # type: ignore[import-untyped]

_SHEET_NAME = "Sheet1"

_XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
_MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
_PACKAGE_RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
_OFFICE_RELS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
_CONTENT_TYPES = (
    _XML_DECLARATION
    + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    + '<Default Extension="xml" ContentType="application/xml"/>'
    + '<Override PartName="/xl/workbook.xml" '
    + 'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    + '<Override PartName="/xl/worksheets/sheet1.xml" '
    + 'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    + "</Types>"
)
_ROOT_RELS = (
    _XML_DECLARATION
    + '<Relationships xmlns="' + _PACKAGE_RELS_NS + '">'
    + '<Relationship Id="rId1" Type="' + _OFFICE_RELS_NS + '/officeDocument" Target="xl/workbook.xml"/>'
    + "</Relationships>"
)
_WORKBOOK = (
    _XML_DECLARATION
    + '<workbook xmlns="' + _MAIN_NS + '" xmlns:r="' + _OFFICE_RELS_NS + '">'
    + '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>'
    + "</workbook>"
)
_WORKBOOK_RELS = (
    _XML_DECLARATION
    + '<Relationships xmlns="' + _PACKAGE_RELS_NS + '">'
    + '<Relationship Id="rId1" Type="' + _OFFICE_RELS_NS + '/worksheet" Target="worksheets/sheet1.xml"/>'
    + "</Relationships>"
)
_SHEET_START = _XML_DECLARATION + '<worksheet xmlns="' + _MAIN_NS + '"><sheetData><row r="1">'
_SHEET_END = "</row></sheetData></worksheet>"


def export_xlsx(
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
    """Write `document` as a one-sheet XLSX workbook at `filepath`."""
    options = checked_table_options(document, (
        header_style, write_header, source_column_name, target_column_name, include_id, include_status,
        include_comment, include_target, column_order, resolve_placeholders,
    ))
    export_xlsx_checked(document, filepath, **options)


def export_xlsx_checked(document: Structure, filepath: Any, **options: Any) -> None:
    """`export_xlsx` with its arguments checked by the caller (the write
    door), the options by name."""
    _export_xlsx(document, filepath, cancellation=None, **options)


def export_xlsx_async(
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
    """`export_xlsx` on a worker thread, its arguments checked at the call; a
    cancelled export leaves the target as it was."""
    options = checked_table_options(document, (
        header_style, write_header, source_column_name, target_column_name, include_id, include_status,
        include_comment, include_target, column_order, resolve_placeholders,
    ))
    return export_xlsx_async_checked(document, filepath, **options)


def export_xlsx_async_checked(document: Structure, filepath: Any, **options: Any) -> Coroutine[Any, Any, None]:
    """`export_xlsx_async` with its arguments checked by the caller."""
    return run_journaled_export(TableExportJob(_export_xlsx, document, filepath, options))


def _export_xlsx(
    document: Structure,
    filepath: Any,
    *,
    cancellation: Any,
    **options: Any,
) -> None:
    export = TableExport(document, filepath, cancellation=cancellation, **options)
    path = export.path
    pairs, undo = export.unit_pairs()
    try:
        with atomic_output_path(path, "w+b", cancellation=cancellation) as output:
            first: object = next(pairs, None)
            if first is None:
                _write_header_only_xlsx(output, export.header())
            else:
                header = export.header()
                rows = row_chunks(
                    export, itertools.chain((first,), pairs), undo, cancellation,
                    max_characters=limits.max_cell_characters(), first_row=2 if header else 1, python_row=_xlsx_row,
                )
                _write_workbook(output, header, rows)
    finally:
        close_unit_items(pairs)


def _write_workbook(output: IO[bytes], header: Sequence[str], rows: Iterator[bytes]) -> None:
    """One write-only sheet of the header row and the rows' XML, then saved.

    openpyxl lays out the sheet around its rows (the elements before and
    after the sheet data, the header row); the unit rows, laid out as it
    would lay them out, go between its sheet data tags in its rows file."""
    workbook: Any = _openpyxl.Workbook(write_only=True)
    sheet: Any = workbook.create_sheet(_SHEET_NAME)
    rows_file = _give_unnamed_rows_file(sheet)
    try:
        try:
            if header:
                sheet.append([_text_cell(sheet, name) for name in header])
            sheet.close()
            _insert_rows(sheet._writer.out, rows)
        except BaseException:
            _discard_sheet(sheet)
            raise
        _save_reproducibly(workbook, output)
    finally:
        if rows_file is not None:
            os.close(rows_file)


_SHEET_DATA_END = b"</sheetData>"
_EMPTY_SHEET_DATA = (b"<sheetData/>", b"<sheetData />", b"<sheetData></sheetData>")


def _insert_rows(rows_path: Any, rows: Iterator[bytes]) -> None:
    """Put the rows' XML at the end of the sheet data of the closed sheet's file."""
    with open(rows_path, "r+b") as stream:
        sheet = stream.read()
        at = sheet.rfind(_SHEET_DATA_END)
        head, tail = sheet[:at], sheet[at:]
        if at < 0:
            for empty in _EMPTY_SHEET_DATA:
                at = sheet.rfind(empty)
                if at >= 0:
                    head, tail = sheet[:at] + b"<sheetData>", _SHEET_DATA_END + sheet[at + len(empty):]
                    break
        if at < 0:
            raise ValueError("XLSX worksheet has no sheet data")
        stream.seek(0)
        stream.truncate()
        stream.write(head)
        for chunk in rows:
            stream.write(chunk)
        stream.write(tail)


def _xlsx_row(unit_id: str, cells: list[str], row: int) -> bytes:
    """The row of a unit the native row writer left, refused where a cell
    is too long or holds what UTF-8 cannot, else laid out as openpyxl would."""
    _checked_row(unit_id, cells)
    xml: bytes = native_module().xlsx_row_xml(row, cells)
    return xml


def _give_unnamed_rows_file(sheet: Any) -> int | None:
    """Let the write-only sheet keep its rows in a file without a name, so
    that a killed export leaves no rows file behind (openpyxl's own has a
    name in the temporary directory until the workbook is saved). The file
    goes when the returned descriptor is closed; None where the platform
    has no unnamed files and openpyxl keeps its own."""
    import tempfile
    descriptor = open_unnamed(Path(tempfile.gettempdir()))
    if descriptor is None:
        return None
    try:
        writer: Any = _WorksheetWriter(sheet, out=proc_path(descriptor))
        writer.write_top()
        # openpyxl removes its rows file by name; this one has none to remove.
        writer.cleanup = _keep_rows_file
    except BaseException:
        os.close(descriptor)
        raise
    sheet._writer = writer
    return descriptor


def _keep_rows_file() -> None:
    return None


def _save_reproducibly(workbook: Any, output: IO[bytes]) -> None:
    """Save as `Workbook.save` does, but without the moments of creation and
    saving, so that one document always gives the same bytes: the core
    properties and every member carry the ZIP format's first date."""
    workbook.properties.created = _FIRST_DATE
    workbook.properties.modified = _FIRST_DATE
    start = output.tell()
    archive: Any = zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED, allowZip64=True)
    try:
        _ExcelWriter(workbook, archive).save()
    except BaseException:
        # The write failed (a full disk, say) and its output is discarded:
        # the package lets go of it without writing its end, so that nothing
        # tries again when it is collected.
        archive.fp = None
        raise
    _clear_member_dates(output, start)


_FIRST_DATE = datetime.datetime(1980, 1, 1)
# Time 00:00:00 and date 1980-01-01 in the MS-DOS fields of a ZIP header.
_FIRST_ZIP_DATE = b"\x00\x00\x21\x00"


def _clear_member_dates(output: IO[bytes], start: int) -> None:
    """Set the date of every member, in its local and central headers, to the
    ZIP format's first date. The fields lie outside the checksummed data."""
    output.flush()
    output.seek(start)
    with zipfile.ZipFile(output) as archive:
        infos: list[Any] = archive.infolist()
        directory: int = archive.start_dir
    for info in infos:
        offset = start + int(info.header_offset)
        output.seek(offset)
        if output.read(4) != b"PK\x03\x04":
            raise ValueError("XLSX package has a malformed member header")
        output.seek(offset + 10)
        output.write(_FIRST_ZIP_DATE)
    position = start + directory
    for _ in infos:
        output.seek(position)
        header = output.read(46)
        if header[:4] != b"PK\x01\x02":
            raise ValueError("XLSX package has a malformed central directory")
        output.seek(position + 12)
        output.write(_FIRST_ZIP_DATE)
        position += 46 + int.from_bytes(header[28:30], "little") + int.from_bytes(header[30:32], "little")
        position += int.from_bytes(header[32:34], "little")
    output.seek(0, 2)


def _discard_sheet(sheet: Any) -> None:
    """Finish and remove the rows file that a write-only sheet keeps in the
    system temporary directory; openpyxl itself would leave it until exit.
    Every cell is made before it is appended, so a failure never stops the
    sheet in the middle of a row."""
    with contextlib.suppress(Exception):
        sheet.close()
    writer: Any = getattr(sheet, "_writer", None)
    if writer is not None:
        with contextlib.suppress(Exception):
            writer.cleanup()


def _text_cell(sheet: Any, value: str) -> Any:
    """What the sheet gets for one text: the text itself, or a text cell where
    openpyxl would read a formula into it. An empty text stays a cell, so
    every row keeps the width of the header.
    Characters that no worksheet holds are written in the format's own
    `_xHHHH_` escapes, which the reader turns back."""
    if not value:
        return value
    value = escape_cell_text(value)
    if value[0] != "=":
        return value
    cell: Any = _WriteOnlyCell(sheet, value=value)
    cell.data_type = "s"
    return cell


def _checked_row(unit_id: str, row: list[str]) -> list[str]:
    """A unit's cells, refused whole when one is longer than a worksheet cell
    holds (a spreadsheet program would cut it)."""
    for value in row:
        if len(value) > limits.max_cell_characters():
            validate_cell_text(value, "XLSX cell of unit " + unit_id)
        # The workbook is encoded row by row out of sight of the units.
        refuse_unwritable_text("XLSX text", unit_id, value, False)
    return row


def _column_letters(position: int) -> str:
    """Spreadsheet letters of a zero-based column position: 0 is A, 26 is AA."""
    number = position + 1
    letters = ""
    while number > 0:
        number, remainder = divmod(number - 1, 26)
        letters = chr(65 + remainder) + letters
    return letters


def _inline_string_cell(column: str, row: int, value: str) -> str:
    escaped = value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return '<c r="' + column + str(row) + '" t="inlineStr"><is><t>' + escaped + "</t></is></c>"


def _write_header_only_xlsx(output: IO[bytes], headers: Sequence[str]) -> None:
    """The minimal package of a document without units: row 1 holds the headers."""
    cells = "".join(_inline_string_cell(_column_letters(index), 1, name) for index, name in enumerate(headers))
    members = (
        ("[Content_Types].xml", _CONTENT_TYPES),
        ("_rels/.rels", _ROOT_RELS),
        ("xl/workbook.xml", _WORKBOOK),
        ("xl/_rels/workbook.xml.rels", _WORKBOOK_RELS),
        ("xl/worksheets/sheet1.xml", _SHEET_START + cells + _SHEET_END),
    )
    with zipfile.ZipFile(output, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, text in members:
            # One date for every member, so that one document gives one package.
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, text.encode("utf-8"))
