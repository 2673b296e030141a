"""CSV regeneration: a copy of a CSV file with its target cells replaced.

Rows are streamed one at a time and written in the default dialect (minimal
quoting, "\r\n" row ends, no byte order mark). The layout is resolved from
the first row exactly as the CSV reader resolves it, so each row gets the
unit id the reader gave it; units are looked up row by row. The output is
atomic: on any failure or cancellation the target stays as it was.
"""

from __future__ import annotations

import csv
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.lookup import _UnitProvider
from varno.exporters.regen.table_targets import _layout_target_locale, _replace_row_targets, _target_columns_for_layout
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.tabular import build_import_options, make_tabular_data, resolve_tabular_layout

_LABEL = "csv"


def _prepend_row(first: list[str], rows: Iterable[list[str]]) -> Iterator[list[str]]:
    yield first
    yield from rows


def _regen_csv(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    source_locale: str,
    header_mode: str,
    include_header_as_data: bool,
    source_column: str,
    target_column: str,
    target_columns: Any,
    id_column: str,
    status_column: str,
    comment_column: str,
    preserve_extra_columns: bool,
    strict_language_headers: bool,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    source_path = Path(original_filepath)
    target_path = Path(output_path)
    options = build_import_options(
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )
    with atomic_output_path(target_path, "w", cancellation=cancellation, encoding="utf-8", newline="") as output:
        with _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider:
            with source_path.open("r", encoding="utf-8-sig", newline="") as stream:
                reader = csv.reader(stream)
                raise_if_cancelled(cancellation)
                first = next(reader, None)
                if first is None:
                    return
                layout = resolve_tabular_layout(
                    first,
                    len(first),
                    options,
                    source_locale or document.source_locale,
                    target_locale or document.target_locale,
                    _LABEL,
                )
                columns = _target_columns_for_layout(document, layout, target_locale)
                writer = csv.writer(output)
                rows: Iterable[list[str]]
                if layout.has_header and not layout.include_header_as_data:
                    writer.writerow(first)
                    rows = reader
                else:
                    rows = _prepend_row(first, reader)
                row_locale = _layout_target_locale(layout)
                for row_index, row in enumerate(rows):
                    raise_if_cancelled(cancellation)
                    unit_id = make_tabular_data(row, row_index, layout, _LABEL, row_locale)[0]
                    _replace_row_targets(row, provider, document, unit_id, columns)
                    writer.writerow(row)
