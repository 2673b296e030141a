"""The XLSX reader: one unit per row of one worksheet.

A workbook is first checked as a ZIP package against fixed limits on its
size, entry count, entry names, declared entry sizes and compression ratios,
from the central directory alone, so that a package built to exhaust memory
or disk is refused before anything of it is inflated. Only then does the
XLSX reader open it, on the very file object that was checked, and the rows
of the selected sheet are streamed as texts. The rows then go through the
same layout and row records as CSV records (`varno.tabular`).
"""

from __future__ import annotations

import datetime
import importlib
import os
from collections.abc import Generator
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, TypeAlias

from varno.io.ooxml_text import unescape_cell_text
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import Data
from varno.parsers.tabular_extraction import TabularExtractor
from varno.tabular import TabularImportOptions
from varno.io.decode_faults import refusals_naming
from varno.io.input_files import open_input
from varno.io.zip_directory import ZipLimits, check_member_name, check_zip_directory

if TYPE_CHECKING:
    import zipfile


def _openpyxl() -> Any:
    # openpyxl ships no type information; it is reached as an untyped
    # module, loaded at the first workbook read, so that reading any other
    # format never pays for it. Without it that read fails with ImportError.
    return importlib.import_module("openpyxl")


__all__ = ["CellValue", "ExtractItem", "TargetExtractRow", "XlsxExtractor"]

ExtractItem: TypeAlias = tuple[str, Data]
TargetExtractRow: TypeAlias = dict[str, ExtractItem]
CellValue: TypeAlias = object

_MAX_ZIP_ENTRIES = 100000
_MAX_COMPRESSED_BYTES = 2147483648
_MAX_UNCOMPRESSED_BYTES = 8589934592
_MAX_MEMBER_BYTES = 2147483648
_MAX_WORKSHEET_BYTES = 536870912
_MAX_SHARED_STRINGS_BYTES = 536870912
_MAX_COMPRESSION_RATIO = 1000.0
_MAX_MEMBER_NAME_BYTES = 4096
_ZIP_LIMITS = ZipLimits(
    _MAX_ZIP_ENTRIES, _MAX_COMPRESSED_BYTES, _MAX_UNCOMPRESSED_BYTES, _MAX_MEMBER_BYTES, _MAX_COMPRESSION_RATIO,
    _MAX_MEMBER_NAME_BYTES,
)

# The last row number a worksheet can have. Rows are numbered in the sheet
# itself and the reader fills the gaps with empty rows, so a row numbered far
# beyond this would otherwise stand for billions of empty rows.
_MAX_SHEET_ROWS = 1048576

_LABEL = "xlsx"



class XlsxExtractor(TabularExtractor):
    """Units of one worksheet of an XLSX workbook, one per data row, with the table's locales as fields."""

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        options: TabularImportOptions | None = None,
    ) -> None:
        super().__init__(filepath, source_locale, target_locale, options, _LABEL)

    def _rows(self) -> Generator[list[str], None, None]:
        """The rows of the selected sheet as texts, after the package preflight."""
        # One open file serves the check and the reading, so that what the
        # reader inflates is the package that passed the limits.
        import zipfile
        with open_input(self.filepath, "rb") as stream:
            with refusals_naming(self.filepath):
                _check_package_size(os.fstat(stream.fileno()).st_size)
                with zipfile.ZipFile(stream, "r") as archive:
                    _preflight_archive(archive)
            stream.seek(0)
            try:
                yield from self._sheet_rows(stream)
            except SyntaxError as error:
                # The XML parsers' errors (xml.etree's ParseError, lxml's
                # XMLSyntaxError) are SyntaxErrors; a damaged part is malformed input.
                raise ValueError(f"XLSX workbook part is not well-formed XML: {error}") from error

    def _sheet_rows(self, stream: IO[bytes]) -> Generator[list[str], None, None]:
        """The rows of the selected sheet, the workbook closed however the pass ends."""
        workbook: Any = _openpyxl().load_workbook(stream, read_only=True, data_only=False, keep_links=False)
        try:
            names: list[str] = list(workbook.sheetnames)
            if not names:
                return
            sheet_name = self.options.sheet_name
            if not sheet_name:
                sheet_index = self.options.sheet_index
                if sheet_index < 0 or sheet_index >= len(names):
                    raise ValueError("XLSX sheet index " + str(sheet_index) + " does not resolve")
                sheet_name = names[sheet_index]
            sheet: Any = workbook[sheet_name]
            # The declared dimension of a sheet is often wrong ("A1" for a
            # whole sheet, or far too large): rows are taken as stored.
            sheet.reset_dimensions()
            for values in sheet.iter_rows(max_row=_MAX_SHEET_ROWS, values_only=True):
                yield [_cell_str(value) for value in values]
        finally:
            workbook.close()


def _cell_str(value: CellValue) -> str:
    """The text of one cell value: "" for a missing value, an array
    formula's text, "" for a data table's formula (it has no text), else the
    value's standard string form."""
    if value is None:
        return ""
    if isinstance(value, str):
        return unescape_cell_text(value)
    if isinstance(value, (int, float, datetime.date, datetime.time, datetime.timedelta)):
        return str(value)
    formulas: Any = importlib.import_module("openpyxl.worksheet.formula")
    if isinstance(value, formulas.ArrayFormula):
        text: object = value.text
        return text if isinstance(text, str) else "="
    if isinstance(value, formulas.DataTableFormula):
        return ""
    return str(value)


def _preflight_workbook(path: Path) -> None:
    """Refuse a workbook package that breaks a size, count, name or ratio limit."""
    import zipfile
    checked: object = path
    if not isinstance(checked, Path):
        raise _type_error("pathlib.Path", checked)
    _check_package_size(path.stat().st_size)
    with zipfile.ZipFile(path, "r") as archive:
        _preflight_archive(archive)


def _check_package_size(size: int) -> None:
    if size > _MAX_COMPRESSED_BYTES:
        raise ValueError("XLSX package exceeds its compressed size limit")


def _preflight_archive(archive: zipfile.ZipFile) -> None:
    """The checks on the entries that the central directory of `archive` declares."""
    check_zip_directory(archive.infolist(), "XLSX", _ZIP_LIMITS, _part_fault)


def _part_fault(name: str, size: int) -> str | None:
    if name.startswith("xl/worksheets/") and size > _MAX_WORKSHEET_BYTES:
        return "XLSX worksheet exceeds its decompression limit: " + name
    if name == "xl/sharedStrings.xml" and size > _MAX_SHARED_STRINGS_BYTES:
        return "XLSX shared strings exceed their decompression limit"
    return None


def _validate_member_name(name: str) -> None:
    """Refuse an entry name that is empty, too long, absolute, or climbs or hides a path."""
    check_member_name(name, "XLSX ZIP entry", _MAX_MEMBER_NAME_BYTES)
