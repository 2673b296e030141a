"""PPTX export beside the other exporters: forwards to the Office backend,
which writes the translations back into a copy of the source package.

Errors: `TypeError` for wrongly typed arguments at the call; everything
the Office export raises passes unchanged.
"""

from __future__ import annotations

from collections.abc import Coroutine
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.office.backend import export_pptx as _export_pptx
from varno.office.backend import export_pptx_async as _export_pptx_async
from varno.office.backend import export_office_async_checked, export_office_checked
from varno.office.models import DocumentSink, DocumentSource, OfficeExportResult
from varno.office.options import OfficeExportOptions


def export_pptx(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_pptx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    return _export_pptx(
        document,
        filepath,
        source_pptx=source_pptx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )


def export_pptx_async(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_pptx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    return _export_pptx_async(
        document,
        filepath,
        source_pptx=source_pptx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )


def export_pptx_checked(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_pptx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """`export_pptx` with its arguments checked by the caller (the write door)."""
    return export_office_checked("pptx", document, filepath, source_pptx, target_locale, options, resolve_placeholders)


def export_pptx_async_checked(
    document: BaseStructure | StreamingStructure,
    filepath: DocumentSink,
    source_pptx: DocumentSource | None = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    """`export_pptx_async` with its arguments checked by the caller."""
    return export_office_async_checked(
        "pptx", document, filepath, source_pptx, target_locale, options, resolve_placeholders
    )
