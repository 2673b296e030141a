"""Cell references and the spreadsheet's cell text limit.

A cell's column comes from the letters of its "r" reference; a cell without
them stands in the column after the previous cell of its row, as the
spreadsheet format and the XLSX reader have it, so callers pass that column
as the fallback. Errors: `ValueError` for letters that are no column and
for over-long texts.
"""

from __future__ import annotations

from typing import Any

from varno.exporters.regen import limits
from varno.tabular import column_reference_to_index


def _reference_letters(reference: str) -> str:
    end = 0
    while end < len(reference) and reference[end].isalpha():
        end += 1
    return reference[:end]


def cell_column_index(cell: Any, fallback_index: int) -> int:
    reference: object = cell.get("r")
    if not isinstance(reference, str):
        return fallback_index
    letters = _reference_letters(reference)
    if not letters:
        return fallback_index
    return column_reference_to_index(letters)
_cell_column_index = cell_column_index


def column_reference(index: int) -> str:
    number = index + 1
    letters: list[str] = []
    while number:
        number, remainder = divmod(number - 1, 26)
        letters.append(chr(65 + remainder))
    return "".join(reversed(letters))
_column_reference = column_reference


def cell_row_number(row: Any, fallback: int) -> int:
    """The 1-based number of a worksheet row: its "r", else the one after the previous row."""
    value: object = row.get("r")
    if isinstance(value, str):
        text = value.strip()
        if text.isdigit() and text.isascii():
            number = int(text)
            if number >= 1:
                return number
    return fallback


def validate_cell_text(value: str, label: str) -> None:
    limit = limits.max_cell_characters()
    if len(value) > limit:
        raise ValueError(label + " exceeds Excel's " + str(limit) + "-character limit")
_validate_cell_text = validate_cell_text
