"""CSV regeneration: a copy of a CSV file with its target cells replaced.

Rows are streamed one at a time. A row whose targets do not change is
copied as the exact text it was read from; a changed row keeps its own line
end and every untouched field's text, and a new text is quoted only where
its field was quoted or the text itself needs quotes. A leading byte order
mark stays. The layout is resolved from the first row exactly as the CSV
reader resolves it, so each row gets the unit id the reader gave it; units
are looked up row by row. The output is atomic: on any failure or
cancellation the target stays as it was.
"""

from __future__ import annotations

import codecs
import csv
import re
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.exporters.regen.table_targets import TargetColumns, column_text, lookup_locale, resolve_table_targets
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.io.decode_faults import decode_refusal
from varno.io.input_files import input_path, open_input
from varno.parsers.csv.extraction import bounded_lines, unreadable_record
from varno.io.text_faults import raise_encode_fault
from varno.tabular import build_import_options, check_csv_row, tabular_row_id

_LABEL = "csv"
# One field of a row in the reader's default dialect: quoted (with doubled
# quotes, and whatever the lenient reader keeps after the closing quote) or
# plain, followed by its comma or the end of the row.
_FIELD = re.compile(r'("(?:[^"]|"")*"[^,]*|[^,]*)(?:,|\Z)', re.DOTALL)
_NEEDS_QUOTES = re.compile(r'[,"\r\n]')


class _RawLines:
    """The lines of a text stream, keeping those the CSV reader has taken
    since the last `take`, so that each row's exact text is known. A line
    can be handed back, to be read again by the CSV reader."""

    _lines: Iterator[str]
    _held: list[str]
    _returned: str | None
    # The lines read from the stream so far (a line handed back counts once).
    read: int
    # The file the lines are read from, which a refusal names.
    path: object

    def __init__(self, stream: Any, path: object) -> None:
        # A line holding a field over the limit is refused before it is whole.
        self._lines = bounded_lines(stream, path)
        self.path = path
        self._held = []
        self._returned = None
        self.read = 0

    def __iter__(self) -> _RawLines:
        return self

    def __next__(self) -> str:
        line = self._returned
        if line is None:
            line = next(self._lines)
            self.read += 1
        else:
            self._returned = None
        self._held.append(line)
        return line

    def hand_back(self, line: str) -> None:
        self._held.clear()
        self._returned = line

    def take(self) -> str:
        held = self._held
        text = held[0] if len(held) == 1 else "".join(held)
        held.clear()
        return text


def _split_line_end(raw: str) -> tuple[str, str]:
    if raw.endswith("\n"):
        if raw.endswith("\r\n"):
            return raw[:-2], "\r\n"
        return raw[:-1], "\n"
    if raw.endswith("\r"):
        return raw[:-1], "\r"
    return raw, ""


def _raw_fields(body: str, count: int) -> list[str] | None:
    """The exact text of each field of a row's body, or None where it does
    not split into the fields the reader saw."""
    if '"' not in body:
        plain = body.split(",")
        return plain if len(plain) == count else None
    fields: list[str] = _FIELD.findall(body)
    # After a last field that is not empty the pattern also matches the
    # empty rest once more.
    if not body.endswith(","):
        fields.pop()
    return fields if len(fields) == count else None


def _quoted(text: str, was_quoted: bool) -> str:
    if was_quoted or _NEEDS_QUOTES.search(text) is not None:
        return '"' + text.replace('"', '""') + '"'
    return text


def _changed_row(raw: str, row: list[str], changes: dict[int, str]) -> str:
    """The row's text with the changed fields replaced and the rest as read."""
    body, ending = _split_line_end(raw)
    fields = _raw_fields(body, len(row)) if row else []
    if fields is None:
        values = list(row)
        for column, text in changes.items():
            while len(values) <= column:
                values.append("")
            values[column] = text
        writer_line = _LineWriter()
        csv.writer(writer_line, lineterminator=ending).writerow(values)
        return writer_line.text
    for column, text in changes.items():
        while len(fields) <= column:
            fields.append("")
        fields[column] = _quoted(text, fields[column].startswith('"'))
    return ",".join(fields) + ending


