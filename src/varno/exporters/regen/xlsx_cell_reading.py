"""The texts the XLSX reader gives the cells that store no text.

The reader takes a cell's value as the spreadsheet library reads it and
gives its standard string form: a number whose cell style shows a date or a
time is a date, a time, a date and time or a duration, counted from the
workbook's epoch (1900, or 1904 where the workbook says so); a cell of the
ISO date type is the date it spells; a cell that shares a formula written in
an earlier cell holds that formula moved to its own place. Regeneration
reads each cell the same way, with the library's own conversions, so that a
cell whose translation is what was read is recognised and keeps its stored
type and value. The styles and the epoch are read once per workbook; the
shared formulas are followed through one pass over a worksheet's rows
(`CellReading.fresh`).
"""

from __future__ import annotations

import zipfile
from typing import Any, Final

from varno.exporters.regen import limits
from varno.exporters.regen.limits import SHEET_NS
from varno.exporters.regen.xlsx_package import parse_bounded_xml_member, parse_bounded_xml_member as _parse_bounded_xml_member

_STYLES: Final = "xl/styles.xml"
_WORKBOOK: Final = "xl/workbook.xml"
_F: Final = "{" + SHEET_NS + "}f"
_INVALID_DATE: Final = "#VALUE!"


def _library(name: str) -> Any:
    # The spreadsheet library ships no type information: its modules are
    # reached untyped, when a workbook is regenerated.
    import importlib

    return importlib.import_module("openpyxl." + name)


class CellReading:
    """The date and duration styles and the epoch of one workbook, and the
    shared formulas met so far in one pass over a worksheet."""

    _dates: frozenset[int]
    _durations: frozenset[int]
    _epoch: object
    _shared: dict[str, Any]

    def __init__(self, dates: frozenset[int] = frozenset(), durations: frozenset[int] = frozenset(), epoch: object = None) -> None:
        self._dates = dates
        self._durations = durations
        self._epoch = _library("utils.datetime").WINDOWS_EPOCH if epoch is None else epoch
        self._shared = {}

    def fresh(self) -> CellReading:
        """The same workbook's reading for a new pass over a worksheet."""
        return CellReading(self._dates, self._durations, self._epoch)

    def number_text(self, cell: Any, number: object, stored: str) -> str:
        """The text of a number cell whose value is `number` (`stored` as written)."""
        style = _style_id(cell)
        if style not in self._dates:
            return stored
        try:
            value: object = _library("utils.datetime").from_excel(number, self._epoch, timedelta=style in self._durations)
        except (OverflowError, ValueError):
            # The reader reads a serial past the dates as this error value.
            return _INVALID_DATE
        return str(value)

    def formula_text(self, cell: Any, formula: Any, reference: str) -> str:
        """The text of a cell holding `formula`, as the reader reads it; a
        cell of a shared formula without its text holds the formula of the
        cell that wrote it, moved to `reference`."""
        kind: object = formula.get("t")
        if kind == "dataTable":
            return ""
        written: str | None = formula.text
        text = "=" + (written or "")
        if kind != "shared":
            return text
        index: object = formula.get("si")
        if not isinstance(index, str) or not reference:
            return text
        shared = self._shared.get(index)
        if shared is not None:
            try:
                moved: str = shared.translate_formula(reference)
            except Exception:  # a formula the library cannot move stays as written
                return text
            return moved
        if text != "=":
            self._shared[index] = _library("formula.translate").Translator(text, reference)
        return text


def iso_date_text(stored: str) -> str:
    """The text of a cell of the ISO date type: the date it spells."""
    try:
        return str(_library("utils.datetime").from_ISO8601(stored))
    except (ValueError, TypeError, AttributeError):
        return stored


def _style_id(cell: Any) -> int:
    value: object = cell.get("s")
    if not isinstance(value, str):
        return 0
    try:
        return int(value)
    except ValueError:
        return -1


def read_cell_reading(archive: zipfile.ZipFile, entries: dict[str, zipfile.ZipInfo], cancellation: Any) -> CellReading:
    """The cell reading of a workbook: the styles whose number format shows a
    date, a time or a duration, as the library indexes them, and its epoch."""
    dates: frozenset[int] = frozenset()
    durations: frozenset[int] = frozenset()
    styles = entries.get(_STYLES)
    if styles is not None:
        tree = parse_bounded_xml_member(archive, styles, limits.max_styles_xml_bytes(), "XLSX styles.xml", cancellation)
        stylesheet: Any = _library("styles.stylesheet").Stylesheet.from_tree(tree)
        # Without cell styles the reader keeps its own defaults, none a date.
        if stylesheet.cell_styles:
            dates = frozenset(stylesheet.date_formats)
            durations = frozenset(stylesheet.timedelta_formats)
    epoch: object = None
    workbook = entries.get(_WORKBOOK)
    if workbook is not None:
        root = parse_bounded_xml_member(archive, workbook, limits.max_workbook_xml_bytes(), "XLSX workbook.xml", cancellation)
        properties = root.find("{" + SHEET_NS + "}workbookPr")
        flag: object = None if properties is None else properties.get("date1904")
        if isinstance(flag, str) and flag.strip().lower() in ("1", "true"):
            epoch = _library("utils.datetime").CALENDAR_MAC_1904
    return CellReading(dates, durations, epoch)
