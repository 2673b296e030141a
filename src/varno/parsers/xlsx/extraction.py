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
import re
from collections.abc import Generator
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, TypeAlias

from varno.core.logger import logger
from varno.io.ooxml_text import unescape_cell_text
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import Data
from varno.parsers.tabular_extraction import TabularExtractor
from varno.tabular import SHEET_EXTENSION, TabularImportOptions
from varno.io.decode_faults import refusals_naming
from varno.io.input_files import open_input
from varno.io.strict_ooxml import ole_container_fault, package_part_fault, strict_package_fault
from varno.io.zip_directory import ZipLimits, check_member_name, check_zip_directory, damaged_package_naming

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

# The refusals passed on in their own class, with the file's name in front:
# OSError covers a damaged member, KeyError a sheet name the workbook does not
# have; zipfile.BadZipFile (a damaged archive) joins them where it is loaded.
_NAMED_FAULTS: tuple[type[Exception], ...] = (ValueError, OSError, EOFError, KeyError)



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
        """The rows of the selected sheet as texts, after the package preflight.
        Every refusal names the workbook's file in front of its cause."""
        import zipfile
        named: tuple[type[Exception], ...] = (*_NAMED_FAULTS, zipfile.BadZipFile)
        try:
            with damaged_package_naming(self.filepath, "XLSX"):
                yield from self._checked_rows()
        except named as error:
            # A KeyError's text is its key's repr; its message is the key itself.
            message = str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)
            if self.filepath in message:
                raise
            cause = error.__cause__ if error.__cause__ is not None else error
            raise type(error)(self.filepath + ": " + message) from cause
        except (TypeError, AttributeError, IndexError) as error:
            # The workbook library fails so on parts it does not expect
            # (unknown style attributes, say): the workbook is malformed input.
            raise ValueError(
                f"{self.filepath}: XLSX workbook could not be read: {type(error).__name__}: {error}"
            ) from error

    def _checked_rows(self) -> Generator[list[str], None, None]:
        # One open file serves the check and the reading, so that what the
        # reader inflates is the package that passed the limits.
        import zipfile
        with open_input(self.filepath, "rb") as stream:
            with refusals_naming(self.filepath):
                _check_package_size(os.fstat(stream.fileno()).st_size)
                fault = ole_container_fault(stream.read(8))
                if fault is not None:
                    raise ValueError(fault)
                stream.seek(0)
                with zipfile.ZipFile(stream, "r") as archive:
                    _preflight_archive(archive)
                    fault = package_part_fault(archive, "XLSX") or strict_package_fault(archive) or _workbook_fault(archive)
                    if fault is not None:
                        raise ValueError(fault)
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
            if not list(workbook.sheetnames):
                return
            sheet_name = self.options.sheet_name or _indexed_sheet_name(workbook, self.options.sheet_index)
            sheet: Any = workbook[sheet_name]
            if not hasattr(sheet, "iter_rows"):
                # A chart sheet: a chart alone, without cells.
                raise ValueError(
                    "XLSX sheet " + repr(sheet_name) + " is a chart sheet, which holds no cells; "
                    "choose a worksheet with the sheet_name or sheet_index option"
                )
            # The document remembers its sheet, so that a regeneration
            # writes into the sheet the units came from.
            self.extensions[SHEET_EXTENSION] = sheet_name
            # The declared dimension of a sheet is often wrong ("A1" for a
            # whole sheet, or far too large): rows are taken as stored.
            sheet.reset_dimensions()
            for values in sheet.iter_rows(max_row=_MAX_SHEET_ROWS, values_only=True):
                yield [_cell_str(value) for value in values]
        finally:
            workbook.close()


def _indexed_sheet_name(workbook: Any, sheet_index: int) -> str:
    """The name of the worksheet at `sheet_index`, counted over the sheets
    that hold cells: a chart sheet takes no place in the count."""
    names: list[str] = [sheet.title for sheet in workbook.worksheets]
    if sheet_index < 0 or sheet_index >= len(names):
        raise ValueError("XLSX sheet index " + str(sheet_index) + " does not resolve")
    name = names[sheet_index]
    skipped = [title for title in workbook.sheetnames[: workbook.sheetnames.index(name)] if title not in names]
    if skipped:
        logger.info(
            "XLSX sheet index " + str(sheet_index) + " counts worksheets only: reading " + repr(name)
            + ", past the chart sheet(s) " + ", ".join(repr(title) for title in skipped)
        )
    return name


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


_WORKBOOK_PART = "xl/workbook.xml"
_SPREADSHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
_MAIN_DOCUMENT = re.compile(
    rb'<Relationship\b[^>]*\bType="http://schemas\.openxmlformats\.org/officeDocument/2006/relationships/officeDocument"[^>]*>'
)
_TARGET = re.compile(rb'\bTarget="([^"]*)"')
# The root relationships and the start of the workbook part are read, no more.
_MAX_PROBE_BYTES = 65536


def _workbook_fault(archive: zipfile.ZipFile) -> str | None:
    """Why the workbook part cannot be regenerated as read, or None: the
    writer rewrites the workbook at its usual place, in SpreadsheetML's
    namespace; a workbook elsewhere, or in another vocabulary (a
    pre-release of the format), is refused when it is read, so that no
    read leads to a regeneration that refuses."""
    names = set(archive.namelist())
    if "_rels/.rels" in names:
        with archive.open("_rels/.rels") as stream:
            relationships = stream.read(_MAX_PROBE_BYTES)
        found = _MAIN_DOCUMENT.search(relationships)
        target = None if found is None else _TARGET.search(found.group(0))
        if target is not None:
            name = target.group(1).decode("utf-8", "replace").lstrip("/")
            if name != _WORKBOOK_PART:
                return "XLSX workbook part " + repr(name) + " is not at " + _WORKBOOK_PART + ", which is not supported"
    if _WORKBOOK_PART not in names:
        return None
    with archive.open(_WORKBOOK_PART) as stream:
        start = stream.read(_MAX_PROBE_BYTES)
    root = re.search(rb"<(?:[A-Za-z_][\w.-]*:)?workbook\b[^>]*>", start)
    if root is None:
        return None
    namespaces = re.findall(rb'xmlns(?::[\w.-]+)?="([^"]*)"', root.group(0))
    if _SPREADSHEET_NS.encode() in namespaces:
        return None
    spelled = b", ".join(namespaces).decode("utf-8", "replace")
    return "XLSX workbook part is not in the SpreadsheetML namespace (" + spelled + "), which is not supported"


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
