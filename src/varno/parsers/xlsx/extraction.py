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

import importlib
import os
import zipfile
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import Any, TypeAlias

from varno.compat import expected_type_error as _type_error
from varno.data.structure import Data
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.parsers.projection import bridge_extract, check_extract_options, project_items
from varno.tabular import (
    checked_extractor_arguments,
    ResolvedTabularLayout,
    TabularImportOptions,
    ensure_single_target,
    make_tabular_data,
    parse_base_lang,
    resolve_tabular_layout,
)
from varno.types.content import TagSyntax, UnsupportedTagPolicy

# openpyxl ships no type information; it is reached as an untyped module, and
# loading this module fails with ImportError without it.
_openpyxl: Any = importlib.import_module("openpyxl")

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

# The last row number a worksheet can have. Rows are numbered in the sheet
# itself and the reader fills the gaps with empty rows, so a row numbered far
# beyond this would otherwise stand for billions of empty rows.
_MAX_SHEET_ROWS = 1048576

_LABEL = "xlsx"

_S_IFMT = 0o170000
_S_IFLNK = 0o120000


class XlsxExtractor:
    """Units of one worksheet of an XLSX workbook, one per data row, with the table's locales as fields."""

    filepath: str
    options: TabularImportOptions
    _requested_target_locale: str | None
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, str]
    layout: ResolvedTabularLayout | None

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        options: TabularImportOptions | None = None,
    ) -> None:
        checked = checked_extractor_arguments(filepath, source_locale, target_locale, options)
        self.filepath, self.options, source, target = checked
        self._requested_target_locale = target_locale
        self.source_locale = source
        self.target_locale = target
        self.source_language = parse_base_lang(source) if source else None
        self.target_language = parse_base_lang(target) if target else None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": _LABEL}
        self.layout = None

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        """The sheet's units, projected from the HTML markup of cell text into `tag_syntax`."""
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        projected: Iterator[ExtractItem] = project_items(
            self._extract(),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.HTML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        return projected

    def _extract(self) -> Iterator[ExtractItem]:
        """One single-target pass over the sheet's rows, before projection."""
        rows = self._rows()
        first = next(rows, None)
        if first is None:
            return
        layout = resolve_tabular_layout(first, len(first), self.options, self.source_locale, self.target_locale, _LABEL)
        target = ensure_single_target(layout, self._requested_target_locale)
        self._update_layout(layout, target)
        data_rows: Iterable[list[str]]
        if layout.has_header and not layout.include_header_as_data:
            data_rows = rows
        else:
            data_rows = _prepend(first, rows)
        row_index = 0
        for row in data_rows:
            yield make_tabular_data(row, row_index, layout, _LABEL, target)
            row_index += 1

    def extract_targets(self) -> dict[str, dict[str, Data]]:
        """Every unit of the sheet by target locale, then by unit id; read in full."""
        result: dict[str, dict[str, Data]] = {}
        for target_row in self.extract_target_rows():
            for locale, item in target_row.items():
                units = result.get(locale)
                if units is None:
                    units = {}
                    result[locale] = units
                units[item[0]] = item[1]
        layout = self.layout
        if layout is not None:
            for locale in layout.target_columns:
                if locale not in result:
                    result[locale] = {}
        return result

    def extract_target_rows(self) -> Iterator[TargetExtractRow]:
        """One map from target locale to unit per data row; not projected."""
        rows = self._rows()
        first = next(rows, None)
        if first is None:
            return
        layout = resolve_tabular_layout(first, len(first), self.options, self.source_locale, self.target_locale, _LABEL)
        self._update_layout(layout, layout.target_locale)
        data_rows: Iterable[list[str]]
        if layout.has_header and not layout.include_header_as_data:
            data_rows = rows
        else:
            data_rows = _prepend(first, rows)
        locales = list(layout.target_columns)
        row_index = 0
        for row in data_rows:
            target_row: TargetExtractRow = {}
            for locale in locales:
                target_row[locale] = make_tabular_data(row, row_index, layout, _LABEL, locale)
            yield target_row
            row_index += 1

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """`extract` with these options, run on the bridge's worker thread."""
        return bridge_extract(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _rows(self) -> Iterator[list[str]]:
        """The rows of the selected sheet as texts, after the package preflight."""
        # One open file serves the check and the reading, so that what the
        # reader inflates is the package that passed the limits.
        with open(Path(self.filepath), "rb") as stream:
            _check_package_size(os.fstat(stream.fileno()).st_size)
            with zipfile.ZipFile(stream, "r") as archive:
                _preflight_archive(archive)
            stream.seek(0)
            workbook: Any = _openpyxl.load_workbook(stream, read_only=True, data_only=False, keep_links=False)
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

    def _update_layout(self, layout: ResolvedTabularLayout, target_locale: str | None) -> None:
        """Take the document metadata from a pass's layout and target locale."""
        checked_layout: object = layout
        if not isinstance(checked_layout, ResolvedTabularLayout):
            raise _type_error("varno.tabular.ResolvedTabularLayout", checked_layout)
        checked_target: object = target_locale
        if checked_target is not None and not isinstance(checked_target, str):
            raise _type_error("str or None", checked_target)
        self.layout = layout
        self.source_locale = layout.source_locale
        self.target_locale = target_locale
        self.target_locales = (target_locale,) if target_locale else layout.target_locales
        self.source_language = layout.source_language
        self.target_language = parse_base_lang(target_locale) if target_locale else None
        self.target_languages = (parse_base_lang(target_locale),) if target_locale else layout.target_languages


def _cell_str(value: CellValue) -> str:
    """The text of one cell value: "" for a missing value, else its standard string form."""
    if value is None:
        return ""
    return str(value)


def _prepend(first: list[str], rows: Iterable[list[str]]) -> Iterator[list[str]]:
    """`first`, then the rows of `rows`, drawn only as far as the consumer asks."""
    checked: object = first
    if not isinstance(checked, list):
        raise _type_error("list", checked)
    return _prepended(first, rows)


def _prepended(first: list[str], rows: Iterable[list[str]]) -> Iterator[list[str]]:
    yield first
    yield from rows


def _preflight_workbook(path: Path) -> None:
    """Refuse a workbook package that breaks a size, count, name or ratio limit."""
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
    entries = archive.infolist()
    if len(entries) > _MAX_ZIP_ENTRIES:
        raise ValueError("XLSX package has more than " + str(_MAX_ZIP_ENTRIES) + " ZIP entries")
    seen: set[str] = set()
    compressed_total = 0
    uncompressed_total = 0
    for entry in entries:
        name: str = entry.filename
        _validate_member_name(name)
        if name in seen:
            raise ValueError("duplicate XLSX ZIP entry: " + name)
        seen.add(name)
        if entry.flag_bits & 1:
            raise ValueError("encrypted XLSX ZIP entries are not supported")
        if ((entry.external_attr >> 16) & _S_IFMT) == _S_IFLNK:
            raise ValueError("symbolic-link XLSX ZIP entry is not supported: " + name)
        size: int = entry.file_size
        compressed: int = entry.compress_size
        if size > _MAX_MEMBER_BYTES:
            raise ValueError("XLSX ZIP entry exceeds its size limit: " + name)
        if name.startswith("xl/worksheets/") and size > _MAX_WORKSHEET_BYTES:
            raise ValueError("XLSX worksheet exceeds its decompression limit: " + name)
        if name == "xl/sharedStrings.xml" and size > _MAX_SHARED_STRINGS_BYTES:
            raise ValueError("XLSX shared strings exceed their decompression limit")
        compressed_total += compressed
        uncompressed_total += size
        if compressed_total > _MAX_COMPRESSED_BYTES:
            raise ValueError("XLSX package exceeds its compressed size limit")
        if uncompressed_total > _MAX_UNCOMPRESSED_BYTES:
            raise ValueError("XLSX package exceeds its decompression limit")
        if size == 0:
            continue
        if compressed == 0 or size / compressed > _MAX_COMPRESSION_RATIO:
            raise ValueError("suspicious compression ratio in XLSX ZIP entry: " + name)


def _validate_member_name(name: str) -> None:
    """Refuse an entry name that is empty, too long, absolute, or climbs or hides a path."""
    checked: object = name
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    trimmed = name[:-1] if name.endswith("/") else name
    unsafe = (
        not trimmed
        or len(name.encode("utf-8", "surrogatepass")) > _MAX_MEMBER_NAME_BYTES
        or name.startswith("/")
        or "\\" in name
        or "\x00" in name
        or (len(name) >= 2 and name[1] == ":")
    )
    if not unsafe:
        for segment in trimmed.split("/"):
            if segment == "" or segment == "." or segment == "..":
                unsafe = True
                break
    if unsafe:
        raise ValueError("unsafe XLSX ZIP entry: " + repr(name))
