"""Rewriting the selected worksheet: each data row's target cells become
inline strings holding the row's translations.

The worksheet is spliced row by row: a row none of whose cells changes is
copied as it stood, as is everything around the rows; rows are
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

import copy
import re
import unicodedata
import zipfile
from typing import Any
from xml.sax.saxutils import quoteattr


from varno.io.ooxml_text import escape_cell_text
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen import limits
from varno.exporters.regen.bounded import RegenBoundedReader, RegenBoundedReader as _BoundedReader, RegenBoundedWriter, RegenBoundedWriter as _BoundedWriter
from varno.exporters.regen.cells import cell_column_index, cell_column_index as _cell_column_index, column_reference, column_reference as _column_reference, cell_row_number, validate_cell_text, validate_cell_text as _validate_cell_text
from varno.exporters.regen.limits import SHEET_NS, XML_NS
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.exporters.regen.shared_strings import SharedStringStore, SharedStringStore as _SharedStringStore
from varno.exporters.regen.table_targets import TargetColumns, column_text, lookup_locale
from varno.exporters.regen.xlsx_cell_reading import CellReading
from varno.exporters.regen.xlsx_rows import row_cells, row_values, row_values as _row_values, worksheet_label
from varno.exporters.regen.xml_splice import SplicedRecord, splice_xml_stream
from varno.io.text_faults import refuse_unwritable_text
from varno.io.xml_reading import xml_errors_located, xml_file_place
from varno.tabular import ResolvedTabularLayout, tabular_row_id

from lxml import etree  # type: ignore[import-untyped]

_C = "{" + SHEET_NS + "}c"
_F = "{" + SHEET_NS + "}f"
_IS = "{" + SHEET_NS + "}is"
_T = "{" + SHEET_NS + "}t"
_SPACE = "{" + XML_NS + "}space"
_DECLARATION = re.compile(r"""\s+xmlns(?::[^\s=]+)?\s*=\s*(?:"[^"]*"|'[^']*')""")
# A cell element of a row's text, empty or with its content; no element
# inside a cell is named "c".
_CELL = re.compile(r"<(?:[\w.-]+:)?c(?=[\s/>])[^>]*?(?:/>|>.*?</(?:[\w.-]+:)?c\s*>)", re.DOTALL)
_ROW_PARSER: Any = etree.XMLParser(resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False)


class _RowRewriter:
    """The record callback of one worksheet rewrite, with its counters."""

    shared_strings: SharedStringStore
    provider: UnitProvider
    document: BaseStructure | StreamingStructure
    layout: ResolvedTabularLayout
    columns: TargetColumns
    reading: CellReading
    row_number: int
    replaced_formulas: set[str]
    dropped_shared: set[str]
    # The cells of the current row that changed, and those of them made new.
    changed_cells: list[Any]
    created_cells: list[Any]

    def __init__(
        self,
        shared_strings: SharedStringStore,
        provider: UnitProvider,
        document: BaseStructure | StreamingStructure,
        layout: ResolvedTabularLayout,
        columns: TargetColumns,
        reading: CellReading,
    ) -> None:
        self.reading = reading
        self.shared_strings = shared_strings
        self.provider = provider
        self.document = document
        self.layout = layout
        self.columns = columns
        self.row_number = 0
        self.replaced_formulas = set()
        self.dropped_shared = set()
        self.changed_cells = []
        self.created_cells = []

    def __call__(self, row: Any) -> bool:
        """Rewrite one row of the sheet data in place; whether it changed."""
        values = row_values(row, self.shared_strings, self.reading)
        number = cell_row_number(row, self.row_number + 1)
        self.row_number = number
        self.changed_cells = []
        self.created_cells = []
        changed = False
        if self.dropped_shared:
            changed = _unshare_formulas(row, number, self.dropped_shared, self.replaced_formulas, self.changed_cells)
        layout = self.layout
        header = layout.has_header and not layout.include_header_as_data
        if header and number == 1:
            return changed
        data_index = number - 2 if header else number - 1
        unit_id = tabular_row_id(values, data_index, layout, "xlsx")
        replaced = _replace_xlsx_targets(
            row, values, self.provider, self.document, unit_id, self.columns, number, self.replaced_formulas,
            self.dropped_shared, self,
        )  # fmt: skip
        return changed or replaced

    def splice(self, record: SplicedRecord) -> str | None:
        """The new text of one row as the splicer found it, or None to keep
        its bytes; only the changed cells are written anew."""
        row = _parsed_row(record)
        before = row_cells(row)
        if not self(row):
            return None
        spliced = _spliced_cells(record, before, row_cells(row), self.changed_cells, self.created_cells)
        return spliced if spliced is not None else _element_text(row, record.text)


