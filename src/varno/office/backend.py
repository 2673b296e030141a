"""DOCX and PPTX import: the entry points and the one backend behind them.

Each extraction materializes its source (a temporary copy for bytes and
streams, deleted at the end), chooses once between the `varno-office`
worker and the in-process reader (`VARNO_OFFICE_BACKEND=python`, or no
worker executable), links units to their neighbours within a part and
projects tags and placeholders. Item streams read nothing before their
first item and release the copy, the archive or the worker however they
end, also when they are dropped unfinished. The in-process readers,
package checks and item streams live in their own modules and are
re-exported here.

Errors: those of materialization, the package checks, the readers, the
worker client and projection pass unchanged; `OfficeUnsupportedPackageError`
"Unsupported Office format: " for a format other than "docx" or "pptx";
`OfficePackageError` "Duplicate Office unit id: " when an in-memory import
meets an id twice; `TypeError` for wrongly typed arguments at the call.
"""

from __future__ import annotations

import functools
import importlib
import threading
from collections.abc import Coroutine, Iterator
from typing import Any, Final

from varno.type_checks import checked_bool, checked_optional_str
from varno.core.collection import collection_paused
from varno.io.atomic import run_cancellable_export
from varno.data.structure import BaseStructure, StreamingStructure
from varno.office.item_streams import (
    ClosableItems,
    ProgressItems,
    ProjectionRequest,
    ItemStream,
    base_language_or_none,
    check_request,
    close_items,
    document_extensions,
    item_stream,
    iter_extract_units,
    open_items,
    projected_office_items,
    read_document,
    source_file_text,
)
from varno.office.models import DocumentSink, DocumentSource, OfficeExportResult
from varno.office.options import OfficeExportOptions, OfficeImportOptions
from varno.office.runtime import load_runtime_info
from varno.office.source import COPY_BUFFER_BYTES, COPY_BUFFER_BYTES as _COPY_BUFFER_BYTES
from varno.office.source import materialize_source, materialize_source as _materialize_source
from varno.office.source import SourceFile, SourceFile as _SourceFile
from varno.office.units import ExtractItem as ExtractItem
from varno.office.units import office_data, office_data as _office_data
from varno.office.units import OfficeUnit, OfficeUnit as _OfficeUnit
from varno.office.units import with_adjacent_context, with_adjacent_context as _with_adjacent_context
from varno.office.units import with_adjacent_context_items, with_adjacent_context_items as _with_adjacent_context_items
from varno.office.worker_choice import use_worker, use_worker as _use_worker
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.types.content import TagSyntax, UnsupportedTagPolicy

