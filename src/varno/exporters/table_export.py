"""What the table exporters (CSV, XLSX) share ahead of writing their file.

The public entry points check their arguments here at the call, so that an
asynchronous export refuses bad arguments before it starts; a `TableExport`
then holds one export's prepared document, its options and column names, and
hands out the row plan and the document's unit stream. Type faults raise
`TypeError`; a header style that is none of the known ones raises
`ValueError` when the export is prepared. Nothing here opens a file.
"""

from __future__ import annotations

import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any, TypeAlias

from varno.type_checks import checked_bool, checked_str, expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure
from varno.export_projection import prepare_checked_document
from varno.exporters.input_checks import check_document
from varno.exporters.plain_units import UNDO_AS_THEY_STAND, undo_mode
from varno.exporters.translation_lookahead import TranslationLookahead, holds_translation
from varno.tabular import (
    ExportHeaderStyle,
    TabularExportOptions,
    TabularRecordPlan,
    document_has_target,
    export_fieldnames,
    iter_items,
)

Structure: TypeAlias = BaseStructure | StreamingStructure

# The private export of one format: document, target path, the entry
# point's keyword arguments, and the cancellation event.
TableWriter: TypeAlias = Callable[..., None]


def check_table_arguments(
    document: object,
    header_style: object,
    source_column_name: object,
    target_column_name: object,
    column_order: object,
    flags: tuple[object, ...],
) -> None:
    check_document(document)
    checked_str(header_style)
    checked_str(source_column_name)
    checked_str(target_column_name)
    if not isinstance(column_order, tuple):
        raise expected_type_error("tuple", column_order)
    for flag in flags:
        checked_bool(flag)


# header_style, write_header, source_column_name, target_column_name,
# include_id, include_status, include_comment, include_target, column_order,
# resolve_placeholders: the keywords of every table export, in their order.
TableOptions: TypeAlias = tuple[object, object, object, object, object, object, object, object, object, object]


def checked_table_options(document: object, options: TableOptions) -> dict[str, Any]:
    """Check a document and the options of a table export; the options by name."""
    (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
     include_comment, include_target, column_order, resolve_placeholders) = options
    check_table_arguments(
        document,
        header_style,
        source_column_name,
        target_column_name,
        column_order,
        (write_header, include_id, include_status, include_comment, include_target, resolve_placeholders),
    )
    return {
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
    }


class TableExportJob:
    """The arguments of one asynchronous export, run on the worker thread."""

    def __init__(self, write: TableWriter, document: Structure, filepath: Any, options: dict[str, Any]) -> None:
        self.write = write
        self.document = document
        self.filepath = filepath
        self.options = options

    def __call__(self, cancellation: threading.Event) -> None:
        self.write(self.document, self.filepath, cancellation=cancellation, **self.options)


class TableExport:
    """One export's prepared document, target path, options and column names.

    A document that names no target locale still gets its target column
    when a unit holds a translation: an in-memory document is looked
    through, a streaming one read ahead to its first translated unit.
    """

    def __init__(
        self,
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
        cancellation: Any = None,
    ) -> None:
        # The entry point checked the document and the options: only the
        # header style's value is left to check, which the record's enum does.
        self.document = prepare_checked_document(document, resolve_placeholders=resolve_placeholders)
        self._source = document
        self._undo = undo_mode(resolve_placeholders)
        self.path = Path(filepath)
        self.options = TabularExportOptions(
            header_style=ExportHeaderStyle(header_style),
            write_header=write_header,
            source_column_name=source_column_name,
            target_column_name=target_column_name,
            include_id=include_id,
            include_status=include_status,
            include_comment=include_comment,
            include_target=include_target,
            column_order=tuple(column_order),
        )
        self._lookahead: TranslationLookahead | None = None
        translated = False
        if include_target and not column_order and not document_has_target(self.document):
            if isinstance(document, BaseStructure):
                translated = any(holds_translation(unit) for unit in document.data.values())
            else:
                self._lookahead = TranslationLookahead(iter_items(self.document), cancellation)
                translated = self._lookahead.translated
        self.fieldnames = export_fieldnames(self.document, self.options, translated=translated)

    def header(self) -> list[str]:
        """The header row, or no row when the header is not written."""
        return self.fieldnames if self.options.write_header else []

    def plan(self) -> TabularRecordPlan:
        return TabularRecordPlan(self.document, self.fieldnames, self.options)

    def unit_pairs(self) -> tuple[Iterator[Any], int]:
        """The document's own pairs, to be made ready by the writer and
        closed by the caller (`close_unit_items`), and what making them
        ready does to their tag records (`varno.exporters.plain_units`):
        the pairs read ahead are ready already."""
        lookahead = self._lookahead
        if lookahead is not None:
            self._lookahead = None
            return _ClosingPairs(lookahead), UNDO_AS_THEY_STAND
        return iter(iter_items(self._source)), self._undo

    def items(self) -> Iterator[Any]:
        """The document's pairs, to be closed by the caller (`close_unit_items`)."""
        lookahead = self._lookahead
        if lookahead is not None:
            self._lookahead = None
            return _ClosingPairs(lookahead)
        return iter(iter_items(self.document))


class _ClosingPairs:
    """The pairs of a lookahead as an iterator whose `close` releases it."""

    def __init__(self, lookahead: TranslationLookahead) -> None:
        self._lookahead = lookahead
        self._pairs = iter(lookahead)

    def __iter__(self) -> _ClosingPairs:
        return self

    def __next__(self) -> Any:
        return next(self._pairs)

    def close(self) -> None:
        self._lookahead.close()
