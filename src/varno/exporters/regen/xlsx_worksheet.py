"""Rewriting the selected worksheet: each data row's target cells become
inline strings holding the row's translations.

The worksheet is streamed row by row through the record rewriter; rows are
numbered as the XLSX reader numbers them (their "r", else the one after the
previous row), so each gets the unit id the reader gave it. A created cell
takes its row's number, and a replaced cell keeps only its reference and
style. Formula cells that a translation replaces are recorded, so that the
workbook's calculation chain can drop them; when one held the formula that
later cells share, those cells keep their cached values as plain values, as
nothing is left for them to share. Errors are `ValueError`s for
limits and malformed rows, raised before the row is changed.
"""

from __future__ import annotations

import importlib
import copy
import unicodedata
import zipfile
from typing import Any


from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen import limits
from varno.exporters.regen.bounded import _BoundedReader, _BoundedWriter
from varno.exporters.regen.cells import _cell_column_index, _column_reference, _row_number, _validate_cell_text
from varno.exporters.regen.limits import SHEET_NS, XML_NS
from varno.exporters.regen.lookup import _UnitProvider
from varno.exporters.regen.shared_strings import _SharedStringStore
from varno.exporters.regen.table_targets import TargetColumns, _column_text, _layout_target_locale, _lookup_locale
from varno.exporters.regen.xlsx_rows import _row_cells, _row_values, _worksheet_label
from varno.exporters.regen.xml_rewrite import _stream_xml_rewrite_stream
from varno.parsers.tmx.xml_utils import local_name
from varno.tabular import ResolvedTabularLayout, make_tabular_data

etree: Any = importlib.import_module("lxml.etree")

_C = "{" + SHEET_NS + "}c"
_F = "{" + SHEET_NS + "}f"
_IS = "{" + SHEET_NS + "}is"
_T = "{" + SHEET_NS + "}t"
_SPACE = "{" + XML_NS + "}space"


class _RowRewriter:
    """The record callback of one worksheet rewrite, with its counters."""

    shared_strings: _SharedStringStore
    provider: _UnitProvider
    document: BaseStructure | StreamingStructure
    layout: ResolvedTabularLayout
    columns: TargetColumns
    row_number: int
    replaced_formulas: set[str]
    dropped_shared: set[str]

    def __init__(
        self,
        shared_strings: _SharedStringStore,
        provider: _UnitProvider,
        document: BaseStructure | StreamingStructure,
        layout: ResolvedTabularLayout,
        columns: TargetColumns,
    ) -> None:
        self.shared_strings = shared_strings
        self.provider = provider
        self.document = document
        self.layout = layout
        self.columns = columns
        self.row_number = 0
        self.replaced_formulas = set()
        self.dropped_shared = set()

    def __call__(self, row: Any) -> None:
        parent = row.getparent()
        if parent is None or local_name(parent.tag) != "sheetData":
            return
        values = _row_values(row, self.shared_strings)
        number = _row_number(row, self.row_number + 1)
        self.row_number = number
        if self.dropped_shared:
            _unshare_formulas(row, number, self.dropped_shared, self.replaced_formulas)
        layout = self.layout
        header = layout.has_header and not layout.include_header_as_data
        if header and number == 1:
            return
        data_index = number - 2 if header else number - 1
        unit_id = make_tabular_data(values, data_index, layout, "xlsx", _layout_target_locale(layout))[0]
        _replace_xlsx_targets(
            row, self.provider, self.document, unit_id, self.columns, number, self.replaced_formulas, self.dropped_shared
        )


def _unshare_formulas(row: Any, row_number: int, dropped_shared: set[str], replaced_formulas: set[str]) -> None:
    """Turn the cells that shared a replaced cell's formula into plain values."""
    column = -1
    for cell in _row_cells(row):
        column = _cell_column_index(cell, column + 1)
        formula = cell.find(_F)
        if formula is not None and formula.get("t") == "shared" and not formula.text and formula.get("si") in dropped_shared:
            cell.remove(formula)
            replaced_formulas.add(_column_reference(column) + str(row_number))