# The in-process reader and the reinsertion side, under the backend's names.
# Each module loads at the first use of one of its names, so a read through
# the worker loads neither the XML libraries of the in-process reader nor
# the rewriting, spooling and regeneration modules of an export.
_LAZY_NAMES: Final[dict[str, tuple[str, str]]] = {
    "WORD_NS": ("varno.office.docx", "WORD_NS"),
    "_docx_container": ("varno.office.docx", "_docx_container"),
    "_docx_paragraph_text": ("varno.office.docx", "_docx_paragraph_text"),
    "_docx_parts": ("varno.office.docx", "_docx_parts"),
    "_extract_alt_text": ("varno.office.docx", "_extract_alt_text"),
    "_extract_docx_part": ("varno.office.docx", "_extract_docx_part"),
    "_MACRO_PACKAGE_ERROR": ("varno.office.package", "_MACRO_PACKAGE_ERROR"),
    "CONTENT_TYPES": ("varno.office.package", "CONTENT_TYPES"),
    "DOCX_MAIN_TYPES": ("varno.office.package", "DOCX_MAIN_TYPES"),
    "PPTX_MAIN_TYPES": ("varno.office.package", "PPTX_MAIN_TYPES"),
    "_detect_ooxml_format": ("varno.office.package", "_detect_ooxml_format"),
    "_is_macro_content_type": ("varno.office.package", "_is_macro_content_type"),
    "_is_vba_project_part": ("varno.office.package", "_is_vba_project_part"),
    "_local_name": ("varno.office.package", "_local_name"),
    "_normalize_part_name": ("varno.office.package", "_normalize_part_name"),
    "_parse_xml": ("varno.office.package", "_parse_xml"),
    "_preflight_zip": ("varno.office.package", "_preflight_zip"),
    "_read_office_xml": ("varno.office.package", "_read_office_xml"),
    "DRAWING_NS": ("varno.office.pptx", "DRAWING_NS"),
    "PPTX_METADATA_PROPERTIES": ("varno.office.pptx", "PPTX_METADATA_PROPERTIES"),
    "_extract_pptx_part": ("varno.office.pptx", "_extract_pptx_part"),
    "_is_pptx_comment_part": ("varno.office.pptx", "_is_pptx_comment_part"),
    "_is_pptx_metadata_part": ("varno.office.pptx", "_is_pptx_metadata_part"),
    "_pptx_area": ("varno.office.pptx", "_pptx_area"),
    "_pptx_area_enabled": ("varno.office.pptx", "_pptx_area_enabled"),
    "_pptx_container": ("varno.office.pptx", "_pptx_container"),
    "_pptx_containers": ("varno.office.pptx", "pptx_containers"),
    "_pptx_metadata_property": ("varno.office.pptx", "_pptx_metadata_property"),
    "_pptx_paragraph_text": ("varno.office.pptx", "_pptx_paragraph_text"),
    "PRESENTATION_NS": ("varno.office.pptx_parts", "PRESENTATION_NS"),
    "REL_NS": ("varno.office.pptx_parts", "REL_NS"),
    "_is_hidden_slide": ("varno.office.pptx_parts", "_is_hidden_slide"),
    "_pptx_parts": ("varno.office.pptx_parts", "_pptx_parts"),
    "_resolve_relationship_target": ("varno.office.pptx_parts", "_resolve_relationship_target"),
    "_slide_number": ("varno.office.pptx_parts", "_slide_number"),
    "_BoundedXmlWriter": ("varno.office.reinsert_exports", "_BoundedXmlWriter"),
    "_RewriteProgress": ("varno.office.reinsert_exports", "_RewriteProgress"),
    "_TranslationSpool": ("varno.office.reinsert_exports", "_TranslationSpool"),
    "_close_iterator": ("varno.office.reinsert_exports", "_close_iterator"),
    "_commit_target_outputs": ("varno.office.reinsert_exports", "_commit_target_outputs"),
    "_copy_zip_info": ("varno.office.reinsert_exports", "_copy_zip_info"),
    "_copy_zip_member": ("varno.office.reinsert_exports", "_copy_zip_member"),
    "_handle_missing_office_translation": ("varno.office.reinsert_exports", "_handle_missing_office_translation"),
    "_reinsert": ("varno.office.reinsert_exports", "reinsert"),
    "_replace_docx_paragraph": ("varno.office.reinsert_exports", "_replace_docx_paragraph"),
    "_replace_pptx_paragraph": ("varno.office.reinsert_exports", "_replace_pptx_paragraph"),
    "_rewrite_docx_part": ("varno.office.reinsert_exports", "_rewrite_docx_part"),
    "_rewrite_package": ("varno.office.reinsert_exports", "_rewrite_package"),
    "_rewrite_pptx_alt_text": ("varno.office.reinsert_exports", "_rewrite_pptx_alt_text"),
    "_rewrite_pptx_comments": ("varno.office.reinsert_exports", "_rewrite_pptx_comments"),
    "_rewrite_pptx_metadata": ("varno.office.reinsert_exports", "_rewrite_pptx_metadata"),
    "_rewrite_pptx_part": ("varno.office.reinsert_exports", "_rewrite_pptx_part"),
    "_rewrite_xml_part": ("varno.office.reinsert_exports", "_rewrite_xml_part"),
    "_selected_document": ("varno.office.reinsert_exports", "_selected_document"),
    "_serialize_xml_bounded": ("varno.office.reinsert_exports", "_serialize_xml_bounded"),
    "_serialized_xml_size": ("varno.office.reinsert_exports", "_serialized_xml_size"),
    "_source_document_from_extensions": ("varno.office.reinsert_exports", "_source_document_from_extensions"),
    "_target_output_names": ("varno.office.reinsert_exports", "_target_output_names"),
    "_temporary_output_path": ("varno.office.reinsert_exports", "_temporary_output_path"),
    "_translation_items_for": ("varno.office.reinsert_exports", "_translation_items_for"),
    "_translation_text": ("varno.office.reinsert_exports", "_translation_text"),
    "_validate_translation_limits": ("varno.office.reinsert_exports", "_validate_translation_limits"),
    "_validate_written_package": ("varno.office.reinsert_exports", "_validate_written_package"),
    "_write_output": ("varno.office.reinsert_exports", "_write_output"),
    "_write_target_outputs": ("varno.office.reinsert_exports", "_write_target_outputs"),
    "_write_xml": ("varno.office.reinsert_exports", "_write_xml"),
    "_check_export_document": ("varno.office.reinsert_exports", "check_document"),
    "_check_export_options_or_none": ("varno.office.reinsert_exports", "check_options_or_none"),
    "XML_SPACE": ("varno.office.docx_rewrite", "XML_SPACE"),
}
_REINSERTION_MODULE: Final = "varno.office.reinsert_exports"