def _unshare_formulas(
    row: Any, row_number: int, dropped_shared: set[str], replaced_formulas: set[str], changed_cells: list[Any]
) -> bool:
    """Turn the cells that shared a replaced cell's formula into plain
    values; whether there were any."""
    column = -1
    changed = False
    for cell in row_cells(row):
        column = cell_column_index(cell, column + 1)
        formula = cell.find(_F)
        if formula is not None and formula.get("t") == "shared" and not formula.text and formula.get("si") in dropped_shared:
            cell.remove(formula)
            replaced_formulas.add(column_reference(column) + str(row_number))
            changed_cells.append(cell)
            changed = True
    return changed


def _replace_xlsx_targets(
    row: Any,
    values: list[str],
    provider: UnitProvider,
    document: BaseStructure | StreamingStructure,
    unit_id: str,
    columns: TargetColumns,
    row_number: int,
    replaced_formulas: set[str],
    dropped_shared: set[str],
    rewriter: _RowRewriter | None = None,
) -> bool:
    """Put the row's translations into its target cells; whether any cell
    changed. A cell whose translation is the text it was read as stays as
    stored: a number, a boolean or a formula is not turned into a string."""
    changed = False
    for locale, column in columns:
        lookup = lookup_locale(document, locale)
        text = column_text(provider.get(unit_id, lookup), lookup, document, columns)
        if text is None:
            continue
        if column < len(values) and values[column] == text and (text or _holds_cell(row, column)):
            continue
        changed = True
        count = len(row)
        cell = _ensure_cell(row, column, row_number)
        if rewriter is not None:
            rewriter.changed_cells.append(cell)
            if len(row) != count:
                rewriter.created_cells.append(cell)
        formula = cell.find(_F)
        if formula is not None:
            replaced_formulas.add(column_reference(column) + str(row_number))
            shared = formula.get("si")
            if formula.get("t") == "shared" and formula.text and shared is not None:
                dropped_shared.add(shared)
        refuse_unwritable_text("XLSX text", unit_id, text, False)
        _set_inline_string(cell, text, "XLSX replacement of unit " + unit_id)
    return changed


def _holds_cell(row: Any, column_index: int) -> bool:
    """Whether the row has a cell at the column."""
    column = -1
    for cell in row_cells(row):
        column = cell_column_index(cell, column + 1)
        if column == column_index:
            return True
    return False


def _parsed_row(record: SplicedRecord) -> Any:
    """The row element of a spliced record, parsed in the namespaces around it."""
    declarations = "".join(" " + name + "=" + quoteattr(uri) for name, uri in record.namespaces.items())
    wrapper: Any = etree.fromstring("<wrapper" + declarations + ">" + record.text + "</wrapper>", _ROW_PARSER)
    return wrapper[0]


def _element_text(element: Any, original: str) -> str:
    """The element as XML text, declaring only what its own start tag
    declared in `original` (empty for a new element)."""
    text: str = etree.tostring(element, encoding="unicode", with_tail=False)
    own = set(_DECLARATION.findall(original[: original.find(">") + 1])) if original else set()
    end = text.index(">") + 1
    start_tag = _DECLARATION.sub(lambda match: match.group(0) if match.group(0) in own else "", text[:end])
    return start_tag + text[end:]


def _cell_spans(text: str) -> list[tuple[int, int]]:
    """Where each cell of a row stands in the row's text, in order."""
    return [match.span() for match in _CELL.finditer(text)]


