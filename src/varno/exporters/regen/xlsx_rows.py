"""Worksheet rows as lists of cell texts, read as the XLSX reader reads them.

Rows and cells are placed by their "r" references; one without it follows
the previous row or cell, and missing rows are empty rows, so a row's place
among the data rows is its row number. Cell texts are the reader's: shared
and inline strings without their phonetic runs, numbers in their shortest
form, booleans as True or False, formulas as "=" and their text, and dates,
times and shared formulas as the reader reads them
(`varno.exporters.regen.xlsx_cell_reading`). Errors:
`ValueError` for rows that break the column limits or repeat a column.
"""

from __future__ import annotations

import zipfile
from typing import Any


from varno.io.ooxml_text import unescape_cell_text
from varno.exporters.regen import limits
from varno.exporters.regen.bounded import RegenBoundedReader, RegenBoundedReader as _BoundedReader
from varno.exporters.regen.cells import cell_column_index, cell_column_index as _cell_column_index, column_reference, column_reference as _column_reference, cell_row_number, validate_cell_text, validate_cell_text as _validate_cell_text
from varno.exporters.regen.limits import SHEET_NS
from varno.exporters.regen.xlsx_cell_reading import CellReading, iso_date_text
from varno.exporters.regen.shared_strings import SharedStringStore, SharedStringStore as _SharedStringStore, string_item_text
from varno.exporters.regen.xml_rewrite import clear_emitted_element, clear_emitted_element as _clear_emitted_element
from varno.io.atomic import raise_if_cancelled
from varno.io.xml_reading import find_child, local_name, xml_errors_located, xml_file_place

from lxml import etree  # type: ignore[import-untyped]

_C = "{" + SHEET_NS + "}c"
_IS = "{" + SHEET_NS + "}is"
_F = "{" + SHEET_NS + "}f"


def worksheet_label(worksheet: zipfile.ZipInfo) -> str:
    return "XLSX worksheet " + worksheet.filename


def first_worksheet_row(
    archive: zipfile.ZipFile,
    worksheet: zipfile.ZipInfo,
    shared_strings: SharedStringStore,
    cancellation: Any,
    reading: CellReading | None = None,
) -> list[str] | None:
    label = worksheet_label(worksheet)
    with xml_errors_located(xml_file_place(archive.filename, worksheet.filename)):
        with archive.open(worksheet, "r") as member:
            reader = RegenBoundedReader(member, min(worksheet.file_size, limits.max_worksheet_xml_bytes()), label, cancellation)
            events: Any = etree.iterparse(
                reader,
                events=("end",),
                tag="{" + SHEET_NS + "}row",
                resolve_entities=False,
                load_dtd=False,
                no_network=True,
                huge_tree=False,
            )
            for _event, row in events:
                raise_if_cancelled(cancellation)
                parent = row.getparent()
                if parent is not None and local_name(parent.tag) == "sheetData":
                    # Rows missing before the first stored one are empty rows
                    # to the reader, and the first of them is the table's first.
                    if cell_row_number(row, 1) > 1:
                        return []
                    return row_values(row, shared_strings, None if reading is None else reading.fresh())
                clear_emitted_element(row)
            if reader.bytes_read != worksheet.file_size:
                raise ValueError("XLSX worksheet size does not match its directory record: " + worksheet.filename)
    return None
_first_worksheet_row = first_worksheet_row


def row_cells(row: Any) -> list[Any]:
    return [child for child in row if child.tag == _C]


def row_values(row: Any, shared_strings: SharedStringStore, reading: CellReading | None = None) -> list[str]:
    """The texts of a row's cells, by column; `reading` holds the workbook's
    date styles and the shared formulas of the pass (none without it)."""
    if reading is None:
        reading = CellReading()
    cells = row_cells(row)
    width = limits.max_row_columns()
    if len(cells) > width:
        raise ValueError("XLSX row has more than " + str(width) + " cells")
    values: list[str] = []
    used: set[int] = set()
    column = -1
    for cell in cells:
        column = cell_column_index(cell, column + 1)
        if column < 0 or column >= width:
            raise ValueError("XLSX cell column exceeds the " + str(width) + "-column worksheet limit")
        if column in used:
            raise ValueError("XLSX row contains duplicate cell column " + column_reference(column))
        used.add(column)
        while len(values) <= column:
            values.append("")
        text = _cell_text(cell, shared_strings, reading)
        validate_cell_text(text, "XLSX cell")
        values[column] = text
    return values
_row_values = row_values


def _value_text(cell: Any) -> str:
    value = find_child(cell, "v")
    if value is None or value.text is None:
        return ""
    text: str = value.text
    return text


def _number(text: str) -> int | float | None:
    try:
        if "." in text or "E" in text or "e" in text:
            return float(text)
        return int(text)
    except ValueError:
        return None


def _number_text(text: str) -> str:
    number = _number(text)
    return text if number is None else str(number)


def _cell_text(cell: Any, shared_strings: SharedStringStore, reading: CellReading) -> str:
    kind: str = cell.get("t") or ""
    formula = cell.find(_F)
    if formula is not None:
        reference: object = cell.get("r")
        return reading.formula_text(cell, formula, reference if isinstance(reference, str) else "")
    if kind == "s":
        text = _value_text(cell)
        try:
            index = int(text)
        except ValueError:
            return ""
        shared: str = shared_strings.get(index)
        return unescape_cell_text(shared)
    if kind == "inlineStr":
        inline = cell.find(_IS)
        return "" if inline is None else unescape_cell_text(string_item_text(inline))
    text = _value_text(cell)
    if kind == "n" or kind == "":
        if not text:
            return ""
        number = _number(text)
        return text if number is None else reading.number_text(cell, number, str(number))
    if kind == "d" and text:
        return iso_date_text(text)
    if kind == "b" and text:
        return _number_text(text) if text.strip() not in ("0", "1") else str(text.strip() == "1")
    return text