def __getattr__(name: str) -> Any:
    entry = _LAZY_NAMES.get(name)
    if entry is None:
        raise AttributeError(f"module 'varno.office.backend' has no attribute {name!r}")
    return getattr(importlib.import_module(entry[0]), entry[1])


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_LAZY_NAMES))


def _reinsertion() -> Any:
    """The reinsertion side, loaded at the first export."""
    return importlib.import_module(_REINSERTION_MODULE)


# The steps of a read, under the names the backend gave them when it held them.
_iter_extract_units = iter_extract_units
_ClosableIterator = ClosableItems
_close = close_items
_project_office_items = projected_office_items
_document_extensions = document_extensions
_base_language = base_language_or_none
_source_file_text = source_file_text
_Projection = ProjectionRequest
_check_request = check_request
_open_items = open_items
_ItemStream = ItemStream
_ProgressItems = ProgressItems
_item_stream = item_stream
_read_document = read_document


class OfficeBackend:
    """The reading (and writing) operations of DOCX and PPTX documents."""

    def extract(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        checked = _check_request(file_format, source_locale, target_locale, options)
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        return _item_stream(source, file_format, source_locale, target_locale, checked, projection)

    def stream(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        progress: bool = False,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> StreamingStructure:
        checked = _check_request(file_format, source_locale, target_locale, options)
        checked_bool(progress)
        extensions = _document_extensions(file_format, "", _source_file_text(source))
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        stream = _item_stream(source, file_format, source_locale, target_locale, checked, projection)
        items: Any = _ProgressItems(stream, file_format) if progress else stream
        document = StreamingStructure(
            source_locale=source_locale,
            target_locale=target_locale,
            items=items,
            source_language=_base_language(source_locale),
            target_language=_base_language(target_locale),
            extensions=extensions,
        )
        if not progress:
            from varno.office.native import attach_native_office_items

            attach_native_office_items(document)
        return document

    def extract_async(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        checked = _check_request(file_format, source_locale, target_locale, options)
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        # The stream opens on the bridge's worker thread.
        factory = functools.partial(_item_stream, source, file_format, source_locale, target_locale, checked, projection)
        return AsyncExtractionBridge(factory)

    def import_document(
        self,
        source: DocumentSource,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        progress: bool = True,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> BaseStructure:
        checked = _check_request(file_format, source_locale, target_locale, options)
        checked_bool(progress)
        projection = _Projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )
        resolved = OfficeImportOptions() if checked is None else checked
        # A broken runtime record fails here, before any unit is read.
        runtime = load_runtime_info()
        # The units and their records hold no cycles: the collector would
        # only walk them again and again while they pile up.
        with collection_paused():
            data, extensions = _read_document(source, file_format, source_locale, target_locale, resolved,
                                              projection, progress, runtime)
        return BaseStructure(
            source_locale=source_locale,
            target_locale=target_locale,
            data=data,
            source_language=_base_language(source_locale),
            target_language=_base_language(target_locale),
            extensions=extensions,
        )


    def reinsert(
        self,
        document: BaseStructure | StreamingStructure,
        output: DocumentSink,
        file_format: str,
        source_document: DocumentSource | None = None,
        target_locale: str | None = None,
        options: OfficeExportOptions | None = None,
        *,
        resolve_placeholders: bool = True,
        _cancellation: Any = None,
    ) -> OfficeExportResult:
        """Write the document's translations into a copy of the source package."""
        result: OfficeExportResult = _reinsertion().reinsert(
            document,
            output,
            file_format,
            source_document,
            target_locale,
            options,
            resolve_placeholders=resolve_placeholders,
            _cancellation=_cancellation,
        )
        return result


_BACKEND: Final = OfficeBackend()


def import_docx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    return _BACKEND.import_document(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_pptx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    return _BACKEND.import_document(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def stream_docx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    return _BACKEND.stream(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def stream_pptx(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    return _BACKEND.stream(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_docx_async(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    return _BACKEND.extract_async(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_pptx_async(
    source: DocumentSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    return _BACKEND.extract_async(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


# ------------------------------------------------------------------ export


def _check_export_arguments(document: object, target_locale: object, options: object, resolve_placeholders: object) -> None:
    reinsertion = _reinsertion()
    reinsertion.check_document(document)
    checked_optional_str(target_locale)
    reinsertion.check_options_or_none(options)
    checked_bool(resolve_placeholders)


def export_office_checked(
    file_format: str,
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    source: DocumentSource | None,
    target_locale: str | None,
    options: OfficeExportOptions | None,
    resolve_placeholders: bool,
) -> OfficeExportResult:
    """A DOCX or PPTX export (``file_format``) of arguments the caller
    checked (the write door)."""
    return _BACKEND.reinsert(
        document, output, file_format, source, target_locale, options, resolve_placeholders=resolve_placeholders
    )


def export_office_async_checked(
    file_format: str,
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    source: DocumentSource | None,
    target_locale: str | None,
    options: OfficeExportOptions | None,
    resolve_placeholders: bool,
) -> Coroutine[Any, Any, OfficeExportResult]:
    """`export_office_checked` on a worker thread that a cancelled await stops."""
    call = _ExportCall(document, output, file_format, source, target_locale, options, resolve_placeholders)
    return run_cancellable_export(call)


class _ExportCall:
    """The work of one asynchronous export, run with its cancellation event."""

    __slots__ = ("document", "output", "file_format", "source", "target_locale", "options", "resolve_placeholders")

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        output: DocumentSink,
        file_format: str,
        source: DocumentSource | None,
        target_locale: str | None,
        options: OfficeExportOptions | None,
        resolve_placeholders: bool,
    ) -> None:
        self.document = document
        self.output = output
        self.file_format = file_format
        self.source = source
        self.target_locale = target_locale
        self.options = options
        self.resolve_placeholders = resolve_placeholders

    def __call__(self, cancellation: threading.Event) -> OfficeExportResult:
        return _BACKEND.reinsert(
            self.document,
            self.output,
            self.file_format,
            self.source,
            self.target_locale,
            self.options,
            resolve_placeholders=self.resolve_placeholders,
            _cancellation=cancellation,
        )


def export_docx(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_docx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_checked("docx", document, output, source_docx, target_locale, options, resolve_placeholders)


def export_pptx(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_pptx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_checked("pptx", document, output, source_pptx, target_locale, options, resolve_placeholders)


def export_docx_async(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_docx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_async_checked("docx", document, output, source_docx, target_locale, options, resolve_placeholders)


def export_pptx_async(
    document: BaseStructure | StreamingStructure,
    output: DocumentSink,
    *,
    source_pptx: DocumentSource | None = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, OfficeExportResult]:
    _check_export_arguments(document, target_locale, options, resolve_placeholders)
    return export_office_async_checked("pptx", document, output, source_pptx, target_locale, options, resolve_placeholders)