def _spliced_cells(
    record: SplicedRecord, before: list[Any], after: list[Any], changed: list[Any], created: list[Any]
) -> str | None:
    """The row's text with only its changed cells written anew, or None
    when its text cannot be matched with its cells."""
    text = record.text
    spans = _cell_spans(text)
    if len(spans) != len(before) or "<!" in text or "<?" in text or not text.endswith(">") or text.rstrip().endswith("/>"):
        return None
    row_end = text.rindex("<")
    spans_of = {id(cell): span for cell, span in zip(before, spans)}
    changed_ids = {id(cell) for cell in changed}
    created_ids = {id(cell) for cell in created}
    pieces: list[str] = []
    cursor = 0
    for position, cell in enumerate(after):
        if id(cell) in created_ids:
            following = next((spans_of[id(other)][0] for other in after[position + 1 :] if id(other) in spans_of), row_end)
            pieces.append(text[cursor:following])
            pieces.append(_element_text(cell, ""))
            cursor = following
            continue
        span = spans_of.get(id(cell))
        if span is None:
            return None
        if id(cell) in changed_ids:
            pieces.append(text[cursor : span[0]])
            pieces.append(_element_text(cell, text[span[0] : span[1]]))
            cursor = span[1]
    pieces.append(text[cursor:])
    return "".join(pieces)


def _ensure_cell(row: Any, column_index: int, row_number: int) -> Any:
    width = limits.max_row_columns()
    if not 0 <= column_index < width:
        raise ValueError("XLSX target column exceeds the " + str(width) + "-column worksheet limit")
    cells = row_cells(row)
    placed: list[int] = []
    column = -1
    for cell in cells:
        column = cell_column_index(cell, column + 1)
        if column == column_index:
            return cell
        placed.append(column)
    reference: object = row.get("r")
    number = reference if isinstance(reference, str) and reference else str(row_number)
    created = etree.Element(_C, {"r": column_reference(column_index) + number})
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


def _set_inline_string(cell: Any, value: str, label: str) -> None:
    value = escape_cell_text(value)
    validate_cell_text(value, label)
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


def rewrite_worksheet_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    shared_strings: SharedStringStore,
    provider: UnitProvider,
    document: BaseStructure | StreamingStructure,
    layout: ResolvedTabularLayout,
    columns: TargetColumns,
    cancellation: Any,
    reading: CellReading | None = None,
) -> set[str]:
    """Write the rewritten worksheet into `target`; the references of the
    formula cells it replaced."""
    record = copy.copy(info)
    with source.open(info, "r") as member, target.open(record, "w", force_zip64=True) as output, xml_errors_located(
        xml_file_place(source.filename, info.filename)
    ):
        return rewrite_worksheet_stream(
            member, output, info, shared_strings, provider, document, layout, columns, cancellation, reading
        )
_rewrite_worksheet_member = rewrite_worksheet_member


def rewrite_worksheet_stream(
    member: Any,
    output: Any,
    info: zipfile.ZipInfo,
    shared_strings: SharedStringStore,
    provider: UnitProvider,
    document: BaseStructure | StreamingStructure,
    layout: ResolvedTabularLayout,
    columns: TargetColumns,
    cancellation: Any,
    reading: CellReading | None = None,
) -> set[str]:
    """Rewrite the worksheet from the open member to any byte stream;
    `reading` holds the workbook's date styles and epoch."""
    label = worksheet_label(info)
    reader = RegenBoundedReader(member, min(info.file_size, limits.max_worksheet_xml_bytes()), label, cancellation)
    writer = RegenBoundedWriter(output, limits.max_output_worksheet_bytes(), label, cancellation)
    rewriter = _RowRewriter(
        shared_strings, provider, document, layout, columns, CellReading() if reading is None else reading.fresh()
    )
    # Rows whose cells keep their texts are copied as they stood, and so is
    # everything outside the rows.
    splice_xml_stream(
        reader, writer, record_names=frozenset({"row"}), rewrite_record=rewriter.splice, cancellation=cancellation
    )
    if reader.bytes_read != info.file_size:
        raise ValueError("XLSX worksheet size does not match its directory record: " + info.filename)
    return rewriter.replaced_formulas