class _LineWriter:
    """Collects what the csv writer writes for one row."""

    text: str

    def __init__(self) -> None:
        self.text = ""

    def write(self, value: str) -> int:
        self.text += value
        return len(value)


def _row_changes(
    row: list[str],
    provider: UnitProvider,
    document: BaseStructure | StreamingStructure,
    unit_id: str,
    columns: TargetColumns,
) -> dict[int, str] | None:
    changes: dict[int, str] | None = None
    length = len(row)
    for locale, column in columns:
        lookup = lookup_locale(document, locale)
        text = column_text(provider.get(unit_id, lookup), lookup, document, columns)
        if text is None or (column < length and row[column] == text):
            continue
        check_csv_row(unit_id, (text,))
        if changes is None:
            changes = {}
        changes[column] = text
    return changes


def _next_row(lines: _RawLines, reader: Any) -> list[str] | None:
    """The next row: a line without quotes splits at its commas as the CSV
    reader would split it; any other goes through the reader."""
    line = next(lines, None)
    if line is None:
        return None
    if '"' in line:
        lines.hand_back(line)
        return _read_row(lines, reader)
    body = _split_line_end(line)[0]
    return body.split(",") if body else []


def _read_row(lines: _RawLines, reader: Any) -> list[str] | None:
    """The CSV reader's next row, refused as the CSV reader refuses it."""
    try:
        row: list[str] | None = next(reader, None)
    except csv.Error as error:
        raise unreadable_record(lines.read, error, lines.path) from error
    return row


def _has_bom(path: Path) -> bool:
    with open_input(path, "rb") as probe:
        return probe.read(len(codecs.BOM_UTF8)) == codecs.BOM_UTF8


def regenerate_csv(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    source_locale: str,
    resolve_placeholders: bool,
    cancellation: Any,
    **table_keywords: Any,
) -> None:
    # `table_keywords`: the table layout keywords of the entry point, as
    # `build_import_options` takes them (checked there).
    source_path = input_path(original_filepath)
    target_path = Path(output_path)
    options = build_import_options(**table_keywords)
    bom = _has_bom(source_path)
    with atomic_output_path(target_path, "w", cancellation=cancellation, encoding="utf-8", newline="") as output:
        with UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider:
            with open_input(source_path, "r", encoding="utf-8-sig", newline="") as stream:
                try:
                    lines = _RawLines(stream, source_path)
                    reader = csv.reader(lines)
                    raise_if_cancelled(cancellation)
                    first = _read_row(lines, reader)
                    if first is None:
                        if bom:
                            output.write("\ufeff")
                        output.write(lines.take())
                        return
                    layout, columns = resolve_table_targets(document, first, options, source_locale, target_locale, _LABEL)
                    if bom:
                        output.write("\ufeff")
                    row_index = 0
                    row: list[str] | None = first
                    if layout.has_header and not layout.include_header_as_data:
                        output.write(lines.take())
                        row = _next_row(lines, reader)
                    while row is not None:
                        raise_if_cancelled(cancellation)
                        raw = lines.take()
                        unit_id = tabular_row_id(row, row_index, layout, _LABEL)
                        changes = _row_changes(row, provider, document, unit_id, columns)
                        try:
                            output.write(raw if changes is None else _changed_row(raw, row, changes))
                        except UnicodeEncodeError as error:
                            raise_encode_fault("CSV text", unit_id, error)
                        row_index += 1
                        row = _next_row(lines, reader)
                    output.write(lines.take())
                except UnicodeDecodeError:
                    # The file holds a byte UTF-8 does not decode: named with its place.
                    raise decode_refusal(source_path, "utf-8-sig", "CSV input", "UTF-8") from None
_regen_csv = regenerate_csv
