"""CSV exporter: one table, one row per unit, written atomically.

Columns and cells come from the tabular export projection; this module adds
the file: UTF-8 without a byte order mark, the standard library's excel
dialect (minimal quoting, CRLF after every row), rows written as they are built so that a streaming document of any
size goes out in bounded memory. The output replaces the target in one
rename only when every row is written and the export was not cancelled; on
any error the target keeps its previous content and no temporary file stays.
"""

from __future__ import annotations

import csv
import threading
from collections.abc import Coroutine
from pathlib import Path
from typing import Any, Protocol, TypeAlias

from varno.compat import checked_bool as _checked_bool
from varno.compat import checked_str as _checked_str
from varno.compat import expected_type_error as _type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.export_projection import prepare_export_document
from varno.exporters.commit_journal import CommitJournal, run_journaled_export
from varno.io.atomic import atomic_output_path, raise_if_cancelled
from varno.tabular import TabularRecordPlan, build_export_options, export_fieldnames, iter_items

__all__ = ["export_csv", "export_csv_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure

_STRUCTURE_TYPE = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_ITEM_TYPE = "tuple[str, varno.data.structure.Data]"


class _Closable(Protocol):
    def close(self) -> None: ...


def _check_arguments(
    document: object,
    header_style: object,
    source_column_name: object,
    target_column_name: object,
    column_order: object,
    flags: tuple[object, ...],
) -> None:
    if type(document) is not BaseStructure and type(document) is not StreamingStructure:
        raise _type_error(_STRUCTURE_TYPE, document)
    _checked_str(header_style)
    _checked_str(source_column_name)
    _checked_str(target_column_name)
    if not isinstance(column_order, tuple):
        raise _type_error("tuple", column_order)
    for flag in flags:
        _checked_bool(flag)


def _checked_item(item: object) -> tuple[str, Data]:
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and isinstance(unit, Data):
            return unit_id, unit
    raise _type_error(_ITEM_TYPE, item)


def _close_iterator(items: object) -> None:
    if hasattr(items, "close"):
        closable: Any = items
        closable.close()


def export_csv(
    document: Structure,
    filepath: Any,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[str, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """Write `document` as one CSV table at `filepath`."""
    _check_arguments(
        document,
        header_style,
        source_column_name,
        target_column_name,
        column_order,
        (write_header, include_id, include_status, include_comment, include_target, resolve_placeholders),
    )
    _export_csv(
        document,
        filepath,
        header_style=header_style,
        write_header=write_header,
        source_column_name=source_column_name,
        target_column_name=target_column_name,
        include_id=include_id,
        include_status=include_status,
        include_comment=include_comment,
        include_target=include_target,
        column_order=column_order,
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


class _CsvJob:
    """The arguments of one asynchronous export, run on the worker thread."""

    def __init__(self, document: Structure, filepath: Any, options: dict[str, Any]) -> None:
        self.document = document
        self.filepath = filepath
        self.options = options

    def __call__(self, cancellation: threading.Event, journal: CommitJournal) -> None:
        _export_csv(self.document, self.filepath, cancellation=cancellation, journal=journal, **self.options)


def export_csv_async(
    document: Structure,
    filepath: Any,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[str, ...] = (),
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, None]:
    """`export_csv` on a worker thread, its arguments checked at the call;
    cancelling the awaiting task stops it
    at its next unit and leaves the target as it was."""
    _check_arguments(
        document,
        header_style,
        source_column_name,
        target_column_name,
        column_order,
        (write_header, include_id, include_status, include_comment, include_target, resolve_placeholders),
    )
    job = _CsvJob(
        document,
        filepath,
        {
            "header_style": header_style,
            "write_header": write_header,
            "source_column_name": source_column_name,
            "target_column_name": target_column_name,
            "include_id": include_id,
            "include_status": include_status,
            "include_comment": include_comment,
            "include_target": include_target,
            "column_order": column_order,
            "resolve_placeholders": resolve_placeholders,
        },
    )
    return run_journaled_export(job)


def _export_csv(
    document: Structure,
    filepath: Any,
    *,
    header_style: str,
    write_header: bool,
    source_column_name: str,
    target_column_name: str,
    include_id: bool,
    include_status: bool,
    include_comment: bool,
    include_target: bool,
    column_order: tuple[str, ...],
    resolve_placeholders: bool,
    cancellation: Any,
    journal: CommitJournal | None = None,
) -> None:
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    path = Path(filepath)
    options = build_export_options(
        header_style=header_style,
        write_header=write_header,
        source_column_name=source_column_name,
        target_column_name=target_column_name,
        include_id=include_id,
        include_status=include_status,
        include_comment=include_comment,
        include_target=include_target,
        column_order=column_order,
    )
    fieldnames = export_fieldnames(prepared, options)
    items = iter(iter_items(prepared))
    try:
        entry = -1 if journal is None else journal.keep(path)
        with atomic_output_path(path, "w", cancellation=cancellation, encoding="utf-8", newline="") as handle:
            # Rows go out as cell lists in column order: the bytes that a
            # dictionary writer would give, without its per-row key checks.
            writer = csv.writer(handle)
            if options.write_header:
                writer.writerow(fieldnames)
            plan = TabularRecordPlan(prepared, fieldnames, options)
            for item in items:
                unit_id, unit = _checked_item(item)
                raise_if_cancelled(cancellation)
                writer.writerow(plan.row(unit_id, unit))
        if journal is not None:
            journal.committed(entry)
    finally:
        _close_iterator(items)