def _replace_xlsx_targets(
    row: Any,
    provider: _UnitProvider,
    document: BaseStructure | StreamingStructure,
    unit_id: str,
    columns: TargetColumns,
    row_number: int,
    replaced_formulas: set[str],
    dropped_shared: set[str],
) -> None:
    for locale, column in columns:
        lookup = _lookup_locale(document, locale)
        text = _column_text(provider.get(unit_id, lookup), lookup, document, columns)
        if text is None:
            continue
        cell = _ensure_cell(row, column, row_number)
        formula = cell.find(_F)
        if formula is not None:
            replaced_formulas.add(_column_reference(column) + str(row_number))
            shared = formula.get("si")
            if formula.get("t") == "shared" and formula.text and shared is not None:
                dropped_shared.add(shared)
        _set_inline_string(cell, text)


def _ensure_cell(row: Any, column_index: int, row_number: int) -> Any:
    width = limits._MAX_ROW_COLUMNS
    if not 0 <= column_index < width:
        raise ValueError("XLSX target column exceeds the " + str(width) + "-column worksheet limit")
    cells = _row_cells(row)
    placed: list[int] = []
    column = -1
    for cell in cells:
        column = _cell_column_index(cell, column + 1)
        if column == column_index:
            return cell
        placed.append(column)
    reference: object = row.get("r")
    number = reference if isinstance(reference, str) and reference else str(row_number)
    created = etree.Element(_C, {"r": _column_reference(column_index) + number})
    for position, cell in enumerate(cells):
        if placed[position] > column_index:
            cell.addprevious(created)
            return created
    if cells:
        cells[-1].addnext(created)
    else:
        row.append(created)
    return created


def _is_white_space(character: str) -> bool:
    return unicodedata.category(character) == "Zs" or unicodedata.bidirectional(character) in ("WS", "B", "S")


def _set_inline_string(cell: Any, value: str) -> None:
    _validate_cell_text(value, "XLSX replacement")
    tail = cell.tail
    reference = cell.get("r")
    style = cell.get("s")
    cell.clear()
    if reference is not None:
        cell.set("r", reference)
    if style is not None:
        cell.set("s", style)
    cell.set("t", "inlineStr")
    inline = etree.SubElement(cell, _IS)
    text = etree.SubElement(inline, _T)
    if value and (_is_white_space(value[0]) or _is_white_space(value[-1])):
        text.set(_SPACE, "preserve")
    text.text = value
    cell.tail = tail


def _rewrite_worksheet_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    shared_strings: _SharedStringStore,
    provider: _UnitProvider,
    document: BaseStructure | StreamingStructure,
    layout: ResolvedTabularLayout,
    columns: TargetColumns,
    cancellation: Any,
) -> set[str]:
    """Write the rewritten worksheet into `target`; the references of the
    formula cells it replaced."""
    record = copy.copy(info)
    with source.open(info, "r") as member, target.open(record, "w", force_zip64=True) as output:
        return _rewrite_worksheet_stream(
            member, output, info, shared_strings, provider, document, layout, columns, cancellation
        )


def _rewrite_worksheet_stream(
    member: Any,
    output: Any,
    info: zipfile.ZipInfo,
    shared_strings: _SharedStringStore,
    provider: _UnitProvider,
    document: BaseStructure | StreamingStructure,
    layout: ResolvedTabularLayout,
    columns: TargetColumns,
    cancellation: Any,
) -> set[str]:
    """Rewrite the worksheet from the open member to any byte stream."""
    label = _worksheet_label(info)
    reader = _BoundedReader(member, min(info.file_size, limits._MAX_WORKSHEET_XML_BYTES), label, cancellation)
    writer = _BoundedWriter(output, limits._MAX_OUTPUT_WORKSHEET_BYTES, label, cancellation)
    rewriter = _RowRewriter(shared_strings, provider, document, layout, columns)
    _stream_xml_rewrite_stream(reader, writer, record_name="row", rewrite_record=rewriter, cancellation=cancellation)
    if reader.bytes_read != info.file_size:
        raise ValueError("XLSX worksheet size does not match its directory record: " + info.filename)
    return rewriter.replaced_formulas
