"""DOCX export beside the other exporters: forwards to the Office backend,
which writes the translations back into a copy of the source package.

Errors: `TypeError` for wrongly typed arguments at the call; everything
the Office export raises passes unchanged.
"""

from __future__ import annotations

from collections.abc import Coroutine
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.office.backend import export_docx as _export_docx
from varno.office.backend import export_docx_async as _export_docx_async
from varno.office.backend import export_office_async_checked, export_office_checked
from varno.office.models import DocumentSink, DocumentSource, OfficeExportResult
from varno.office.options import OfficeExportOptions


def export_docx(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_docx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    return _export_docx(
        document,
        filepath,
        source_docx=source_docx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )


def export_docx_async(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_docx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    return _export_docx_async(
        document,
        filepath,
        source_docx=source_docx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )


def export_docx_checked(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_docx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """`export_docx` with its arguments checked by the caller (the write door)."""
    return export_office_checked("docx", document, filepath, source_docx, target_locale, options, resolve_placeholders)


def export_docx_async_checked(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_docx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    """`export_docx_async` with its arguments checked by the caller."""
    return export_office_async_checked(
        "docx", document, filepath, source_docx, target_locale, options, resolve_placeholders
    )
